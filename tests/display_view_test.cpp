// Viewing: ending keys, and panning the display start between 0 and the pan
// limit, observed in the modelled CRT controller.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "display/plot.h"
#include "display/view.h"
#include "gif/gif_stream.h"
#include "pc/ega_state.h"
#include "support/test_machine.h"

namespace {

// Runs view_picture on a modelled EGA and reads the resulting display start back from the CRT
// controller. A table row gives the screen and picture sizes and a key list; run_view puts the
// sizes into the shared plot and screen descriptor state, queues the keys and only then starts the
// view. A marker put in the registers beforehand tells a view that wrote 0 from one that wrote
// nothing.
struct PanCase {
    const char* name;
    int16_t screen_width, screen_height, y_scale;
    uint16_t picture_height;
    std::vector<TestKey> keys;  // the last one ends the view
    int start;                  // display start afterwards; -1: never written
};

// Register 0x0C holds the high byte and 0x0D the low one: 0x0F and 0xA0 read back as 4000.
int display_start() { return ega_hw.crtc[0x0C] << 8 | ega_hw.crtc[0x0D]; }

void run_view(const PanCase& c) {
    test_machine_reset();
    plot_state.screen_width = c.screen_width;
    plot_state.screen_height = c.screen_height;
    plot_state.y_scale = c.y_scale;
    screen_descriptor.bytes[8] = static_cast<uint8_t>(c.picture_height & 0xFF);
    screen_descriptor.bytes[9] = static_cast<uint8_t>(c.picture_height >> 8);
    ega_hw.crtc[0x0C] = 0xAB;  // a value no pan of these cases gives
    ega_hw.crtc[0x0D] = 0xCD;
    for (const TestKey& k : c.keys) test_queue_keys({k});
    view_picture();
}

TEST(View, PanningTable) {
    const TestKey F1 = KEY_F1;
    // The limit is (picture height * y_scale - screen height) * bytes per row, at eight pixels to
    // a byte: 200 * 2 - 350 = 50 rows of 80 bytes give 4000. With no rows to spare, start is -1.
    const std::vector<PanCase> cases = {
        {"down three times", 640, 350, 2, 200, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ESC}, 240},
        {"page down from 0", 640, 350, 2, 200, {KEY_PGDN, KEY_ESC}, 4000},
        {"end", 640, 350, 2, 200, {KEY_END, KEY_Q}, 4000},
        {"page up from the end", 640, 350, 2, 200, {KEY_END, KEY_PGUP, KEY_ENTER}, 0},
        {"up at 0 still writes", 640, 350, 2, 200, {KEY_UP, KEY_SPACE}, 0},
        {"home", 640, 350, 2, 200, {KEY_DOWN, KEY_HOME, KEY_X}, 0},
        {"page down stops at the limit", 640, 350, 1, 480, {KEY_PGDN, KEY_PGDN, KEY_PGDN, KEY_PGDN, KEY_ESC}, 10400},
        {"two page downs", 640, 350, 1, 480, {KEY_PGDN, KEY_PGDN, KEY_ESC}, 8000},
        {"down stops at the limit", 640, 350, 1, 351, {KEY_DOWN, KEY_DOWN, KEY_ESC}, 80},
        {"fits exactly: nothing written", 640, 350, 1, 350, {KEY_DOWN, KEY_END, KEY_ESC}, -1},
        {"smaller: nothing written", 640, 350, 2, 100, {KEY_PGDN, KEY_ESC}, -1},
        {"other keys neither end nor pan", 640, 350, 2, 200, {KEY_A, KEY_1, F1, KEY_LEFT, KEY_DOWN, KEY_ESC}, 80},
        {"800-pixel rows, no panning", 800, 600, 2, 220, {KEY_DOWN, KEY_ESC}, -1},
        {"800-pixel rows step 100", 800, 600, 1, 640, {KEY_DOWN, KEY_DOWN, KEY_ESC}, 200},
        {"800-pixel rows limit", 800, 600, 1, 640, {KEY_END, KEY_ESC}, 4000},
    };
    for (const PanCase& c : cases) {
        run_view(c);
        // A key left over means the view ended before the last key of the list.
        EXPECT_EQ(test_keys_left(), 0) << c.name;
        EXPECT_EQ(display_start(), c.start < 0 ? 0xABCD : c.start) << c.name;
    }
}

TEST(View, EveryEndingKeyEnds) {
    for (const TestKey k : {KEY_Q, TestKey{0x10, 'Q'}, KEY_X, TestKey{0x2D, 'X'}, KEY_SPACE, KEY_ENTER, KEY_ESC}) {
        // The Down behind the ending key must stay queued; a view that went on would take it and
        // pan to 80.
        run_view({"", 640, 350, 2, 200, {k, KEY_DOWN}, -1});
        EXPECT_EQ(test_keys_left(), 1) << int(k.char_code);
        EXPECT_EQ(display_start(), 0xABCD);
    }
}

TEST(View, SetDisplayStart) {
    test_machine_reset();
    set_display_start(0x1234);
    EXPECT_EQ(ega_hw.crtc[0x0C], 0x12);
    EXPECT_EQ(ega_hw.crtc[0x0D], 0x34);
    // The index left at 0x0D shows that the low byte's register was selected last.
    EXPECT_EQ(ega_hw.crtc_index, 0x0D);
}

}  // namespace
