// The built program's colours from outside: the global map back for images
// after a local one and GIF89a's sorted map flags (byte-built files, against
// a composite of giflib's indices), the line that says a picture had more
// EGA colours than registers, and --colours=nearest and dither in
// snapshots and renders.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/gif_writer.h"

namespace {

constexpr int SCREEN_W = 640, SCREEN_H = 350;

// The EGA colour a channel reduces to with the default thresholds.
uint32_t reduced(uint32_t rgb) {
    auto level = [](uint32_t v) -> uint32_t { return v > 200 ? 0xFF : v > 110 ? 0xAA : v > 35 ? 0x55 : 0x00; };
    return level(rgb >> 16 & 0xFF) << 16 | level(rgb >> 8 & 0xFF) << 8 | level(rgb & 0xFF);
}

// Every image of the file as giflib decodes it, drawn over the last in its
// own map's colours (the global map's where it has none), at scale 1 on a
// screen of the colour `outside`: the picture as the format means it,
// reduced to the EGA's colours. Transparency and the background are not
// used by these files.
E2ePng composite(const std::string& path, uint32_t outside = 0) {
    E2ePng out;
    out.width = SCREEN_W;
    out.height = SCREEN_H;
    out.rgb.assign(static_cast<size_t>(SCREEN_W) * SCREEN_H, outside);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr) << path;
    if (gif == nullptr) return out;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK) << path;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                if (sx >= SCREEN_W || sy >= SCREEN_H) continue;
                const GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
                out.rgb[static_cast<size_t>(sy) * SCREEN_W + sx] =
                    reduced(uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue);
            }
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

void put_map(GifBytes& g, const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> rgb;
    for (uint32_t c : colours) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    gif_put_colour_map(g, rgb);
}

void put_image(GifBytes& g, int left, int top, int w, int h, uint8_t flags, const std::vector<uint32_t>& local,
               int (*pattern)(int x, int y)) {
    gif_put_image_descriptor(g, static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(w),
                             static_cast<uint16_t>(h), flags);
    if (!local.empty()) put_map(g, local);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(static_cast<uint8_t>(pattern(x, y)));
    gif_put_image_data(g, 2, gif_codes_for_pixels(2, pixels));
}

bool write(const std::string& path, const GifBytes& g) { return e2e_write_file(path, std::string(g.begin(), g.end())); }

