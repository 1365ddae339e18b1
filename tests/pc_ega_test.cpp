// The modelled EGA's planes, latches and graphics controller, driven the
// way a program drives the hardware: ports 0x3CE/0x3CF and segment A000h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/ega_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

// The index written to 0x3CE stays selected after the call, so the value written to 0x3CF lands in
// that register and remains in force until it is rewritten or the mode is set again.
void gc(uint8_t index, uint8_t value) {
    pc_out8(0x3CE, index);
    pc_out8(0x3CF, value);
}

uint8_t gc_read(uint8_t index) {
    pc_out8(0x3CE, index);
    return pc_in8(0x3CF);
}

// With set/reset enabled for all four planes, a store in write mode 0 takes its bits from the
// colour and ignores the processor's byte. Bit n of the colour goes to plane n.
void select_colour(uint8_t colour) {
    gc(0x00, colour);
    gc(0x01, 0xFF);
}

const uint8_t pixel_bits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Needs write mode 0, the replace function and a prior select_colour(). The bit mask lets one
// pixel through; the other seven bits come from the latches, so the byte must be read just before
// the store or its neighbours would take the bits of some earlier read. The bit mask stays
// narrowed to this pixel afterwards.
void write_pixel(uint16_t x, uint16_t y, uint16_t stride) {
    const uint16_t offset = static_cast<uint16_t>(y * stride + (x >> 3));
    gc(0x08, pixel_bits[x & 7]);
    (void)pc_peek8(0xA000, offset);
    pc_poke8(0xA000, offset, 0xFF);
}

// A pixel's colour number as read back through read map select (read mode 0).
int pixel_colour(uint16_t x, uint16_t y, uint16_t stride) {
    // Read mode 0 is required here. Each of the four reads also reloads the latches, so a
    // latch-dependent store after this call needs its own read first.
    const uint16_t offset = static_cast<uint16_t>(y * stride + (x >> 3));
    int colour = 0;
    for (int plane = 0; plane < 4; ++plane) {
        gc(0x04, static_cast<uint8_t>(plane));
        if (pc_peek8(0xA000, offset) & pixel_bits[x & 7]) colour |= 1 << plane;
    }
    gc(0x04, 0);
    return colour;
}

uint8_t plane_byte(int plane, uint16_t offset) {
    gc(0x04, static_cast<uint8_t>(plane));
    const uint8_t v = pc_peek8(0xA000, offset);
    gc(0x04, 0);
    return v;
}

class EgaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        PcRegs r;
        // AH = 0 is the BIOS mode set and AL = 0x10 the 640x350 graphics mode, so each test starts
        // from the registers that mode leaves.
        r.ax = 0x0010;
        pc_int(0x10, &r);
    }
};

TEST_F(EgaTest, ModeSetLeavesPlainWriteMode0) {
    EXPECT_EQ(gc_read(0x00), 0);
    EXPECT_EQ(gc_read(0x01), 0);
    EXPECT_EQ(gc_read(0x03), 0);
    EXPECT_EQ(gc_read(0x05), 0);
    EXPECT_EQ(gc_read(0x08), 0xFF);
    pc_out8(0x3C4, 2);
    EXPECT_EQ(pc_in8(0x3C5), 0x0F);
}

// Row 2 starts at 2 * 80 = 160 and column 13 is bit 13 & 7 = 5 of the next byte, so offset 161,
// mask 0x04. Colour 9 is 1001b: planes 0 and 3 only.
TEST_F(EgaTest, PixelAtColumn13Row2) {
    select_colour(9);
    write_pixel(13, 2, 80);
    EXPECT_EQ(gc_read(0x08), 0x04);
    EXPECT_EQ(plane_byte(0, 161), 0x04);
    EXPECT_EQ(plane_byte(1, 161), 0x00);
    EXPECT_EQ(plane_byte(2, 161), 0x00);
    EXPECT_EQ(plane_byte(3, 161), 0x04);
    EXPECT_EQ(plane_byte(0, 160), 0x00);
    EXPECT_EQ(plane_byte(0, 162), 0x00);
}

TEST_F(EgaTest, FirstAndLastPixelOfAByteKeepEachOther) {
    select_colour(12);
    write_pixel(0, 5, 80);
    select_colour(3);
    write_pixel(7, 5, 80);
    EXPECT_EQ(pixel_colour(0, 5, 80), 12);
    EXPECT_EQ(pixel_colour(7, 5, 80), 3);
    for (int x = 1; x < 7; ++x) EXPECT_EQ(pixel_colour(static_cast<uint16_t>(x), 5, 80), 0) << x;
}

TEST_F(EgaTest, OnlyTheLowFourBitsOfTheColourCount) {
    select_colour(15);
    for (int x = 0; x < 8; ++x) write_pixel(static_cast<uint16_t>(x), 0, 80);
    // 16 is 10000b, whose low four bits are 0, so this draws colour 0 over a pixel of colour 15.
    select_colour(16);
    write_pixel(4, 0, 80);
    EXPECT_EQ(pixel_colour(4, 0, 80), 0);
    EXPECT_EQ(pixel_colour(3, 0, 80), 15);
    EXPECT_EQ(pixel_colour(5, 0, 80), 15);
}

