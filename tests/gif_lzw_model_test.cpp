// The decoder against a plain model of its rules (a string table walked
// onto a stack, one character at a time into a row), over random streams:
// sound data, codes above next free, long runs, fine detail (the short
// strings the decoder takes in a loop of their own), several images reading
// one stream and sharing the table, short and cut-off sub-blocks, and a row
// sink that stops. Every result, row and stream position must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "support/gif_writer.h"
#include "support/plain_lzw.h"

using Rows = std::vector<std::vector<uint8_t>>;

// The row sink shared by the decoder and the model: records each call and
// stops the image (returns Esc's result) after stop_after calls.
static Rows calls;
static int stop_after = -1;

int16_t place_row(const uint8_t* indices, int16_t count) {
    calls.emplace_back(indices, indices + count);
    if (stop_after >= 0 && static_cast<int>(calls.size()) >= stop_after) return DR_ABORTED;
    return 0;
}

namespace {

int16_t model_sink(void*, const uint8_t* indices, int16_t count) { return place_row(indices, count); }

// The model: the plain decoder (support/plain_lzw.h) over the same bytes.
// Its tables, like the decoder's, last from image to image.
struct Model {
    PlainLzw lzw;
    PlainLzwInput in;
    void read(const GifBytes& bytes) { in = PlainLzwInput{bytes.data(), bytes.size(), 0}; }
    int decode(int w) { return plain_lzw_decode(lzw, in, w, model_sink, nullptr); }
};

struct Stream {
    GifBytes bytes;
    std::vector<uint16_t> widths;  // one row length per image
};

// Next free and the code width after code c, as the rules grow the table:
// what an encoder choosing codes must know.
void track_code(int c, int clear, int size, int* next_free, int* width, bool* after_clear) {
    if (c == clear) {
        *next_free = clear + 2;
        *width = size + 1;
        *after_clear = true;
    } else if (*after_clear) {
        *after_clear = false;
    } else {
        if (*next_free < (1 << *width)) ++*next_free;
        if (*next_free >= (1 << *width) && *width < 12) ++*width;
    }
}

// Raster data for one image: code size, then codes chosen the way real and
// damaged encoders make them, at the widths the rules give them.
void put_image(GifBytes& g, std::mt19937& random, int size, int kind) {
    auto pick = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(random() % n); };
    g.push_back(static_cast<uint8_t>(size));
    if (kind == 0) {  // noise where the raster data should be
        GifBytes junk(pick(3000));
        for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
        gif_put_sub_blocks(g, junk, {1 + static_cast<int>(pick(255))}, pick(4) != 0);
        return;
    }
    if (size < 2 || size > 9) size = 2;
    const int clear = 1 << size, first_free = clear + 2;
    if (kind == 6) {
        // Fine detail, as noise and dithered scans give: thousands of codes,
        // nearly all roots and strings of a few characters, some the code
        // being defined, now and then a burst of those that makes a string
        // longer than 16, a clear code or (in some) damage late on.
        std::vector<uint16_t> codes = {static_cast<uint16_t>(clear)};
        int next_free = first_free, width = size + 1, burst = 0;
        bool after_clear = true;
        const bool damaged = pick(4) == 0;
        const int count = 3000 + static_cast<int>(pick(9000));
        for (int i = 0; i < count; ++i) {
            int c;
            const uint32_t choice = pick(1000);
            if (burst > 0 && !after_clear) {
                --burst;
                c = next_free;
            } else if (choice < 2) {
                c = clear;
            } else if (damaged && i > count / 2 && choice < 4) {
                c = std::min(4095, next_free + 1 + static_cast<int>(pick(50)));
            } else if (after_clear || next_free == first_free || choice < 800) {
                c = static_cast<int>(pick(static_cast<uint32_t>(clear)));
            } else if (choice < 980) {
                c = first_free + static_cast<int>(pick(static_cast<uint32_t>(next_free - first_free)));
            } else {
                c = next_free;
                if (choice == 999) burst = 20;
            }
            c = std::min(c, 4095);
            codes.push_back(static_cast<uint16_t>(c));
            track_code(c, clear, size, &next_free, &width, &after_clear);
        }
        codes.push_back(static_cast<uint16_t>(clear + 1));
        gif_put_sub_blocks(g, gif_pack_codes(gif_code_widths(size, codes)), {255}, true);
        return;
    }
    const double damage = kind == 1 ? 0.01 : kind == 2 ? 0.1 : 0.0;
    const int runs = kind == 3 ? 10 : kind == 4 ? 8 : static_cast<int>(pick(4));
    const int colours = 1 + static_cast<int>(pick(pick(2) ? 4 : static_cast<uint32_t>(clear)));
    std::vector<uint16_t> codes;
    int next_free = first_free, width = size + 1;
    bool after_clear = true;
    if (pick(4) != 0) codes.push_back(static_cast<uint16_t>(clear));
    // Runs make strings thousands of bytes long: fewer codes for them.
    const int count = kind >= 3      ? static_cast<int>(pick(2500))
                      : pick(8) == 0 ? static_cast<int>(pick(9000))
                                     : static_cast<int>(pick(2000));
    for (int i = 0; i < count; ++i) {
        int c;
        if (pick(2000) == 0) {
            c = clear;
        } else if (std::uniform_real_distribution<double>(0, 1)(random) < damage) {
            c = next_free + 1 + static_cast<int>(pick(static_cast<uint32_t>(4096 - next_free)));
        } else if (after_clear) {
            c = static_cast<int>(pick(static_cast<uint32_t>(colours)));
        } else {
            const int choice = static_cast<int>(pick(10));
            if (choice < runs && (kind != 3 || pick(50) != 0)) c = next_free;
            else if (choice < runs + 3 && next_free > first_free)
                c = next_free - 1 - static_cast<int>(pick(static_cast<uint32_t>(std::min(next_free - first_free, 8))));
            else if (choice < 8 && next_free > first_free)
                c = first_free + static_cast<int>(pick(static_cast<uint32_t>(next_free - first_free)));
            else c = static_cast<int>(pick(static_cast<uint32_t>(colours)));
        }
        c = std::min(c, 4095);
        codes.push_back(static_cast<uint16_t>(c));
        track_code(c, clear, size, &next_free, &width, &after_clear);
    }
    const int ending = static_cast<int>(pick(10));
    if (ending < 8) codes.push_back(static_cast<uint16_t>(clear + 1));
    GifBytes data = gif_pack_codes(gif_code_widths(size, codes));
    if (ending == 8)
        for (int k = 0; k < 5; ++k) data.push_back(static_cast<uint8_t>(random()));
    if (pick(3) == 0)  // bytes after the end code in its sub-block
        for (int k = static_cast<int>(pick(300)); k > 0; --k) data.push_back(static_cast<uint8_t>(random()));
    const bool terminate = pick(12) != 0;
    const int style = static_cast<int>(pick(3));
    const std::vector<int> sizes = style == 0   ? std::vector<int>{255}
                                   : style == 1 ? std::vector<int>{1 + static_cast<int>(pick(255))}
                                                : std::vector<int>{1 + static_cast<int>(pick(8)), 3, 1};
    gif_put_sub_blocks(g, data, sizes, terminate);
    if (terminate && pick(3) == 0)  // more data sub-blocks after the end code
        gif_put_sub_blocks(g, GifBytes(1 + pick(600), 0x2C), {1 + static_cast<int>(pick(255))}, true);
}

