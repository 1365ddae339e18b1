// Pixel placement and the background fill: decoded indices become scaled
// blocks on the planar screen, in row or interlace order.
#pragma once

#include <cstdint>

#include "display/ega.h"
#include "display/palette.h"
#include "driver/options.h"
#include "gif/gif_stream.h"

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
    // Image rows ended since the parser set the bounds, and whether rows
    // beyond the image have run past the end of video memory (from then on
    // the row sink drops them; see plot_row_end).
    int32_t rows_ended = 0;
    bool extra_rows_dropped = false;
};

extern PlotState plot_state;

constexpr int INTERLACE_PASSES = 4;
extern const int16_t pass_start_rows[INTERLACE_PASSES];
extern const int16_t pass_row_steps[INTERLACE_PASSES];

// Places one decoded index and advances; 0, or DR_ABORTED when Esc was read
// at the end of an image row. Inline, as it runs for every decoded pixel:
// the rare parts (scaled blocks, row ends) are out of line.
inline int16_t plot_pixel(int16_t colour_index);
// The end of an image row: the next row (in interlace order where the image
// is interlaced), then the keyboard poll.
int16_t plot_row_end();
// A block of x_scale by y_scale screen pixels at (x0, y0), clipped at the
// right screen edge.
void plot_draw_block(int16_t x0, int16_t y0);

// Maps of up to 16 entries give every index its own register, so the
// register is compared with the background index itself. Larger maps share
// registers; there a pixel counts as background when its register is the one
// the background fill painted (or, with no fill, the mode set's colour 0,
// which index 0 always gets), so skipping it never changes the picture.
inline bool plot_is_background(uint8_t reg) {
    const uint8_t background = sd_background(screen_descriptor);
    if (colour_map.entry_count <= PALETTE_REGISTERS) return reg == background;
    return reg == register_map[background & 0x0F];
}

inline int16_t plot_pixel(int16_t colour_index) {
    PlotState& s = plot_state;
    const uint8_t reg = register_map[colour_index & 0xFF];
    // Read before drawing: the byte stores of the port writes could alias them.
    const int16_t column = s.current_column;
    const int16_t right_limit = s.right_limit;

    if (program_options.overwrite != 0 || !plot_is_background(reg)) {
        if (reg != s.loaded_colour) {
            ega_select_colour(reg);
            s.loaded_colour = reg;
        }
        const int16_t x0 = static_cast<int16_t>(column * s.x_scale);
        const int16_t y0 = static_cast<int16_t>(s.current_row * s.y_scale);
        if (s.x_scale == 1 && s.y_scale == 1) {
            // The usual case: one screen pixel per picture pixel.
            const int16_t screen_width = s.screen_width;
            if (x0 < screen_width)
                ega_write_pixel(static_cast<uint16_t>(x0), static_cast<uint16_t>(y0),
                                static_cast<uint16_t>(screen_width / 8));
        } else {
            plot_draw_block(x0, y0);
        }
    }

    s.current_column = static_cast<int16_t>(column + 1);
    if (s.current_column <= right_limit) return DR_OK;
    return plot_row_end();
}
void fill_background(int16_t colour_index);

void reset_plot_state();