// Column 100 is bit 4 of its byte, so the eight pixels span two bytes, 4012 and 4013. Going from
// colour 10 (1010b) to 13 (1101b) at column 103 must clear plane 1 as well as set planes 0 and 2.
TEST_F(EgaTest, SecondColourWinsAndNeighboursStay) {
    const int background[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int x = 0; x < 8; ++x) {
        select_colour(static_cast<uint8_t>(background[x]));
        write_pixel(static_cast<uint16_t>(100 + x), 40, 100);
    }
    select_colour(10);
    write_pixel(103, 40, 100);
    select_colour(13);
    write_pixel(103, 40, 100);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(pixel_colour(static_cast<uint16_t>(100 + x), 40, 100), x == 3 ? 13 : background[x]) << x;
    }
}

TEST_F(EgaTest, OffsetsWrapAt64KiB) {
    select_colour(6);
    write_pixel(0, 820, 80);  // 820 * 80 = 65600 -> 64
    EXPECT_EQ(pixel_colour(0, 0, 80), 0);
    EXPECT_EQ(plane_byte(1, 64), 0x80);
    EXPECT_EQ(plane_byte(2, 64), 0x80);
}

// Plane 1 is the one plane that shows the rotated byte: planes 0 and 2 take set/reset, and plane 3
// would also hold 0x60 if the map mask did not protect it.
TEST_F(EgaTest, WriteMode0WithoutSetResetUsesRotatedDataAndMapMask) {
    gc(0x01, 0x05);  // set/reset for planes 0 and 2 only
    gc(0x00, 0x01);  // plane 0 from set/reset = 1s, plane 2 = 0s
    gc(0x03, 0x02);  // rotate right by 2, replace
    pc_out8(0x3C4, 2);
    pc_out8(0x3C5, 0x07);  // plane 3 write-protected
    (void)pc_peek8(0xA000, 10);
    pc_poke8(0xA000, 10, 0x81);  // rotated: 0x60
    EXPECT_EQ(plane_byte(0, 10), 0xFF);
    EXPECT_EQ(plane_byte(1, 10), 0x60);
    EXPECT_EQ(plane_byte(2, 10), 0x00);
    EXPECT_EQ(plane_byte(3, 10), 0x00);
}

struct LogicCase {
    uint8_t function;
    uint8_t expected;  // latch 0xF0 combined with data 0x3C
};

TEST_F(EgaTest, LogicalFunctionsCombineDataWithLatches) {
    const LogicCase cases[] = {{0, 0x3C}, {1, 0x30}, {2, 0xFC}, {3, 0xCC}};
    for (const LogicCase& c : cases) {
        // Back to replace, since the previous case leaves its function set and would combine the
        // 0xF0 stores with the latches.
        gc(0x03, 0x00);
        gc(0x01, 0x00);
        pc_poke8(0xA000, 20, 0xF0);  // all planes 0xF0 (latch of the last read is 0)
        gc(0x08, 0xFF);
        pc_poke8(0xA000, 20, 0xF0);
        (void)pc_peek8(0xA000, 20);
        // The function number sits in bits 3 and 4, above the rotate count. It is set only after
        // 0xF0 is in memory and in the latches; XOR, for example, then gives 0xF0 ^ 0x3C = 0xCC.
        gc(0x03, static_cast<uint8_t>(c.function << 3));
        pc_poke8(0xA000, 20, 0x3C);
        for (int plane = 0; plane < 4; ++plane) EXPECT_EQ(plane_byte(plane, 20), c.expected) << int(c.function);
    }
}

TEST_F(EgaTest, WriteMode1CopiesTheLatches) {
    select_colour(11);
    gc(0x08, 0xFF);
    (void)pc_peek8(0xA000, 0);
    // The data byte is 0, yet all eight pixels become colour 11, because set/reset is enabled on
    // every plane.
    pc_poke8(0xA000, 0, 0);
    gc(0x05, 0x01);
    (void)pc_peek8(0xA000, 0);
    // Write mode 1 ignores the data and stores the four latches loaded from offset 0. Offset 300
    // is row 3 at a stride of 100.
    pc_poke8(0xA000, 300, 0x00);
    gc(0x05, 0x00);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel_colour(static_cast<uint16_t>(x), 3, 100), 11);
}

