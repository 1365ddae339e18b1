// The window's and the terminal's key mappings: host keys and escape
// sequences as the scan and character codes a PC keyboard gives.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sdl_keys.h"
#include "host/term_keys.h"

namespace {

struct SdlCase {
    const char* name;
    int32_t keycode;
    uint16_t modifiers;
    SdlKeyAction action;
    uint8_t scan;
    uint8_t ch;
};

const SdlCase SDL_CASES[] = {
    {"a", SDLK_a, KMOD_NONE, SDL_KEY_PC, 0x1E, 'a'},
    {"Shift-a", SDLK_a, KMOD_LSHIFT, SDL_KEY_PC, 0x1E, 'A'},
    {"Caps a", SDLK_a, KMOD_CAPS, SDL_KEY_PC, 0x1E, 'A'},
    {"Caps Shift-a", SDLK_a, KMOD_CAPS | KMOD_RSHIFT, SDL_KEY_PC, 0x1E, 'a'},
    {"q", SDLK_q, KMOD_NONE, SDL_KEY_PC, 0x10, 'q'},
    {"x", SDLK_x, KMOD_NONE, SDL_KEY_PC, 0x2D, 'x'},
    {"m", SDLK_m, KMOD_NONE, SDL_KEY_PC, 0x32, 'm'},
    {"Ctrl-a", SDLK_a, KMOD_LCTRL, SDL_KEY_PC, 0x1E, 0x01},
    {"Alt-x", SDLK_x, KMOD_LALT, SDL_KEY_PC, 0x2D, 0},
    {"1", SDLK_1, KMOD_NONE, SDL_KEY_PC, 0x02, '1'},
    {"0", SDLK_0, KMOD_NONE, SDL_KEY_PC, 0x0B, '0'},
    {"Shift-1", SDLK_1, KMOD_LSHIFT, SDL_KEY_PC, 0x02, '!'},
    {"Shift-slash", SDLK_SLASH, KMOD_LSHIFT, SDL_KEY_PC, 0x35, '?'},
    {"Alt-1", SDLK_1, KMOD_LALT, SDL_KEY_PC, 0x78, 0},
    {"Enter", SDLK_RETURN, KMOD_NONE, SDL_KEY_PC, 0x1C, 0x0D},
    {"Esc", SDLK_ESCAPE, KMOD_NONE, SDL_KEY_PC, 0x01, 0x1B},
    {"Space", SDLK_SPACE, KMOD_NONE, SDL_KEY_PC, 0x39, ' '},
    {"Backspace", SDLK_BACKSPACE, KMOD_NONE, SDL_KEY_PC, 0x0E, 0x08},
    {"Tab", SDLK_TAB, KMOD_NONE, SDL_KEY_PC, 0x0F, 0x09},
    {"Shift-Tab", SDLK_TAB, KMOD_LSHIFT, SDL_KEY_PC, 0x0F, 0},
    {"Up", SDLK_UP, KMOD_NONE, SDL_KEY_PC, 0x48, 0},
    {"Down", SDLK_DOWN, KMOD_NUM, SDL_KEY_PC, 0x50, 0},
    {"Left", SDLK_LEFT, KMOD_NONE, SDL_KEY_PC, 0x4B, 0},
    {"Right", SDLK_RIGHT, KMOD_NONE, SDL_KEY_PC, 0x4D, 0},
    {"Home", SDLK_HOME, KMOD_NONE, SDL_KEY_PC, 0x47, 0},
    {"End", SDLK_END, KMOD_NONE, SDL_KEY_PC, 0x4F, 0},
    {"PgUp", SDLK_PAGEUP, KMOD_NONE, SDL_KEY_PC, 0x49, 0},
    {"PgDn", SDLK_PAGEDOWN, KMOD_NONE, SDL_KEY_PC, 0x51, 0},
    {"Ctrl-Left", SDLK_LEFT, KMOD_LCTRL, SDL_KEY_PC, 0x73, 0},
    {"F1", SDLK_F1, KMOD_NONE, SDL_KEY_PC, 0x3B, 0},
    {"F10", SDLK_F10, KMOD_NONE, SDL_KEY_PC, 0x44, 0},
    {"F11", SDLK_F11, KMOD_NONE, SDL_KEY_PC, 0x85, 0},
    {"F12", SDLK_F12, KMOD_NONE, SDL_KEY_PC, 0x86, 0},
    {"Shift-F1", SDLK_F1, KMOD_LSHIFT, SDL_KEY_PC, 0x54, 0},
    {"Alt-F4", SDLK_F4, KMOD_LALT, SDL_KEY_PC, 0x6B, 0},
    // The keypad: digits with Num Lock, cursor keys without; Shift swaps.
    {"KP8 Num Lock", SDLK_KP_8, KMOD_NUM, SDL_KEY_PC, 0x48, '8'},
    {"KP8", SDLK_KP_8, KMOD_NONE, SDL_KEY_PC, 0x48, 0},
    {"KP8 Num Lock Shift", SDLK_KP_8, KMOD_NUM | KMOD_LSHIFT, SDL_KEY_PC, 0x48, 0},
    {"KP8 Shift", SDLK_KP_8, KMOD_LSHIFT, SDL_KEY_PC, 0x48, '8'},
    {"KP7 Home", SDLK_KP_7, KMOD_NONE, SDL_KEY_PC, 0x47, 0},
    {"KP1 End", SDLK_KP_1, KMOD_NONE, SDL_KEY_PC, 0x4F, 0},
    {"KP3 Num Lock", SDLK_KP_3, KMOD_NUM, SDL_KEY_PC, 0x51, '3'},
    {"KP0 Num Lock", SDLK_KP_0, KMOD_NUM, SDL_KEY_PC, 0x52, '0'},
    {"KP. Del", SDLK_KP_PERIOD, KMOD_NONE, SDL_KEY_PC, 0x53, 0},
    {"KP5 without Num Lock", SDLK_KP_5, KMOD_NONE, SDL_KEY_IGNORED, 0, 0},
    {"KP Enter", SDLK_KP_ENTER, KMOD_NONE, SDL_KEY_PC, 0x1C, 0x0D},
    {"KP minus", SDLK_KP_MINUS, KMOD_NONE, SDL_KEY_PC, 0x4A, '-'},
    {"KP plus", SDLK_KP_PLUS, KMOD_NUM, SDL_KEY_PC, 0x4E, '+'},
    // The break and the viewer's own keys.
    {"Ctrl-C", SDLK_c, KMOD_LCTRL, SDL_KEY_BREAK, 0, 0},
    {"Ctrl-Break", SDLK_PAUSE, KMOD_RCTRL, SDL_KEY_BREAK, 0, 0},
    {"Alt-Enter", SDLK_RETURN, KMOD_LALT, SDL_KEY_FULLSCREEN, 0, 0},
    {"PrintScreen", SDLK_PRINTSCREEN, KMOD_NONE, SDL_KEY_SCREENSHOT, 0, 0},
    {"Alt-S", SDLK_s, KMOD_RALT, SDL_KEY_SCREENSHOT, 0, 0},
    // Nothing the PC keyboard would give.
    {"Shift alone", SDLK_LSHIFT, KMOD_LSHIFT, SDL_KEY_IGNORED, 0, 0},
    {"Num Lock key", SDLK_NUMLOCKCLEAR, KMOD_NONE, SDL_KEY_IGNORED, 0, 0},
    {"non-ASCII key", 0xE9, KMOD_NONE, SDL_KEY_IGNORED, 0, 0},
};

TEST(SdlKeys, HostKeysGiveThePcKeystroke) {
    for (const SdlCase& c : SDL_CASES) {
        const SdlKeyResult r = sdl_key_to_pc(c.keycode, c.modifiers);
        EXPECT_EQ(r.action, c.action) << c.name;
        if (c.action == SDL_KEY_PC) {
            EXPECT_EQ(r.scan_code, c.scan) << c.name;
            EXPECT_EQ(r.char_code, c.ch) << c.name;
        }
    }
}

// Every letter lands on the scan code of its place on the US keyboard.
TEST(SdlKeys, LettersFollowTheKeyboardRows) {
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const uint8_t first[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            const SdlKeyResult k = sdl_key_to_pc(rows[r][i], KMOD_NONE);
            EXPECT_EQ(k.scan_code, first[r] + i) << rows[r][i];
            EXPECT_EQ(k.char_code, rows[r][i]);
        }
    }
}

