// The decoder against giflib: random pictures encoded by giflib's encoder
// (GIF87a) must decode to exactly the indices giflib's own decoder gives.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "support/gif_writer.h"
#include "support/row_order.h"
#include "support/test_machine.h"

// Every decoded index in stream order, instead of placing it on the screen.
static std::vector<uint8_t> stream_indices;

int16_t place_row(const uint8_t* indices, int16_t count) {
    stream_indices.insert(stream_indices.end(), indices, indices + count);
    return 0;
}

namespace {

struct Picture {
    int width, height, colours;
    bool interlaced;
    std::vector<uint8_t> pixels;  // row by row, top to bottom
};

int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<GifBytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct ReadCursor {
    const GifBytes* bytes;
    size_t at;
};

int read_from_vector(GifFileType* gif, GifByteType* data, int length) {
    auto* in = static_cast<ReadCursor*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length), in->bytes->size() - in->at);
    std::memcpy(data, in->bytes->data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

GifBytes giflib_encode(const Picture& p) {
    GifBytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, false);
    std::vector<GifColorType> colours(static_cast<size_t>(p.colours));
    for (int i = 0; i < p.colours; ++i)
        colours[i] = {static_cast<GifByteType>(i * 37), static_cast<GifByteType>(255 - i),
                      static_cast<GifByteType>(i * 5)};
    ColorMapObject* map = GifMakeMapObject(p.colours, colours.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, p.width, p.height, p.interlaced, nullptr), GIF_OK);
    std::vector<GifPixelType> line(static_cast<size_t>(p.width));
    for (int r : file_row_order(p.height, p.interlaced)) {
        std::memcpy(line.data(), p.pixels.data() + static_cast<size_t>(r) * p.width, line.size());
        EXPECT_EQ(EGifPutLine(gif, line.data(), p.width), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return out;
}

// giflib's decoder, rows in picture order.
std::vector<uint8_t> giflib_decode(const GifBytes& bytes) {
    ReadCursor cursor{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, read_from_vector, &error);
    EXPECT_NE(gif, nullptr);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->ImageCount, 1);
    const SavedImage& image = gif->SavedImages[0];
    std::vector<uint8_t> raster(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
    DGifCloseFile(gif, &error);
    return raster;
}

Picture random_picture(int width, int height, int colours, bool interlaced, unsigned seed) {
    Picture p{width, height, colours, interlaced, {}};
    std::mt19937 random(seed);
    uint8_t last = 0;
    // Runs and repeats as well as noise, so long table strings occur.
    for (int i = 0; i < width * height; ++i) {
        if (random() % 3 != 0) last = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
        p.pixels.push_back(last);
    }
    return p;
}

TEST(GiflibComparison, RandomPicturesDecodeToTheSameIndices) {
    struct Size {
        int width, height;
    };
    unsigned seed = 1;
    for (const Size s : {Size{1, 1}, Size{7, 3}, Size{64, 64}, Size{300, 17}, Size{5, 200}, Size{500, 400},
                         Size{40000, 3}, Size{1, 3000}}) {
        for (int colours : {2, 16, 256}) {
            for (bool interlaced : {false, true}) {
                const Picture p = random_picture(s.width, s.height, colours, interlaced, seed++);
                const GifBytes bytes = giflib_encode(p);
                ASSERT_EQ(std::memcmp(bytes.data(), "GIF87a", 6), 0);
                const std::vector<uint8_t> reference = giflib_decode(bytes);
                ASSERT_EQ(reference, p.pixels);

                test_program_reset();
                stream_indices.clear();
                gif_open_stream(bytes);
                EXPECT_EQ(decode_gif_stream(), DR_OK);
                gif_close_input();

                // Our indices come in file order; put the rows in picture order.
                ASSERT_EQ(stream_indices.size(), reference.size())
                    << s.width << "x" << s.height << " colours " << colours << " interlaced " << interlaced;
                std::vector<uint8_t> ours(reference.size());
                size_t at = 0;
                for (int r : file_row_order(p.height, interlaced)) {
                    std::memcpy(ours.data() + static_cast<size_t>(r) * p.width, stream_indices.data() + at,
                                static_cast<size_t>(p.width));
                    at += static_cast<size_t>(p.width);
                }
                EXPECT_EQ(ours, reference)
                    << s.width << "x" << s.height << " colours " << colours << " interlaced " << interlaced;
            }
        }
    }
}

// Every image of a file as giflib decodes it, one after another (the
// fixtures below are not interlaced, so this is also the file's order).
std::vector<uint8_t> giflib_all_images(const GifBytes& bytes) {
    ReadCursor cursor{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, read_from_vector, &error);
    EXPECT_NE(gif, nullptr);
    if (!gif) return {};
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    std::vector<uint8_t> all;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        all.insert(all.end(), image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
    }
    DGifCloseFile(gif, &error);
    return all;
}

std::vector<uint8_t> kolvix_all_images(const GifBytes& bytes, int16_t* result) {
    test_program_reset();
    stream_indices.clear();
    gif_open_stream(bytes);
    *result = decode_gif_stream();
    gif_close_input();
    return stream_indices;
}

// Legal streams that older readings of the format decode wrongly, built byte
// by byte: both decoders must agree, on the indices written here.
TEST(GiflibComparison, LegalStreamFormsDecodeToTheSameIndices) {
    struct Case {
        const char* name;
        GifBytes file;
        std::vector<uint8_t> indices;
    };
    std::vector<Case> cases;
    {
        // Data without a leading clear code: its first code defines no
        // entry, so code 6 is (1, 2) and the width grows after code 6.
        GifBytes g = gif_header(5, 1, 0x81, 0);
        gif_put_colour_map(g, std::vector<uint8_t>(12, 0x80));
        gif_put_image_descriptor(g, 0, 0, 5, 1, 0);
        gif_put_image_data(g, 2, {1, 2, 6, 3, 5});
        g.push_back(0x3B);
        cases.push_back({"no leading clear code", g, {1, 2, 1, 2, 3}});
    }
    {
        // Strings of zeros up to 4-bit codes, then a clear (read at 4 bits)
        // and a fresh table.
        GifBytes g = gif_header(10, 1, 0x81, 0);
        gif_put_colour_map(g, std::vector<uint8_t>(12, 0x80));
        gif_put_image_descriptor(g, 0, 0, 10, 1, 0);
        gif_put_image_data(g, 2, {0, 0, 6, 7, 4, 3, 1, 6, 5});
        g.push_back(0x3B);
        cases.push_back({"no leading clear code, a clear later", g, {0, 0, 0, 0, 0, 0, 3, 1, 3, 1}});
    }
    {
        // The first image's end code lies in a sub-block that more data
        // sub-blocks follow (their bytes look like block starts); the second
        // image must still be found.
        GifBytes g = gif_header(2, 2, 0x81, 0);
        gif_put_colour_map(g, std::vector<uint8_t>(12, 0x40));
        gif_put_image_descriptor(g, 0, 0, 2, 1, 0);
        g.push_back(2);
        GifBytes data = gif_pack_codes(gif_code_widths(2, {4, 3, 2, 5}));
        data.push_back(0x3B);
        gif_put_sub_blocks(g, data, {255}, false);
        gif_put_sub_blocks(g, {0x2C, 0x3B, 0x21}, {1, 2}, true);
        gif_put_image_descriptor(g, 0, 1, 2, 1, 0);
        gif_put_image_data(g, 2, {4, 1, 1, 5});
        g.push_back(0x3B);
        cases.push_back({"sub-blocks after the end code", g, {3, 2, 1, 1}});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(giflib_all_images(c.file), c.indices) << c.name;
        int16_t result = 0;
        EXPECT_EQ(kolvix_all_images(c.file, &result), c.indices) << c.name;
        EXPECT_EQ(result, DR_OK) << c.name;
    }
}

// The longest strings the table allows, every way the decoder writes them
// out: strings of both colours that grow by one each code up to 2046 bytes
// (each code names the entry just defined), then one colour growing to the
// 4091 bytes of entry 4095 (each code the one being defined), then that
// string again with the table full.
TEST(GiflibComparison, TheLongestStringsDecodeToTheSameIndices) {
    std::vector<uint16_t> codes = {4, 1, 2};
    for (uint16_t next_free = 7; next_free <= LZW_TABLE_SIZE; ++next_free) codes.push_back(next_free - 1);
    codes.push_back(4);
    codes.push_back(2);
    for (uint16_t next_free = 6; next_free < LZW_TABLE_SIZE; ++next_free) codes.push_back(next_free);
    for (int k = 0; k < 3; ++k) codes.push_back(LZW_TABLE_SIZE - 1);
    // The indices, to size the image: a string per code, from the table.
    std::vector<std::vector<uint8_t>> table;
    std::vector<uint8_t> all;
    int old = -1;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint16_t c = codes[i];
        if (c == 4) {
            table.assign(6, {});
            for (uint8_t r = 0; r < 4; ++r) table[r] = {r};
            old = -1;
            continue;
        }
        std::vector<uint8_t> string = c < table.size() ? table[c] : table[old];
        if (c >= table.size()) string.push_back(table[old][0]);
        // With the table full nothing is defined and the old code stays.
        const bool defining = old >= 0 && table.size() < LZW_TABLE_SIZE;
        if (defining) {
            std::vector<uint8_t> entry = table[old];
            entry.push_back(string[0]);
            table.push_back(entry);
        }
        if (old < 0 || defining) old = c;
        all.insert(all.end(), string.begin(), string.end());
    }
    ASSERT_EQ(table[LZW_TABLE_SIZE - 1].size(), 4091u);
    // Whole rows of 4093 indices: pad with roots.
    while (all.size() % 4093 != 0) {
        codes.push_back(3);
        all.push_back(3);
    }
    codes.push_back(5);
    const uint16_t height = static_cast<uint16_t>(all.size() / 4093);
    GifBytes g = gif_header(4093, height, 0x81, 0);
    gif_put_colour_map(g, std::vector<uint8_t>(12, 0x55));
    gif_put_image_descriptor(g, 0, 0, 4093, height, 0);
    gif_put_image_data(g, 2, codes);
    g.push_back(0x3B);
    EXPECT_EQ(giflib_all_images(g), all);
    int16_t result = 0;
    EXPECT_EQ(kolvix_all_images(g, &result), all);
    EXPECT_EQ(result, DR_OK);
}

}  // namespace