TEST_F(EgaTest, WriteMode2TakesTheColourFromTheData) {
    gc(0x05, 0x02);
    // Mask 0x18 opens bits 4 and 3, which in byte 5 are columns 43 and 44; columns 42 and 45 check
    // the edges.
    gc(0x08, 0x18);
    (void)pc_peek8(0xA000, 5);
    pc_poke8(0xA000, 5, 0xF6);  // colour 6
    gc(0x05, 0x00);
    EXPECT_EQ(pixel_colour(43, 0, 80), 6);
    EXPECT_EQ(pixel_colour(44, 0, 80), 6);
    EXPECT_EQ(pixel_colour(42, 0, 80), 0);
    EXPECT_EQ(pixel_colour(45, 0, 80), 0);
}

TEST_F(EgaTest, ReadMode1ComparesColours) {
    select_colour(5);
    write_pixel(1, 0, 80);
    write_pixel(6, 0, 80);
    select_colour(13);
    write_pixel(2, 0, 80);
    // Bit 3 selects read mode 1, where a read returns a set bit for each pixel that matches the
    // compare colour in the planes that count. Pixels 1 and 6 give 0x40 | 0x02 = 0x42; pixel 2
    // adds 0x20 once plane 3 is left out.
    gc(0x05, 0x08);
    gc(0x02, 5);
    gc(0x07, 0x0F);
    EXPECT_EQ(pc_peek8(0xA000, 0), 0x42);
    gc(0x07, 0x07);  // plane 3 does not count: colour 13 matches too
    EXPECT_EQ(pc_peek8(0xA000, 0), 0x62);
}

}  // namespace

namespace {

// A word fill of the planes (REP STOSW) gives what the same words stored
// one at a time give, whatever the write mode, rotation, function, map
// mask, set/reset and bit mask, over latches loaded from patterned memory;
// the offsets wrap within the segment.
struct FillCase {
    // rotate is the whole of register 3: 0x1B is a rotation by 3 with function 3. count is in
    // words, so 14000 covers 28000 bytes, or 350 rows of 80.
    uint8_t mode, rotate, enable, set_reset, bit_mask, map_mask;
    uint16_t offset, value, count;
};

TEST_F(EgaTest, WordFillGivesWhatWordStoresGive) {
    const FillCase cases[] = {
        {0x00, 0x00, 0x0F, 0x05, 0xFF, 0x0F, 0, 0xFFFF, 14000},  // the background fill
        {0x00, 0x00, 0x00, 0x00, 0xFF, 0x0F, 100, 0x1234, 300},  // processor data
        {0x00, 0x1B, 0x06, 0x0C, 0x5A, 0x0B, 7, 0xC3A5, 500},    // rotated, XOR, partial set/reset
        {0x00, 0x08, 0x0F, 0x0A, 0x0F, 0x0F, 64, 0x00FF, 50},    // AND
        {0x01, 0x00, 0x00, 0x00, 0xFF, 0x0F, 200, 0x0000, 100},  // write mode 1: the latches
        {0x02, 0x10, 0x00, 0x00, 0xF0, 0x0D, 0, 0x0907, 1000},   // write mode 2, OR
        {0x03, 0x03, 0x0F, 0x03, 0x81, 0x0F, 11, 0xAAAA, 80},
        {0x00, 0x00, 0x0F, 0x0E, 0xFF, 0x0F, 0xFFFF, 0xFFFF, 3},  // across 0xFFFF to 0
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE("write mode " + std::to_string(c.mode) + ", offset " + std::to_string(c.offset));
        std::vector<uint32_t> results[2];
        // Way 0 is the fill and way 1 the single stores. Both begin with a reset and the same
        // pattern, so nothing from the first run reaches the second.
        for (int way = 0; way < 2; ++way) {
            test_machine_reset();
            PcRegs r;
            r.ax = 0x0010;
            pc_int(0x10, &r);
            // Written straight into the model, past the write mode and masks, and before the read
            // that loads the latches from it.
            for (uint32_t a = 0; a < EGA_PLANE_BYTES; ++a) ega_hw.planes[a] = a * 2654435761u;
            (void)pc_peek8(0xA000, 0x1235);  // latches that are neither 0 nor the filled bytes
            gc(0x05, c.mode);
            gc(0x03, c.rotate);
            gc(0x01, c.enable);
            gc(0x00, c.set_reset);
            gc(0x08, c.bit_mask);
            pc_out8(0x3C4, 2);
            pc_out8(0x3C5, c.map_mask);
            if (way == 0) {
                pc_fill16(0xA000, c.offset, c.value, c.count);
            } else {
                uint16_t offset = c.offset;
                // The cast wraps the offset: from 0xFFFF the next word goes to 0x0001.
                for (uint16_t i = 0; i < c.count; ++i, offset = static_cast<uint16_t>(offset + 2))
                    pc_poke16(0xA000, offset, c.value);
            }
            results[way].assign(ega_hw.planes, ega_hw.planes + EGA_PLANE_BYTES);
            // The latch is compared along with every plane address, so a fill that stores outside
            // its range or leaves other latches behind fails too.
            results[way].push_back(ega_hw.latch);
        }
        EXPECT_TRUE(results[0] == results[1]);
    }
}

}  // namespace