// The desktop layout's text: one character of code page 437, or nothing.
TEST(SdlKeys, TextInputInCodePage437) {
    const struct {
        const char* utf8;
        uint8_t expected;
    } cases[] = {
        // clang-format off
        {"a", 'a'}, {"@", '@'}, {"~", '~'}, {"\xc3\xa4", 0x84},  // a with diaeresis
        {"\xc3\xa9", 0x82}, {"\xc3\x9f", 0xE1},                  // e acute, sharp s
        {"\xc2\xa3", 0x9C},                                        // pound sign
        {"\xe2\x82\xac", 0},                                       // the euro sign: not in the code page
        {"ab", 0}, {"", 0}, {"\x7f", 0},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(sdl_text_to_cp437(c.utf8), c.expected) << c.utf8;
}

// ---- Terminal escape sequences -------------------------------------------

struct Decoded {
    std::vector<TermKey> keys;
    TermKeyDecoder decoder;
};

// Feeds the chunks at the given times (seconds), then lets time run on to
// the last time plus one second so that a pending lone Esc comes out.
std::vector<TermKey> decode_chunks(const std::vector<std::pair<std::string, double>>& chunks, bool settle = true) {
    TermKeyDecoder decoder;
    term_keys_reset(&decoder);
    std::vector<TermKey> keys;
    TermKey out[64];
    double now = 0.0;
    for (const auto& chunk : chunks) {
        now = chunk.second;
        const int n = term_keys_feed(&decoder, reinterpret_cast<const uint8_t*>(chunk.first.data()),
                                     static_cast<int>(chunk.first.size()), now, out, 64);
        keys.insert(keys.end(), out, out + n);
    }
    if (settle) {
        const int n = term_keys_expire(&decoder, now + 1.0, out, 64);
        keys.insert(keys.end(), out, out + n);
    }
    return keys;
}

std::vector<TermKey> decode(const std::string& bytes) { return decode_chunks({{bytes, 0.0}}); }

struct SequenceCase {
    const char* bytes;
    uint8_t scan;
    uint8_t ch;
};

// clang-format off
const SequenceCase SEQUENCE_CASES[] = {
    // Cursor keys: normal (CSI) and application (SS3) mode.
    {"\x1b[A", 0x48, 0}, {"\x1b[B", 0x50, 0}, {"\x1b[C", 0x4D, 0}, {"\x1b[D", 0x4B, 0},
    {"\x1bOA", 0x48, 0}, {"\x1bOB", 0x50, 0}, {"\x1bOC", 0x4D, 0}, {"\x1bOD", 0x4B, 0},
    // Home and End in their xterm, vt220/tmux/screen and rxvt forms.
    {"\x1b[H", 0x47, 0}, {"\x1bOH", 0x47, 0}, {"\x1b[1~", 0x47, 0}, {"\x1b[7~", 0x47, 0},
    {"\x1b[F", 0x4F, 0}, {"\x1bOF", 0x4F, 0}, {"\x1b[4~", 0x4F, 0}, {"\x1b[8~", 0x4F, 0},
    {"\x1b[5~", 0x49, 0}, {"\x1b[6~", 0x51, 0}, {"\x1b[2~", 0x52, 0}, {"\x1b[3~", 0x53, 0},
    // Function keys: xterm SS3 F1-F4, vt220 numbers, the Linux console.
    {"\x1bOP", 0x3B, 0}, {"\x1bOQ", 0x3C, 0}, {"\x1bOR", 0x3D, 0}, {"\x1bOS", 0x3E, 0},
    {"\x1b[11~", 0x3B, 0}, {"\x1b[12~", 0x3C, 0}, {"\x1b[13~", 0x3D, 0}, {"\x1b[14~", 0x3E, 0},
    {"\x1b[15~", 0x3F, 0}, {"\x1b[17~", 0x40, 0}, {"\x1b[18~", 0x41, 0}, {"\x1b[19~", 0x42, 0},
    {"\x1b[20~", 0x43, 0}, {"\x1b[21~", 0x44, 0}, {"\x1b[23~", 0x85, 0}, {"\x1b[24~", 0x86, 0},
    {"\x1b[[A", 0x3B, 0}, {"\x1b[[B", 0x3C, 0}, {"\x1b[[E", 0x3F, 0},
    // Modifiers, xterm style ("1;5" is Ctrl, "1;3" Alt, "1;2" Shift): the PC's own codes.
    {"\x1b[1;5C", 0x74, 0}, {"\x1b[1;5D", 0x73, 0}, {"\x1b[1;5A", 0x8D, 0}, {"\x1b[1;5B", 0x91, 0},
    {"\x1b[1;5H", 0x77, 0}, {"\x1b[1;5F", 0x75, 0}, {"\x1b[5;5~", 0x84, 0}, {"\x1b[6;5~", 0x76, 0},
    {"\x1b[1;3C", 0x9D, 0}, {"\x1b[1;3A", 0x98, 0}, {"\x1b[3;3~", 0xA3, 0}, {"\x1b[1;9D", 0x9B, 0},
    {"\x1b[1;2P", 0x54, 0}, {"\x1b[1;5P", 0x5E, 0}, {"\x1b[1;3S", 0x6B, 0}, {"\x1b[15;2~", 0x58, 0},
    {"\x1b[24;5~", 0x8A, 0}, {"\x1b[2;5~", 0x92, 0}, {"\x1b[1;2C", 0x4D, 0}, {"\x1b[1;6C", 0x74, 0},
    {"\x1b[1;7C", 0x9D, 0}, {"\x1bO5C", 0x74, 0}, {"\x1bO2P", 0x54, 0},
    // rxvt: Ctrl with SS3 a-d, Shift with CSI a-d, and the "^", "$", "@" endings.
    {"\x1bOa", 0x8D, 0}, {"\x1bOc", 0x74, 0}, {"\x1b[b", 0x50, 0}, {"\x1b[d", 0x4B, 0},
    {"\x1b[5^", 0x84, 0}, {"\x1b[7^", 0x77, 0}, {"\x1b[11^", 0x5E, 0}, {"\x1b[6$", 0x51, 0},
    {"\x1b[2$", 0x52, 0}, {"\x1b[23$", 0x87, 0}, {"\x1b[3@", 0x93, 0},
    // Shift with F3-F10 on the Linux console and in rxvt.
    {"\x1b[25~", 0x56, 0}, {"\x1b[29~", 0x59, 0}, {"\x1b[34~", 0x5D, 0},
    // Alt as a Meta prefix before a sequence (rxvt, Linux console).
    {"\x1b\x1b[C", 0x9D, 0}, {"\x1b\x1bOA", 0x98, 0}, {"\x1b\x1b[5~", 0x99, 0}, {"\x1b\x1b[[A", 0x68, 0},
    {"\x1b[Z", 0x0F, 0},
    // Application keypad.
    {"\x1bOp", 0x52, '0'}, {"\x1bOx", 0x48, '8'}, {"\x1bOM", 0x1C, 0x0D},
    // Plain bytes.
    {"a", 0x1E, 'a'}, {"A", 0x1E, 'A'}, {"1", 0x02, '1'}, {"!", 0x02, '!'}, {"q", 0x10, 'q'},
    {" ", 0x39, ' '}, {"\r", 0x1C, 0x0D}, {"\n", 0x1C, 0x0D}, {"\t", 0x0F, 0x09},
    {"\x7f", 0x0E, 0x08}, {"\x08", 0x0E, 0x08}, {"\x01", 0x1E, 0x01}, {"\x1a", 0x2C, 0x1A},
    // Alt with a key: Esc then the key's byte in one read, character 0.
    {"\x1bx", 0x2D, 0}, {"\x1bq", 0x10, 0}, {"\x1bX", 0x2D, 0}, {"\x1b" "1", 0x78, 0}, {"\x1b!", 0x78, 0},
    {"\x1b" "0", 0x81, 0}, {"\x1b-", 0x82, 0}, {"\x1b=", 0x83, 0}, {"\x1b,", 0x33, 0}, {"\x1b;", 0x27, 0},
    {"\x1b ", 0x39, ' '}, {"\x1b\r", 0x1C, 0}, {"\x1b\t", 0xA5, 0}, {"\x1b\x7f", 0x0E, 0},
    {"\x1b\x01", 0x1E, 0}, {"\x1b\x1a", 0x2C, 0},
};
// clang-format on

TEST(TermKeys, SequencesGiveThePcKeystroke) {
    for (const SequenceCase& c : SEQUENCE_CASES) {
        const std::vector<TermKey> keys = decode(c.bytes);
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].scan_code, c.scan) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].char_code, c.ch) << testing::PrintToString(std::string(c.bytes));
        EXPECT_FALSE(keys[0].is_break);
    }
}

