// The thumbnailer as a file manager runs it: the Exec line of
// desktop/kolvix.thumbnailer with its size, input and output put in, over
// good, damaged, hostile and huge files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/gif_writer.h"

namespace {

// The Exec line's words with %s, %i, %u and %o put in, as a file manager
// does (each substitution stays one word); the program is the built one.
std::vector<std::string> exec_line(int size, const std::string& input, const std::string& output) {
    const std::string entry = e2e_read_file(KOLVIX_SOURCE_DIR "/desktop/kolvix.thumbnailer");
    const size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    std::stringstream line(entry.substr(at + 6, entry.find('\n', at + 1) - at - 6));
    std::vector<std::string> words;
    for (std::string word; line >> word;) {
        std::string out;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                out += word[i];
                continue;
            }
            const char code = word[++i];
            if (code == 's') out += std::to_string(size);
            else if (code == 'i') out += input;
            else if (code == 'u') out += "file://" + input;
            else if (code == 'o') out += output;
            else out += code;
        }
        words.push_back(out);
    }
    return words;
}

struct Thumbnail {
    E2eRun run;
    bool written = false;
    E2ePng png;
};

Thumbnail make_thumbnail(const E2eDir& dir, const std::string& picture, int size) {
    std::vector<std::string> words = exec_line(size, dir.file(picture), dir.file("thumbnail.png"));
    Thumbnail t;
    if (words.empty() || words[0] != "kolvix") {
        ADD_FAILURE() << "no Exec line running kolvix";
        return t;
    }
    words.erase(words.begin());
    std::remove(dir.file("thumbnail.png").c_str());
    t.run = e2e_run(KOLVIX_BINARY, dir.path, words);
    t.written = e2e_file_exists(dir.file("thumbnail.png"));
    if (t.written) {
        EXPECT_TRUE(e2e_read_png(dir.file("thumbnail.png"), &t.png));
    }
    return t;
}

// 320 x 200, red above blue: doubled in the 640 x 350 mode, so the screen
// shows 200 rows of red and 150 of blue.
E2eGif red_over_blue() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xAA0000, 0x0000AA, 0xAAAAAA};
    gif.pixels.assign(320 * 200, 2);
    std::fill(gif.pixels.begin(), gif.pixels.begin() + 320 * 100, 1);
    return gif;
}

// Each row of the thumbnail is the mean of the screen rows it covers at
// 4:3; the screen is scaled down, never up.
TEST(Thumbnailer, TheFirstScreenAtFourByThreeFittedInTheSize) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), red_over_blue()));
    const struct { int size, width, height; } cases[] = {{128, 128, 96}, {256, 256, 192}, {1024, 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Thumbnail t = make_thumbnail(dir, "pic.gif", c.size);
        ASSERT_EQ(t.run.exit_code, 0) << t.run.err;
        EXPECT_EQ(t.run.out, "");
        ASSERT_TRUE(t.written);
        ASSERT_EQ(t.png.width, c.width);
        ASSERT_EQ(t.png.height, c.height);
        // Screen row 200 is where blue starts: thumbnail rows wholly above
        // it are red, those wholly below blue, the one across it a blend.
        const double rows_per_row = 350.0 / c.height;
        for (int y = 0; y < c.height; ++y) {
            const double top = y * rows_per_row, bottom = (y + 1) * rows_per_row;
            for (int x : {0, c.width / 2, c.width - 1}) {
                const uint32_t pixel = t.png.at(x, y);
                if (bottom <= 200.0) {
                    ASSERT_EQ(pixel, 0xAA0000u) << x << "," << y;
                } else if (top >= 200.0) {
                    ASSERT_EQ(pixel, 0x0000AAu) << x << "," << y;
                } else {
                    const double red_share = (200.0 - top) / rows_per_row;
                    EXPECT_NEAR((pixel >> 16) & 0xFF, 0xAA * red_share, 1.0) << x << "," << y;
                    EXPECT_NEAR(pixel & 0xFF, 0xAA * (1 - red_share), 1.0) << x << "," << y;
                }
            }
        }
    }
}

// Most GIF files are GIF89a: the thumbnailer shows them too.
TEST(Thumbnailer, Gif89aPictures) {
    E2eDir dir;
    E2eAnimation gif;
    gif.width = 64;
    gif.height = 48;
    gif.colours = {0x000000, 0x00AA00};
    E2eFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.pixels.assign(64 * 48, 1);
    frame.graphic_control = true;
    gif.frames.push_back(frame);
    ASSERT_TRUE(e2e_write_gif89a(dir.file("new.gif"), gif));
    const Thumbnail t = make_thumbnail(dir, "new.gif", 128);
    ASSERT_EQ(t.run.exit_code, 0) << t.run.err;
    ASSERT_TRUE(t.written);
    EXPECT_EQ(t.png.at(0, 0), 0x00AA00u);  // enlarged to fill the screen's corner
}

