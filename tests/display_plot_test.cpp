// EGA primitives, pixel placement and the background fill on the modelled
// EGA: where pixels land, in which colour, and what is left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "display/ega.h"
#include "display/mode_select.h"
#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"
#include "pc/machine.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

int screen_colour(int x, int y, int stride = 80) {
    const uint32_t planes = ega_hw.planes[(y * stride + x / 8) & 0xFFFF];
    const int bit = 7 - (x & 7);
    int colour = 0;
    for (int k = 0; k < 4; ++k) colour |= ((planes >> (8 * k + bit)) & 1) << k;
    return colour;
}

void set_image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t flags) {
    GifBytes g;
    gif_put_image_descriptor(g, left, top, width, height, flags);
    for (int i = 0; i < 9; ++i) image_descriptor.bytes[i] = g[1 + i];
    PlotState& s = plot_state;
    s.right_limit = static_cast<int16_t>(left + width - 1);
    s.bottom_limit = static_cast<int16_t>(top + height - 1);
    s.current_column = static_cast<int16_t>(left);
    s.current_row = static_cast<int16_t>(top);
    s.interlace_pass = 0;
}

class Placement : public ::testing::Test {
protected:
    void SetUp() override {
        test_program_reset();
        for (int i = 0; i < 256; ++i) register_map[i] = static_cast<uint8_t>(i & 15);
        colour_map.entry_count = 16;
        screen_descriptor = ScreenDescriptor{};
        set_video_mode(0x10);
        plot_state.screen_width = 640;
        plot_state.screen_height = 350;
    }
    int16_t place(const std::vector<uint8_t>& indices) {
        return place_row(indices.data(), static_cast<int16_t>(indices.size()));
    }
};

TEST_F(Placement, PrimitivesWriteOnePixelThroughTheLatches) {
    ega_select_colour(9);
    ega_write_pixel(13, 2, 80);
    EXPECT_EQ(ega_hw.gc[GC_BIT_MASK], 0x04);
    EXPECT_EQ(ega_hw.planes[161], 0x04000004u);  // colour 9: planes 0 and 3, bit 2
    ega_select_colour(5);
    ega_write_pixel(0, 0, 80);
    ega_select_colour(3);
    ega_write_pixel(7, 0, 80);
    EXPECT_EQ(screen_colour(0, 0), 5);
    EXPECT_EQ(screen_colour(7, 0), 3);
    ega_write_pixel(7, 0, 80);
    ega_select_colour(12);
    ega_write_pixel(7, 0, 80);
    EXPECT_EQ(screen_colour(7, 0), 12);
    EXPECT_EQ(screen_colour(6, 0), 0);
    EXPECT_EQ(screen_colour(0, 0), 5);
    ega_select_colour(16);  // only the low four bits count
    ega_write_pixel(0, 0, 80);
    EXPECT_EQ(screen_colour(0, 0), 0);
    EXPECT_EQ(ega_hw.gc[GC_ENABLE_SET_RESET], 0xFF);
}

TEST_F(Placement, PaletteRegisterThroughTheBios) {
    bios_set_palette_register(4, 0x2A);
    EXPECT_EQ(ega_hw.attr[4], 0x2A);
}

TEST_F(Placement, ScaledBlocksAndRightEdgeClipping) {
    plot_state.x_scale = 2;
    plot_state.y_scale = 2;
    set_image(0, 0, 3, 2, 0);
    EXPECT_EQ(place({0, 7, 0}), 0);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(screen_colour(x, y), (x == 2 || x == 3) && y < 2 ? 7 : 0) << x << "," << y;
    // The block's last pixel, (3, 1), leaves its bit in the bit mask.
    EXPECT_EQ(ega_hw.gc[GC_BIT_MASK], ega_pixel_bits[3]);
    EXPECT_EQ(plot_state.current_row, 1);

    // x_scale 3 from X = 639: only column 639, in all three rows.
    SetUp();
    plot_state.x_scale = 3;
    plot_state.y_scale = 3;
    set_image(213, 0, 1, 2, 0);
    EXPECT_EQ(place({6}), 0);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(screen_colour(639, y), 6) << y;
    for (int y = 0; y < 4; ++y) EXPECT_EQ(screen_colour(0, y + 1), 0) << "nothing wraps to the next row";

    // 800 pixels at scale 1: columns 640-799 are dropped, the row still ends at 800.
    SetUp();
    set_image(0, 0, 800, 2, 0);
    EXPECT_EQ(place(std::vector<uint8_t>(800, 2)), 0);
    EXPECT_EQ(screen_colour(639, 0), 2);
    EXPECT_EQ(screen_colour(0, 1), 0);
    EXPECT_EQ(plot_state.current_row, 1);
    EXPECT_EQ(plot_state.current_column, 0);
}

