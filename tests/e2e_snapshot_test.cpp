// Snapshots of the built program compared exactly with frames worked out
// here from the picture: scaling, interlacing, panning and the palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

// The sixteen EGA default colours as 8-bit RGB: each maps to itself.
const uint32_t EGA_COLOURS[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

E2eGif two_colour_320x200() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF};
    gif.pixels.resize(320 * 200);
    // Stripes, a diagonal and a frame, so that a shift or a wrong scale shows.
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            bool on = ((x / 7 + y / 5) % 3 == 0) || x == y || y == 0 || y == 199 || x == 319;
            gif.pixels[static_cast<size_t>(y) * 320 + x] = on ? 1 : 0;
        }
    }
    return gif;
}

E2eGif sixteen_colour_640x480(bool interlaced) {
    E2eGif gif;
    gif.width = 640;
    gif.height = 480;
    gif.interlaced = interlaced;
    gif.colours.assign(EGA_COLOURS, EGA_COLOURS + 16);
    gif.pixels.resize(640 * 480);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++)
            gif.pixels[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>((x / 40 + y / 30 + (x ^ y) / 97) % 16);
    }
    return gif;
}

// The visible 640 x 350 screen with the picture scaled by sx, sy and the
// display started first_row rows down.
E2ePng expected_frame(const E2eGif& gif, int sx, int sy, int first_row) {
    E2ePng frame;
    frame.width = 640;
    frame.height = 350;
    frame.rgb.assign(640 * 350, 0x000000);
    for (int y = 0; y < 350; y++) {
        int py = (y + first_row) / sy;
        if (py >= gif.height) continue;
        for (int x = 0; x < 640; x++) {
            int px = x / sx;
            if (px >= gif.width) continue;
            frame.rgb[static_cast<size_t>(y) * 640 + x] =
                gif.colours[gif.pixels[static_cast<size_t>(py) * gif.width + px]];
        }
    }
    return frame;
}

E2eRun run_in(const E2eDir& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--display=headless");
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

TEST(E2eSnapshot, TwoHundredLinePictureIsDoubledAndPansByFiftyRows) {
    E2eDir dir;
    E2eGif gif = two_colour_320x200();
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), gif));
    E2eRun run = run_in(dir, {"--keys=end", "--snapshot=shot", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    e2e_expect_snapshot(dir.file("shot-001.png"), expected_frame(gif, 2, 2, 0));
    e2e_expect_snapshot(dir.file("shot-002.png"), expected_frame(gif, 2, 2, 50));
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-003.png")));
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-001.txt")));  // graphics: no text
}

TEST(E2eSnapshot, PanningKeysMoveTheDisplayAndStopAtTheEnds) {
    E2eDir dir;
    E2eGif gif = two_colour_320x200();
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), gif));
    // Down x3 (3 rows), PgUp (to 0), PgDn (limit), Down (still the limit), Home, Up (still 0), F1 and "a" (nothing).
    E2eRun run = run_in(dir, {"--keys=down,down,down,pgup,pgdn,down,home,up,f1,a", "--snapshot=shot", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const int rows[] = {0, 1, 2, 3, 0, 50, 50, 0, 0, 0, 0};
    for (int i = 0; i < 11; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "shot-%03d.png", i + 1);
        e2e_expect_snapshot(dir.file(name), expected_frame(gif, 2, 2, rows[i]));
    }
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-012.png")));
}