TEST(TermKeys, CtrlCIsTheBreak) {
    const std::vector<TermKey> keys = decode("x\x03");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].char_code, 'x');
    EXPECT_TRUE(keys[1].is_break);
}

// Every way of splitting a sequence over reads gives the same single key.
TEST(TermKeys, SplitSequencesAreUnderstood) {
    const std::string sequences[] = {"\x1b[A", "\x1b[24~", "\x1bOP", "\x1b[[C", "\x1b[1;5D"};
    for (const std::string& seq : sequences) {
        const std::vector<TermKey> whole = decode(seq);
        ASSERT_EQ(whole.size(), 1u);
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            // The second part comes 10 ms later, inside the Esc timeout.
            const std::vector<TermKey> split = decode_chunks({{seq.substr(0, cut), 1.0}, {seq.substr(cut), 1.010}});
            ASSERT_EQ(split.size(), 1u) << testing::PrintToString(seq) << " cut " << cut;
            EXPECT_EQ(split[0].scan_code, whole[0].scan_code);
        }
        // A byte at a time.
        std::vector<std::pair<std::string, double>> bytes;
        for (size_t i = 0; i < seq.size(); ++i) bytes.push_back({seq.substr(i, 1), 2.0 + 0.001 * i});
        const std::vector<TermKey> trickle = decode_chunks(bytes);
        ASSERT_EQ(trickle.size(), 1u);
        EXPECT_EQ(trickle[0].scan_code, whole[0].scan_code);
    }
    // "ESC [" is already a sequence under way: a slow link may take longer.
    const std::vector<TermKey> slow = decode_chunks({{"\x1b[", 1.0}, {"B", 1.2}});
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].scan_code, 0x50);
}

