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

int16_t plot_row_end() {
    PlotState& s = plot_state;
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

    // Rows beyond the image's height (damaged data) go on downward, but only
    // until they have covered the 64 KiB of video memory once: past that they
    // would only draw over themselves, and a tiny picture whose data never
    // ends would keep the program drawing for hours.
    ++s.rows_ended;
    const int32_t height = id_height(image_descriptor);
    if (s.rows_ended > height) {
        const int32_t stride = s.screen_width / 8 > 0 ? s.screen_width / 8 : 1;
        const int32_t memory_rows = 65536 / stride;
        if ((s.rows_ended - height) * int32_t{s.y_scale} >= memory_rows) s.extra_rows_dropped = true;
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