Stream random_stream(std::mt19937& random) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    Stream s;
    const int images = 1 + static_cast<int>(pick(pick(4) == 0 ? 6 : 2));
    for (int i = 0; i < images; ++i) {
        const int size = pick(20) == 0 ? static_cast<int>(pick(12)) : 2 + static_cast<int>(pick(8));
        int kind = static_cast<int>(pick(12));
        if (kind > 4) kind = kind == 9 ? 0 : kind >= 10 ? 6 : 5;
        put_image(s.bytes, random, size, kind);
        uint16_t w = static_cast<uint16_t>(kind == 6 ? 64 + pick(900) : 1 + pick(pick(2) ? 700 : 16));
        if (pick(10) == 0) w = 0;
        if (pick(30) == 0) w = static_cast<uint16_t>(32767 + pick(30000));
        s.widths.push_back(w);
    }
    if (pick(20) == 0) s.bytes.resize(pick(static_cast<uint32_t>(s.bytes.size())));
    return s;
}

TEST(LzwModel, RandomStreamsDecodeAsTheRulesSay) {
    std::mt19937 random(20261223);
    static Model model;  // large; its tables last from image to image like the decoder's
    for (int run = 0; run < 250; ++run) {
        const Stream s = random_stream(random);
        FILE* f = gif_open_input(s.bytes);
        ASSERT_NE(f, nullptr);
        model.read(s.bytes);
        const int stop_at = random() % 8 == 0 ? static_cast<int>(random() % 20) : -1;
        for (size_t i = 0; i < s.widths.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(run) + ", image " + std::to_string(i));
            calls.clear();
            stop_after = stop_at;
            const int16_t result = decode_lzw_image(s.widths[i]);
            const Rows rows = calls;
            const long position = std::ftell(f) - input_buffer.left;
            const LzwTables t = lzw_tables;
            calls.clear();
            stop_after = stop_at;
            const int expected = model.decode(s.widths[i]);
            ASSERT_EQ(result, expected);
            ASSERT_EQ(position, static_cast<long>(model.in.at));
            ASSERT_EQ(rows.size(), calls.size());
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], calls[r]) << "call " << r;
            if (result != DR_BAD_CODE_SIZE && result != DR_END_OF_FILE) {
                EXPECT_EQ(t.next_free, model.lzw.next_free);
                EXPECT_EQ(t.code_width, model.lzw.width);
            }
            if (result == DR_ABORTED) break;
        }
        gif_close_input();
    }
    stop_after = -1;
}

