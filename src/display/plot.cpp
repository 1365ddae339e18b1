// Pixel placement: each decoded index becomes an x_scale by y_scale block at
// the current picture position, which then moves on in row or interlace
// order. The keyboard is polled once per image row so Esc can stop a picture.
#include "display/plot.h"

#include "display/ega.h"
#include "display/palette.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "platform/pc.h"

const int16_t pass_start_rows[INTERLACE_PASSES] = {0, 4, 2, 1};
const int16_t pass_row_steps[INTERLACE_PASSES] = {8, 8, 4, 2};

PlotState plot_state;

static constexpr uint8_t KEY_ESC_CODE = 27;

// Console keyboard: a key waiting is read and dropped, unless it is Esc.
static int16_t poll_for_escape() {
    PcRegs r;
    r.ax = 0x0B00;
    pc_int(0x21, &r);
    if (pc_lo(r.ax) == 0) return DR_OK;
    r = PcRegs{};
    r.ax = 0x0800;
    pc_int(0x21, &r);
    const uint8_t key = pc_lo(r.ax);
    if (key == 0) {
        // An extended key: its scan code follows and is dropped with it.
        r = PcRegs{};
        r.ax = 0x0800;
        pc_int(0x21, &r);
        return DR_OK;
    }
    return key == KEY_ESC_CODE ? DR_ABORTED : DR_OK;
}

// Maps of up to 16 entries give every index its own register, so the
// register is compared with the background index itself. Larger maps share
// registers; there a pixel counts as background when its register is the one
// the background fill painted (or, with no fill, the mode set's colour 0,
// which index 0 always gets), so skipping it never changes the picture.
static inline bool is_background(uint8_t reg) {
    const uint8_t background = sd_background(screen_descriptor);
    if (colour_map.entry_count <= PALETTE_REGISTERS) return reg == background;
    return reg == register_map[background & 0x0F];
}

// A scaled block, column by column, each column top to bottom; columns at
// or beyond the right screen edge are dropped.
static void draw_block(int16_t x0, int16_t y0, int16_t x_scale, int16_t y_scale, int16_t screen_width,
                       uint16_t stride) {
    for (int16_t dx = 0; dx < x_scale; ++dx) {
        const int16_t x = static_cast<int16_t>(x0 + dx);
        if (x >= screen_width) return;
        for (int16_t dy = 0; dy < y_scale; ++dy) {
            ega_write_pixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y0 + dy), stride);
        }
    }
}

int16_t plot_pixel(int16_t colour_index) {
    PlotState& s = plot_state;
    const uint8_t reg = register_map[colour_index & 0xFF];
    // Read before drawing: the byte stores of the port writes could alias them.
    const int16_t column = s.current_column;
    const int16_t right_limit = s.right_limit;

    if (program_options.overwrite != 0 || !is_background(reg)) {
        if (reg != s.loaded_colour) {
            ega_select_colour(reg);
            s.loaded_colour = reg;
        }
        const int16_t x_scale = s.x_scale;
        const int16_t y_scale = s.y_scale;
        const int16_t screen_width = s.screen_width;
        const uint16_t stride = static_cast<uint16_t>(screen_width / 8);
        const int16_t x0 = static_cast<int16_t>(column * x_scale);
        const int16_t y0 = static_cast<int16_t>(s.current_row * y_scale);
        if (x_scale == 1 && y_scale == 1) {
            // The usual case: one screen pixel per picture pixel.
            if (x0 < screen_width) ega_write_pixel(static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), stride);
        } else {
            draw_block(x0, y0, x_scale, y_scale, screen_width, stride);
        }
    }

    s.current_column = static_cast<int16_t>(column + 1);
    if (s.current_column <= right_limit) return DR_OK;

    // End of an image row.
    const int16_t left = static_cast<int16_t>(id_left(image_descriptor));
    const int16_t top = static_cast<int16_t>(id_top(image_descriptor));
    s.current_column = left;
    if (id_flags(image_descriptor) & GIF_IMAGE_INTERLACED) {
        s.current_row = static_cast<int16_t>(s.current_row + pass_row_steps[s.interlace_pass]);
        // Empty passes are passed over. Rows beyond the last pass (data
        // longer than the image) stay in the last pass and go on downward
        // at its step, so the pass never runs past the tables.
        while (s.current_row > s.bottom_limit && s.interlace_pass < INTERLACE_PASSES - 1) {
            s.interlace_pass = static_cast<int16_t>(s.interlace_pass + 1);
            s.current_row = static_cast<int16_t>(top + pass_start_rows[s.interlace_pass]);
        }
    } else {
        s.current_row = static_cast<int16_t>(s.current_row + 1);
    }

    return poll_for_escape();
}

void fill_background(int16_t colour_index) {
    PlotState& s = plot_state;
    const uint8_t bg = register_map[colour_index & 0xFF];
    ega_select_colour(bg);
    s.loaded_colour = bg;
    pc_out8(EGA_GC_INDEX, GC_BIT_MASK);
    pc_out8(EGA_GC_DATA, 0xFF);
    const uint16_t words = static_cast<uint16_t>((s.screen_width / 16) * s.screen_height);
    pc_fill16(EGA_GRAPHICS_SEGMENT, 0, 0xFFFF, words);
}

void reset_plot_state() { plot_state = PlotState{}; }
