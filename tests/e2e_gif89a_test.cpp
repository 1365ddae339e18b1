// GIF89a files written by giflib's encoder, shown by the built program with
// --gif89a and compared pixel for pixel with a model worked out here: every
// image drawn over the last, local maps, interlace, transparency and the
// disposal methods for the image after its graphic control extension only;
// headless, the animation plays once, its delays on the modelled clock.
// Without the option the program stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

// The EGA's 16 default colours: channels of 0x00, 0x55, 0xAA and 0xFF
// reduce to themselves, so each map entry shows as its own RGB.
const std::vector<uint32_t> EGA_COLOURS = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                           0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                           0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// What mode 0x10's palette registers show before a map is read.
const uint32_t DEFAULT_PALETTE[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

size_t map_entries(const std::vector<uint32_t>& colours) {
    size_t n = 2;
    while (n < colours.size()) n *= 2;
    return n;
}

// The visible 640 x 350 screen after the whole file, with maps of at most
// 16 entries (each index its own palette register) and the default display
// type: whole enlargement factors, the first image's background index never
// drawn unless overwrite is on (later images lie over earlier ones), the
// transparent index never; an image's disposal method applied before the next.
E2ePng model(const E2eAnimation& a, bool overwrite) {
    const int xs = a.width < 640 ? 640 / a.width : 1;
    const int ys = a.height == 200 ? 2 : a.height < 350 ? 350 / a.height : 1;
    std::vector<uint8_t> number(640 * 350, 0);  // colour number of each screen pixel
    std::vector<uint32_t> storage(256, 0);      // the colour map storage
    uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = DEFAULT_PALETTE[i];
    const size_t screen_count = a.colours.empty() ? 2 : map_entries(a.colours);
    auto map = [&](const std::vector<uint32_t>& colours) {
        for (size_t i = 0; i < map_entries(colours); ++i) storage[i] = i < colours.size() ? colours[i] : 0;
        const size_t count = std::max(screen_count, map_entries(colours));
        for (size_t i = 0; i < count && i < 16; ++i) palette[i] = storage[i];
    };
    if (!a.colours.empty()) map(a.colours);
    if (a.background != 0) number.assign(number.size(), static_cast<uint8_t>(a.background & 15));
    bool local_shown = false;
    // Each screen pixel of the picture's pixel (column, row) on the visible screen.
    auto each_pixel = [&](int column, int row, auto put) {
        for (int dx = 0; dx < xs; ++dx) {
            const int x = column * xs + dx;
            if (x >= 640) break;
            for (int dy = 0; dy < ys; ++dy) {
                const int y = row * ys + dy;
                if (y < 350) put(static_cast<size_t>(y) * 640 + x);
            }
        }
    };
    std::vector<uint8_t> before;
    for (size_t k = 0; k < a.frames.size(); ++k) {
        const E2eFrame& f = a.frames[k];
        if (k > 0 && a.frames[k - 1].graphic_control) {
            const E2eFrame& last = a.frames[k - 1];
            for (int row = last.top; row < last.top + last.height; ++row) {
                for (int column = last.left; column < last.left + last.width; ++column) {
                    each_pixel(column, row, [&](size_t i) {
                        if (last.disposal == 2) number[i] = static_cast<uint8_t>(a.background & 15);
                        if (last.disposal == 3) number[i] = before[i];
                    });
                }
            }
        }
        before = number;
        // An image without a map of its own after one with: the global map again.
        if (!f.local_colours.empty()) map(f.local_colours);
        else if (local_shown && !a.colours.empty()) map(a.colours);
        local_shown = !f.local_colours.empty();
        const int transparent = f.graphic_control ? f.transparent : -1;
        for (int iy = 0; iy < f.height; ++iy) {
            for (int ix = 0; ix < f.width; ++ix) {
                const uint8_t index = f.pixels[static_cast<size_t>(iy) * f.width + ix];
                if (index == transparent || (k == 0 && !overwrite && index == a.background)) continue;
                each_pixel(f.left + ix, f.top + iy, [&](size_t i) { number[i] = index; });
            }
        }
    }
    E2ePng frame;
    frame.width = 640;
    frame.height = 350;
    frame.rgb.resize(number.size());
    for (size_t i = 0; i < number.size(); ++i) frame.rgb[i] = palette[number[i]];
    return frame;
}

E2eFrame frame_of(int left, int top, int width, int height, int (*pattern)(int x, int y)) {
    E2eFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) f.pixels.push_back(static_cast<uint8_t>(pattern(x, y)));
    return f;
}