TEST_F(Placement, InterlaceOrder) {
    struct Case {
        uint16_t height;
        int rows_fed;
        std::vector<int> screen_rows;  // where the n-th row of data lands
    };
    const std::vector<Case> cases = {
        {10, 10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {3, 3, {0, 2, 1}},
        {2, 2, {0, 1}},
        {1, 1, {0}},
        // Rows beyond the last pass go on downward at its step.
        {10, 12, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9, 11, 13}},
        {1, 3, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SetUp();
        set_image(0, 0, 1, c.height, GIF_IMAGE_INTERLACED);
        for (int i = 0; i < c.rows_fed; ++i) ASSERT_EQ(place({static_cast<uint8_t>(1 + i % 15)}), 0);
        for (int i = 0; i < c.rows_fed; ++i)
            EXPECT_EQ(screen_colour(0, c.screen_rows[i]), 1 + i % 15) << "height " << c.height << " data row " << i;
        EXPECT_LT(plot_state.interlace_pass, INTERLACE_PASSES);
    }
}

TEST_F(Placement, BackgroundPixelsAreSkippedUnlessOverwrite) {
    for (int16_t overwrite : {0, 1}) {
        SetUp();
        program_options.overwrite = overwrite;
        screen_descriptor.bytes[11] = 5;
        set_image(0, 0, 3, 1, 0);
        EXPECT_EQ(place({5, 2, 5}), 0);
        EXPECT_EQ(screen_colour(0, 0), overwrite ? 5 : 0);
        EXPECT_EQ(screen_colour(1, 0), 2);
        EXPECT_EQ(screen_colour(2, 0), overwrite ? 5 : 0);
    }
}

// With 256 entries indices share registers, and the fill paints the
// register of (background AND 15): background 0x13 fills with index 3's
// register. A pixel is left out only where the screen already shows its
// register; everywhere else it is drawn, so no hole shows.
TEST_F(Placement, BackgroundOfALargeMapIsLeftOutOnlyWhereTheScreenShowsIt) {
    struct Case {
        const char* what;
        bool fill;            // the fill of index 3 ran
        int16_t row;          // the image's (picture and screen) row
        uint8_t later_three;  // index 3's register after the fill (a local map), 0 for no change
        int left, right;      // the colours of screen pixels 0 and 1 after placing {3, 0x13}
    };
    const Case cases[] = {
        {"within the fill: index 3 left out over its own colour", true, 10, 0, 2, 7},
        {"the fill's last row", true, 349, 0, 2, 7},
        {"below the filled screen: drawn", true, 350, 0, 2, 7},
        {"rows far below, as End shows them", true, 700, 0, 2, 7},
        {"no fill: index 3 drawn", false, 10, 0, 2, 7},
        {"index 3 given another register after the fill", true, 10, 9, 9, 7},
    };
    for (const Case& c : cases) {
        SetUp();
        colour_map.entry_count = 256;
        register_map[3] = 2;
        register_map[0x13] = 7;
        screen_descriptor.bytes[11] = 0x13;
        if (c.fill) fill_background(0x13 & 0x0F);
        if (c.later_three != 0) register_map[3] = c.later_three;
        set_image(0, static_cast<uint16_t>(c.row), 2, 1, 0);
        EXPECT_EQ(place({3, 0x13}), 0) << c.what;
        EXPECT_EQ(screen_colour(0, c.row), c.left) << c.what;
        EXPECT_EQ(screen_colour(1, c.row), c.right) << c.what;
    }
}

// A mode set clears memory to 0; with no fill, pixels of register 0 are left
// out only in the rows it cleared, not where rows wrap onto rows drawn.
TEST_F(Placement, WithNoFillRegisterZeroIsLeftOutOnlyInClearedRows) {
    colour_map.entry_count = 256;
    register_map[5] = 0;
    register_map[6] = 4;
    screen_descriptor = ScreenDescriptor{};
    screen_descriptor.bytes[6] = 0x80;  // 640 x 350
    screen_descriptor.bytes[7] = 0x02;
    screen_descriptor.bytes[8] = 0x5E;
    screen_descriptor.bytes[9] = 0x01;
    select_video_mode();
    set_image(0, 0, 8, 1, 0);
    EXPECT_EQ(place({6, 6, 6, 6, 6, 6, 6, 6}), 0);
    // Row 819 starts at offset 65520: its bytes 16 and on wrap to row 0.
    set_image(128, 819, 8, 1, 0);
    EXPECT_EQ(place({5, 5, 5, 5, 5, 5, 5, 5}), 0);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(screen_colour(x, 0), 0) << "a wrapped row's pixel " << x;
}

TEST_F(Placement, ColourIsLoadedAgainForEachPicture) {
    set_image(0, 0, 1, 1, 0);
    EXPECT_EQ(place({3}), 0);
    EXPECT_EQ(plot_state.loaded_colour, 3);
    // The next picture's mode set clears set/reset; the colour must be loaded again.
    screen_descriptor = ScreenDescriptor{};
    screen_descriptor.bytes[6] = 0x80;  // 640 x 350
    screen_descriptor.bytes[7] = 0x02;
    screen_descriptor.bytes[8] = 0x5E;
    screen_descriptor.bytes[9] = 0x01;
    select_video_mode();
    EXPECT_EQ(plot_state.loaded_colour, -1);
    set_image(0, 0, 1, 1, 0);
    EXPECT_EQ(place({3}), 0);
    EXPECT_EQ(screen_colour(0, 0), 3);
}

TEST_F(Placement, KeysAtRowEnds) {
    // Other keys, extended ones included, are consumed one per row end.
    set_image(0, 0, 2, 5, 0);
    ASSERT_TRUE(kbd_push(KEY_A.scan_code, KEY_A.char_code));
    ASSERT_TRUE(kbd_push(KEY_UP.scan_code, KEY_UP.char_code));
    EXPECT_EQ(place({1, 1}), 0);
    EXPECT_EQ(kbd_count(), 1);
    EXPECT_EQ(place({1}), 0);  // mid-row: no poll
    EXPECT_EQ(kbd_count(), 1);
    EXPECT_EQ(place({1}), 0);
    EXPECT_EQ(kbd_count(), 0);
    // Esc: the row is complete and the position has moved on.
    ASSERT_TRUE(kbd_push(KEY_ESC.scan_code, KEY_ESC.char_code));
    EXPECT_EQ(place({4, 4, 4, 4}), DR_ABORTED);
    EXPECT_EQ(screen_colour(1, 2), 4);
    EXPECT_EQ(screen_colour(0, 3), 0);
    EXPECT_EQ(plot_state.current_row, 3);
    EXPECT_EQ(plot_state.current_column, 0);
}

TEST_F(Placement, EscAbortsTheDecodeAtTheFirstRowEnd) {
    ASSERT_TRUE(kbd_push(KEY_ESC.scan_code, KEY_ESC.char_code));
    set_image(0, 0, 4, 4, 0);
    GifBytes g;
    gif_put_image_data(g, 2, gif_codes_for_pixels(2, std::vector<uint8_t>(16, 1)));
    gif_open_input(g);
    EXPECT_EQ(decode_lzw_image(4), DR_ABORTED);
    gif_close_input();
    EXPECT_EQ(screen_colour(3, 0), 1);
    EXPECT_EQ(screen_colour(0, 1), 0);
}

TEST_F(Placement, BackgroundFillCoversTheVisibleScreenOnly) {
    struct Case {
        int16_t width, height;
        uint32_t words;
    };
    for (const Case c : {Case{640, 350, 14000}, Case{640, 480, 19200}, Case{800, 600, 30000}, Case{912, 480, 27360}}) {
        SetUp();
        for (uint32_t& p : ega_hw.planes) p = 0;
        plot_state.screen_width = c.width;
        plot_state.screen_height = c.height;
        register_map[6] = 9;
        fill_background(6);
        EXPECT_EQ(plot_state.loaded_colour, 9);
        EXPECT_EQ(ega_hw.planes[c.words * 2 - 1], 0xFF0000FFu) << c.width;
        EXPECT_EQ(ega_hw.planes[c.words * 2], 0u) << c.width;
    }
}

}  // namespace

