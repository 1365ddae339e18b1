/*
 * Works out where a 4:3 picture goes in a window's pixels or a terminal's cells, and how large a
 * new window may be. Both fits start from the largest 4:3 box, limited by height or width, and
 * centre the result. They keep no state, and sizes too small to use give an all-zero rectangle.
 */
#include "platform/host/screen_fit.h"

static ScreenRect centred(int outer_width, int outer_height, int width, int height) {
    ScreenRect rect;
    rect.width = width;
    rect.height = height;
    rect.x = (outer_width - width) / 2;
    rect.y = (outer_height - height) / 2;
    return rect;
}

ScreenRect fit_screen_in_window(int window_width, int window_height, int frame_height) {
    if (window_width < 4 || window_height < 3 || frame_height < 1) return ScreenRect{};
    // The largest 4:3 box the window holds.
    int box_height = window_height;
    if (window_width * 3 / 4 < box_height) box_height = window_width * 3 / 4;
    int height = box_height;
    const int factor = box_height / frame_height;
    // A 1024 x 768 window offers 768 rows: 350 lines doubled fill 700, over 85 percent, and stay
    // at 700; 200 lines tripled fill only 600, so the height becomes 768.
    if (factor >= 1 && factor * frame_height * 100 >= box_height * WHOLE_FACTOR_MIN_FILL_PERCENT) {
        height = factor * frame_height;
    }
    const int width = (height * 4 + 1) / 3;
    return centred(window_width, window_height, width > window_width ? window_width : width, height);
}

ScreenRect fit_screen_in_cells(int columns, int rows, int cell_width, int cell_height) {
    if (columns < 1 || rows < 1) return ScreenRect{};
    if (cell_width < 1 || cell_height < 1) {
        cell_width = 1;  // unknown: the usual cell twice as high as wide
        cell_height = 2;
    }
    // Width in cells for the full height: rows * cell_height * 4/3 pixels.
    long width = (static_cast<long>(rows) * cell_height * 4 + static_cast<long>(cell_width) * 3 / 2) /
                 (static_cast<long>(cell_width) * 3);
    long height = rows;
    if (width > columns) {
        width = columns;
        // Now the width sets the height: 40 columns of 1 x 2 cells give (120 + 4) / 8 = 15 rows.
        // The added half divisor rounds to the nearest row.
        height = (static_cast<long>(columns) * cell_width * 3 + static_cast<long>(cell_height) * 2) /
                 (static_cast<long>(cell_height) * 4);
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return centred(columns, rows, static_cast<int>(width), static_cast<int>(height));
}

int default_window_scale(int desktop_width, int desktop_height) {
    // Leave room for the window's frame and the desktop's panels.
    int scale = 1;
    while (640 * (scale + 1) * 100 <= desktop_width * 95 && 480 * (scale + 1) * 100 <= desktop_height * 95) ++scale;
    // A 1920 x 1080 desktop gives 2, as 3 would need 1920 pixels of the 1824 allowed.
    return scale;
}
