// Placement of decoded indices, as the row sink drives it: a cursor that
// holds placement's state from one row end to the next, the per-pixel block
// and the bulk run of a row. Inline, as it runs for every pixel.
#pragma once

#include <cstdint>

#include "display/colour_choice.h"
#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "shared/shared_types.h"

// The register whose pixels are not drawn in the blocks of the screen row
// y0, or -1 where all are drawn. Maps of up to 16 entries give every index
// its own register, so the register is compared with the background index
// itself, wherever the block lies. Larger maps share registers, as every map
// does with nearest and dithered colours, and the fill
// paints the visible screen only: there a pixel counts as background only
// where the screen already shows its register, that is, where it is the
// register the fill painted (with no fill, the 0 the mode set cleared memory
// to) and the whole block lies in the rows so painted. Lower rows, and rows
// that wrap through video memory onto others, are drawn. What an earlier
// image of the same picture drew is not followed: there a skipped pixel
// leaves that image showing, as with the smaller maps.
inline int16_t plot_background_register(int16_t y0) {
    const PlotState& s = plot_state;
    const uint8_t background = sd_background(screen_descriptor);
    if (colour_map.entry_count <= PALETTE_REGISTERS && program_options.colours == COLOURS_PLAIN) return background;
    if (y0 < 0 || int32_t{y0} + s.y_scale > s.fill_rows) return -1;
    return s.fill_register;
}

// What placing a pixel reads and changes, held in locals from one row end to
// the next: the stores of the port writes and of video memory then cannot
// make the compiler reload them from plot_state for every pixel. Nothing
// here changes between row ends except the column and the loaded colour,
// which go back to plot_state before a row end and when a run of pixels ends.
struct PlotCursor {
    int16_t column;         // current_column
    int16_t loaded_colour;  // loaded_colour
    int16_t right_limit;
    int16_t screen_width;
    int16_t x_scale;
    int16_t y_scale;
    int16_t y0;           // current_row * y_scale: the block's top screen row
    uint16_t stride;      // bytes per screen row
    int16_t skipped;      // the background's register, never drawn; -1 with overwrite on
    int16_t transparent;  // transparent_index: an index never drawn; -1 for none
    bool large;           // blocks of more than PLOT_SMALL_BLOCK pixels
    // Dithered colours: the four tables of dither_registers for this row's
    // cells, 256 entries each, by column mod 4; null otherwise.
    const uint8_t* dither;
};

// Blocks up to this many screen pixels are drawn inline; larger ones (tiny
// logical screens enlarged hundreds of times) by plot_draw_large.
constexpr int32_t PLOT_SMALL_BLOCK = 64;

inline PlotCursor plot_cursor() {
    const PlotState& s = plot_state;
    PlotCursor c;
    c.column = s.current_column;
    c.loaded_colour = s.loaded_colour;
    c.right_limit = s.right_limit;
    c.screen_width = s.screen_width;
    c.x_scale = s.x_scale;
    c.y_scale = s.y_scale;
    c.y0 = static_cast<int16_t>(s.current_row * s.y_scale);
    c.stride = static_cast<uint16_t>(s.screen_width / 8);
    c.skipped = program_options.overwrite == 0 && !s.over_earlier_image ? plot_background_register(c.y0) : -1;
    c.transparent = s.transparent_index;
    c.large = int32_t{s.x_scale} * s.y_scale > PLOT_SMALL_BLOCK;
    c.dither = dither_active ? dither_registers + dither_cell(s.current_row, 0) * DITHER_TABLE : nullptr;
    return c;
}

// A large block at block column x0 (column times x_scale, 16-bit): the same
// video memory, latches and bit mask at its end as the pixel-by-pixel
// order gives, at the cost of the positions it reaches, with a break
// delivered every few thousand pixels.
void plot_draw_large(const PlotCursor& c, int16_t x0);
// The count of pixels to the next chance for a break, as at start-up.
void reset_large_blocks();

