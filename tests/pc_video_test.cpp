// The video BIOS and the board ROM's register loader: each mode's geometry
// and records, what a mode set clears and resets, the palette, the start
// address, the attribute flip-flop and the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/ega_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"
#include "support/video_pc.h"

namespace {

void crtc(uint8_t index, uint8_t value) {
    pc_out8(0x3D4, index);
    pc_out8(0x3D5, value);
}

const uint8_t ext_480_table[64] = {0x50, 0x24, 0x0E, 0x00, 0xB4, 0x01, 0x0F, 0x00, 0x06, 0xAB, 0x64, 0x4F, 0x53,
                                   0x21, 0x53, 0x00, 0xF0, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xE0, 0x2C, 0xDF, 0x28, 0x0F, 0xE1, 0x0C, 0xE3, 0xFF, 0x00, 0x01, 0x02, 0x03,
                                   0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01,
                                   0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};

struct ModeCase {
    uint8_t mode;
    int width, height;
    bool text;
    int stride;            // bytes per row of graphics
    uint16_t columns;      // 0040:004A
    uint8_t rows_minus_1;  // 0040:0084
    uint16_t page_length;  // 0040:004C
};

const ModeCase mode_cases[] = {
    {0x01, 320, 350, true, 0, 40, 24, 2048},      {0x03, 640, 350, true, 0, 80, 24, 4096},
    {0x07, 640, 350, true, 0, 80, 24, 4096},      {0x0D, 320, 200, false, 40, 40, 24, 0x2000},
    {0x0E, 640, 200, false, 80, 80, 24, 0x4000},  {0x10, 640, 350, false, 80, 80, 24, 0x8000},
    {0x25, 640, 480, false, 80, 80, 33, 38400},   {0x26, 640, 480, false, 80, 80, 33, 38400},
    {0x50, 640, 480, false, 80, 80, 33, 38400},   {0x73, 640, 480, false, 80, 80, 33, 38400},
    {0x79, 800, 600, false, 100, 100, 41, 60000}, {0x7B, 912, 480, false, 114, 114, 33, 54720},
};

TEST(VideoBios, EachModeShowsItsGeometryAndBiosRecords) {
    Screen s;
    for (const ModeCase& c : mode_cases) {
        test_machine_reset();
        set_mode(c.mode);
        s.take();
        EXPECT_EQ(s.frame.width, c.width) << std::hex << int(c.mode);
        EXPECT_EQ(s.frame.height, c.height) << std::hex << int(c.mode);
        EXPECT_EQ(s.frame.text, c.text) << std::hex << int(c.mode);
        EXPECT_EQ(pc_peek8(0x40, 0x49), c.mode);
        EXPECT_EQ(pc_peek16(0x40, 0x4A), c.columns);
        EXPECT_EQ(pc_peek8(0x40, 0x84), c.rows_minus_1);
        EXPECT_EQ(pc_peek8(0x40, 0x85), c.height == 200 ? 8 : 14);
        EXPECT_EQ(pc_peek16(0x40, 0x4C), c.page_length);
        EXPECT_EQ(pc_peek16(0x40, 0x63), c.mode == 7 ? 0x3B4 : 0x3D4);
        PcRegs q;
        q.ax = 0x0F00;
        pc_int(0x10, &q);
        EXPECT_EQ(pc_lo(q.ax), c.mode);
        EXPECT_EQ(pc_hi(q.ax), c.columns);
        EXPECT_EQ(pc_hi(q.bx), 0);
        if (c.text) {
            EXPECT_EQ(s.frame.text_columns, c.columns);
            EXPECT_EQ(s.frame.text_rows, 25);
            EXPECT_EQ(s.frame.monochrome, c.mode == 7);
            EXPECT_EQ(pc_peek16(0x40, 0x60), 0x0B0C);  // start 11, end 12
            EXPECT_EQ(pc_peek16(c.mode == 7 ? 0xB000 : 0xB800, 2 * 1999), 0x0720);
        } else {
            // The last pixel of the last visible row shows where the geometry says.
            set_palette(9, 0x3F);
            put_pixel(c.width - 1, c.height - 1, c.stride, 9);
            s.take();
            EXPECT_EQ(s.at(c.width - 1, c.height - 1), 0xFFFFFFu) << std::hex << int(c.mode);
            EXPECT_EQ(s.at(c.width - 2, c.height - 1), 0u);
            EXPECT_EQ(s.at(0, 0), 0u);
        }
    }
}

TEST(VideoBios, ModeSetClearsUnlessBit7AndResetsTheGraphicsController) {
    test_machine_reset();
    set_mode(0x10);
    put_pixel(5, 5, 80, 4);
    set_mode(0x90);
    Screen s;
    s.take();
    EXPECT_EQ(s.at(5, 5), 0xAA0000u);
    PcRegs q;
    q.ax = 0x0F00;
    pc_int(0x10, &q);
    EXPECT_EQ(pc_lo(q.ax), 0x90);  // the BIOS reports the no-clear bit with the mode
    pc_out8(0x3CE, 1);
    EXPECT_EQ(pc_in8(0x3CF), 0);
    pc_out8(0x3CE, 8);
    EXPECT_EQ(pc_in8(0x3CF), 0xFF);
    set_mode(0x10);
    s.take();
    EXPECT_EQ(s.at(5, 5), 0u);
}

// A mode set clears only the parts of the planes that a write has reached:
// whichever way the planes were written, and wherever (the last address,
// a fill that wraps to the first), nothing is left; nor by a quick reset.
TEST(VideoBios, ModeSetLeavesNoWrittenByteWhateverWroteIt) {
    const auto all_clear = [] {
        for (uint32_t a = 0; a < EGA_PLANE_BYTES; ++a)
            if (ega_hw.planes[a] != 0) return false;
        return true;
    };
    using Write = void (*)();
    const struct {
        const char* name;
        Write write;
    } ways[] = {
        {"single bytes",
         [] {
             for (uint16_t at : {0x0000, 0x1234, 0x7FFF, 0xFFFF}) pc_poke8(0xA000, at, 0x5A);
         }},
        {"words", [] { pc_poke16(0xA000, 0xFFFF, 0x1234); }},
        {"a fill across the end", [] { pc_fill16(0xA000, 0xFF00, 0xFFFF, 0x0100); }},
        {"a copy",
         [] {
             const uint8_t bytes[3] = {1, 2, 3};
             pc_copy_to(0xA000, 0x9000, bytes, 3);
         }},
        {"rows in bulk",
         [] {
             uint8_t stage[PC_PIXEL_STRING_MAX];
             for (int i = 0; i < PC_PIXEL_STRING_MAX; ++i) stage[i] = static_cast<uint8_t>(i % 15 + 1);
             pc_write_pixel_string(stage, 640, 0x0F, 0xFFD0, 80, 3);  // the last row wraps
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test_machine_reset();
        set_mode(0x10);
        pc_out8(0x3CE, 0);  // set/reset: every plane
        pc_out8(0x3CF, 0x0F);
        pc_out8(0x3CE, 1);
        pc_out8(0x3CF, 0x0F);
        way.write();
        ASSERT_FALSE(all_clear());
        set_mode(0x10);
        EXPECT_TRUE(all_clear());
        way.write();
        MachineConfig config;
        machine_reset_quick(config);
        EXPECT_TRUE(all_clear());
    }
}

TEST(VideoBios, UnknownModeChangesNothing) {
    test_machine_reset();
    set_mode(0x10);
    put_pixel(1, 1, 80, 2);
    crtc(0x0C, 0x00);
    const EgaState before = ega_hw;
    std::vector<uint8_t> bda(256);
    for (int i = 0; i < 256; ++i) bda[i] = pc_peek8(0x40, static_cast<uint16_t>(i));
    const uint8_t unknown[] = {0x04, 0x05, 0x06, 0x08, 0x12, 0x13, 0x63, 0x7F, 0xE3};
    for (uint8_t m : unknown) {
        set_mode(m);
        EXPECT_EQ(memcmp(&before, &ega_hw, sizeof before), 0) << int(m);
        for (int i = 0; i < 256; ++i) {
            if (i == 0x6C || i == 0x6D) continue;  // the tick count moves on by itself
            EXPECT_EQ(pc_peek8(0x40, static_cast<uint16_t>(i)), bda[i]) << int(m) << " at " << i;
        }
    }
}

TEST(VideoBios, TwoHundredLineModesReadIntensityFromBit4) {
    test_machine_reset();
    set_mode(0x0E);
    Screen s;
    const uint8_t colours[] = {6, 8, 15};  // brown, dark grey, white from the RGBI palette
    const uint32_t rgbs[] = {0xAA5500, 0x555555, 0xFFFFFF};
    for (int i = 0; i < 3; ++i) put_pixel(i, 0, 80, colours[i]);
    s.take();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.at(i, 0), rgbs[i]) << i;
}

TEST(VideoBios, StartAddressPansThePicture) {
    test_machine_reset();
    set_mode(0x10);
    set_palette(1, 0x3F);
    put_pixel(10, 400, 80, 1);  // below the visible 350 rows
    Screen s;
    s.take();
    const uint16_t start = 100 * 80;
    crtc(0x0C, static_cast<uint8_t>(start >> 8));
    crtc(0x0D, static_cast<uint8_t>(start));
    s.take();
    EXPECT_EQ(s.at(10, 300), 0xFFFFFFu);
    EXPECT_EQ(s.at(10, 301), 0u);
}

TEST(VideoBios, PaletteRegistersShowAsRgb) {
    struct Case {
        uint8_t colour;
        uint32_t rgb;
    };
    const Case cases[] = {{0x00, 0x000000}, {0x07, 0xAAAAAA}, {0x38, 0x555555}, {0x3F, 0xFFFFFF}, {0x14, 0xAA5500},
                          {0x01, 0x0000AA}, {0x24, 0xFF0000}, {0x12, 0x00FF00}, {0x3A, 0x55FF55}};
    test_machine_reset();
    set_mode(0x10);
    Screen s;
    for (const Case& c : cases) {
        set_palette(3, c.colour);
        put_pixel(0, 0, 80, 3);
        s.take();
        EXPECT_EQ(s.at(0, 0), c.rgb) << std::hex << int(c.colour);
    }
    // The default palette: colour 6 is brown, 8 dark grey, 15 white.
    const uint8_t colours[] = {6, 8, 15};
    const uint32_t rgbs[] = {0xAA5500, 0x555555, 0xFFFFFF};
    for (int i = 0; i < 3; ++i) {
        set_mode(0x10);
        put_pixel(0, 0, 80, colours[i]);
        s.take();
        EXPECT_EQ(s.at(0, 0), rgbs[i]);
    }
}

TEST(VideoBios, AttributeFlipFlopResetsOnStatusRead) {
    test_machine_reset();
    set_mode(0x10);
    put_pixel(0, 0, 80, 2);
    Screen s;
    // Leave the flip-flop at data: a lone index write.
    pc_out8(0x3C0, 0x22);
    (void)pc_in8(0x3DA);
    pc_out8(0x3C0, 0x02);  // index 2, palette address source clear: display blank
    pc_out8(0x3C0, 0x3F);
    s.take();
    EXPECT_EQ(s.at(0, 0), 0u);
    pc_out8(0x3C0, 0x20);
    s.take();
    EXPECT_EQ(s.at(0, 0), 0xFFFFFFu);
    // Without the status read the flip-flop is at data: 0x02 goes into
    // register 0 (the index is still 0x20), not into the index.
    pc_out8(0x3C0, 0x02);
    pc_out8(0x3C0, 0x20);
    s.take();
    EXPECT_EQ(s.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(s.at(1, 0), 0x00AA00u);
}

TEST(VideoBios, RomLoaderWithTheExtendedTableGives640x480) {
    test_machine_reset();
    set_mode(0x10);
    const uint16_t loader = pc_peek16(0xC000, 0x28);
    PcRegs r;
    r.ax = 9;
    r.dx = 0x3D4;
    r.es_di = ext_480_table;
    pc_far_call(0xC000, loader, &r);
    Screen s;
    s.take();
    EXPECT_EQ(s.frame.width, 640);
    EXPECT_EQ(s.frame.height, 480);
    EXPECT_EQ(s.at(0, 0), 0u);  // the loader leaves the display blank
    (void)pc_in8(0x3DA);
    pc_out8(0x3C0, 0x20);
    put_pixel(639, 479, 80, 15);  // offset 38399
    s.take();
    EXPECT_EQ(s.at(639, 479), 0xFFFFFFu);
    pc_out8(0x3C4, 4);
    EXPECT_EQ(pc_in8(0x3C5), 0x06);
    EXPECT_EQ(pc_in8(0x3CC), 0xAB);
    // The ROM is read-only and other addresses hold no routine.
    pc_poke16(0xC000, 0x28, 0x1234);
    EXPECT_EQ(pc_peek16(0xC000, 0x28), loader);
    set_mode(0x10);
    pc_far_call(0xC000, static_cast<uint16_t>(loader + 1), &r);
    s.take();
    EXPECT_EQ(s.frame.height, 350);
}

TEST(VideoBios, CursorShapePositionAndPage) {
    test_machine_reset();
    PcRegs r;
    r.ax = 0x0100;
    r.cx = 0x2000;  // hidden
    pc_int(0x10, &r);
    r = PcRegs();
    r.ax = 0x0300;
    pc_int(0x10, &r);
    EXPECT_EQ(r.cx, 0x2000);
    Screen s;
    s.take();
    EXPECT_FALSE(s.frame.cursor_visible);
    r = PcRegs();
    r.ax = 0x0100;
    r.cx = 0x0B0C;
    pc_int(0x10, &r);
    r = PcRegs();
    r.ax = 0x0200;
    r.dx = 0x0A05;  // row 10, column 5
    pc_int(0x10, &r);
    s.take();
    EXPECT_TRUE(s.frame.cursor_visible);
    EXPECT_EQ(s.frame.cursor_row, 10);
    EXPECT_EQ(s.frame.cursor_column, 5);
    r = PcRegs();
    r.ax = 0x0300;
    pc_int(0x10, &r);
    EXPECT_EQ(r.dx, 0x0A05);
    // Page 1 starts 4096 bytes on; selecting page 0 again shows page 0.
    pc_poke16(0xB800, 4096, 0x1E41);
    pc_poke16(0xB800, 0, 0x0742);
    r = PcRegs();
    r.ax = 0x0501;
    pc_int(0x10, &r);
    EXPECT_EQ(scanout_text_cell(0, 0), 0x1E41);
    EXPECT_EQ(pc_peek8(0x40, 0x62), 1);
    r = PcRegs();
    r.ax = 0x0500;
    pc_int(0x10, &r);
    EXPECT_EQ(scanout_text_cell(0, 0), 0x0742);
}

}  // namespace