namespace {

// Colour number of bit 7 (the leftmost pixel) of the byte at offset.
int colour_at_offset(uint16_t offset) {
    const uint32_t planes = ega_hw.planes[offset];
    int colour = 0;
    for (int k = 0; k < 4; ++k) colour |= ((planes >> (8 * k + 7)) & 1) << k;
    return colour;
}

// Rows beyond the image's height go on downward, through the end of video
// memory and over what the first rows drew, as far as the data goes.
TEST_F(Placement, RowsBeyondTheImageGoOnDownwardAndWrap) {
    struct Case {
        uint16_t height;
        int16_t y_scale;
        int rows_handed;
    };
    const Case cases[] = {
        {1, 100, 20},     // 2000 screen rows: past 64 KiB twice
        {1, 1, 5000},     // one-line rows, all the way round
        {2000, 1, 2000},  // a tall picture wraps within its own rows
        {3, 350, 10},
    };
    for (const Case& c : cases) {
        SetUp();
        plot_state.y_scale = c.y_scale;
        set_image(0, 0, 1, c.height, 0);
        // Each row's colour lands on bit 7 of the bytes its screen rows start at.
        std::vector<int> expected(65536, 0);
        for (int i = 0; i < c.rows_handed; ++i) {
            const uint8_t colour = static_cast<uint8_t>(1 + i % 15);
            ASSERT_EQ(place({colour}), 0);
            for (int y = i * c.y_scale; y < (i + 1) * c.y_scale; ++y) expected[(y * 80) & 0xFFFF] = colour;
        }
        EXPECT_EQ(plot_state.current_row, static_cast<int16_t>(c.rows_handed)) << "height " << c.height;
        int wrong = 0;
        for (int offset = 0; offset < 65536; offset += 16)
            wrong += colour_at_offset(static_cast<uint16_t>(offset)) != expected[offset];
        EXPECT_EQ(wrong, 0) << "height " << c.height << " scale " << c.y_scale;
    }
}

// The transparent index is never drawn, overwrite or not, and the position
// moves past it; the background index keeps its own rule. Every scale
// takes its own loop in the row sink.
TEST_F(Placement, TransparentPixelsAreNeverDrawn) {
    struct Case {
        int16_t scale;
        int16_t overwrite;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 0}, Case{2, 1}, Case{3, 0}, Case{3, 1}}) {
        SetUp();
        program_options.overwrite = c.overwrite;
        plot_state.x_scale = plot_state.y_scale = c.scale;
        screen_descriptor.bytes[11] = 5;
        set_image(0, 0, 4, 2, 0);
        plot_state.transparent_index = 2;
        EXPECT_EQ(place({2, 1, 5, 2}), 0);
        const int s = c.scale;
        EXPECT_EQ(screen_colour(0, 0), 0) << "scale " << s;
        EXPECT_EQ(screen_colour(s, 0), 1) << "scale " << s;
        EXPECT_EQ(screen_colour(2 * s, s - 1), c.overwrite ? 5 : 0) << "scale " << s;
        EXPECT_EQ(screen_colour(3 * s + s - 1, s - 1), 0) << "scale " << s;
        EXPECT_EQ(plot_state.current_row, 1);
        // Without a transparent index the same pixels are drawn.
        plot_state.transparent_index = -1;
        EXPECT_EQ(place({2, 1, 5, 2}), 0);
        EXPECT_EQ(screen_colour(0, s), 2) << "scale " << s;
        EXPECT_EQ(screen_colour(3 * s, 2 * s - 1), 2) << "scale " << s;
    }
}

