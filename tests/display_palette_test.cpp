// Palette mapping: the thresholds, register sharing for large maps and the
// registers a run leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "display/palette.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "pc/ega_state.h"
#include "support/test_machine.h"

namespace {

// Checks how colour map entries become 6-bit EGA colours and attribute registers. The fixture's
// map points the global colour_map at the caller's bytes and runs map_palette, whose results are
// read from ega_hw.attr, register_map and registers_used. The bytes stay the test's own, so they
// must outlive the run, and TearDown clears the pointer before the next test. Maps of up to 16
// entries keep one register per entry; larger ones share by colour.
class Palette : public ::testing::Test {
protected:
    void SetUp() override { test_program_reset(); }
    void TearDown() override {
        colour_map.entries = nullptr;
        colour_map.entry_count = 0;
    }
    void map(std::vector<uint8_t>& rgb) {
        colour_map.entry_count = static_cast<int16_t>(rgb.size() / 3);
        colour_map.entries = rgb.data();
        map_palette();
    }
};

TEST_F(Palette, ChannelThresholds) {
    struct Case {
        uint8_t r, g, b, colour;
    };
    const ColourThresholds defaults;
    // A channel has four levels made from two bits, for red none, 0x20, 0x04 and both: 35 gives
    // nothing, 36 gives 0x20, 111 gives 0x04 and 201 gives 0x24.
    for (const Case c : {Case{0, 0, 0, 0x00}, Case{255, 255, 255, 0x3F}, Case{36, 0, 0, 0x20}, Case{111, 0, 0, 0x04},
                         Case{201, 0, 0, 0x24}, Case{35, 110, 200, 0x11}, Case{0, 201, 36, 0x1A}})
        EXPECT_EQ(ega_colour_of(c.r, c.g, c.b, defaults), c.colour) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    ColourThresholds zero_red;
    zero_red.red[0] = zero_red.red[1] = zero_red.red[2] = 0;
    // A value must exceed a threshold to pass it, so with all three at 0 a red of 1 goes straight
    // to the top level and 0 stays dark.
    EXPECT_EQ(ega_colour_of(1, 0, 0, zero_red), 0x24);
    EXPECT_EQ(ega_colour_of(0, 0, 0, zero_red), 0x00);
    // Tested highest first whatever order the options gave.
    ColourThresholds reversed;
    reversed.blue[0] = 200;
    reversed.blue[2] = 35;
    // blue[2] is now 35 and tested first; 100 exceeds it, so blue gets both its bits, 0x08 and
    // 0x01.
    EXPECT_EQ(ega_colour_of(0, 0, 100, reversed), 0x09);
}

// Every channel value through a run gives the colour ega_colour_of gives,
// and a run follows the thresholds in force when it runs, not those of an
// earlier run.
TEST_F(Palette, RunsFollowTheThresholdsInForce) {
    ColourThresholds odd;
    // Rows are red, green and blue. -5 is below any channel value and 300 above, so blue always
    // passes its first threshold and never its third.
    const int16_t odd_levels[3][3] = {{0, 1, 254}, {100, 100, 101}, {-5, 128, 300}};
    for (int k = 0; k < 3; ++k) {
        odd.red[k] = odd_levels[0][k];
        odd.green[k] = odd_levels[1][k];
        odd.blue[k] = odd_levels[2][k];
    }
    // Defaults on both sides of the odd set catch results kept from an earlier run in either
    // direction.
    const ColourThresholds sets[] = {ColourThresholds{}, odd, ColourThresholds{}};
    for (const ColourThresholds& t : sets) {
        program_options.thresholds = t;
        // Sixteen entries at a time keep one register per entry, so attr[i] can be compared with
        // entry i directly.
        for (int first = 0; first < 256; first += 16) {
            std::vector<uint8_t> rgb(48);
            for (int i = 0; i < 16; ++i) {
                rgb[i * 3] = static_cast<uint8_t>(first + i);
                rgb[i * 3 + 1] = static_cast<uint8_t>(255 - first - i);
                rgb[i * 3 + 2] = static_cast<uint8_t>((first + i) * 7);
            }
            map(rgb);
            for (int i = 0; i < 16; ++i) {
                const uint8_t* c = &rgb[i * 3];
                ASSERT_EQ(ega_hw.attr[i], ega_colour_of(c[0], c[1], c[2], t))
                    << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
            }
        }
    }
}

TEST_F(Palette, SmallMapsGiveEachEntryItsOwnRegister) {
    for (int k = 0; k < 16; ++k) ega_hw.attr[k] = 0x15;
    std::vector<uint8_t> black_white = {0, 0, 0, 255, 255, 255};
    map(black_white);
    EXPECT_EQ(ega_hw.attr[0], 0x00);
    EXPECT_EQ(ega_hw.attr[1], 0x3F);
    for (int k = 2; k < 16; ++k) EXPECT_EQ(ega_hw.attr[k], 0x15) << "register " << k << " unchanged";
    EXPECT_EQ(register_map[0], 0);
    EXPECT_EQ(register_map[1], 1);
    EXPECT_EQ(registers_used, 2);

    std::vector<uint8_t> sixteen(48);
    for (int i = 0; i < 16; ++i) sixteen[i * 3] = static_cast<uint8_t>(i * 16);
    sixteen[3 * 7] = sixteen[3 * 3];
    map(sixteen);
    EXPECT_EQ(register_map[3], 3);
    EXPECT_EQ(register_map[7], 7);
    EXPECT_EQ(ega_hw.attr[7], ega_hw.attr[3]);
    EXPECT_EQ(registers_used, 16);
}

TEST_F(Palette, LargeMapsShareRegistersByColour) {
    std::vector<uint8_t> greys;
    for (int v = 0; v < 256; ++v) greys.insert(greys.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    // A stale value that the run must replace: entry 255 ends with register 3.
    register_map[255] = 99;
    map(greys);
    EXPECT_EQ(registers_used, 4);
    struct Case {
        int index, reg, colour;
    };
    for (const Case c : {Case{0, 0, 0x00}, Case{35, 0, 0x00}, Case{36, 1, 0x38}, Case{110, 1, 0x38}, Case{111, 2, 0x07},
                         Case{200, 2, 0x07}, Case{201, 3, 0x3F}, Case{255, 3, 0x3F}}) {
        EXPECT_EQ(register_map[c.index], c.reg) << c.index;
        EXPECT_EQ(ega_hw.attr[c.reg], c.colour) << c.index;
    }
}

TEST_F(Palette, SeventeenthColourGetsRegisterSixteen) {
    // Entries 0-19 give 20 distinct colours, then entry 20 repeats entry 18.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 20; ++i) {
        // One level from each threshold band, so the base-4 digits of i pick distinct colours: i =
        // 18 gives 150, 0, 100.
        const uint8_t levels[4] = {0, 100, 150, 255};
        rgb.insert(rgb.end(), {levels[i & 3], levels[(i >> 2) & 3], levels[(i >> 4) & 3]});
    }
    rgb.insert(rgb.end(), rgb.begin() + 18 * 3, rgb.begin() + 19 * 3);
    rgb.insert(rgb.end(), rgb.begin() + 5 * 3, rgb.begin() + 6 * 3);
    map(rgb);
    EXPECT_EQ(registers_used, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(register_map[i], i);
    // 16 is one past the last register, 15, and marks the colours that found none free.
    for (int i = 16; i < 21; ++i) EXPECT_EQ(register_map[i], 16) << i;
    EXPECT_EQ(register_map[21], 5);
}

}  // namespace
