/*
 * Works out 4:3 picture rectangles, enlargement factors and window sizes in integer arithmetic,
 * and picks the rows a short terminal keeps. Nothing is stored between calls, so each result
 * depends on the arguments alone. Fitting into pixels and fitting into cells end in the same
 * centring step. A window's own size starts instead from the smallest 4:3 box around the frame,
 * multiplied by a given or computed scale.
 */
#include "host/screen_fit.h"

static ScreenRect centred(int outer_width, int outer_height, int width, int height) {
    ScreenRect rect;
    rect.width = width;
    rect.height = height;
    // An odd remainder leaves the extra unit on the right or at the bottom: 67 of 80 columns start
    // at 6, with 7 free after them.
    rect.x = (outer_width - width) / 2;
    rect.y = (outer_height - height) / 2;
    return rect;
}

ScreenRect fit_screen_in_window(int window_width, int window_height, int frame_height, WindowScaler scaler) {
    // The frame_height test also keeps the division below from dividing by zero.
    if (window_width < 4 || window_height < 3 || frame_height < 1) return ScreenRect{};
    // The largest 4:3 box the window holds.
    int box_height = window_height;
    if (window_width * 3 / 4 < box_height) box_height = window_width * 3 / 4;
    int height = box_height;
    const int factor = box_height / frame_height;
    // 200 rows in a 1200 x 900 window: factor 4 gives 800, and 80000 >= 76500, so the height is
    // 800. In 1280 x 960, 80000 < 81600, so the picture takes all 960.
    if (scaler == SCALER_NEAREST && factor >= 1 &&
        factor * frame_height * 100 >= box_height * WHOLE_FACTOR_MIN_FILL_PERCENT) {
        height = factor * frame_height;
    }
    // Rounded to the nearest pixel: height 800 gives 3201 / 3 = 1067.
    const int width = (height * 4 + 1) / 3;
    return centred(window_width, window_height, width > window_width ? window_width : width, height);
}

static int whole_factor(int frame, int box, int limit) {
    int factor = frame > 0 ? box / frame : 1;
    // Frame 320, box 1067, limit 800: factor 3 would give 960, so it drops to 800 / 320 = 2. The
    // floor of 1 below applies even when the frame alone exceeds the limit.
    if (limit > 0 && frame > 0 && factor * frame > limit) factor = limit / frame;
    return factor < 1 ? 1 : factor;
}

WholeFactors sharp_whole_factors(int frame_width, int frame_height, const ScreenRect& box, int max_width,
                                 int max_height) {
    WholeFactors factors;
    factors.x = whole_factor(frame_width, box.width, max_width);
    factors.y = whole_factor(frame_height, box.height, max_height);
    return factors;
}

// The smallest 4:3 box that holds the frame.
static WindowSize monitor_box(int frame_width, int frame_height) {
    WindowSize box;
    box.width = frame_width;
    // Both divisions round up so that the box is never smaller than the frame: 640 x 400 gives 640
    // x 480, and 640 x 600 widens to 800 x 600.
    if (frame_height * 4 > box.width * 3) box.width = (frame_height * 4 + 2) / 3;
    box.height = (box.width * 3 + 3) / 4;
    return box;
}

int default_window_scale(int frame_width, int frame_height, int desktop_width, int desktop_height) {
    if (frame_width < 1 || frame_height < 1) return 1;
    const WindowSize box = monitor_box(frame_width, frame_height);
    // In hundredths of a pixel, hence the 100L in the loop. A 640 x 480 box on a 1920 x 1080
    // desktop reaches scale 2 (96000 <= 102600) but not 3 (144000).
    const long usable_height = static_cast<long>(desktop_height) * (100 - WINDOW_TITLE_ALLOWANCE_PERCENT);
    int scale = 1;
    while (box.width * (scale + 1) <= desktop_width && box.height * (scale + 1) * 100L <= usable_height) ++scale;
    return scale;
}

WindowSize auto_window_size(int frame_width, int frame_height, int scale, int desktop_width, int desktop_height) {
    if (frame_width < 1 || frame_height < 1) return WindowSize{};
    // Negative scales count as not given, just like 0.
    if (scale < 1) scale = default_window_scale(frame_width, frame_height, desktop_width, desktop_height);
    const WindowSize box = monitor_box(frame_width, frame_height);
    return WindowSize{box.width * scale, box.height * scale};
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
    // Both sizes round to nearest by adding half the divisor. With 8 x 16 cells, 25 rows want 1612
    // / 24 = 67 columns; a terminal of 40 columns takes all 40 and gets 992 / 64 = 15 rows.
    if (width > columns) {
        width = columns;
        height = (static_cast<long>(columns) * cell_width * 3 + static_cast<long>(cell_height) * 2) /
                 (static_cast<long>(cell_height) * 4);
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return centred(columns, rows, static_cast<int>(width), static_cast<int>(height));
}

int fit_text_rows(const bool* blank, int rows, int terminal_rows, int* shown) {
    if (rows < 1 || terminal_rows < 1) return 0;
    const int drop = rows > terminal_rows ? rows - terminal_rows : 0;
    // Must come before the loop, since left_out has room for no more rows than this.
    if (drop > TEXT_ROWS_MAY_GIVE_WAY) return 0;
    int left_out[TEXT_ROWS_MAY_GIVE_WAY] = {};
    for (int d = 0; d < drop; ++d) {
        int best_end = -1;
        int best_length = 0;
        int length = 0;
        for (int r = 0; r < rows; ++r) {
            bool gone = false;
            for (int k = 0; k < d; ++k) gone = gone || left_out[k] == r;
            length = blank[r] && !gone ? length + 1 : 0;
            // The >= moves the end along a growing run and lets a later run of equal length win:
            // with rows 3, 4, 10 and 11 blank, row 11 goes.
            if (length > 0 && length >= best_length) {
                best_length = length;
                best_end = r;
            }
        }
        if (best_end < 0) return 0;  // no blank row left to give way
        left_out[d] = best_end;
    }
    int count = 0;
    for (int r = 0; r < rows; ++r) {
        bool gone = false;
        for (int k = 0; k < drop; ++k) gone = gone || left_out[k] == r;
        if (!gone) shown[count++] = r;
    }
    return count;
}
