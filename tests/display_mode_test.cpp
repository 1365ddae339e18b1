// Mode selection: the mode entered and the geometry and scale factors for
// each display type and picture size.
#include <gtest/gtest.h>

#include <vector>

#include "display/mode_select.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "pc/ega_state.h"
#include "pc/pc.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"

namespace {

// Checks the mode chosen for a display type and picture size, with the screen size and scale
// factors that go with it. The selection tests reset the program, set the options and put the
// picture size in the screen descriptor before select_video_mode runs; results come from
// plot_state, the BIOS mode byte and the CRTC registers. The last test decodes two whole GIF
// streams instead and examines video memory.
void set_screen_size(uint16_t w, uint16_t h) {
    screen_descriptor = ScreenDescriptor{};
    // GIF stores sizes low byte first: 640 is 0x0280, so byte 6 gets 0x80 and byte 7 gets 0x02.
    screen_descriptor.bytes[6] = static_cast<uint8_t>(w & 0xFF);
    screen_descriptor.bytes[7] = static_cast<uint8_t>(w >> 8);
    screen_descriptor.bytes[8] = static_cast<uint8_t>(h & 0xFF);
    screen_descriptor.bytes[9] = static_cast<uint8_t>(h >> 8);
}

TEST(ModeSelection, Fit) {
    EXPECT_EQ(fit(640, 320), 2);
    // The quotient is rounded down: 640 / 213 is just over 3, and 350 / 200 below stays at 1.
    EXPECT_EQ(fit(640, 213), 3);
    EXPECT_EQ(fit(640, 640), 1);
    // A picture larger than the screen would divide to 0; the factor stays at 1.
    EXPECT_EQ(fit(640, 1024), 1);
    EXPECT_EQ(fit(350, 200), 1);
    EXPECT_EQ(fit(640, 0), 1);  // a size of 0 is not enlarged
}

TEST(ModeSelection, GeometryTable) {
    struct Case {
        int16_t type, user_mode;
        uint16_t w, h;
        int mode;  // BIOS mode afterwards (the start mode 3 when none is set)
        int16_t sw, sh, xs, ys;
    };
    const std::vector<Case> cases = {
        {DT_AUTO, 0, 320, 200, 0x10, 640, 350, 2, 2},         {DT_AUTO, 0, 640, 480, 0x10, 640, 350, 1, 1},
        {DT_AUTO, 0, 320, 240, 0x10, 640, 350, 2, 1},         {DT_AUTO, 0, 160, 100, 0x10, 640, 350, 4, 3},
        {DT_MODE_73, 0, 640, 350, 0x10, 640, 350, 1, 1},      {DT_PRESET, 0, 640, 350, 0x10, 640, 350, 1, 1},
        {DT_MODE_73, 0, 640, 240, 0x73, 640, 480, 1, 2},      {DT_EGA_350, 0, 320, 200, 0x10, 640, 350, 1, 1},
        {DT_EGA_350, 0, 320, 300, 0x10, 640, 350, 2, 1},      {DT_MODE_79, 0, 320, 200, 0x79, 800, 600, 2, 3},
        {DT_MODE_79, 0, 640, 640, 0x79, 800, 600, 1, 1},      {DT_MODE_7B, 0, 640, 400, 0x7B, 912, 480, 1, 1},
        {DT_PRESET, 0, 640, 480, 3, 640, 480, 1, 1},          {DT_USER_MODE, 99, 320, 200, 3, 640, 480, 2, 2},
        {DT_USER_MODE, 0x10, 320, 200, 0x10, 640, 480, 2, 2}, {DT_MODE_26, 0, 1024, 200, 0x26, 640, 480, 1, 2},
        {DT_MODE_25, 0, 320, 200, 0x25, 640, 480, 2, 2},      {DT_MODE_50, 0, 1024, 768, 0x50, 640, 480, 1, 1},
        {DT_EXT_480, 0, 320, 200, 0x10, 640, 480, 2, 2},      {DT_AUTO, 0, 0, 0, 0x10, 640, 350, 1, 1},
        {DT_MODE_79, 0, 0, 100, 0x79, 800, 600, 1, 6},
    };
    for (const Case& c : cases) {
        // Without a reset per case, a row that expects mode 3 would find the mode an earlier row
        // set.
        test_program_reset();
        program_options.display_type = c.type;
        program_options.user_mode = c.user_mode;
        // Any value but -1 does here: it lets the check below show that selection drops the loaded
        // colour.
        plot_state.loaded_colour = 7;
        set_screen_size(c.w, c.h);
        select_video_mode();
        const PlotState& s = plot_state;
        EXPECT_EQ(pc_peek8(0x40, 0x49), c.mode) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(s.screen_width, c.sw) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(s.screen_height, c.sh) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(s.x_scale, c.xs) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(s.y_scale, c.ys) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(s.loaded_colour, -1);
        EXPECT_EQ(program_options.display_type, c.type) << "the option itself is kept";
    }
}

TEST(ModeSelection, PresetStartsEachPictureAtDisplayStartZero) {
    test_program_reset();
    program_options.display_type = DT_PRESET;
    set_screen_size(640, 480);
    // In the table above DT_PRESET sets no mode at 640 x 480, so no mode set can clear this start
    // address of 0x1234; selection has to do it.
    ega_hw.crtc[0x0C] = 0x12;
    ega_hw.crtc[0x0D] = 0x34;
    select_video_mode();
    EXPECT_EQ(ega_hw.crtc[0x0C], 0);
    EXPECT_EQ(ega_hw.crtc[0x0D], 0);
}

// A picture drawn after a larger one shows nothing of it: the mode set
// clears every address the first reached, below the screen too, and the
// second's background pixels, left undrawn, show zero.
TEST(ModeSelection, APictureAfterALargerOneShowsNothingOfIt) {
    const auto picture = [](uint16_t w, uint16_t h, int drawn_rows) {
        GifBytes gif = gif_header(w, h, 0x80, 0);  // 2-entry global map
        gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
        gif_put_image_descriptor(gif, 0, 0, w, h, 0x00);
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 0);
        // The drawn rows come first: for 16 x 16 with 8 drawn, pixels 0 to 127 are index 1 and the
        // other 128 index 0.
        for (size_t i = 0; i < static_cast<size_t>(w) * drawn_rows; ++i) pixels[i] = 1;
        gif_put_image_data(gif, 2, gif_codes_for_pixels(2, pixels));
        gif.push_back(0x3B);
        return gif;
    };
    test_program_reset();
    const GifBytes large = picture(640, 480, 480), tiny = picture(16, 16, 8);
    gif_open_stream(large);
    ASSERT_EQ(decode_gif_stream(), DR_OK);
    // Address 38399 lies past the 350 visible rows, which end at 27999, so the large picture
    // really did leave something below the screen to clear.
    ASSERT_EQ(ega_hw.planes[479 * 80 + 79], 0x000000FFu);  // white is register 1: plane 0
    gif_open_stream(tiny);
    ASSERT_EQ(decode_gif_stream(), DR_OK);
    gif_close_input();
    // 16 x 16 fills the screen as 40 x 21 blocks: the top 8 rows of them white.
    const uint32_t white_end = 8 * 21 * 80;
    uint32_t differ = 0, first = EGA_PLANE_BYTES;
    for (uint32_t a = 0; a < EGA_PLANE_BYTES; ++a) {
        // white_end is 13440; past it zeros are due from the index 0 blocks, the 14 lines left
        // under them (350 - 16 x 21) and the memory below the screen.
        if (ega_hw.planes[a] == (a < white_end ? 0x000000FFu : 0u)) continue;
        ++differ;
        if (first == EGA_PLANE_BYTES) first = a;
    }
    EXPECT_EQ(differ, 0u) << "first at address " << first;
}

}  // namespace
