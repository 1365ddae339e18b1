// The bundled samples as they are shown: in the 640 x 350 mode, on the 4:3
// screen of a PC monitor, where their round shapes must look round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

std::string samples_dir() {
    const std::string binary = KOLVIX_BINARY;
    return binary.substr(0, binary.rfind('/')) + "/samples/";
}

struct RoundCase {
    const char* file;
    const char* keys;  // the last snapshot shows the whole shape
    uint32_t colour;   // the shape's, and nothing else's on that screen
};

TEST(Samples, RoundShapesAreRoundOnThe4To3Screen) {
    const RoundCase cases[] = {
        {"city.gif", "q", 0xFFFFFF},  // the moon
        // The ring of the 480-row tiles, panned into view.
        {"tiles.gif", "pgdn,down,down,down,down,down,down,down,down,down,down,down,down,down,down,down,q", 0x000000},
    };
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string picture = samples_dir() + c.file;
        ASSERT_TRUE(e2e_file_exists(picture));
        E2eDir dir;
        const E2eRun run = e2e_run(KOLVIX_BINARY, dir.path,
                                   {"--display=headless", std::string("--keys=") + c.keys, "--snapshot=shot", picture});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const int shots = static_cast<int>(std::count(c.keys, c.keys + std::string(c.keys).size(), ',')) + 1;
        char name[32];
        std::snprintf(name, sizeof name, "shot-%03d.png", shots);
        E2ePng png;
        ASSERT_TRUE(e2e_read_png(dir.file(name), &png));
        ASSERT_EQ(png.width, 640);
        ASSERT_EQ(png.height, 350);
        int min_x = png.width, max_x = -1, min_y = png.height, max_y = -1;
        for (int y = 0; y < png.height; ++y) {
            for (int x = 0; x < png.width; ++x) {
                if (png.at(x, y) != c.colour) continue;
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
        }
        ASSERT_GE(max_x, 0) << "the shape is not on the screen";
        ASSERT_GT(min_y, 0) << "the shape is cut off at the top";
        ASSERT_LT(max_y, png.height - 1) << "the shape is cut off at the bottom";
        // On the monitor a pixel is 4/640 wide and 3/350 high.
        const double width = (max_x - min_x + 1) * 4.0 / 640;
        const double height = (max_y - min_y + 1) * 3.0 / 350;
        EXPECT_NEAR(width / height, 1.0, 0.04) << (max_x - min_x + 1) << " x " << (max_y - min_y + 1) << " pixels";
    }
}

}  // namespace