TEST(TermKeys, LoneEscComesAfterTheTimeout) {
    TermKeyDecoder decoder;
    term_keys_reset(&decoder);
    TermKey out[8];
    const uint8_t esc = 0x1B;
    EXPECT_EQ(term_keys_feed(&decoder, &esc, 1, 5.0, out, 8), 0);
    EXPECT_NEAR(term_keys_timeout(&decoder, 5.0), TERM_ESC_TIMEOUT_S, 1e-9);
    EXPECT_EQ(term_keys_expire(&decoder, 5.0 + TERM_ESC_TIMEOUT_S * 0.5, out, 8), 0);
    ASSERT_EQ(term_keys_expire(&decoder, 5.0 + TERM_ESC_TIMEOUT_S, out, 8), 1);
    EXPECT_EQ(out[0].scan_code, 0x01);
    EXPECT_EQ(out[0].char_code, 0x1B);
    EXPECT_LT(term_keys_timeout(&decoder, 6.0), 0.0);

    // A "[" that comes after the timeout is a key of its own.
    const std::vector<TermKey> late = decode_chunks({{"\x1b", 1.0}, {"[A", 1.1}});
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].scan_code, 0x01);
    EXPECT_EQ(late[1].char_code, '[');
    EXPECT_EQ(late[2].char_code, 'A');

    // Esc Esc with nothing after them: two Esc keys; three give three.
    for (const std::string& escs : {std::string("\x1b\x1b"), std::string("\x1b\x1b\x1b")}) {
        const std::vector<TermKey> keys = decode(escs);
        ASSERT_EQ(keys.size(), escs.size());
        for (const TermKey& key : keys) {
            EXPECT_EQ(key.scan_code, 0x01);
            EXPECT_EQ(key.char_code, 0x1B);
        }
    }
    // Esc, then a letter within the timeout: Alt with the letter; after it,
    // the Esc key and the letter.
    const std::vector<TermKey> alt_q = decode_chunks({{"\x1b", 1.0}, {"q", 1.0 + TERM_ESC_TIMEOUT_S / 2}});
    ASSERT_EQ(alt_q.size(), 1u);
    EXPECT_EQ(alt_q[0].scan_code, 0x10);
    EXPECT_EQ(alt_q[0].char_code, 0);
    const std::vector<TermKey> esc_q = decode_chunks({{"\x1b", 1.0}, {"q", 1.0 + TERM_ESC_TIMEOUT_S * 2}});
    ASSERT_EQ(esc_q.size(), 2u);
    EXPECT_EQ(esc_q[0].scan_code, 0x01);
    EXPECT_EQ(esc_q[1].char_code, 'q');
    // An Esc key, then Alt with a letter.
    const std::vector<TermKey> esc_alt_x = decode("\x1b\x1bx");
    ASSERT_EQ(esc_alt_x.size(), 2u);
    EXPECT_EQ(esc_alt_x[0].char_code, 0x1B);
    EXPECT_EQ(esc_alt_x[1].scan_code, 0x2D);
    EXPECT_EQ(esc_alt_x[1].char_code, 0);
    // Alt-[ and Alt-O look like the start of a sequence: they come when none follows.
    const std::vector<TermKey> alt_bracket = decode("\x1b[");
    ASSERT_EQ(alt_bracket.size(), 1u);
    EXPECT_EQ(alt_bracket[0].scan_code, 0x1A);
    EXPECT_EQ(alt_bracket[0].char_code, 0);
    // Ctrl-C with Alt is still the break; Alt with a character the PC keyboard lacks gives nothing.
    const std::vector<TermKey> alt_break = decode("\x1b\x03");
    ASSERT_EQ(alt_break.size(), 1u);
    EXPECT_TRUE(alt_break[0].is_break);
    EXPECT_TRUE(decode("\x1b\xc3\xa9").empty());
    const std::vector<TermKey> after = decode("\x1b\xc3\xa9\xc3\xa9");  // the next one is typed plainly
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].char_code, 0x82);
}

