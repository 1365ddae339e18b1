// Terminal multiplexers (tmux, GNU screen) between the terminal back-end and
// the terminal: found from the environment, and the graphics sequences they
// would keep for themselves wrapped so that they pass through to the
// terminal they run in.
#pragma once

#include <cstddef>

enum TermMultiplexer : int { TERM_MUX_NONE, TERM_MUX_TMUX, TERM_MUX_SCREEN };

constexpr int TERM_MUX_NAME_BYTES = 64;

struct TermMuxInfo {
    TermMultiplexer kind = TERM_MUX_NONE;
    int passthrough = -1;                       // tmux's allow-passthrough: 1 on, 0 off, -1 unknown
    char outer_term[TERM_MUX_NAME_BYTES] = {};  // TERM of the terminal it runs in, when it says
    int pane_top = -1;                          // the pane's place in that terminal, -1 unknown
    int pane_left = -1;
};

// From TMUX, STY and TERM (null for unset): tmux, screen or none.
TermMultiplexer term_mux_kind(const char* tmux, const char* sty, const char* term);
// tmux's answer to TERM_MUX_TMUX_QUESTION into *info; false when it is not one.
#define TERM_MUX_TMUX_QUESTION "#{allow-passthrough}|#{client_termname}|#{pane_top}|#{pane_left}"
bool term_mux_read_tmux_answer(const char* answer, TermMuxInfo* info);
// The multiplexer of this process's terminal; inside tmux (TMUX set) tmux
// itself is asked, once, for the rest.
TermMuxInfo term_mux_detect();

// Hands emit the sequences of data (complete escape sequences) wrapped for
// kind: tmux's passthrough with every ESC doubled; for screen, strings of at
// most TERM_MUX_SCREEN_STRING_BYTES, each ESC of data ending one, so that
// screen's end of string never meets one of data's. As they are for none.
constexpr size_t TERM_MUX_SCREEN_STRING_BYTES = 512;  // screen keeps at most 768
void term_mux_wrap(TermMultiplexer kind, const char* data, size_t bytes, void (*emit)(const char* data, size_t bytes));