TEST(E2eSnapshot, InterlacedSixteenColourPictureFillsTheScreenInItsOwnColours) {
    E2eDir dir;
    for (bool interlaced : {false, true}) {
        E2eGif gif = sixteen_colour_640x480(interlaced);
        ASSERT_TRUE(e2e_write_gif(dir.file("tiles.gif"), gif));
        std::string prefix = interlaced ? "inter" : "plain";
        E2eRun run = run_in(dir, {"--keys=pgdn,pgdn,pgdn,q", "--snapshot=" + prefix, "tiles.gif"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const int rows[] = {0, 50, 100, 130};
        for (int i = 0; i < 4; i++) {
            e2e_expect_snapshot(dir.file(prefix + "-00" + std::to_string(i + 1) + ".png"),
                                expected_frame(gif, 1, 1, rows[i]));
        }
        EXPECT_FALSE(e2e_file_exists(dir.file(prefix + "-005.png")));
    }
}

TEST(E2eSnapshot, OptionFShowsThePictureUnscaled) {
    E2eDir dir;
    E2eGif gif = two_colour_320x200();
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), gif));
    E2eRun run = run_in(dir, {"--keys=end", "--snapshot=shot", "-f", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    e2e_expect_snapshot(dir.file("shot-001.png"), expected_frame(gif, 1, 1, 0));
    // Nothing below the screen: End does not pan.
    e2e_expect_snapshot(dir.file("shot-002.png"), expected_frame(gif, 1, 1, 0));
}

// A 256-colour picture taller than the screen with background index 0x13:
// the fill paints index 3's register over the visible screen only. Drawn
// with background pixels left out, the view after End (rows the fill never
// reached) shows the same as with every pixel drawn: no holes.
TEST(E2eSnapshot, LeftOutBackgroundOfALargeMapLeavesNoHolesBelowTheFill) {
    E2eDir dir;
    E2eGif gif;
    gif.width = 640;
    gif.height = 600;
    gif.background = 0x13;
    for (int i = 0; i < 256; i++) gif.colours.push_back(static_cast<uint32_t>(i * 0x010305u) & 0xFFFFFF);
    gif.colours[0] = 0x000000;
    gif.colours[3] = 0xFFFFFF;     // the fill's index: far from register 0's black
    gif.colours[0x13] = 0x0000FF;  // the background index itself has another colour
    gif.pixels.resize(640 * 600);
    for (int y = 0; y < 600; y++) {
        for (int x = 0; x < 640; x++) {
            const int band = (x / 16 + y / 10) % 4;
            const uint8_t other = static_cast<uint8_t>((x * 7 + y * 3) % 256);
            gif.pixels[static_cast<size_t>(y) * 640 + x] = band == 0 ? 3 : band == 1 ? 0x13 : other;
        }
    }
    ASSERT_TRUE(e2e_write_gif(dir.file("tall.gif"), gif));
    E2eRun left_out = run_in(dir, {"--keys=end", "--snapshot=off", "tall.gif"});
    EXPECT_EQ(left_out.exit_code, 0) << left_out.err;
    E2eRun drawn = run_in(dir, {"--keys=end", "--snapshot=on", "-o", "tall.gif"});
    EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
    E2ePng top, end;
    ASSERT_TRUE(e2e_read_png(dir.file("on-001.png"), &top));
    ASSERT_TRUE(e2e_read_png(dir.file("on-002.png"), &end));
    // Index 3 at picture row 400 (screen row 150 after End, below the fill)
    // shows as at the top, not as register 0's black.
    ASSERT_NE(top.at(0, 0), 0x000000u);
    ASSERT_EQ(end.at(0, 150), top.at(0, 0));
    e2e_expect_snapshot(dir.file("off-001.png"), top);
    e2e_expect_snapshot(dir.file("off-002.png"), end);
}

TEST(E2eSnapshot, TextScreenIsWrittenAsPngAndText) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), two_colour_320x200()));
    E2eRun run = run_in(dir, {"--keys=esc", "--snapshot=list"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    E2ePng png;
    ASSERT_TRUE(e2e_read_png(dir.file("list-001.png"), &png));
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 350);
    std::vector<std::string> rows = e2e_lines(e2e_read_file(dir.file("list-001.txt")));
    ASSERT_EQ(rows.size(), 25u);
    // The help line's two full blocks (code page 437 0xDB) come out as U+2588.
    std::vector<uint32_t> help = e2e_code_points(rows[24]);
    ASSERT_GT(help.size(), 60u);
    EXPECT_EQ(help[34], 0x2588u);
    EXPECT_EQ(help[60], 0x2588u);
    EXPECT_NE(rows[2].find("pic.gif"), std::string::npos) << rows[2];
    // The title row is drawn blue on light grey, the list on blue: both colours show.
    bool grey = false, blue = false;
    for (uint32_t c : png.rgb) {
        grey = grey || c == 0xAAAAAA;
        blue = blue || c == 0x0000AA;
    }
    EXPECT_TRUE(grey);
    EXPECT_TRUE(blue);
}

}  // namespace
