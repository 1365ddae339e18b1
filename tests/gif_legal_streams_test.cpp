// Legal streams that a literal reading of the format's rules drew wrongly,
// built byte by byte and drawn through the whole picture path on the model,
// then compared on the screen with giflib's decoding of the same bytes.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "pc/ega_state.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

// giflib's decoding of bytes held in memory.
struct MemoryReader {
    const GifBytes* bytes;
    size_t at;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(wanted), r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// The 6-bit EGA colour shown at screen pixel (x, y): its colour number
// through the palette register.
uint8_t shown_colour(int x, int y, int stride) {
    const uint32_t planes = ega_hw.planes[(y * stride + x / 8) & 0xFFFF];
    const int bit = 7 - (x & 7);
    int number = 0;
    for (int k = 0; k < 4; ++k) number |= ((planes >> (8 * k + bit)) & 1) << k;
    return ega_hw.attr[number];
}

// The colour a pixel of index i of this giflib image should show.
uint8_t expected_colour(const GifFileType* gif, const SavedImage& image, int index) {
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifColorType c = map->Colors[index];
    return ega_colour_of(c.Red, c.Green, c.Blue, ColourThresholds{});
}

class LegalStream : public ::testing::Test {
protected:
    void SetUp() override {
        test_program_reset();
        init_text_screen();
    }
    void TearDown() override {
        gif_close_input();
        if (gif != nullptr) DGifCloseFile(gif, nullptr);
    }
    // Draws bytes as the program does and has giflib decode them too.
    void draw_and_decode(const GifBytes& bytes) {
        gif_open_stream(bytes);
        EXPECT_EQ(decode_gif_stream(), DR_OK);
        reader = MemoryReader{&bytes, 0};
        int error = 0;
        gif = DGifOpen(&reader, read_memory, &error);
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    }
    // Every visible screen pixel that giflib's image covers, against the
    // colour of giflib's index there; returns how many differ.
    int compare_image(int k) {
        const SavedImage& image = gif->SavedImages[k];
        const GifImageDesc& d = image.ImageDesc;
        const PlotState& s = plot_state;
        int differing = 0;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                for (int sy = 0; sy < s.y_scale; ++sy)
                    for (int sx = 0; sx < s.x_scale; ++sx) {
                        const int X = (d.Left + x) * s.x_scale + sx, Y = (d.Top + y) * s.y_scale + sy;
                        if (X >= s.screen_width || Y >= s.screen_height) continue;
                        differing += shown_colour(X, Y, s.screen_width / 8) !=
                                     expected_colour(gif, image, image.RasterBits[y * d.Width + x]);
                    }
        return differing;
    }
    MemoryReader reader{};
    GifFileType* gif = nullptr;
};

// The sixteen EGA colours as RGB bytes: each reduces to itself.
std::vector<uint8_t> ega_map(int entries) {
    static const uint32_t ega[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                     0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    std::vector<uint8_t> rgb;
    for (int i = 0; i < entries; ++i) {
        const uint32_t c = ega[(i * 7 + 3) % 16];
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    return rgb;
}

// A local map larger than the global one: its upper entries are mapped too,
// so the pixels that use them show their own colours.
TEST_F(LegalStream, LocalMapLargerThanTheGlobalOneKeepsItsUpperEntries) {
    GifBytes g = gif_header(64, 35, 0x80, 0);  // two global entries; blocks of 10 x 10
    gif_put_colour_map(g, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(g, 4, 3, 16, 4, 0x83);  // a 16-entry local map
    gif_put_colour_map(g, ega_map(16));
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64; ++i) pixels.push_back(static_cast<uint8_t>((i * 5) % 16));
    gif_put_image_data(g, 4, gif_codes_for_pixels(4, pixels));
    g.push_back(0x3B);
    program_options.overwrite = 1;  // index 0 too
    draw_and_decode(g);
    ASSERT_EQ(gif->ImageCount, 1);
    EXPECT_EQ(compare_image(0), 0);
}

// A local map in a file without a global one, larger than the screen
// descriptor's count (which is 2 then).
TEST_F(LegalStream, LocalMapWithoutAGlobalOneKeepsAllItsEntries) {
    GifBytes g = gif_header(32, 20, 0x00, 0);
    gif_put_image_descriptor(g, 0, 0, 32, 20, 0x83);
    gif_put_colour_map(g, ega_map(16));
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 32 * 20; ++i) pixels.push_back(static_cast<uint8_t>((i / 3 + i / 32) % 16));
    gif_put_image_data(g, 4, gif_codes_for_pixels(4, pixels));
    g.push_back(0x3B);
    program_options.overwrite = 1;
    draw_and_decode(g);
    EXPECT_EQ(compare_image(0), 0);
}

// Data holding more rows than the image: giflib's rows where the image is,
// then the further rows on downward, through the end of video memory and
// over the first ones (a 16 x 4 screen: each row is 87 screen rows, so the
// twelfth lands 1044 rows down, past the 819 that 64 KiB holds).
TEST_F(LegalStream, RowsBeyondTheImageGoOnDownwardThroughVideoMemory) {
    GifBytes g = gif_header(16, 4, 0x83, 0);
    gif_put_colour_map(g, ega_map(16));
    gif_put_image_descriptor(g, 0, 0, 16, 1, 0x00);
    constexpr int rows = 12;
    std::vector<uint8_t> pixels;
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < 16; ++x) pixels.push_back(static_cast<uint8_t>((r * 3 + x) % 16));
    gif_put_image_data(g, 4, gif_codes_for_pixels(4, pixels));
    g.push_back(0x3B);
    program_options.overwrite = 1;
    draw_and_decode(g);
    ASSERT_EQ(plot_state.x_scale, 40);
    ASSERT_EQ(plot_state.y_scale, 87);
    EXPECT_EQ(plot_state.current_row, rows);
    // The image's own row is giflib's; every row after it takes the data's
    // next row. Where later rows drew over earlier ones in video memory,
    // the last one shows.
    const SavedImage& image = gif->SavedImages[0];
    ASSERT_EQ(image.ImageDesc.Height, 1);
    for (int x = 0; x < 16; ++x) ASSERT_EQ(image.RasterBits[x], pixels[static_cast<size_t>(x)]);
    // Per pixel position of video memory, the index written there last.
    std::vector<int> last_index(65536 * 8, -1);
    for (int r = 0; r < rows; ++r)
        for (int y = r * 87; y < (r + 1) * 87; ++y)
            for (int X = 0; X < 640; ++X)
                last_index[static_cast<size_t>(((y * 80 + X / 8) & 0xFFFF) * 8 + (X & 7))] =
                    pixels[static_cast<size_t>(r * 16 + X / 40)];
    int differing = 0;
    for (int Y = 0; Y < 819; ++Y)
        for (int X = 0; X < 640; ++X) {
            const int index = last_index[static_cast<size_t>((Y * 80 + X / 8) * 8 + (X & 7))];
            ASSERT_GE(index, 0);
            differing += shown_colour(X, Y, 80) != expected_colour(gif, image, index);
        }
    EXPECT_EQ(differing, 0);
}

}  // namespace