// Four images over a 160 x 100 screen (each pixel a 4 x 3 block): a plain
// one under the global map; an interlaced one with a 16-entry local map
// (larger than the global four) and a transparent index; one after it with
// a map of its own (which recolours all that is on the screen) and a
// graphic control extension without transparency, whose pixels of the same
// index are drawn; and one without a map whose transparent index is another,
// which brings the global map back (recolouring the screen again). The
// second is disposed of to the background, the third to what it covered; a
// loop extension (played once, headless) and a comment.
E2eAnimation four_images() {
    E2eAnimation a;
    a.width = 160;
    a.height = 100;
    a.colours = {0x000000, 0x0000AA, 0x00AA00, 0xAA0000};
    a.loop = true;
    a.comment = "four images";
    a.frames.push_back(frame_of(0, 0, 160, 100, [](int x, int y) { return (x / 10 + y / 10) % 4; }));
    E2eFrame second = frame_of(20, 10, 100, 60, [](int x, int y) { return (x * y / 7 + x / 9) % 16; });
    second.local_colours = EGA_COLOURS;
    second.interlaced = true;
    second.graphic_control = true;
    second.transparent = 5;
    second.disposal = 2;
    second.delay = 50;
    a.frames.push_back(second);
    E2eFrame third = frame_of(100, 50, 40, 30, [](int x, int y) { return (x + 2 * y) % 16; });
    third.local_colours.assign(EGA_COLOURS.rbegin(), EGA_COLOURS.rend());
    third.graphic_control = true;
    third.disposal = 3;
    a.frames.push_back(third);
    // Without a map of its own the encoder keeps its indices within the
    // global map's four.
    E2eFrame fourth = frame_of(0, 70, 50, 20, [](int x, int y) { return (x / 3 + y) % 4; });
    fourth.graphic_control = true;
    fourth.transparent = 1;
    fourth.interlaced = true;
    a.frames.push_back(fourth);
    return a;
}

// 320 x 200 (2 x 2 blocks) over a background fill, transparent pixels in
// the only image showing the fill.
E2eAnimation filled_background() {
    E2eAnimation a;
    a.width = 320;
    a.height = 200;
    a.colours = EGA_COLOURS;
    a.background = 9;
    E2eFrame f = frame_of(0, 0, 320, 200, [](int x, int y) { return ((x ^ y) / 5) % 16; });
    f.graphic_control = true;
    f.transparent = 12;
    a.frames.push_back(f);
    return a;
}

// 640 x 350 unscaled: two images with local maps, the second map smaller
// than the screen's, so its upper entries stay those of the first.
E2eAnimation shrinking_local_map() {
    E2eAnimation a;
    a.width = 640;
    a.height = 350;
    a.colours = EGA_COLOURS;
    E2eFrame first = frame_of(0, 0, 640, 350, [](int x, int y) { return (x / 40 + y / 25) % 16; });
    first.local_colours.assign(EGA_COLOURS.rbegin(), EGA_COLOURS.rend());
    a.frames.push_back(first);
    E2eFrame second = frame_of(100, 100, 300, 100, [](int x, int y) { return (x + y) % 2; });
    second.local_colours = {0xFFFFFF, 0xAA0000};
    second.graphic_control = true;
    second.transparent = 0;
    a.frames.push_back(second);
    return a;
}

E2eRun run_in(const E2eDir& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--display=headless");
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

TEST(E2eGif89a, EveryImageIsDrawnInTurnWithItsTransparency) {
    struct Case {
        const char* name;
        E2eAnimation gif;
    };
    const Case cases[] = {
        {"four", four_images()},
        {"filled", filled_background()},
        {"maps", shrinking_local_map()},
    };
    E2eDir dir;
    for (const Case& c : cases) {
        const std::string file = std::string(c.name) + ".gif";
        ASSERT_TRUE(e2e_write_gif89a(dir.file(file), c.gif)) << c.name;
        ASSERT_EQ(e2e_read_file(dir.file(file)).compare(0, 6, "GIF89a"), 0) << c.name;
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (overwrite ? " with -o" : ""));
            const std::string prefix = std::string(c.name) + (overwrite ? "-o" : "");
            std::vector<std::string> arguments = {"--gif89a", "--keys=q", "--snapshot=" + prefix};
            if (overwrite) arguments.push_back("-o");
            arguments.push_back(file);
            const E2eRun run = run_in(dir, arguments);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(e2e_check_notice(run.out, ""), "");
            EXPECT_EQ(run.err, "");
            e2e_expect_snapshot(dir.file(prefix + "-001.png"), model(c.gif, overwrite));
            EXPECT_FALSE(e2e_file_exists(dir.file(prefix + "-002.png"))) << "one view, after the last image";
        }
    }
}

// Six images of 0.2 s, a box that moves and is disposed of to the
// background each time, in a loop for ever.
E2eAnimation moving_box() {
    E2eAnimation a;
    a.width = 160;
    a.height = 100;
    a.colours = {0x000000, 0x0000AA, 0x00AA00, 0xAA0000};
    a.loop = true;
    for (int i = 0; i < 6; ++i) {
        E2eFrame f = frame_of(10 + 20 * i, 30, 20, 20, [](int x, int y) { return 1 + (x / 4 + y / 4) % 3; });
        f.graphic_control = true;
        f.disposal = 2;
        f.delay = 20;
        a.frames.push_back(f);
    }
    return a;
}

