// Where the 4:3 screen goes in the window, the sharp scaler's factors, the
// terminal's cells and the default window's size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/screen_fit.h"

namespace {

struct FitCase {
    int window_width, window_height, frame_height;
    WindowScaler scaler;
    ScreenRect expected;
};

TEST(ScreenFit, WindowShowsTheScreenAt4To3) {
    const FitCase cases[] = {
        // The sharp scaler fills the largest 4:3 box; a wide window centres it.
        {640, 480, 350, SCALER_SHARP, {0, 0, 640, 480}},
        {1280, 960, 350, SCALER_SHARP, {0, 0, 1280, 960}},
        {1920, 1080, 350, SCALER_SHARP, {240, 0, 1440, 1080}},
        {1000, 480, 480, SCALER_SHARP, {180, 0, 640, 480}},
        // A tall window: the width limits the box.
        {640, 1000, 600, SCALER_SHARP, {0, 260, 640, 480}},
        // Nearest takes a whole vertical factor where it fills the height well.
        {640, 480, 480, SCALER_NEAREST, {0, 0, 640, 480}},
        {1280, 960, 480, SCALER_NEAREST, {0, 0, 1280, 960}},
        {1920, 1080, 350, SCALER_NEAREST, {260, 15, 1400, 1050}},  // 3 x 350
        {1920, 1080, 480, SCALER_NEAREST, {320, 60, 1280, 960}},   // 2 x 480
        {1280, 960, 600, SCALER_NEAREST, {0, 0, 1280, 960}},
        {640, 480, 350, SCALER_NEAREST, {0, 0, 640, 480}},
        // Smaller than the screen: scaled down.
        {320, 240, 480, SCALER_SHARP, {0, 0, 320, 240}},
        {0, 0, 480, SCALER_SHARP, {0, 0, 0, 0}},
    };
    for (const FitCase& c : cases) {
        const ScreenRect r = fit_screen_in_window(c.window_width, c.window_height, c.frame_height, c.scaler);
        const std::string where = std::to_string(c.window_width) + "x" + std::to_string(c.window_height) + " rows " +
                                  std::to_string(c.frame_height) + (c.scaler == SCALER_SHARP ? " sharp" : " nearest");
        EXPECT_EQ(r.x, c.expected.x) << where;
        EXPECT_EQ(r.y, c.expected.y) << where;
        EXPECT_EQ(r.width, c.expected.width) << where;
        EXPECT_EQ(r.height, c.expected.height) << where;
    }
}

TEST(ScreenFit, SharpScalerEnlargesByWholeFactorsWithinTheBoxAndTheTextureLimit) {
    struct Case {
        int frame_width, frame_height;
        ScreenRect box;
        int max_width, max_height;
        int x, y;
    } cases[] = {
        {640, 350, {0, 0, 1280, 960}, 0, 0, 2, 2},  // 1280 x 700, then 1.0 x 1.37 smoothly
        {640, 480, {0, 0, 1280, 960}, 0, 0, 2, 2},  // whole both ways
        {800, 600, {0, 0, 1280, 960}, 0, 0, 1, 1},  // 1.6 smoothly
        {640, 350, {0, 0, 2880, 2160}, 0, 0, 4, 6},   {640, 350, {0, 0, 2880, 2160}, 2048, 2048, 3, 5},
        {640, 480, {0, 0, 320, 240}, 0, 0, 1, 1},  // shrunk by the person: never below 1
        {640, 350, {0, 0, 640, 480}, 100, 100, 1, 1},
    };
    for (const Case& c : cases) {
        const WholeFactors f = sharp_whole_factors(c.frame_width, c.frame_height, c.box, c.max_width, c.max_height);
        EXPECT_EQ(f.x, c.x) << c.frame_width << "x" << c.frame_height << " in " << c.box.width << "x" << c.box.height;
        EXPECT_EQ(f.y, c.y) << c.frame_width << "x" << c.frame_height << " in " << c.box.width << "x" << c.box.height;
    }
}

TEST(ScreenFit, TerminalCellsKeepThe4To3Shape) {
    // Cells twice as high as wide: 24 rows are 48 units, so 64 columns.
    ScreenRect r = fit_screen_in_cells(80, 24, 10, 20);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 24);
    EXPECT_EQ(r.x, 8);
    // A narrow terminal: the width limits, the picture is centred vertically.
    r = fit_screen_in_cells(40, 50, 10, 20);
    EXPECT_EQ(r.width, 40);
    EXPECT_EQ(r.height, 15);
    EXPECT_EQ(r.y, 17);
    // Unknown cell size: taken as twice as high as wide.
    r = fit_screen_in_cells(200, 30, 0, 0);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 30);
}

