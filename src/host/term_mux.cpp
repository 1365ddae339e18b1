// Terminal multiplexers: which one, what tmux says of itself, and the
// passthrough wrappers.
#include "host/term_mux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

constexpr int TMUX_ANSWER_BYTES = 256;
constexpr int TMUX_ANSWER_WAIT_MS = 1000;  // a tmux that does not answer is not waited for longer

bool starts_with(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool set(const char* value) { return value && value[0] != '\0'; }

// The first line tmux writes for display-message, within the wait; empty
// when tmux cannot be run or does not answer.
void ask_tmux(char* answer, size_t size) {
    answer[0] = '\0';
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pane this process runs in, so that its own options are read.
    const char* pane = std::getenv("TMUX_PANE");
    char question[] = TERM_MUX_TMUX_QUESTION;
    char program[] = "tmux", command[] = "display-message", print[] = "-p", target[] = "-t";
    char* pane_name = const_cast<char*>(pane ? pane : "");
    char* with_pane[] = {program, command, print, target, pane_name, question, nullptr};
    char* without_pane[] = {program, command, print, question, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, set(pane) ? with_pane : without_pane, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    size_t got = 0;
    if (spawned == 0) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            pollfd p{out[0], POLLIN, 0};
            if (waited >= TMUX_ANSWER_WAIT_MS || poll(&p, 1, static_cast<int>(TMUX_ANSWER_WAIT_MS - waited)) <= 0) {
                kill(pid, SIGKILL);
                got = 0;
                break;
            }
            const ssize_t n = read(out[0], answer + got, size - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (got == size - 1) break;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got = 0;
    }
    close(out[0]);
    answer[got] = '\0';
    char* line_end = std::strchr(answer, '\n');
    if (line_end) *line_end = '\0';
}

}  // namespace

TermMultiplexer term_mux_kind(const char* tmux, const char* sty, const char* term) {
    if (set(tmux)) return TERM_MUX_TMUX;
    if (set(sty)) return TERM_MUX_SCREEN;
    // Without their variables (over ssh from inside one, say) the name of
    // the terminal they emulate still tells.
    if (starts_with(term, "tmux")) return TERM_MUX_TMUX;
    if (starts_with(term, "screen")) return TERM_MUX_SCREEN;
    return TERM_MUX_NONE;
}

bool term_mux_read_tmux_answer(const char* answer, TermMuxInfo* info) {
    char passthrough[16], outer[TERM_MUX_NAME_BYTES];
    int top = -1, left = -1;
    // "1|xterm-kitty|0|0"; the name is empty when no client is attached.
    const char* bar = std::strchr(answer, '|');
    if (!bar || static_cast<size_t>(bar - answer) >= sizeof passthrough) return false;
    std::memcpy(passthrough, answer, static_cast<size_t>(bar - answer));
    passthrough[bar - answer] = '\0';
    const char* name = bar + 1;
    const char* bar2 = std::strchr(name, '|');
    if (!bar2 || static_cast<size_t>(bar2 - name) >= sizeof outer) return false;
    std::memcpy(outer, name, static_cast<size_t>(bar2 - name));
    outer[bar2 - name] = '\0';
    if (std::sscanf(bar2 + 1, "%d|%d", &top, &left) != 2 || top < 0 || left < 0) return false;
    // A format gives the option as 1 or 0 ("all", which lets invisible
    // panes through too, as 2); an older tmux, which has no such option,
    // gives nothing and passes everything.
    if (std::strcmp(passthrough, "0") == 0 || std::strcmp(passthrough, "off") == 0) info->passthrough = 0;
    else if (passthrough[0] != '\0') info->passthrough = 1;
    else info->passthrough = -1;
    std::memcpy(info->outer_term, outer, sizeof outer);
    info->pane_top = top;
    info->pane_left = left;
    return true;
}

TermMuxInfo term_mux_detect() {
    TermMuxInfo info;
    info.kind = term_mux_kind(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM"));
    if (info.kind == TERM_MUX_TMUX && set(std::getenv("TMUX"))) {
        char answer[TMUX_ANSWER_BYTES];
        ask_tmux(answer, sizeof answer);
        if (answer[0] != '\0') term_mux_read_tmux_answer(answer, &info);
    }
    return info;
}

void term_mux_wrap(TermMultiplexer kind, const char* data, size_t bytes, void (*emit)(const char* data, size_t bytes)) {
    if (kind == TERM_MUX_TMUX) {
        emit("\x1bPtmux;", 7);
        size_t from = 0;
        for (size_t i = 0; i < bytes; ++i) {
            if (data[i] != '\x1b') continue;
            emit(data + from, i + 1 - from);  // up to and with the ESC, which is then given again
            from = i;
        }
        emit(data + from, bytes - from);
        emit("\x1b\\", 2);
        return;
    }
    if (kind == TERM_MUX_SCREEN) {
        // Inside screen's string an ESC of data followed by "\" would end it:
        // each ESC ends a string, and what follows it starts the next.
        size_t from = 0;
        while (from < bytes) {
            size_t to = from;
            while (to < bytes && to - from < TERM_MUX_SCREEN_STRING_BYTES && data[to] != '\x1b') ++to;
            if (to < bytes && data[to] == '\x1b' && to - from < TERM_MUX_SCREEN_STRING_BYTES) ++to;
            emit("\x1bP", 2);
            emit(data + from, to - from);
            emit("\x1b\\", 2);
            from = to;
        }
        return;
    }
    emit(data, bytes);
}
