// Pixel placement and the background fill: decoded indices become scaled
// blocks on the planar screen, in row or interlace order.
#pragma once

#include <cstdint>

struct PlotState {
    int16_t screen_width = 640;
    int16_t screen_height = 350;
    int16_t x_scale = 1;
    int16_t y_scale = 1;
    int16_t right_limit = 0;
    int16_t bottom_limit = 0;
    int16_t current_column = 0;
    int16_t current_row = 0;
    int16_t interlace_pass = 0;
    int16_t loaded_colour = -1;
    // The index a graphic control extension made transparent for the
    // current image, -1 for none; set by the block parser for every image.
    // Its pixels are never drawn, overwrite or not.
    int16_t transparent_index = -1;
    // A GIF89a image drawn where an earlier image of the picture may show:
    // its background pixels are drawn too (as with overwrite), since what
    // lies under them need not be the background. Set by the block parser
    // for every image.
    bool over_earlier_image = false;
    // Screen rows 0 to fill_rows - 1 hold register fill_register: what the
    // background fill painted, or the 0 a mode set cleared memory to; no
    // rows where neither is known. Set for every picture by mode selection
    // and the fill; the background test of maps over 16 entries relies on it.
    int16_t fill_register = 0;
    int16_t fill_rows = 0;
};

extern PlotState plot_state;

constexpr int INTERLACE_PASSES = 4;
extern const int16_t pass_start_rows[INTERLACE_PASSES];
extern const int16_t pass_row_steps[INTERLACE_PASSES];

// The end of an image row: the next row (in interlace order where the image
// is interlaced), then the keyboard poll.
int16_t plot_row_end();
// The keyboard poll of a row end: a key waiting is read and dropped, unless
// it is Esc, which gives DR_ABORTED.
int16_t poll_for_escape();

// Paints the visible screen in the register of the colour index.
void fill_background(int16_t colour_index);

void reset_plot_state();