// The default window: the largest whole multiple of the screen's width that
// fits the desktop (its height leaving room for a title bar), at 4:3.
TEST(ScreenFit, DefaultWindowIsAWholeMultipleOfTheScreenThatFitsTheDesktop) {
    struct Case {
        int frame_width, frame_height, scale, desktop_width, desktop_height;
        int width, height;
    } cases[] = {
        {640, 350, 0, 1280, 1024, 1280, 960},
        {640, 480, 0, 1280, 1024, 1280, 960},
        {800, 600, 0, 1280, 1024, 800, 600},
        {640, 350, 0, 1920, 1040, 1280, 960},
        {640, 350, 0, 3840, 2100, 2560, 1920},
        {800, 600, 0, 1024, 768, 800, 600},
        {912, 480, 0, 1920, 1080, 912, 684},  // the 4:3 box of a wide screen
        {912, 480, 0, 3840, 2160, 2736, 2052},
        // Even a desktop smaller than the screen gets it at 1:1.
        {800, 600, 0, 640, 480, 800, 600},
        {640, 350, 0, 0, 0, 640, 480},  // desktop unknown
        // A given scale multiplies the screen's own box.
        {640, 350, 1, 1280, 1024, 640, 480},
        {800, 600, 2, 1280, 1024, 1600, 1200},
        {0, 0, 0, 1280, 1024, 0, 0},
    };
    for (const Case& c : cases) {
        const WindowSize size =
            auto_window_size(c.frame_width, c.frame_height, c.scale, c.desktop_width, c.desktop_height);
        EXPECT_EQ(size.width, c.width) << c.frame_width << "x" << c.frame_height << " on " << c.desktop_width << "x"
                                       << c.desktop_height << " scale " << c.scale;
        EXPECT_EQ(size.height, c.height) << c.frame_width << "x" << c.frame_height << " on " << c.desktop_width << "x"
                                         << c.desktop_height << " scale " << c.scale;
    }
}

// Rows of the 25-row text screen in a terminal one row short: a blank row
// gives way, the last of the longest run of them; none left: too short.
TEST(ScreenFit, BlankTextRowsGiveWayInAShortTerminal) {
    struct Case {
        const char* rows;  // '.' blank, '#' not
        int terminal_rows;
        std::vector<int> left_out;  // {-1}: too short to show
    } cases[] = {
        {"#.#.......#", 11, {}},
        {"#.#.......#", 20, {}},
        {"#.#.......#", 10, {9}},  // the chooser's shape: its help line stays
        {"#...#...#", 8, {7}},     // equal runs: the lower one
        {"#..#....#..#", 11, {7}},
        {"..#", 2, {1}},
        {"###", 2, {-1}},          // nothing blank
        {"#.#.......#", 9, {-1}},  // two rows short
        {"#", 0, {-1}},
    };
    for (const Case& c : cases) {
        const int rows = static_cast<int>(std::strlen(c.rows));
        bool blank[64];
        for (int r = 0; r < rows; ++r) blank[r] = c.rows[r] == '.';
        int shown[64];
        const int count = fit_text_rows(blank, rows, c.terminal_rows, shown);
        const std::string where = std::string(c.rows) + " in " + std::to_string(c.terminal_rows);
        if (c.left_out == std::vector<int>{-1}) {
            EXPECT_EQ(count, 0) << where;
            continue;
        }
        std::vector<int> expected;
        for (int r = 0; r < rows; ++r) {
            if (std::find(c.left_out.begin(), c.left_out.end(), r) == c.left_out.end()) expected.push_back(r);
        }
        EXPECT_EQ(std::vector<int>(shown, shown + count), expected) << where;
    }
}

}  // namespace
