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
#include "support/gif_writer.h"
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

// Rows in the order the file stores them.
std::vector<int> file_row_order(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int r = 0; r < height; ++r) order.push_back(r);
        return order;
    }
    for (int pass = 0; pass < INTERLACE_PASSES; ++pass)
        for (int r = pass_start_rows[pass]; r < height; r += pass_row_steps[pass]) order.push_back(r);
    return order;
}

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
        colours[i] = {static_cast<GifByteType>(i * 37), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 5)};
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
    for (const Size s : {Size{1, 1}, Size{7, 3}, Size{64, 64}, Size{300, 17}, Size{5, 200}, Size{500, 400}, Size{40000, 3}, Size{1, 3000}}) {
        for (int colours : {2, 16, 256}) {
            for (bool interlaced : {false, true}) {
                const Picture p = random_picture(s.width, s.height, colours, interlaced, seed++);
                const GifBytes bytes = giflib_encode(p);
                ASSERT_EQ(std::memcmp(bytes.data(), "GIF87a", 6), 0);
                const std::vector<uint8_t> reference = giflib_decode(bytes);
                ASSERT_EQ(reference, p.pixels);

                test_machine_reset();
                reset_program_options();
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

}  // namespace
