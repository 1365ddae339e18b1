// The icon the build draws for the desktop and the web page: every size
// there, square, and in the EGA's own colours with hard edges only.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Packed as 0xRRGGBB, the order in which is_ega_colour joins a pixel's bytes. Dark yellow is the
// EGA's brown, 0xAA5500.
constexpr uint32_t EGA_RGB[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    // Rows lie top to bottom without padding, four bytes a pixel: at width 16, (3, 2) starts at
    // byte (2 * 16 + 3) * 4 = 140. Nothing checks the range.
    const uint8_t* at(int x, int y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool read_rgba(const std::string& path, Rgba* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two libpng calls: PNG_IMAGE_SIZE then counts four bytes a pixel, and the
    // finishing read converts whatever the file holds to RGBA.
    image.format = PNG_FORMAT_RGBA;
    out->bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out->bytes.data(), 0, nullptr)) return false;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    return true;
}

// Needs an exact match and ignores alpha, which the caller tests first.
bool is_ega_colour(const uint8_t* p) {
    const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    for (uint32_t c : EGA_RGB)
        if (c == rgb) return true;
    return false;
}

TEST(Icons, EverySizeIsDrawnInEgaColoursWithHardEdges) {
    for (int size : {16, 32, 48, 64, 128, 192, 256, 512}) {
        SCOPED_TRACE(size);
        Rgba icon;
        ASSERT_TRUE(read_rgba(std::string(KOLVIX_BUILD_DIR) + "/icons/kolvix-" + std::to_string(size) + ".png", &icon));
        // Both sizes must hold before the loops, which index by size and not by the picture's own
        // width.
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const uint8_t* p = icon.at(x, y);
                ASSERT_TRUE(p[3] == 0 || p[3] == 255) << "partly transparent at " << x << "," << y;
                // A clear pixel shows no colour, so its RGB bytes are not judged.
                if (p[3] == 0) continue;
                ++opaque;
                ASSERT_TRUE(is_ega_colour(p)) << "not an EGA colour at " << x << "," << y;
            }
        }
        // The monitor fills most of the square and leaves its corners clear.
        EXPECT_GT(opaque, size * size / 2);
        // At size 16 the two limits allow 129 to 229 opaque pixels of 256.
        EXPECT_LT(opaque, size * size * 9 / 10);
        EXPECT_EQ(icon.at(0, 0)[3], 0);
        EXPECT_EQ(icon.at(size - 1, size - 1)[3], 0);
    }
}

}  // namespace
