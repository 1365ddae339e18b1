// Where the 4:3 picture of a PC monitor goes in a window or a terminal, how
// large the window is made for it, and which text rows a short terminal shows.
#pragma once

#include "host/host_options.h"

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WholeFactors {
    int x = 1;
    int y = 1;
};

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The nearest-pixel scaler takes a whole vertical factor when that fills at
// least this share of the height the window offers; otherwise the picture
// fills it.
constexpr int WHOLE_FACTOR_MIN_FILL_PERCENT = 85;

// The default window leaves this share of the desktop's usable height for
// the window's title bar and frame.
constexpr int WINDOW_TITLE_ALLOWANCE_PERCENT = 5;

// The screen (frame_height rows, any width) shown at 4:3 in a window of
// window_width x window_height pixels, centred. The sharp scaler fills the
// largest 4:3 box; nearest keeps a whole vertical factor where it can.
ScreenRect fit_screen_in_window(int window_width, int window_height, int frame_height, WindowScaler scaler);

// The sharp scaler's first step: the whole factors, at least 1, by which the
// frame is enlarged before the smooth scale to the box; the enlarged frame
// stays within max_width x max_height (0: no limit).
WholeFactors sharp_whole_factors(int frame_width, int frame_height, const ScreenRect& box, int max_width,
                                 int max_height);

// The window's size factor when none is given: the largest whole factor of
// the smallest 4:3 box that holds the frame which fits the desktop's usable
// area, at least 1.
int default_window_scale(int frame_width, int frame_height, int desktop_width, int desktop_height);

// The window for a frame: scale times its smallest 4:3 box, or with scale 0
// the default scale's.
WindowSize auto_window_size(int frame_width, int frame_height, int scale, int desktop_width, int desktop_height);

// The 4:3 screen in a terminal of columns x rows cells, each cell
// cell_width x cell_height pixels (their ratio is what matters), centred.
ScreenRect fit_screen_in_cells(int columns, int rows, int cell_width, int cell_height);

// A text screen may lose this many of its blank rows to a terminal that is
// shorter than the screen; a shorter terminal still is too small for it.
constexpr int TEXT_ROWS_MAY_GIVE_WAY = 1;

// The rows of a text screen of `rows` rows (blank[r]: row r shows nothing)
// that a terminal of terminal_rows rows shows, top to bottom, in shown[].
// Blank rows give way, from the end of the longest run of them (the lowest
// of equal runs). Returns the number of rows in shown[], 0 when the
// terminal is too short.
int fit_text_rows(const bool* blank, int rows, int terminal_rows, int* shown);
