// Pixel placement: each decoded index becomes an x_scale by y_scale block at
// the current picture position, which then moves on in row or interlace
// order. The keyboard is polled once per image row so Esc can stop a picture.
#include "display/plot.h"

#include "display/ega.h"
#include "display/palette.h"
#include "shared/shared_types.h"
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
        // Rows beyond the image's height go on downward and wrap in video
        // memory like any other; Esc, read here, ends a file that never stops.
        s.current_row = static_cast<int16_t>(s.current_row + 1);
    }
    return poll_for_escape();
}

// A DOS call that reads nothing: it lets the machine take a Ctrl-C typed at
// the console and deliver a break, between two row ends that lie far apart.
static void let_break_through() {
    PcRegs r;
    r.ax = 0x0B00;
    pc_int(0x21, &r);
}

// Screen pixels large blocks draw between two chances for a break.
static constexpr int32_t PIXELS_PER_BREAK_CHECK = 8192;
static int32_t pixels_until_break_check = PIXELS_PER_BREAK_CHECK;

static void count_for_break(int32_t pixels) {
    pixels_until_break_check -= pixels;
    if (pixels_until_break_check > 0) return;
    pixels_until_break_check = PIXELS_PER_BREAK_CHECK;
    let_break_through();
}

constexpr int32_t VIDEO_OFFSETS = 65536;

// The positions (bit per pixel, byte per video-memory offset) a large block
// that reaches some position more than once has written; cleared after it.
static uint8_t written_marks[VIDEO_OFFSETS];

// Every position a block writes gets the block's colour whichever write
// reaches it, and the latches and the bit mask at the end are those of the
// last write. So where a block would write a position again, each position
// is written once and the last pixel last, which leaves the same memory and
// registers; other blocks are drawn pixel by pixel as small ones are.
void plot_draw_large(const PlotCursor& c, int16_t x0) {
    const int32_t x_scale = c.x_scale, y_scale = c.y_scale;
    const int32_t stride = c.stride;
    // Columns up to the first at or beyond the right edge; a block left of
    // column 0 (16-bit wrap) counts up through it. No 16-bit overflow on the
    // way: the count stops below the screen width.
    int32_t columns = int32_t{c.screen_width} - x0;
    if (columns > x_scale) columns = x_scale;
    if (columns <= 0 || y_scale <= 0) return;
    // Row offsets repeat every `period` rows: 65536 over the largest power
    // of two that divides the stride (4096 rows for 80-byte rows).
    const int32_t period = stride == 0 ? 1 : VIDEO_OFFSETS / (stride & -stride);
    const int32_t rows = y_scale < period ? y_scale : period;

    const int32_t first_x = static_cast<uint16_t>(x0);
    const int32_t last_x = first_x + columns - 1;  // past 65535 when the columns wrap to 0
    const int32_t row_bytes = (last_x >> 3) - (first_x >> 3) + 1;
    // No wrap, a row's bytes within one stride and the rows within 64 KiB:
    // then no two pixels of the block share a position.
    const bool distinct = last_x <= 0xFFFF && row_bytes <= stride && int64_t{rows} * stride <= VIDEO_OFFSETS;
    const uint16_t y0 = static_cast<uint16_t>(c.y0);
    const uint16_t ustride = static_cast<uint16_t>(stride);

    if (distinct && rows == y_scale) {
        for (int32_t dx = 0; dx < columns; ++dx) {
            const uint16_t x = static_cast<uint16_t>(first_x + dx);
            for (int32_t dy = 0; dy < rows; ++dy) ega_write_pixel(x, static_cast<uint16_t>(y0 + dy), ustride);
            count_for_break(rows);
        }
        return;
    }

    // The last pixel of the block, written last of all.
    const int32_t final_dx = columns - 1, final_dy = y_scale - 1;
    for (int32_t dx = 0; dx < columns; ++dx) {
        const uint16_t x = static_cast<uint16_t>(first_x + dx);
        const uint8_t bit = ega_pixel_bits[x & 7];
        for (int32_t dy = 0; dy < rows; ++dy) {
            if (dx == final_dx && dy == final_dy) continue;
            const uint16_t y = static_cast<uint16_t>(y0 + dy);
            uint8_t& mark = written_marks[static_cast<uint16_t>(y * ustride + (x >> 3))];
            if (mark & bit) continue;
            mark = static_cast<uint8_t>(mark | bit);
            ega_write_pixel(x, y, ustride);
        }
    }
    ega_write_pixel(static_cast<uint16_t>(first_x + final_dx), static_cast<uint16_t>(y0 + final_dy), ustride);
    // Each byte's marks are cleared from the first column that reaches it.
    for (int32_t dx = 0; dx < columns; ++dx) {
        const uint16_t x = static_cast<uint16_t>(first_x + dx);
        if (dx != 0 && (x & 7) != 0) continue;
        for (int32_t dy = 0; dy < rows; ++dy)
            written_marks[static_cast<uint16_t>(static_cast<uint16_t>(y0 + dy) * ustride + (x >> 3))] = 0;
    }
    // Only now, with the marks clear: a break does not come back.
    count_for_break(columns * rows);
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

void reset_plot_state() {
    plot_state = PlotState{};
    pixels_until_break_check = PIXELS_PER_BREAK_CHECK;
}