E2eRun run_in(const E2eDir& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--display=headless");
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

const std::vector<uint32_t> PRIMARIES = {0x000000, 0xAA0000, 0x00AA00, 0x0000AA};
const std::vector<uint32_t> LIGHTS = {0xFFFFFF, 0xFFFF55, 0x55FFFF, 0xFF55FF};

int stripes(int x, int y) { return (x / 4 + y / 3) % 4; }
int squares(int x, int y) { return (x / 5 + y / 5) % 4; }

// Three images on a 64 x 40 screen: the first under the global map, the
// second with a local map of other colours, the third without a map,
// covering the second whole. The third is drawn in the global map's
// colours, as the format says, so the screen is the composite.
TEST(E2eColours, TheGlobalMapComesBackForLaterImages) {
    E2eDir dir;
    for (const bool gif89a : {false, true}) {
        SCOPED_TRACE(gif89a ? "GIF89a" : "GIF87a");
        GifBytes g = gif_header(64, 40, 0x81, 0);
        if (gif89a) g[4] = '9';
        put_map(g, PRIMARIES);
        put_image(g, 0, 0, 64, 40, 0x00, {}, stripes);
        put_image(g, 10, 8, 16, 16, 0x81, LIGHTS, squares);
        put_image(g, 6, 4, 30, 26, 0x00, {}, squares);
        g.push_back(0x3B);
        const std::string name = gif89a ? "three89.gif" : "three87.gif";
        ASSERT_TRUE(write(dir.file(name), g));
        std::vector<std::string> arguments = {"--keys=q", "--snapshot=" + name.substr(0, 7)};
        if (gif89a) arguments.insert(arguments.begin(), "--gif89a");
        arguments.insert(arguments.end(), {"-f", "-o", name});
        const E2eRun run = run_in(dir, arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        e2e_expect_snapshot(dir.file(name.substr(0, 7) + "-001.png"), composite(dir.file(name)));
    }
}

// GIF89a's sorted map flags (screen flags bit 3, image flags bit 5) with
// --gif89a: the picture is shown. Image flags bits 3 and 4 stay reserved,
// and without the option bit 5 is one of the reserved bits of GIF87a.
TEST(E2eColours, SortedMapFlagsAreShownWithGif89a) {
    struct Case {
        const char* name;
        bool gif89a;
        uint8_t screen_flags, image_flags;
        bool shown;
    };
    const Case cases[] = {
        {"sorted", true, 0x89, 0x20, true},
        {"sortedlocal", true, 0x89, 0xA1, true},
        {"reserved", true, 0x81, 0x10, false},
        {"gif87sorted", false, 0x89, 0x20, false},
    };
    E2eDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBytes g = gif_header(64, 40, c.screen_flags, 0);
        if (c.gif89a) g[4] = '9';
        put_map(g, PRIMARIES);
        put_image(g, 0, 0, 64, 40, c.image_flags, (c.image_flags & 0x80) ? LIGHTS : std::vector<uint32_t>{}, stripes);
        g.push_back(0x3B);
        const std::string file = std::string(c.name) + ".gif";
        ASSERT_TRUE(write(dir.file(file), g));
        std::vector<std::string> arguments = {"--keys=q", "--snapshot=" + std::string(c.name), "-f", "-o", file};
        if (c.gif89a) arguments.insert(arguments.begin(), "--gif89a");
        const E2eRun run = run_in(dir, arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(e2e_check_notice(run.out, ""), "");
        const std::string shot = dir.file(std::string(c.name) + "-001.png");
        EXPECT_EQ(e2e_file_exists(shot), c.shown) << "a bad image is not viewed";
        // Beyond the picture the cleared screen shows register 0: the last map's first colour.
        const uint32_t outside = (c.image_flags & 0x80) ? LIGHTS[0] : PRIMARIES[0];
        if (c.shown) e2e_expect_snapshot(shot, composite(dir.file(file), outside));
    }
}

// A picture of 32 colours: 16 EGA colours and 16 near them.
E2eGif many_colours() {
    E2eGif gif;
    gif.width = 64;
    gif.height = 40;
    for (int i = 0; i < 32; ++i) {
        const uint32_t r = (i & 3) * 0x55, g = (i >> 2 & 3) * 0x55, b = (i >> 4) * 0x55;
        gif.colours.push_back(r << 16 | g << 8 | b);
    }
    for (int y = 0; y < gif.height; ++y)
        for (int x = 0; x < gif.width; ++x) gif.pixels.push_back(static_cast<uint8_t>((x / 2 + y) % 32));
    return gif;
}

// With the plain mapping a picture whose map has more EGA colours than
// registers gets one line on standard error; the notice and the exit code
// stay as they are, and the other choices, or a map that fits, say nothing.
TEST(E2eColours, PlainSaysWhenAMapHasMoreColoursThanRegisters) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("many.gif"), many_colours()));
    E2eGif few = many_colours();
    few.colours.resize(16);
    for (uint8_t& p : few.pixels) p = static_cast<uint8_t>(p % 16);
    ASSERT_TRUE(e2e_write_gif(dir.file("few.gif"), few));
    const std::string line = "kolvix: many.gif has more than 16 EGA colours; --colours=dither shows all its colours\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"many"}, line},
        {{"--colours=plain", "MANY.GIF"}, line},
        {{"--colours=nearest", "many"}, ""},
        {{"--colours=dither", "many"}, ""},
        {{"few"}, ""},
        {{"few", "many", "few"}, line},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--keys=q,q,q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const E2eRun run = run_in(dir, arguments);
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(e2e_check_notice(run.out, ""), "");
        EXPECT_EQ(run.err, c.err);
    }
    // In the chooser the line names the file as the chooser opened it.
    ASSERT_EQ(std::rename(dir.file("few.gif").c_str(), dir.file("x.txt").c_str()), 0);
    const E2eRun chooser = run_in(dir, {"--keys=enter,q,esc", "./"});
    EXPECT_EQ(chooser.exit_code, 0);
    EXPECT_EQ(chooser.err, "kolvix: ./many.gif has more than 16 EGA colours; --colours=dither shows all its colours\n");
}