// Where nobody watches an animation plays once, so that the run ends: its
// tone comes once the last image is drawn, after the delays before it have
// added up on the modelled clock (five of 0.2 s), and the screen then, as
// the view, a render and an output file show it, is the last image alone.
TEST(E2eGif89a, HeadlessPlaysOnceAndTheToneComesAfterTheDelays) {
    E2eDir dir;
    const E2eAnimation gif = moving_box();
    ASSERT_TRUE(e2e_write_gif89a(dir.file("box.gif"), gif));
    const E2eRun run = run_in(dir, {"--gif89a", "--keys=q", "--audio=tone.wav", "--snapshot=shot", "box.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ASSERT_TRUE(e2e_read_wav(dir.file("tone.wav"), &samples, &rate));
    const std::vector<E2eTone> tones = e2e_find_tones(samples, rate);
    ASSERT_EQ(tones.size(), 1u);
    const double start = static_cast<double>(tones[0].start) / rate;
    EXPECT_GE(start, 1.0);
    EXPECT_LE(start, 1.25);
    e2e_expect_snapshot(dir.file("shot-001.png"), model(gif, false));
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-002.png")));

    const E2eRun render = e2e_run(KOLVIX_BINARY, dir.path, {"--gif89a", "--render=out", "box.gif"});
    EXPECT_EQ(render.exit_code, 0) << render.err;
    e2e_expect_snapshot(dir.file("out/box.png"), model(gif, false));
    const E2eRun output = e2e_run(KOLVIX_BINARY, dir.path, {"--gif89a", "--output=one.png", "box.gif"});
    EXPECT_EQ(output.exit_code, 0) << output.err;
    e2e_expect_snapshot(dir.file("one.png"), model(gif, false));
}

TEST(E2eGif89a, TheChooserShowsThemToo) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    const E2eAnimation gif = four_images();
    ASSERT_TRUE(e2e_write_gif89a(dir.file("pics/anim.gif"), gif));
    // Enter shows the one file, q ends its view, Esc leaves the list.
    const E2eRun run = run_in(dir, {"--gif89a", "--keys=enter,q,esc", "--snapshot=shot", "pics/"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-001.txt")));
    e2e_expect_snapshot(dir.file("shot-002.png"), model(gif, false));
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-003.txt"))) << "the list came back";
}

// Without the option a GIF89a file ends the run as a file that is not GIF87a
// always did, and standard error says what would show it; its name there
// cannot reach the terminal as control characters.
TEST(E2eGif89a, WithoutTheOptionTheSignatureIsRefusedAndStandardErrorSaysWhy) {
    E2eDir dir;
    const std::string name = "ev\x1b]2;x\x07il.gif";
    ASSERT_TRUE(e2e_write_gif89a(dir.file(name), filled_background()));
    const E2eRun run = run_in(dir, {"--keys=q", name});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("il.gif: not a GIF87a file\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "kolvix: ev\\x1B]2;x\\x07il.gif is a GIF89a file; --gif89a shows it\n");

    // Other signatures than GIF89a get no such line, with or without the option.
    ASSERT_TRUE(e2e_write_file(dir.file("odd.gif"), std::string("GIF88a\x02\x00\x02\x00\x00\x00\x00;", 14)));
    for (const bool option : {false, true}) {
        std::vector<std::string> arguments = {"--keys=q", "odd.gif"};
        if (option) arguments.insert(arguments.begin(), "--gif89a");
        const E2eRun odd = run_in(dir, arguments);
        EXPECT_EQ(odd.exit_code, 1);
        EXPECT_EQ(e2e_check_notice(odd.out, "\nError exit message:\n\todd.gif: not a GIF87a file\n\n"), "");
        EXPECT_EQ(odd.err, "");
    }
}

// A GIF87a file is shown the same with the option as without.
TEST(E2eGif89a, Gif87aFilesAreShownAsBefore) {
    E2eDir dir;
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = EGA_COLOURS;
    for (int i = 0; i < 320 * 200; ++i) gif.pixels.push_back(static_cast<uint8_t>((i / 7) % 16));
    ASSERT_TRUE(e2e_write_gif(dir.file("old.gif"), gif));
    const E2eRun plain = run_in(dir, {"--keys=q", "--snapshot=plain", "old.gif"});
    const E2eRun with = run_in(dir, {"--gif89a", "--keys=q", "--snapshot=with", "old.gif"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(with.exit_code, 0);
    E2ePng expected;
    ASSERT_TRUE(e2e_read_png(dir.file("plain-001.png"), &expected));
    e2e_expect_snapshot(dir.file("with-001.png"), expected);
}

}  // namespace
