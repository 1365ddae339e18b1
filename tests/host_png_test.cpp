// PNG files of the screen: the pixel shape of each mode on a 4:3 monitor,
// the area-weighted rows of --aspect, and the files themselves read back
// with libpng (pixels, indexed or RGB, the pHYs chunk).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/png_file.h"
#include "support/e2e_support.h"

namespace {

struct ReadPng {
    int width = 0;
    int height = 0;
    int colour_type = -1;
    int bit_depth = 0;
    int palette_size = 0;
    bool has_phys = false;
    png_uint_32 phys_x = 0;
    png_uint_32 phys_y = 0;
    int phys_unit = -1;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Everything libpng says about the file, pixels expanded to 0xRRGGBB.
bool read_png(const std::string& path, ReadPng* out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    out->colour_type = png_get_color_type(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &out->palette_size) == 0) out->palette_size = 0;
    int unit = 0;
    out->has_phys = png_get_pHYs(png, info, &out->phys_x, &out->phys_y, &unit) != 0;
    out->phys_unit = unit;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_packing(png);
    png_read_update_info(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    out->rgb.assign(static_cast<size_t>(out->width) * out->height, 0);
    for (int y = 0; y < out->height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < out->width; ++x) {
            out->rgb[static_cast<size_t>(y) * out->width + x] = (static_cast<uint32_t>(row[x * 3]) << 16) |
                                                                (static_cast<uint32_t>(row[x * 3 + 1]) << 8) |
                                                                row[x * 3 + 2];
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

bool write_rgb(const std::string& path, const std::vector<uint32_t>& rgb, int width, int rows, int mode_height,
               bool scaled) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = png_write(file, rgb.data(), width, rows, mode_height, scaled);
    return std::fclose(file) == 0 && written;
}

TEST(PngShape, EachModeOnAFourByThreeMonitor) {
    struct Case {
        int width, height;
        int across, down;  // pixels per unit, lowest terms
        int scaled_rows;
    } cases[] = {
        {640, 350, 48, 35, 480},  // the EGA's own mode and its text screens: tall pixels
        {640, 480, 1, 1, 480},   {800, 600, 1, 1, 600},  {912, 480, 57, 40, 684},  // wide pixels
        {320, 200, 6, 5, 240},   {640, 200, 12, 5, 480},
    };
    for (const Case& c : cases) {
        const PngShape shape = png_pixel_shape(c.width, c.height);
        EXPECT_EQ(shape.numerator, c.across) << c.width << "x" << c.height;
        EXPECT_EQ(shape.denominator, c.down) << c.width << "x" << c.height;
        EXPECT_EQ(png_scaled_rows(c.height, c.width, c.height), c.scaled_rows) << c.width << "x" << c.height;
    }
    // Rows beyond the screen (a tall render) scale alike: 400 rows of the
    // 350-row mode become 400 x 480 / 350.
    EXPECT_EQ(png_scaled_rows(400, 640, 350), 549);
    EXPECT_EQ(png_scaled_rows(819, 640, 480), 819);
}

// Each output row is the mean of the source rows it covers, weighted by how
// much of each it covers; so the image's total brightness is kept and a
// source row counts by its height alone.
TEST(PngResample, RowsAreAreaWeighted) {
    struct Case {
        std::vector<uint32_t> source;  // one pixel a row, grey levels
        int out_rows;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{0, 90}, 3, {0, 45, 90}},           // the middle row is half of each
        {{30, 60, 90}, 3, {30, 60, 90}},     // same height: unchanged
        {{0, 100, 200, 250}, 2, {50, 225}},  // shrinking: pairs averaged
        {{0, 210, 0}, 4, {0, 140, 140, 0}},  // 3 to 4: rows 1 and 2 are 2/3 of the bright row
        {{255}, 5, {255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const int rows = static_cast<int>(c.source.size());
        std::vector<uint32_t> in, out(c.expected.size());
        for (uint32_t grey : c.source) in.push_back(grey * 0x010101u);
        png_resample_rows(in.data(), 1, rows, out.data(), c.out_rows);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i] * 0x010101u) << rows << "->" << c.out_rows << " row " << i;
    }
    // 350 rows of alternating black and white lines to 480: every output
    // row blends at most two lines, and the mean stays at half.
    std::vector<uint32_t> lines(350);
    for (int y = 0; y < 350; ++y) lines[static_cast<size_t>(y)] = (y % 2) ? 0xFFFFFFu : 0u;
    std::vector<uint32_t> tall(480);
    png_resample_rows(lines.data(), 1, 350, tall.data(), 480);
    double sum = 0;
    for (uint32_t v : tall) sum += v & 0xFF;
    EXPECT_NEAR(sum / 480, 127.5, 0.5);
    EXPECT_EQ(tall[0], 0u);
    EXPECT_EQ(tall[479], 0xFFFFFFu);
}

// Both ways at once, each output pixel the mean of the area it covers, each
// channel alone; colour numbers through their colours give the same pixels.
TEST(PngResample, BothWaysAreAreaWeighted) {
    struct Case {
        int width, rows;
        std::vector<uint32_t> source;
        int out_width, out_rows;
        std::vector<uint32_t> expected;
    } cases[] = {
        {2, 2, {0xFF0000, 0x0000FF, 0x00FF00, 0x000000}, 1, 1, {0x404040}},  // four quarters
        {4, 1, {0x000000, 0xC80000, 0x0000C8, 0xFFFFFF}, 2, 1, {0x640000, 0x8080E4}},
        {3, 1, {0x000000, 0x960000, 0x000000}, 2, 1, {0x320000, 0x320000}},  // the middle pixel split
        {1, 3, {0x00FF00, 0x00FF00, 0x000000}, 1, 2, {0x00FF00, 0x005500}},
        {2, 1, {0x102030, 0x405060}, 2, 1, {0x102030, 0x405060}},  // same size: unchanged
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out(c.expected.size());
        png_resample(c.source.data(), c.width, c.rows, out.data(), c.out_width, c.out_rows);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], c.expected[i]) << c.width << "x" << c.rows << " to " << c.out_width << "x" << c.out_rows
                                             << " at " << i << ": " << std::hex << out[i];
        }
    }
    // A 640 x 350 screen of the EGA's colours in stripes and blocks, to a
    // 128 x 96 thumbnail: numbers and RGB alike.
    const uint32_t colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    std::vector<uint8_t> numbers(640 * 350);
    std::vector<uint32_t> rgb(numbers.size());
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x) {
            const size_t i = static_cast<size_t>(y) * 640 + x;
            numbers[i] = static_cast<uint8_t>((y % 3 == 0 ? 15 : x / 40) & 0x0F);
            rgb[i] = colours[numbers[i]];
        }
    }
    std::vector<uint32_t> from_numbers(128 * 96), from_rgb(128 * 96);
    png_resample_numbers(numbers.data(), colours, 640, 350, from_numbers.data(), 128, 96);
    png_resample(rgb.data(), 640, 350, from_rgb.data(), 128, 96);
    EXPECT_EQ(from_numbers, from_rgb);
}

