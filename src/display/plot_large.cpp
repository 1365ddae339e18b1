// Large blocks (tiny logical screens enlarged hundreds of times): each
// drawn as the pixel-by-pixel order would leave video memory, the latches
// and the bit mask, with a chance for a break every few thousand pixels.
#include <cstdint>

#include "display/placement.h"
#include "pc/pc.h"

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

void reset_large_blocks() { pixels_until_break_check = PIXELS_PER_BREAK_CHECK; }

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
        // Byte at a time where bulk writes model the mode: the same memory,
        // and the same latches and bit mask from the last pixel's write.
        const int32_t lead = first_x & 7;
        if (columns >= 8 && lead + columns <= PC_PIXEL_STRING_MAX && c.loaded_colour >= 0 &&
            pc_pixel_strings_ready(c.loaded_colour)) {
            const uint8_t colour = static_cast<uint8_t>(c.loaded_colour);
            const uint16_t offset = static_cast<uint16_t>(y0 * ustride + (first_x >> 3));
            pc_write_pixel_blocks(&colour, 1, lead, columns, lead + columns, offset, ustride, rows);
            count_for_break(columns * rows);
            return;
        }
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
