// The background rule, row by row: which register a block at a screen row
// leaves undrawn, for small and large colour maps, plain and chosen
// colours, and blocks inside, across and past the rows the fill painted.
#include <gtest/gtest.h>

#include "display/placement.h"
#include "display/plot.h"
#include "driver/options.h"
#include "driver/program.h"
#include "gif/gif_stream.h"

namespace {

constexpr uint8_t BACKGROUND = 5;     // the screen descriptor's background index
constexpr int16_t FILL_REGISTER = 9;  // the register the fill painted

TEST(BackgroundRule, TheRegisterSkippedAtEachRow) {
    struct Case {
        const char* what;
        int16_t entries;
        int16_t colours;
        int16_t fill_rows;
        int16_t y0, y_scale;
        int16_t skipped;
    } cases[] = {
        {"two entries: the background index itself", 2, COLOURS_PLAIN, 350, 0, 1, BACKGROUND},
        {"16 entries, below the fill", 16, COLOURS_PLAIN, 350, 400, 1, BACKGROUND},
        {"16 entries, a row that wrapped", 16, COLOURS_PLAIN, 350, -3, 1, BACKGROUND},
        {"17 entries: the fill's register", 17, COLOURS_PLAIN, 350, 0, 1, FILL_REGISTER},
        {"256 entries, the fill's last row", 256, COLOURS_PLAIN, 350, 349, 1, FILL_REGISTER},
        {"256 entries, the first row below it", 256, COLOURS_PLAIN, 350, 350, 1, -1},
        {"a block ending on the fill's last row", 256, COLOURS_PLAIN, 350, 347, 3, FILL_REGISTER},
        {"a block across the fill's last row", 256, COLOURS_PLAIN, 350, 348, 3, -1},
        {"a block of a row that wrapped", 256, COLOURS_PLAIN, 350, -2, 2, -1},
        {"no fill known", 256, COLOURS_PLAIN, 0, 0, 1, -1},
        {"nearest colours share registers", 2, COLOURS_NEAREST, 350, 0, 1, FILL_REGISTER},
        {"dithered, a block across the last row", 2, COLOURS_DITHER, 350, 349, 2, -1},
        {"dithered, a block ending on it", 16, COLOURS_DITHER, 350, 348, 2, FILL_REGISTER},
    };
    for (const Case& c : cases) {
        reset_program();
        screen_descriptor.bytes[11] = BACKGROUND;
        colour_map.entry_count = c.entries;
        program_options.colours = c.colours;
        plot_state.fill_register = FILL_REGISTER;
        plot_state.fill_rows = c.fill_rows;
        plot_state.y_scale = c.y_scale;
        EXPECT_EQ(plot_background_register(c.y0), c.skipped) << c.what;
    }
    reset_program();
}

}  // namespace