GifBytes good_picture() {
    GifBytes gif = gif_header(4, 2, 0x80, 0);
    gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(gif, 0, 0, 4, 2, 0x00);
    gif_put_image_data(gif, 2, gif_codes_for_pixels(2, {0, 1, 1, 0, 1, 0, 0, 1}));
    gif.push_back(0x3B);
    return gif;
}

// A file that is not a whole picture gives no thumbnail and a non-zero
// exit, so that the file manager shows its own icon.
TEST(Thumbnailer, DamagedFilesGiveNone) {
    E2eDir dir;
    const GifBytes good = good_picture();
    ASSERT_TRUE(e2e_write_file(dir.file("good.gif"), std::string(good.begin(), good.end())));
    ASSERT_TRUE(make_thumbnail(dir, "good.gif", 64).written);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.gif", ""},
        {"text.gif", "not a picture at all\n"},
        {"header.gif", std::string(good.begin(), good.begin() + 13)},
        {"cut.gif", std::string(good.begin(), good.end() - 6)},         // inside the image data
        {"no-trailer.gif", std::string(good.begin(), good.end() - 1)},  // the last byte gone
        {"png.gif", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},  // another format
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(e2e_write_file(dir.file(c.name), c.bytes));
        const Thumbnail t = make_thumbnail(dir, c.name, 128);
        EXPECT_NE(t.run.exit_code, 0);
        EXPECT_FALSE(t.run.timed_out);
        EXPECT_FALSE(t.written);
        EXPECT_EQ(t.run.out, "");
        EXPECT_NE(t.run.err, "");  // one line says why
    }
}

// Codes for count pixels of colour 0 in the longest strings LZW allows:
// after each clear code a root, then each new entry at once, one pixel
// longer every time.
std::vector<uint16_t> flat_codes(int size, uint64_t count) {
    const uint16_t clear = static_cast<uint16_t>(1 << size), end = static_cast<uint16_t>(clear + 1);
    std::vector<uint16_t> codes;
    while (count > 0) {
        codes.push_back(clear);
        codes.push_back(0);
        --count;
        uint64_t run = 1;
        for (uint16_t next = end + 1; next < 4096 && count >= run + 1; ++next, ++run) {
            codes.push_back(next);
            count -= run + 1;
        }
    }
    codes.push_back(end);
    return codes;
}

// A 1 x 1 screen with an image of 65535 x 20000 pixels, a megabyte of data
// that takes many seconds to draw, ends at the time limit with nothing
// written; a huge screen with an ordinary picture is no trouble.
TEST(Thumbnailer, HostileAndHugeFiles) {
    E2eDir dir;
    GifBytes bomb = gif_header(1, 1, 0x81, 0);
    gif_put_colour_map(bomb, {0, 0, 0, 255, 255, 255, 0, 0, 170, 170, 0, 0});
    gif_put_image_descriptor(bomb, 0, 0, 65535, 20000, 0x00);
    gif_put_image_data(bomb, 2, flat_codes(2, 65535ull * 20000));
    bomb.push_back(0x3B);
    ASSERT_TRUE(e2e_write_file(dir.file("bomb.gif"), std::string(bomb.begin(), bomb.end())));
    const Thumbnail hostile = make_thumbnail(dir, "bomb.gif", 128);
    EXPECT_EQ(hostile.run.exit_code, 1) << hostile.run.err;
    EXPECT_FALSE(hostile.written);
    EXPECT_NE(hostile.run.err.find("no thumbnail"), std::string::npos) << hostile.run.err;

    GifBytes huge = gif_header(65535, 65535, 0x80, 0);
    gif_put_colour_map(huge, {0, 0, 0, 0, 170, 0});
    gif_put_image_descriptor(huge, 0, 0, 320, 200, 0x00);
    gif_put_image_data(huge, 2, gif_codes_for_pixels(2, std::vector<uint8_t>(320 * 200, 1)));
    huge.push_back(0x3B);
    ASSERT_TRUE(e2e_write_file(dir.file("huge.gif"), std::string(huge.begin(), huge.end())));
    const Thumbnail fine = make_thumbnail(dir, "huge.gif", 128);
    EXPECT_EQ(fine.run.exit_code, 0) << fine.run.err;
    ASSERT_TRUE(fine.written);
    EXPECT_EQ(fine.png.at(32, 24), 0x00AA00u);  // not enlarged: the screen says 65535 x 65535
}

}  // namespace
