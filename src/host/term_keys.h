// The terminal's keyboard: bytes read in raw mode, decoded incrementally
// into PC keystrokes. Escape sequences of xterm, the Linux console,
// tmux/screen and rxvt give the cursor, editing and function keys, with
// Shift, Ctrl and Alt as the PC gives them (the same table as the window's);
// a sequence split across reads is still understood.
//
// Esc followed by a character within TERM_ESC_TIMEOUT_S is the terminal's
// Meta prefix: Alt with that key (Alt-X is scan 0x2D, character 0), as on a
// PC. An Esc with nothing after it counts as the Esc key once the timeout
// has passed; so a real Esc and then a letter typed within that time (no
// hand is that fast; a paste may be) read as Alt with the letter.
#pragma once

#include <cstdint>

constexpr double TERM_ESC_TIMEOUT_S = 0.025;
// A sequence already under way ("ESC [" ...) waits longer for its end
// (a slow link), then is dropped.
constexpr double TERM_SEQUENCE_TIMEOUT_S = 0.5;
constexpr int TERM_MAX_SEQUENCE = 32;

struct TermKey {
    uint8_t scan_code = 0;
    uint8_t char_code = 0;
    bool is_break = false;  // Ctrl-C
};

struct TermKeyDecoder {
    uint8_t pending[TERM_MAX_SEQUENCE] = {};  // an unfinished escape sequence
    int pending_count = 0;
    double pending_since_s = 0.0;  // when its Esc arrived
    bool alt = false;              // an Esc came before it: Meta (Alt) with what follows
    bool discarding = false;       // skipping the rest of an overlong sequence
    char utf8[4] = {};             // a character beyond ASCII under way
    int utf8_count = 0;
    int utf8_length = 0;
    bool utf8_alt = false;  // it came with Alt: the PC has no such key
};

void term_keys_reset(TermKeyDecoder* decoder);
// Decodes bytes read at time now_s; writes at most capacity keys to out
// (further keys are dropped) and returns how many.
int term_keys_feed(TermKeyDecoder* decoder, const uint8_t* bytes, int count, double now_s, TermKey* out, int capacity);
// No new bytes by now_s: gives the lone Esc (or drops a stale sequence;
// "Esc [" and "Esc O" alone are Alt with "[" or "O") once its timeout has
// passed.
int term_keys_expire(TermKeyDecoder* decoder, double now_s, TermKey* out, int capacity);
// Seconds from now_s until term_keys_expire has work; negative when
// nothing is pending.
double term_keys_timeout(const TermKeyDecoder* decoder, double now_s);
