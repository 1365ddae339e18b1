// The extended board's 640 x 480 mode through the ROM loader of the model.
#include <gtest/gtest.h>

#include <vector>

#include "display/ega.h"
#include "display/ext480.h"
#include "pc/ega_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

// Checks the 640 x 480 mode from both ends: the bytes of its parameter table, then what
// set_extended_480_mode leaves behind, seen as a scanned-out frame and as BIOS data and register
// state. Table offsets are a block's start plus a register number: CRTC registers start at 10,
// attribute registers at 35 and graphics registers at 55.
TEST(Extended480, ParameterTableLayout) {
    EXPECT_EQ(ext_480_parameter_table[0], 0x50);
    EXPECT_EQ(ext_480_parameter_table[4], 0xB4);
    EXPECT_EQ(ext_480_parameter_table[9], 0xAB);
    EXPECT_EQ(ext_480_parameter_table[10 + 0x12], 0xDF);  // vertical display end
    EXPECT_EQ(ext_480_parameter_table[10 + 0x13], 0x28);  // offset
    EXPECT_EQ(ext_480_parameter_table[35 + 6], 0x14);
    EXPECT_EQ(ext_480_parameter_table[55 + 6], 0x05);
    EXPECT_EQ(ext_480_parameter_table[63], 0xFF);
}

TEST(Extended480, ModeShowsSixHundredFortyByFourHundredEighty) {
    test_machine_reset();
    set_extended_480_mode();
    ScanFrame frame;
    std::vector<uint32_t> rgb(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
    ega_select_colour(15);
    ega_write_pixel(639, 479, 80);  // offset 38399, the last visible pixel
    scanout(&frame, rgb.data(), false);
    EXPECT_FALSE(frame.text);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(rgb[479 * 640 + 639], 0xFFFFFFu);
    // Pixel 638 shares a byte with 639, so a black neighbour shows that the write touched one bit
    // alone.
    EXPECT_EQ(rgb[479 * 640 + 638], 0x000000u);
    EXPECT_EQ(pc_peek8(0x40, 0x49), 0x10);
    EXPECT_EQ(pc_peek16(0x40, 0x4A), 80);
    EXPECT_EQ(pc_peek8(0x40, 0x84), 0x21);
    EXPECT_EQ(ega_hw.attr_index & 0x20, 0x20) << "the display is on";
}

}  // namespace