// The first code after each clear code passes through the end code's entry
// (the decoder's way to define nothing); what the table held there must be
// back when the image ends. Here a later image's damaged walk reads it: the
// first image defines entry 257 and 259 (whose prefix is 257) at code size
// 2, the second clears twice at code size 8 (its end code is 257), the third
// is at code size 2 again and walks from 259 into 257.
TEST(LzwModel, TheEndCodesEntryIsPutBackAfterAnImage) {
    GifBytes g;
    std::vector<uint16_t> first = {4};
    for (int i = 0; i < 253; ++i) first.push_back(static_cast<uint16_t>(1 + i % 3));
    first.push_back(257);  // defines 258; the next code defines 259 = 257 + ...
    first.push_back(2);
    first.push_back(5);
    gif_put_image_data(g, 2, first);
    gif_put_image_data(g, 8, {256, 7, 256, 9, 257});
    std::vector<uint16_t> third = {4};
    for (int i = 0; i < 251; ++i) third.push_back(static_cast<uint16_t>(3 - i % 3));
    // next free is 256 now, codes are 9 bits: 259 is above it, then the code
    // being defined walks the old code 259 (stale: 257 and on).
    third.push_back(259);
    third.push_back(257);
    third.push_back(5);
    gif_put_image_data(g, 2, third);
    ASSERT_NE(gif_open_input(g), nullptr);
    static Model model;
    model = Model{};
    model.read(g);
    for (uint16_t w : {16, 4, 16}) {
        calls.clear();
        const int16_t result = decode_lzw_image(w);
        const Rows rows = calls;
        calls.clear();
        EXPECT_EQ(result, model.decode(w));
        EXPECT_EQ(rows, calls);
    }
    gif_close_input();
}

}  // namespace