// The pixel-by-pixel order of a block: what a large block must leave, in
// video memory, the latches and the bit mask.
void draw_block_pixel_by_pixel(int16_t column, int16_t row, uint8_t colour) {
    const PlotState& s = plot_state;
    ega_select_colour(colour);
    const int16_t x0 = static_cast<int16_t>(column * s.x_scale);
    const int16_t y0 = static_cast<int16_t>(row * s.y_scale);
    for (int16_t dx = 0; dx < s.x_scale; ++dx) {
        const int16_t x = static_cast<int16_t>(x0 + dx);
        if (x >= s.screen_width) break;
        for (int16_t dy = 0; dy < s.y_scale; ++dy)
            ega_write_pixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y0 + dy),
                            static_cast<uint16_t>(s.screen_width / 8));
    }
}

TEST_F(Placement, LargeBlocksLeaveWhatPixelByPixelLeaves) {
    struct Case {
        const char* what;
        int16_t screen_width, x_scale, y_scale, column, row;
    };
    const Case cases[] = {
        {"a whole screen from a 1 x 1 picture", 640, 640, 350, 0, 0},
        {"columns wrapping through 0 over rows 102 apart", 640, 640, 350, 102, 0},
        {"left of column 0 all the way", 640, 640, 350, 60, 1},
        {"beyond the right edge: nothing", 640, 640, 350, 51, 0},
        {"800-pixel rows wrapping", 800, 800, 600, 81, 3},
        {"912-pixel rows wrapping", 912, 912, 480, 71, 2},
        {"rows through the end of video memory", 640, 640, 350, 187, 0},
        {"taller than 64 KiB of rows", 640, 20, 900, 3, 1},
        {"taller than the offsets' period", 640, 3, 5000, 2, 0},
        {"a wide flat block", 640, 64, 2, 4, 7},
    };
    for (const Case& c : cases) {
        SetUp();
        plot_state.screen_width = c.screen_width;
        plot_state.x_scale = c.x_scale;
        plot_state.y_scale = c.y_scale;
        // Something in every pixel, so that a pixel written wrongly or a
        // neighbour disturbed shows.
        uint32_t seed = 12345;
        for (uint32_t& cell : ega_hw.planes) cell = seed = seed * 1103515245u + 12345u;
        static EgaState before, expected;
        before = ega_hw;
        draw_block_pixel_by_pixel(c.column, c.row, 9);
        expected = ega_hw;
        ega_hw = before;
        set_image(static_cast<uint16_t>(c.column), static_cast<uint16_t>(c.row), 2, 1, 0);
        ASSERT_EQ(place({9}), 0) << c.what;
        size_t differing = 0;
        for (int i = 0; i < EGA_PLANE_BYTES; ++i) differing += ega_hw.planes[i] != expected.planes[i];
        EXPECT_EQ(differing, 0u) << c.what;
        EXPECT_EQ(ega_hw.latch, expected.latch) << c.what;
        EXPECT_EQ(ega_hw.gc[GC_BIT_MASK], expected.gc[GC_BIT_MASK]) << c.what;
        EXPECT_EQ(ega_hw.gc_index, expected.gc_index) << c.what;
    }
}

