// Where the 4:3 picture of a PC monitor goes in a window or a terminal.
#pragma once

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The vertical scale is a whole factor when that fills at least this share
// of the height the window offers; otherwise the picture fills it.
constexpr int WHOLE_FACTOR_MIN_FILL_PERCENT = 85;

// The screen (frame_height rows, any width) shown at 4:3 in a window of
// window_width x window_height pixels, centred.
ScreenRect fit_screen_in_window(int window_width, int window_height, int frame_height);

// The 4:3 screen in a terminal of columns x rows cells, each cell
// cell_width x cell_height pixels (their ratio is what matters), centred.
ScreenRect fit_screen_in_cells(int columns, int rows, int cell_width, int cell_height);

// The window's size factor when none is given: the largest whole factor of
// 640 x 480 that fits the desktop's usable area, at least 1.
int default_window_scale(int desktop_width, int desktop_height);
