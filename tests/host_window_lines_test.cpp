// Pictures of 1-pixel lines in the window on a virtual X server (skipped
// when Xvfb is not installed): every line shows, each with the same weight.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/xvfb_window.h"

namespace {

// What one row or column of the window shows of the lines across it.
struct LineProfile {
    int lines = 0;            // lines expected across the frame
    int visible = 0;          // of them, those at least half as bright as white
    double min_weight = 1e9;  // a line's summed brightness, in window pixels
    double max_weight = 0;
    int max_blend = 0;  // most pixels of one line neither background nor white
};

// values: the brightness (0 background, 1 white) of the window's pixels along
// the box, across source_length pixels of the frame.
LineProfile measure_lines(const std::vector<double>& values, int source_length) {
    LineProfile profile;
    profile.lines = (source_length - 1) / LINE_PERIOD + 1;
    std::vector<double> weight(static_cast<size_t>(profile.lines), 0.0), peak(weight.size(), 0.0);
    std::vector<int> blend(weight.size(), 0);
    const double scale = static_cast<double>(values.size()) / source_length;
    for (size_t i = 0; i < values.size(); ++i) {
        const double source = (static_cast<double>(i) + 0.5) / scale;  // in frame pixels, line k at [7k, 7k + 1)
        const int k = static_cast<int>(std::floor((source - 0.5) / LINE_PERIOD + 0.5));
        if (k < 0 || k >= profile.lines) continue;
        weight[static_cast<size_t>(k)] += values[i];
        peak[static_cast<size_t>(k)] = std::max(peak[static_cast<size_t>(k)], values[i]);
        if (values[i] > 0.1 && values[i] < 0.9) blend[static_cast<size_t>(k)]++;
    }
    for (size_t k = 0; k < weight.size(); ++k) {
        if (peak[k] >= 0.5) profile.visible++;
        profile.min_weight = std::min(profile.min_weight, weight[k]);
        profile.max_weight = std::max(profile.max_weight, weight[k]);
        profile.max_blend = std::max(profile.max_blend, blend[k]);
    }
    return profile;
}

struct LineCase {
    const char* name;
    int width, height;
    std::vector<std::string> options;  // before the picture's name
    int box_width;                     // the picture's width in the window; its height gives 4:3
    bool sharp;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class WindowLines : public WindowUnderXvfb, public testing::WithParamInterface<LineCase> {};

// Every line of the picture shows, each with the same weight (the whole
// factors keep edges sharp and the smooth remainder spreads no line thinner
// than another), at 4:3, never smaller than the mode's own pixels; nearest
// shows only the picture's two colours.
TEST_P(WindowLines, EveryLineShowsWithEvenWeightAt4To3) {
    const LineCase& c = GetParam();
    ASSERT_TRUE(write_line_picture(work.file("lines.gif"), c.width, c.height));
    std::vector<std::string> arguments{"--display=window"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("lines.gif");
    child = start_kolvix(work.path, display.name, arguments);

    const double scale = static_cast<double>(c.box_width) / c.width;
    std::string failure = "nothing shown";
    XwdScreen screen;
    ScreenRect box;
    // The picture builds up while drawn: look until all of it is there.
    const bool seen = poll_screen(150, [&] {
        if (!read_xwd(display.frame_buffer, &screen) || !lit_area(screen, &box)) return false;
        std::ostringstream why;
        why << "box " << box.width << "x" << box.height << " at " << box.x << "," << box.y;
        failure = why.str();
        if (box.width != c.box_width || std::abs(box.width * 3 - box.height * 4) > 4) return false;
        // Across the middle of a gap between lines, one way and the other.
        const int gap_row = c.height / 2 / LINE_PERIOD * LINE_PERIOD + LINE_PERIOD / 2;
        const int gap_column = c.width / 2 / LINE_PERIOD * LINE_PERIOD + LINE_PERIOD / 2;
        std::vector<double> across, down;
        const int y = box.y + static_cast<int>((gap_row + 0.5) * box.height / c.height);
        const int x = box.x + static_cast<int>((gap_column + 0.5) * box.width / c.width);
        for (int i = 0; i < box.width; ++i) across.push_back((screen.at(box.x + i, y) >> 16) / 255.0);
        for (int i = 0; i < box.height; ++i) down.push_back((screen.at(x, box.y + i) >> 16) / 255.0);
        const LineProfile columns = measure_lines(across, c.width);
        const LineProfile rows = measure_lines(down, c.height);
        const double row_scale = static_cast<double>(box.height) / c.height;
        why << "; columns: " << columns.visible << " of " << columns.lines << " visible, weights " << columns.min_weight
            << " to " << columns.max_weight << " (scale " << scale << "), blend " << columns.max_blend
            << "; rows: " << rows.visible << " of " << rows.lines << ", weights " << rows.min_weight << " to "
            << rows.max_weight << " (scale " << row_scale << "), blend " << rows.max_blend;
        failure = why.str();
        if (columns.visible != columns.lines || rows.visible != rows.lines) return false;
        if (!c.sharp) {
            for (int j = box.y; j < box.y + box.height; ++j) {
                for (int i = box.x; i < box.x + box.width; ++i) {
                    if (screen.at(i, j) != 0x0000AA && screen.at(i, j) != 0xFFFFFF) return false;
                }
            }
            return true;
        }
        // A whole factor leaves nothing blended; a smooth remainder the edges.
        const int column_blend = box.width % c.width == 0 ? 0 : 4;
        const int row_blend = box.height % c.height == 0 ? 0 : 4;
        return columns.min_weight > scale * 0.9 && columns.max_weight < scale * 1.1 &&
               rows.min_weight > row_scale * 0.9 && rows.max_weight < row_scale * 1.1 &&
               columns.max_blend <= column_blend && rows.max_blend <= row_blend;
    });
    std::string kept;
    if (!seen && !screen.rgb.empty()) {
        E2ePng png;
        png.width = screen.width;
        png.height = screen.height;
        png.rgb = screen.rgb;
        kept = e2e_diagnostic_path(std::string("window-") + c.name + "-ACTUAL.png");
        kept = e2e_write_png(kept, png) ? "; the window's screen is kept as " + kept : "";
    }
    EXPECT_TRUE(seen) << failure << kept;
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(wait_child(&child, 30));
    EXPECT_EQ(child.exit_code, 0);
}

// The virtual desktop is 1280 x 1024: the default window is 1280 x 960 for
// the start-up text screen, and shows each mode at least at 1:1.
INSTANTIATE_TEST_SUITE_P(
    WindowUnderXvfb, WindowLines,
    testing::Values(LineCase{"Ega640x350", 640, 350, {}, 1280, true},
                    LineCase{"Extended640x480", 640, 480, {"-v"}, 1280, true},
                    LineCase{"Board800x600", 800, 600, {"-g1"}, 1280, true},
                    // The 640 x 480 window grows for the larger mode.
                    LineCase{"Board800x600InAWindowOfScale1", 800, 600, {"--scale=1", "-g1"}, 800, true},
                    LineCase{"Nearest640x350", 640, 350, {"--scaler=nearest"}, 1280, false}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Keys typed on the X server, through the XTest extension (loaded at run
}  // namespace