// A thumbnail is the screen at 4:3, scaled down to fit the size.
TEST(PngThumbnail, TheScreenAtFourByThreeFitsTheSize) {
    struct Case {
        int mode_width, mode_height, size;
        int width, height;
    } cases[] = {
        {640, 350, 128, 128, 96},  {640, 480, 256, 256, 192},  {912, 480, 256, 256, 192},
        {800, 600, 512, 512, 384}, {640, 350, 1024, 640, 480},  // never enlarged
        {640, 350, 1, 1, 1},       {640, 480, 50, 50, 38},
    };
    for (const Case& c : cases) {
        int width = 0, height = 0;
        png_thumbnail_size(c.mode_width, c.mode_height, c.size, &width, &height);
        EXPECT_EQ(width, c.width) << c.mode_width << "x" << c.mode_height << " at " << c.size;
        EXPECT_EQ(height, c.height) << c.mode_width << "x" << c.mode_height << " at " << c.size;
    }
}

struct PngFile : ::testing::Test {
    E2eDir dir;
    std::string path = dir.file("out.png");
};

// A screen of the EGA's 16 colours in its 640 x 350 mode: stored at that
// resolution, indexed, its pixel shape in pHYs (no unit: the shape alone).
TEST_F(PngFile, ScreensKeepTheirPixelsAndRecordTheirShape) {
    const uint32_t ega[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                              0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    struct Case {
        int colours;
        int bit_depth;
    } cases[] = {{16, 4}, {4, 2}, {2, 1}, {3, 2}};
    for (const Case& c : cases) {
        std::vector<uint32_t> rgb(640 * 350);
        for (int y = 0; y < 350; ++y) {
            for (int x = 0; x < 640; ++x) rgb[static_cast<size_t>(y) * 640 + x] = ega[(x / 7 + y) % c.colours];
        }
        ASSERT_TRUE(write_rgb(path, rgb, 640, 350, 350, false));
        ReadPng png;
        ASSERT_TRUE(read_png(path, &png));
        EXPECT_EQ(png.width, 640);
        EXPECT_EQ(png.height, 350);
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE) << c.colours;
        EXPECT_EQ(png.bit_depth, c.bit_depth) << c.colours;
        EXPECT_EQ(png.palette_size, c.colours);
        ASSERT_TRUE(png.has_phys);
        EXPECT_EQ(png.phys_x, 48u);
        EXPECT_EQ(png.phys_y, 35u);
        EXPECT_EQ(png.phys_unit, PNG_RESOLUTION_UNKNOWN);
        EXPECT_EQ(png.rgb, rgb) << c.colours;

        // The same screen as colour numbers makes the same pixels.
        std::vector<uint8_t> numbers(rgb.size());
        for (size_t i = 0; i < rgb.size(); ++i)
            numbers[i] = static_cast<uint8_t>(((i % 640) / 7 + i / 640) % c.colours);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        EXPECT_TRUE(png_write_numbers(file, numbers.data(), ega, 640, 350, 350, false));
        std::fclose(file);
        ReadPng again;
        ASSERT_TRUE(read_png(path, &again));
        EXPECT_EQ(again.rgb, rgb) << c.colours;
        EXPECT_EQ(again.bit_depth, c.bit_depth) << c.colours;
        EXPECT_EQ(again.phys_x, 48u);
    }
}

