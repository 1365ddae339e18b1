/*
 * Makes test pictures, runs the built program on them in a scratch directory and checks what comes
 * back. separate_run goes through kolvix to get a reference frame, which expect_same_pixels can
 * then hold against another frame.
 */
#include "support/render_runs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

// With 4 colours, the pixel at x 7, y 5 gets (2 + 2) % 4 = 0. colours must be a power of 2 from 2
// up, as E2eGif requires.
E2eGif bands(int width, int height, int colours, bool interlaced) {
    E2eGif gif;
    gif.width = width;
    gif.height = height;
    for (int i = 0; i < colours; ++i)
        gif.colours.push_back(static_cast<uint32_t>((i * 0x3F1F0F) & 0xFFFFFF) | ((i & 1) ? 0xC00000u : 0u));
    gif.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            gif.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(((x / 3) + (y / 2)) % colours);
    }
    gif.interlaced = interlaced;
    return gif;
}

E2eRun kolvix(const E2eDir& dir, const std::vector<std::string>& arguments) {
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

// The file name has a fixed "00" before the number, so snapshot must be 1 to 9.
E2ePng separate_run(const E2eDir& dir, const std::string& picture, const std::vector<std::string>& options,
                    const std::string& keys, int snapshot) {
    std::vector<std::string> arguments = {"--display=headless", "--keys=" + keys, "--snapshot=ref"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(picture);
    const E2eRun run = kolvix(dir, arguments);
    E2ePng png;
    const std::string name = dir.file("ref-00" + std::to_string(snapshot) + ".png");
    EXPECT_TRUE(e2e_read_png(name, &png)) << picture << ": " << run.err;
    // Removed so that a later run in the same directory cannot read a frame left by this one.
    for (int n = 1; n <= 9; ++n) unlink(dir.file("ref-00" + std::to_string(n) + ".png").c_str());
    return png;
}

// The sizes come first because a 2 x 3 and a 3 x 2 frame can hold equal rgb vectors.
void expect_same_pixels(const E2ePng& actual, const E2ePng& expected, const std::string& what) {
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    EXPECT_TRUE(actual.rgb == expected.rgb) << what << ": pixels differ";
}

std::vector<std::string> lines_of(const std::string& text) { return e2e_lines(text); }

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool write_bytes(const std::string& path, const GifBytes& gif) {
    return e2e_write_file(path, std::string(gif.begin(), gif.end()));
}