// The terminal's forms of a key with Shift, Ctrl and Alt give what the
// window gives for the same key and modifiers.
TEST(TermKeys, ModifiedKeysAgreeWithTheWindow) {
    const struct {
        const char* csi_final;  // "C" for ESC [ 1 ; m C, or "5~" for ESC [ 5 ; m ~
        int32_t keycode;
    } keys[] = {
        {"A", SDLK_UP},      {"B", SDLK_DOWN},      {"C", SDLK_RIGHT}, {"D", SDLK_LEFT},    {"H", SDLK_HOME},
        {"F", SDLK_END},     {"P", SDLK_F1},        {"S", SDLK_F4},    {"2~", SDLK_INSERT}, {"3~", SDLK_DELETE},
        {"5~", SDLK_PAGEUP}, {"6~", SDLK_PAGEDOWN}, {"15~", SDLK_F5},  {"21~", SDLK_F10},   {"24~", SDLK_F12},
    };
    const struct {
        int parameter;
        uint16_t modifiers;
    } mods[] = {{2, KMOD_LSHIFT},
                {3, KMOD_LALT},
                {4, KMOD_LSHIFT | KMOD_LALT},
                {5, KMOD_LCTRL},
                {6, KMOD_LCTRL | KMOD_LSHIFT},
                {7, KMOD_LCTRL | KMOD_LALT},
                {8, KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT}};
    for (const auto& key : keys) {
        for (const auto& mod : mods) {
            const std::string final_part = key.csi_final;
            const bool tilde = final_part.back() == '~';
            const std::string number = tilde ? final_part.substr(0, final_part.size() - 1) : "1";
            const std::string sequence =
                "\x1b[" + number + ";" + std::to_string(mod.parameter) + (tilde ? "~" : final_part);
            const std::vector<TermKey> decoded = decode(sequence);
            const SdlKeyResult window = sdl_key_to_pc(key.keycode, mod.modifiers);
            ASSERT_EQ(decoded.size(), 1u) << testing::PrintToString(sequence);
            ASSERT_EQ(window.action, SDL_KEY_PC);
            EXPECT_EQ(decoded[0].scan_code, window.scan_code) << testing::PrintToString(sequence);
            EXPECT_EQ(decoded[0].char_code, window.char_code) << testing::PrintToString(sequence);
        }
    }
    // Alt with each key of the US layout, unshifted and shifted: the Meta
    // prefix gives what the window gives for Alt with that key (Shift does
    // not change an Alt keystroke).
    const std::string plain = "1234567890-=qwertyuiop]asdfghjkl;'`\\zxcvbnm,./";
    const std::string shifted = "!@#$%^&*()_+QWERTYUIOP}ASDFGHJKL:\"~|ZXCVBNM<>?";
    ASSERT_EQ(plain.size(), shifted.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == 's') continue;  // the window keeps Alt-S for its screenshot
        const SdlKeyResult window = sdl_key_to_pc(plain[i], KMOD_LALT);
        ASSERT_EQ(window.action, SDL_KEY_PC) << plain[i];
        for (char ch : {plain[i], shifted[i]}) {
            if (ch == 'O') continue;  // "Esc O" begins a sequence
            const std::vector<TermKey> decoded = decode(std::string("\x1b") + ch);
            ASSERT_EQ(decoded.size(), 1u) << ch;
            EXPECT_EQ(decoded[0].scan_code, window.scan_code) << ch;
            EXPECT_EQ(decoded[0].char_code, 0) << ch;
        }
    }
}

