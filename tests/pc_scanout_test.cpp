// The scan-out that follows from the registers alone: text with the font
// and the cursor, monochrome graphics and attributes, tall and numbered
// rows as video memory holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"
#include "support/video_pc.h"

namespace {

TEST(Scanout, TextIsDrawnWithTheFontAndTheCursor) {
    test_machine_reset();
    const char* text = "Hi\x01\xC9";
    for (int i = 0; text[i]; ++i)
        pc_poke16(0xB800, static_cast<uint16_t>(160 + 2 * i),
                  static_cast<uint16_t>(0x1700 | static_cast<uint8_t>(text[i])));
    Screen s;
    s.take(false);
    // Cell (0, 1): 'H' light grey on blue; its glyph has both kinds of pixels.
    int fg = 0, bg = 0;
    for (int y = 14; y < 28; ++y)
        for (int x = 0; x < 8; ++x) (s.at(x, y) == 0xAAAAAA ? fg : bg) += 1;
    EXPECT_GT(fg, 10);
    EXPECT_GT(bg, 40);
    EXPECT_EQ(s.at(0, 14), 0x0000AAu);
    // An empty cell is all background (mode set fills 0x0720).
    EXPECT_EQ(s.at(100, 100), 0u);
    EXPECT_EQ(scanout_text_cell(1, 1), 0x1769);
    static char utf8[25 * 81 * 3 + 1];
    const int n = scanout_text_utf8(utf8, sizeof utf8);
    EXPECT_GT(n, 0);
    std::string all(utf8, static_cast<size_t>(n));
    std::string row1 = all.substr(all.find('\n') + 1);
    row1 = row1.substr(0, row1.find('\n'));
    EXPECT_EQ(row1.substr(0, 2 + 3 + 3), "Hi\xE2\x98\xBA\xE2\x95\x94");
    size_t lines = 0;
    for (char c : all) lines += c == '\n';
    EXPECT_EQ(lines, 25u);
    // The cursor (row 0, column 0, lines 11-12) shows in its visible phase only.
    s.take(true);
    EXPECT_EQ(s.at(3, 11), 0xAAAAAAu);
    EXPECT_EQ(s.at(3, 10), 0u);
    s.take(false);
    EXPECT_EQ(s.at(3, 11), 0u);
}

TEST(Scanout, MonochromeGraphicsMode) {
    test_machine_reset(0x0F);
    EXPECT_EQ(pc_peek8(0x40, 0x49), 0x0F);
    EXPECT_EQ(pc_peek16(0x40, 0x63), 0x3B4);
    pc_out8(0x3C4, 2);
    pc_out8(0x3C5, 0x0F);  // write all planes, so that plane 1 holds data the display ignores
    put_pixel(0, 0, 80, 1);
    put_pixel(1, 0, 80, 5);
    put_pixel(2, 0, 80, 2);
    Screen s;
    s.take();
    EXPECT_FALSE(s.frame.text);
    EXPECT_EQ(s.frame.height, 350);
    EXPECT_EQ(s.at(0, 0), 0xAAAAAAu);  // video
    EXPECT_EQ(s.at(1, 0), 0xFFFFFFu);  // video and intensity
    EXPECT_EQ(s.at(2, 0), 0u);         // colour plane 1 is not enabled
}

TEST(Scanout, MonochromeAttributes) {
    test_machine_reset(7);
    const uint8_t attrs[] = {0x07, 0x70, 0x01, 0x0F, 0x00};
    for (int i = 0; i < 5; ++i)
        pc_poke16(0xB000, static_cast<uint16_t>(2 * i), static_cast<uint16_t>(attrs[i] << 8 | 0xDB));
    Screen s;
    s.take(false);
    EXPECT_TRUE(s.frame.monochrome);
    EXPECT_EQ(s.at(3, 5), 0xAAAAAAu);       // normal: full block in grey
    EXPECT_EQ(s.at(8 + 3, 5), 0u);          // reverse: black on grey
    EXPECT_EQ(s.at(16 + 3, 5), 0xAAAAAAu);  // underline attribute still shows the glyph
    EXPECT_EQ(s.at(24 + 3, 5), 0xFFFFFFu);  // bright
    EXPECT_EQ(s.at(32 + 3, 5), 0u);         // invisible
}

// The rows below the screen, whole, and each pixel as its colour number:
// both agree with the screen where they overlap, follow the row stride in
// memory, wrap at 64 KiB as the CRT controller's addresses do, and give
// nothing in text modes.
TEST(ScanOut, TallAndNumberedRowsFollowVideoMemory) {
    struct Case {
        uint8_t mode;
        int stride;
    } cases[] = {{0x10, 80}, {0x79, 100}, {0x7B, 114}};
    for (const Case& c : cases) {
        test_machine_reset();
        set_mode(c.mode);
        set_palette(3, 0x3F);
        set_palette(12, 0x04);
        Screen s;
        s.take();
        const int width = s.frame.width, height = s.frame.height;
        const int memory_rows = 65536 / c.stride;
        // A pixel on the first row, one below the screen and one on the
        // last whole row of memory.
        put_pixel(1, 0, c.stride, 3);
        put_pixel(width - 1, height + 10, c.stride, 12);
        put_pixel(7, memory_rows - 1, c.stride, 3);
        s.take();
        EXPECT_EQ(s.frame.display_start, 0);
        EXPECT_EQ(s.frame.row_bytes, c.stride);

        const int rows = memory_rows + 2;  // past the end: rows wrap to the top
        std::vector<uint32_t> tall(static_cast<size_t>(width) * rows);
        std::vector<uint8_t> numbers(static_cast<size_t>(width) * rows);
        uint32_t colours[16];
        ScanFrame f;
        ASSERT_TRUE(scanout_rows(&f, tall.data(), 0, rows)) << std::hex << int(c.mode);
        EXPECT_EQ(f.width, width);
        EXPECT_EQ(f.height, rows);
        ASSERT_TRUE(scanout_rows_indexed(&f, numbers.data(), colours, 0, rows));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                ASSERT_EQ(tall[at], colours[numbers[at]]) << x << "," << y;
                if (y < height) {
                    ASSERT_EQ(tall[at], s.at(x, y)) << x << "," << y;
                }
            }
        }
        auto number_at = [&](int x, int y) { return numbers[static_cast<size_t>(y) * width + x]; };
        EXPECT_EQ(number_at(1, 0), 3);
        EXPECT_EQ(number_at(width - 1, height + 10), 12);
        EXPECT_EQ(number_at(width - 2, height + 10), 0);
        EXPECT_EQ(number_at(7, memory_rows - 1), 3);
        EXPECT_EQ(colours[3], 0xFFFFFFu);
        EXPECT_EQ(colours[12], 0xAA0000u);
        // 65536 bytes are memory_rows rows and a part: the next row starts in
        // that part and goes on from address 0, so the first row's pixel
        // comes round again in it.
        const int rest = 65536 - memory_rows * c.stride;
        ASSERT_LT(rest * 8 + 1, width);
        EXPECT_EQ(number_at(rest * 8 + 1, memory_rows), 3);
        // From another start, the same memory further down.
        ASSERT_TRUE(
            scanout_rows_indexed(&f, numbers.data(), colours, static_cast<uint16_t>(c.stride * 10), height + 1));
        EXPECT_EQ(f.display_start, c.stride * 10);
        EXPECT_EQ(number_at(width - 1, height), 12);
    }
    test_machine_reset();
    std::vector<uint32_t> rgb(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
    std::vector<uint8_t> numbers(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
    uint32_t colours[16];
    ScanFrame f;
    EXPECT_FALSE(scanout_rows(&f, rgb.data(), 0, 350)) << "text mode";
    EXPECT_FALSE(scanout_rows_indexed(&f, numbers.data(), colours, 0, 350)) << "text mode";
    set_mode(0x10);
    EXPECT_FALSE(scanout_rows(&f, rgb.data(), 0, 0));
    EXPECT_FALSE(scanout_rows(&f, rgb.data(), 0, SCAN_MAX_TALL_ROWS + 1));
}

}  // namespace