// Colour numbers of any width and any set in use: each row packed whole,
// rows like the one before and runs alike, numbers that share a colour one
// entry, bits above the number ignored.
TEST_F(PngFile, ColourNumbersOfEveryWidthAndSet) {
    uint32_t colours[16];
    for (int n = 0; n < 16; ++n) colours[n] = 0x101010u * static_cast<uint32_t>(n) + 0x000001u;
    colours[9] = colours[4];  // two numbers that show alike
    struct Case {
        std::vector<uint8_t> set;  // the numbers used, in the order drawn
        int entries;
        int bit_depth;
    } sets[] = {{{3}, 1, 1},
                {{12, 5}, 2, 1},
                {{0x27, 1, 0x1E, 6}, 4, 2},  // 7 and 14 with bits above
                {{4, 9, 2}, 2, 1},           // 4 and 9 one colour
                {{15, 0, 8, 3, 11, 7}, 6, 4},
                {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 15, 4}};
    for (const Case& c : sets) {
        for (int width : {1, 2, 3, 5, 7, 8, 9, 15, 17, 641}) {
            const int rows = 7;
            std::vector<uint8_t> numbers(static_cast<size_t>(width) * rows);
            std::vector<uint32_t> rgb(numbers.size());
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Rows 2 and 3 like row 1; long runs on row 5.
                    const int from = y == 2 || y == 3 ? 1 : y;
                    const size_t k = y == 5 ? static_cast<size_t>(x / 9) : static_cast<size_t>(x * 7 + from * 3);
                    const size_t i = static_cast<size_t>(y) * width + x;
                    numbers[i] = c.set[k % c.set.size()];
                    rgb[i] = colours[numbers[i] & 0x0F];
                }
            }
            FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(file);
            EXPECT_TRUE(png_write_numbers(file, numbers.data(), colours, width, rows, 350, false));
            std::fclose(file);
            ReadPng png;
            ASSERT_TRUE(read_png(path, &png));
            const std::string what = std::to_string(c.set.size()) + " numbers, width " + std::to_string(width);
            EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE) << what;
            // A narrow row may not use every number of the set.
            if (width >= 641) {
                EXPECT_EQ(png.palette_size, c.entries) << what;
                EXPECT_EQ(png.bit_depth, c.bit_depth) << what;
            }
            EXPECT_EQ(png.rgb, rgb) << what;
        }
    }
}

// --aspect: 640 x 350 becomes 640 x 480 of square pixels, each row the
// area-weighted blend png_resample_rows gives; 912 x 480 becomes 912 x 684;
// a 4:3 mode stays as it is.
TEST_F(PngFile, ScaledToFourByThreeWithSquarePixels) {
    struct Case {
        int width, height, rows, expected_rows;
    } cases[] = {{640, 350, 350, 480}, {912, 480, 480, 684}, {640, 480, 480, 480}, {640, 350, 400, 549}};
    for (const Case& c : cases) {
        std::vector<uint32_t> rgb(static_cast<size_t>(c.width) * c.rows);
        for (int y = 0; y < c.rows; ++y) {
            for (int x = 0; x < c.width; ++x)
                rgb[static_cast<size_t>(y) * c.width + x] = (y % 3 == 0) ? 0xFFFF55u : 0x0000AAu;
        }
        ASSERT_TRUE(write_rgb(path, rgb, c.width, c.rows, c.height, true));
        ReadPng png;
        ASSERT_TRUE(read_png(path, &png));
        EXPECT_EQ(png.width, c.width);
        ASSERT_EQ(png.height, c.expected_rows) << c.width << "x" << c.height;
        ASSERT_TRUE(png.has_phys);
        EXPECT_EQ(png.phys_x, 1u);
        EXPECT_EQ(png.phys_y, 1u);
        std::vector<uint32_t> expected(static_cast<size_t>(c.width) * c.expected_rows);
        if (c.expected_rows == c.rows) {
            expected = rgb;
        } else {
            png_resample_rows(rgb.data(), c.width, c.rows, expected.data(), c.expected_rows);
        }
        EXPECT_EQ(png.rgb, expected) << c.width << "x" << c.height;
    }
}

// More than 256 colours cannot be indexed: RGB.
TEST_F(PngFile, ManyColoursAreWrittenAsRgb) {
    std::vector<uint32_t> rgb(64 * 64);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFF;
    ASSERT_TRUE(write_rgb(path, rgb, 64, 64, 48, false));
    ReadPng png;
    ASSERT_TRUE(read_png(path, &png));
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.rgb, rgb);
    EXPECT_EQ(png.phys_x, 1u);  // 64 x 48 is 4:3 already
    EXPECT_EQ(png.phys_y, 1u);
}

}  // namespace