void exit_with_42() { dos_exit(42); }

struct LongRow {
    int16_t result = 99;
};

// The row lives outside: the break leaves this function by a long jump.
uint8_t long_row[1000];

void place_a_long_row(void* context) {
    static_cast<LongRow*>(context)->result = place_row(long_row, static_cast<int16_t>(sizeof long_row));
}

// A row of full-screen blocks takes long to draw; a break pending comes
// through after the first block (drawn at once, a byte at a time), not at
// the row's end. Block 60 lies left of column 0 and would reach the screen
// from row 60 on.
TEST_F(Placement, ABreakComesThroughInsideALongRow) {
    plot_state.x_scale = 640;
    plot_state.y_scale = 350;
    set_image(0, 0, 1000, 1, 0);
    std::fill(std::begin(long_row), std::end(long_row), uint8_t{5});
    long_row[0] = 3;
    dos_install_break(exit_with_42);
    machine_raise_break();
    LongRow run;
    EXPECT_EQ(run_until_exit(place_a_long_row, &run), 42);
    EXPECT_EQ(run.result, 99) << "the row was not finished";
    EXPECT_EQ(screen_colour(0, 349), 3) << "the first block was drawn";
    EXPECT_EQ(screen_colour(0, 60), 3) << "and block 60 was not";
}

}  // namespace
