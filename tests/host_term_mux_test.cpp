// Terminal multiplexers: which one the environment names, what tmux says of
// itself, and the wrapped sequences as each multiplexer takes them apart.
#include <gtest/gtest.h>

#include <string>

#include "host/term_mux.h"

namespace {

TEST(TermMux, TheEnvironmentNamesTheMultiplexer) {
    const struct {
        const char *tmux, *sty, *term;
        TermMultiplexer kind;
    } cases[] = {
        {"/tmp/tmux-0/default,123,0", nullptr, "tmux-256color", TERM_MUX_TMUX},
        {"/tmp/tmux-0/default,123,0", nullptr, "xterm-kitty", TERM_MUX_TMUX},  // TERM set by hand
        {nullptr, "4321.pts-1.host", "screen.xterm-256color", TERM_MUX_SCREEN},
        {nullptr, nullptr, "tmux-256color", TERM_MUX_TMUX},  // over ssh from inside one
        {nullptr, nullptr, "screen-256color", TERM_MUX_SCREEN},
        {"", "", "xterm-256color", TERM_MUX_NONE},
        {nullptr, nullptr, nullptr, TERM_MUX_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term_mux_kind(c.tmux, c.sty, c.term), c.kind) << (c.term ? c.term : "(no TERM)");
    }
}

TEST(TermMux, TmuxSaysWhetherItPassesGraphicsAndWhere) {
    const struct {
        const char* answer;
        bool read;
        int passthrough;
        const char* outer;
        int top, left;
    } cases[] = {
        {"1|xterm-kitty|0|0", true, 1, "xterm-kitty", 0, 0},
        {"0|foot|12|40", true, 0, "foot", 12, 40},
        {"2|mlterm|3|0", true, 1, "mlterm", 3, 0},  // "all"
        {"||0|0", true, -1, "", 0, 0},              // an older tmux; no client
        {"1|xterm", false, -1, "", -1, -1},
        {"", false, -1, "", -1, -1},
        {"unknown command: display-message", false, -1, "", -1, -1},
    };
    for (const auto& c : cases) {
        TermMuxInfo info;
        EXPECT_EQ(term_mux_read_tmux_answer(c.answer, &info), c.read) << c.answer;
        EXPECT_EQ(info.passthrough, c.passthrough) << c.answer;
        EXPECT_STREQ(info.outer_term, c.outer) << c.answer;
        EXPECT_EQ(info.pane_top, c.top) << c.answer;
        EXPECT_EQ(info.pane_left, c.left) << c.answer;
    }
}

std::string wrapped;
void keep(const char* data, size_t bytes) { wrapped.append(data, bytes); }

std::string wrap(TermMultiplexer kind, const std::string& data) {
    wrapped.clear();
    term_mux_wrap(kind, data.data(), data.size(), keep);
    return wrapped;
}

// What GNU screen sends on of device control strings: inside one, ESC "\"
// ends it, ESC ESC keeps one ESC, ESC and anything else keeps both; a
// string longer than 768 bytes would be cut. Empty on anything else.
std::string as_screen_passes_it(const std::string& bytes) {
    std::string out, string;
    enum { OUTSIDE, INSIDE, AFTER_ESC } state = OUTSIDE;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (state == OUTSIDE) {
            if (c != '\x1b' || i + 1 == bytes.size() || bytes[i + 1] != 'P') return "";
            ++i;
            state = INSIDE;
            string.clear();
        } else if (state == INSIDE) {
            if (c == '\x1b') state = AFTER_ESC;
            else string += c;
        } else if (c == '\\') {
            if (string.size() > 768) return "";
            out += string;
            state = OUTSIDE;
        } else if (c == '\x1b') {
            string += c;
        } else {
            string += '\x1b';
            string += c;
            state = INSIDE;
        }
    }
    return state == OUTSIDE ? out : "";
}

// What tmux sends on of its passthrough: the body with ESC ESC as one ESC.
std::string as_tmux_passes_it(const std::string& bytes) {
    const std::string head = "\x1bPtmux;", tail = "\x1b\\";
    if (bytes.compare(0, head.size(), head) != 0 || bytes.size() < head.size() + tail.size() ||
        bytes.compare(bytes.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    const std::string body = bytes.substr(head.size(), bytes.size() - head.size() - tail.size());
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\x1b') {
            if (i + 1 == body.size() || body[i + 1] != '\x1b') return "";  // would end the passthrough
            ++i;
        }
        out += body[i];
    }
    return out;
}

// Kitty commands, sixels and a cursor move reach the terminal outside as
// they were, however long.
TEST(TermMux, WrappedSequencesArriveWhole) {
    const std::string kitty = "\x1b_Ga=T,f=24,o=z,m=1;" + std::string(4000, 'A') + "\x1b\\";
    const std::string sixel = "\x1bP0;1;0q\"1;1;640;350#0;2;0;0;0" + std::string(3000, '~') + "-\x1b\\";
    const std::string sequences[] = {kitty, sixel, "\x1b[3;5H", "\x1b_Ga=d,d=I,i=1,q=2\x1b\\" + kitty + "\x1b\x1b"};
    for (const std::string& data : sequences) {
        EXPECT_EQ(as_tmux_passes_it(wrap(TERM_MUX_TMUX, data)), data);
        EXPECT_EQ(as_screen_passes_it(wrap(TERM_MUX_SCREEN, data)), data);
        EXPECT_EQ(wrap(TERM_MUX_NONE, data), data);
    }
}

}  // namespace