// Damaged input ends in nothing worse than dropped bytes.
TEST(TermKeys, UnknownAndBrokenSequencesAreDropped) {
    EXPECT_TRUE(decode("\x1b[99~").empty());
    EXPECT_TRUE(decode("\x1b[?1;2c").empty());  // a terminal's reply
    EXPECT_TRUE(decode(std::string("\x1b[") + std::string(100, '1')).empty());
    const std::vector<TermKey> broken = decode("\x1b[1\x1b[B");  // broken off by a new sequence
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].scan_code, 0x50);
    const std::vector<TermKey> stale = decode_chunks({{"\x1b[1", 1.0}, {"x", 3.0}});
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].char_code, 'x');
    EXPECT_TRUE(decode("\xe2\x82\xac").empty());       // the euro sign: not in code page 437
    EXPECT_TRUE(decode("\xa9\xff").empty());           // stray bytes
    const std::vector<TermKey> cut = decode("\xc3x");  // a character broken off
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].char_code, 'x');
}

// Characters beyond ASCII that code page 437 holds, also split over reads.
TEST(TermKeys, Utf8CharactersInCodePage437) {
    const std::vector<TermKey> keys = decode("\xc3\xa9\xc3\xa4\xe2\x96\x91");  // e acute, a diaeresis, light shade
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].char_code, 0x82);
    EXPECT_EQ(keys[1].char_code, 0x84);
    EXPECT_EQ(keys[2].char_code, 0xB0);
    EXPECT_EQ(keys[0].scan_code, 0);
    const std::vector<TermKey> split = decode_chunks({{"\xe2\x96", 1.0}, {"\x91", 1.3}});
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].char_code, 0xB0);
}

TEST(TermKeys, OutputIsCappedAtCapacity) {
    TermKeyDecoder decoder;
    term_keys_reset(&decoder);
    TermKey out[3];
    const std::string many(50, 'z');
    EXPECT_EQ(term_keys_feed(&decoder, reinterpret_cast<const uint8_t*>(many.data()), 50, 0.0, out, 3), 3);
}

}  // namespace
