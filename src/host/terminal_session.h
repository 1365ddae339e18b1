// The terminal session of the terminal back-end: the terminal's own
// descriptors, raw modes and the alternate screen, and the program's
// standard output and error kept in memory files meanwhile, all put back
// at the end (shutdown, exit or a fatal signal) with async-signal-safe calls.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

struct TermCapture {
    int saved_fd = -1;    // the real descriptor, kept while captured
    int capture_fd = -1;  // the memory file standing in for it
};

struct TermSession {
    // Set up once by term_session_open; read by the signal handlers.
    int in_fd = -1;
    int out_fd = -1;
    termios saved_modes{};
    termios raw_modes{};
    TermCapture captures[2];  // standard output, standard error
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t modes_active = 0;
    // Set by the handlers for the drawing code: the window changed size, or
    // the screen must be drawn again whole (after a suspend or a continue).
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t needs_redraw = 0;
};

extern TermSession term_session;

// Writes all of data to fd, through interrupted and full writes; stops
// quietly when the terminal is gone. Async-signal-safe.
void term_write_all(int fd, const char* data, size_t bytes);
// Opens the controlling terminal (or standard input and output when they
// are one) and reads its modes; false when there is none.
bool term_session_open();
// Captures standard output and error, installs the signal handlers and
// enters raw mode and the alternate screen: in a background process group
// once it is brought to the foreground, unless a break comes first (then
// the terminal is left alone and modes_active stays 0).
void term_session_start();
// Ctrl-Z read in raw mode: leaves the screen, stops the process group as
// the terminal's suspend key would, and comes back when continued.
void term_session_suspend_group();
// Leaves the screen and puts standard output and error back with what was
// written to them meanwhile. Async-signal-safe; at most once a session.
void term_session_end();
// Closes the terminal's descriptors.
void term_session_close();