// Places the run of `count` indices from the cursor's column on, none of
// them past the image row's end, as plot_draw_at and plot_step would one at
// a time: the same video memory, registers, latches and loaded colour, with
// the cursor's column moved past them. The pixels go to the EGA a byte at a
// time, blocks of any size. False, with nothing done, where the run cannot
// go so (positions that wrap, a write mode bulk writes do not model); the
// caller then places it index by index.
bool plot_draw_run(PlotCursor& c, const uint8_t* indices, int32_t count);
// Runs of fewer screen pixels than this are placed index by index: a bulk
// run has a fixed cost that only larger runs repay.
constexpr int32_t PLOT_RUN_MIN_PIXELS = 32;

// Whether a run of count indices is worth plot_draw_run.
inline bool plot_run_pays(const PlotCursor& c, int32_t count) {
    return int64_t{count} * c.x_scale * c.y_scale >= PLOT_RUN_MIN_PIXELS;
}

inline void plot_cursor_save(const PlotCursor& c) {
    plot_state.current_column = c.column;
    plot_state.loaded_colour = c.loaded_colour;
}

// The register an index is drawn in at the cursor: its own, or dithered the
// one of its pattern's cell (a block takes its picture pixel's).
template <bool DITHER>
inline uint8_t plot_register_at(const PlotCursor& c, int16_t colour_index) {
    if (DITHER) return c.dither[((c.column & 3) << 8) | (colour_index & 0xFF)];
    return register_map[colour_index & 0xFF];
}

// Draws one decoded index at the cursor's position (or nothing, for the
// background and the transparent index). X_SCALE and Y_SCALE, when not 0,
// are the cursor's scale factors known in advance, so the usual block shapes
// get straight-line code; TRANSPARENCY false says the image has no
// transparent index, which then costs nothing per pixel; DITHER that the
// cursor's tables give the register.
template <int X_SCALE = 0, int Y_SCALE = 0, bool TRANSPARENCY = true, bool DITHER = false>
inline void plot_draw_at(PlotCursor& c, int16_t colour_index) {
    if (TRANSPARENCY && (colour_index & 0xFF) == c.transparent) return;
    const int16_t x_scale = X_SCALE != 0 ? static_cast<int16_t>(X_SCALE) : c.x_scale;
    const int16_t y_scale = Y_SCALE != 0 ? static_cast<int16_t>(Y_SCALE) : c.y_scale;
    const int16_t x0 = static_cast<int16_t>(c.column * x_scale);
    // Dithered, a block that begins beyond the right edge is left out
    // whole: it has no cell on the screen, so not even its colour is loaded.
    if (DITHER && x0 >= c.screen_width) return;
    const uint8_t reg = plot_register_at<DITHER>(c, colour_index);
    if (reg == c.skipped) return;
    if (reg != c.loaded_colour) {
        ega_select_colour(reg);
        c.loaded_colour = reg;
    }
    constexpr bool known_small = X_SCALE != 0 && Y_SCALE != 0 && X_SCALE * Y_SCALE <= PLOT_SMALL_BLOCK;
    if (!known_small && c.large) {
        plot_draw_large(c, x0);
        return;
    }
    // The block, column by column, each from top to bottom; columns at or
    // beyond the right edge are dropped.
    for (int16_t dx = 0; dx < x_scale; ++dx) {
        // With a scale known to be a power of two, x0 has dx's bits clear,
        // and the OR shows the compiler that the block's columns share a
        // byte (the same offset) where they do.
        constexpr bool power_of_two = X_SCALE > 0 && (X_SCALE & (X_SCALE - 1)) == 0;
        const int16_t x = static_cast<int16_t>(power_of_two ? (x0 | dx) : (x0 + dx));
        if (x >= c.screen_width) break;
        for (int16_t dy = 0; dy < y_scale; ++dy)
            ega_write_pixel(static_cast<uint16_t>(x), static_cast<uint16_t>(c.y0 + dy), c.stride);
    }
}

// Moves the cursor to the next column; true at the end of an image row,
// where plot_row_end must follow.
inline bool plot_step(PlotCursor& c) {
    c.column = static_cast<int16_t>(c.column + 1);
    return c.column > c.right_limit;
}