// An earlier image keeps its colours when a later one's local map brings
// others: with nearest colours the screen is the composite; plain, the
// local map recolours the first image.
TEST(E2eColours, NearestKeepsAnEarlierImagesColours) {
    E2eAnimation a;
    a.width = 64;
    a.height = 40;
    a.colours = PRIMARIES;
    E2eFrame first;
    first.width = 64;
    first.height = 40;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) first.pixels.push_back(static_cast<uint8_t>(stripes(x, y)));
    a.frames.push_back(first);
    E2eFrame second;
    second.left = 20;
    second.top = 10;
    second.width = 24;
    second.height = 20;
    second.local_colours = LIGHTS;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) second.pixels.push_back(static_cast<uint8_t>(squares(x, y)));
    a.frames.push_back(second);
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif89a(dir.file("two.gif"), a));
    const E2ePng expected = composite(dir.file("two.gif"));
    for (const char* colours : {"nearest", "dither"}) {
        SCOPED_TRACE(colours);
        const E2eRun run = run_in(dir, {"--gif89a", std::string("--colours=") + colours, "--keys=q",
                                        std::string("--snapshot=") + colours, "-f", "-o", "two.gif"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        e2e_expect_snapshot(dir.file(std::string(colours) + "-001.png"), expected);
    }
    const E2eRun plain = run_in(dir, {"--gif89a", "--keys=q", "--snapshot=plain", "-f", "-o", "two.gif"});
    EXPECT_EQ(plain.exit_code, 0);
    E2ePng shot;
    ASSERT_TRUE(e2e_read_png(dir.file("plain-001.png"), &shot));
    EXPECT_NE(shot.rgb, expected.rgb) << "plain: the local map recolours the first image";
}

// A grey halfway between two EGA greys that the map's other colours give
// registers: nearest shows the nearer, dither a checkerboard of both, one
// colour per picture pixel of an enlarged picture; a render is the same as
// the snapshot.
TEST(E2eColours, DitherMixesWhatNoRegisterShows) {
    E2eGif grey;
    grey.width = 160;
    grey.height = 100;
    grey.colours = {0x808080, 0x555555, 0xAAAAAA, 0xFFFFFF};
    grey.pixels.assign(160 * 100, 0);
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("grey.gif"), grey));
    struct Case {
        const char* colours;
        bool enlarged;
    };
    for (const Case& c : {Case{"nearest", false}, Case{"dither", false}, Case{"dither", true}}) {
        const std::string prefix = std::string(c.colours) + (c.enlarged ? "-big" : "");
        SCOPED_TRACE(prefix);
        std::vector<std::string> arguments = {std::string("--colours=") + c.colours, "--keys=q",
                                              "--snapshot=" + prefix};
        if (!c.enlarged) arguments.push_back("-f");
        arguments.push_back("grey.gif");
        const E2eRun run = run_in(dir, arguments);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        E2ePng shot;
        ASSERT_TRUE(e2e_read_png(dir.file(prefix + "-001.png"), &shot));
        // 160 x 100 is enlarged 4 x 3 to fill the 640 x 350 mode.
        const int xs = c.enlarged ? 4 : 1, ys = c.enlarged ? 3 : 1;
        for (int y = 0; y < 100 * ys; ++y) {
            for (int x = 0; x < 160 * xs; ++x) {
                const int px = x / xs, py = y / ys;
                const uint32_t want = c.colours[0] == 'n' ? 0xAAAAAA : (px + py) % 2 == 0 ? 0x555555 : 0xAAAAAA;
                ASSERT_EQ(shot.at(x, y), want) << "x " << x << ", y " << y;
            }
        }
    }
    const E2eRun render = run_in(dir, {"--render=out", "--colours=dither", "-f", "grey.gif"});
    EXPECT_EQ(render.exit_code, 0) << render.err;
    E2ePng rendered, shot;
    ASSERT_TRUE(e2e_read_png(dir.file("out/grey.png"), &rendered));
    ASSERT_TRUE(e2e_read_png(dir.file("dither-001.png"), &shot));
    EXPECT_EQ(rendered.rgb, shot.rgb);
}

}  // namespace
