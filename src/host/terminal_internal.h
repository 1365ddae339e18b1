// What the terminal back-end's files share: the terminal's size and
// capabilities, what the screen shows, and the output buffer. terminal.cpp
// presents the screen, reads the keys and sounds the speaker;
// terminal_text.cpp draws text screens, terminal_graphics.cpp graphics screens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_options.h"
#include "pc/machine.h"

namespace terminal {

constexpr int OUTPUT_BUFFER_BYTES = 64 * 1024;
constexpr int DEFAULT_CELL_WIDTH = 10;  // pixels, when the terminal does not say
constexpr int DEFAULT_CELL_HEIGHT = 20;
constexpr int LINE_BYTES_MAX = 256;  // the one-line notes and picture names

struct TerminalShared {
    int columns = 80;
    int rows = 24;
    int cell_width = DEFAULT_CELL_WIDTH;
    int cell_height = DEFAULT_CELL_HEIGHT;
    TerminalGraphics graphics = TERM_GRAPHICS_AUTO;  // as chosen, then as detected
    bool true_colour = false;                        // text colours as RGB, not the terminal's palette

    // What the screen shows now, to redraw only what changed: a text screen,
    // or a graphics screen of this size.
    bool shown_valid = false;
    bool shown_text = false;
    int shown_width = 0;
    int shown_height = 0;

    char out[OUTPUT_BUFFER_BYTES];
    int out_length = 0;
};

extern TerminalShared term;

// ---- Output (terminal.cpp) ------------------------------------------------------
void out_flush();
void out_bytes(const char* data, size_t bytes);
void out_text(const char* text);
void out_format(const char* format, int a, int b);
void out_move(int row, int column);
// One line centred on the terminal's middle row, in a cleared screen.
void out_centred_line(const char* line);

// ---- Text screens (terminal_text.cpp) -----------------------------------------------
// The text screen the scan-out shows, with its cursor; only what changed
// goes out again unless force.
void text_draw(const ScanFrame& frame, bool force);

// ---- Graphics screens (terminal_graphics.cpp) -------------------------------------
// Picks how graphics are shown (term.graphics) from the choice and what
// libchafa knows of the terminal, and whether colours go as RGB.
void graphics_detect(TerminalGraphics choice);
// The screen, read from the scan-out, as term.graphics shows it; only a
// changed screen goes out again unless force.
void graphics_draw(ScanFrame& frame, bool force);
// No graphics in this terminal: a line names the screen and the picture.
void graphics_draw_line(const ScanFrame& frame, bool force);
// The kitty image and its data go, so that a text screen shows alone.
void graphics_forget_image();
// The terminal changed size.
void graphics_resized();
void graphics_close();

}  // namespace terminal
