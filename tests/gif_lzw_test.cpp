// LZW decoder: code sizes, table growth, clear and end codes, sub-block
// boundaries and damaged data, observed through a capturing row sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "support/gif_writer.h"

using Rows = std::vector<std::vector<uint8_t>>;

// This file's own row sink: it records the rows and can stop after some.
static Rows captured;
static int stop_after_rows = -1;

int16_t place_row(const uint8_t* indices, int16_t count) {
    captured.emplace_back(indices, indices + count);
    if (stop_after_rows >= 0 && static_cast<int>(captured.size()) >= stop_after_rows) return DR_ABORTED;
    return 0;
}

namespace {

struct Decoded {
    int16_t result;
    Rows rows;
    int16_t next_byte;  // what the block parser would read next
};

Decoded decode(const GifBytes& data, uint16_t width) {
    captured.clear();
    gif_open_input(data);
    Decoded d;
    d.result = decode_lzw_image(width);
    d.rows = captured;
    d.next_byte = read_gif_byte();
    gif_close_input();
    stop_after_rows = -1;
    return d;
}

GifBytes image_data(int size, const std::vector<uint16_t>& codes, const std::vector<int>& sizes = {255}) {
    GifBytes g;
    gif_put_image_data(g, size, codes, sizes);
    g.push_back(0x3B);
    return g;
}

std::vector<uint8_t> flatten(const Rows& rows) {
    std::vector<uint8_t> all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    return all;
}

TEST(LzwCodes, InitialisesFromTheCodeSize) {
    struct Case {
        int16_t size, clear, end, first_free, width;
    };
    for (const Case& c : {Case{2, 4, 5, 6, 3}, Case{8, 256, 257, 258, 9}, Case{9, 512, 513, 514, 10}}) {
        init_lzw_codes(c.size);
        EXPECT_EQ(lzw_tables.clear_code, c.clear) << c.size;
        EXPECT_EQ(lzw_tables.end_code, c.end) << c.size;
        EXPECT_EQ(lzw_tables.first_free, c.first_free) << c.size;
        EXPECT_EQ(lzw_tables.next_free, c.first_free) << c.size;
        EXPECT_EQ(lzw_tables.code_width, c.width) << c.size;
    }
}

// Data that ends (no end code) just as a row is complete hands that row on,
// wherever the row ends in the decoder's row buffer: single characters (a
// clear code before the table fills), cut at every count around the first
// place where the buffer slides (its row, 4096 kept and 32768 more).
TEST(LzwDecode, TheLastCompleteRowIsHandedOnWhenTheDataEnds) {
    for (uint16_t width : {8, 7, 5}) {
        std::vector<uint16_t> codes;
        for (int i = 0; i < 40000; ++i) {
            if (i % 4000 == 0) codes.push_back(4);
            codes.push_back(static_cast<uint16_t>(i % 3));
        }
        for (int total = 36850; total <= 36900; ++total) {
            std::vector<uint16_t> cut;
            int characters = 0;
            for (uint16_t c : codes) {
                if (characters == total) break;
                cut.push_back(c);
                if (c != 4) ++characters;
            }
            const Decoded d = decode(image_data(2, cut), width);
            EXPECT_EQ(d.result, DR_OK);
            EXPECT_EQ(flatten(d.rows).size(), static_cast<size_t>(total / width * width)) << width << " " << total;
        }
    }
}

TEST(LzwDecode, GrowsTheCodeWidthAtEachPowerOfTwo) {
    // After entries 6 and 7 the width is 4: the end code must be read at 4 bits.
    const Decoded d = decode(image_data(2, {4, 0, 1, 2, 5}), 3);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(d.rows, (Rows{{0, 1, 2}}));
    EXPECT_EQ(lzw_tables.next_free, 8);
    EXPECT_EQ(lzw_tables.code_width, 4);
}

struct DecodeCase {
    const char* name;
    int size;
    std::vector<uint16_t> codes;
    uint16_t width;
    Rows rows;
};

TEST(LzwDecode, TableOfStreams) {
    const std::vector<DecodeCase> cases = {
        {"KwKwK gives the old string and its first character", 2, {4, 1, 6, 5}, 3, {{1, 1, 1}}},
        {"strings from the table", 2, {4, 0, 1, 6, 8, 5}, 9, {{0, 1, 0, 1, 0, 1, 0}}},
        {"several clear codes are absorbed", 2, {4, 4, 4, 1, 5}, 1, {{1}}},
        {"one code and the end in two bytes", 2, {4, 1, 5}, 1, {{1}}},
        {"clear then end hands on the partial row", 2, {4, 0, 1, 4, 5}, 4, {{0, 1}}},
        {"end code at a row boundary", 2, {4, 0, 1, 2, 3, 5}, 2, {{0, 1}, {2, 3}}},
        {"row length 1", 2, {4, 3, 1, 2, 5}, 1, {{3}, {1}, {2}}},
        {"no leading clear: the first code defines nothing", 2, {1, 6, 5}, 3, {{1, 1, 1}}},
        {"no leading clear: widths as after a clear", 2, {1, 2, 6, 3, 5}, 5, {{1, 2, 1, 2, 3}}},
        {"no leading clear: a first code beyond next free becomes 0", 2, {7, 1, 5}, 2, {{0, 1}}},
        {"code size 8", 8, {256, 200, 17, 258, 257}, 4, {{200, 17, 200, 17}}},
        {"code size 9: roots above 255 give their low 8 bits", 9, {512, 256, 300, 511, 513}, 3, {{0, 44, 255}}},
        {"code above next free is taken as next free", 2, {4, 1, 7, 5}, 3, {{1, 1, 1}}},
        {"first code after clear beyond next free becomes 0", 2, {4, 7, 1, 5}, 2, {{0, 1}}},
        {"the clear code resets the width", 2, {4, 0, 1, 2, 3, 4, 3, 2, 5}, 6, {{0, 1, 2, 3, 3, 2}}},
    };
    for (const DecodeCase& c : cases) {
        for (const std::vector<int>& blocks : {std::vector<int>{255}, std::vector<int>{1}, std::vector<int>{2, 1, 3}}) {
            const Decoded d = decode(image_data(c.size, c.codes, blocks), c.width);
            EXPECT_EQ(d.result, DR_OK) << c.name;
            EXPECT_EQ(d.rows, c.rows) << c.name << " (sub-blocks of " << blocks[0] << ")";
            EXPECT_EQ(d.next_byte, 0x3B) << c.name << ": left after the data's zero-length sub-block";
        }
    }
}

TEST(LzwDecode, BadCodeSizesReadNothingMore) {
    for (uint8_t size : {0, 1, 10, 255}) {
        const Decoded d = decode({size, 0x42}, 4);
        EXPECT_EQ(d.result, DR_BAD_CODE_SIZE) << int(size);
        EXPECT_TRUE(d.rows.empty());
        EXPECT_EQ(d.next_byte, 0x42) << int(size);
    }
}

TEST(LzwDecode, MissingCodeSizeByteIsEndOfFile) { EXPECT_EQ(decode({}, 4).result, DR_END_OF_FILE); }

TEST(LzwDecode, DataEndingBeforeItsFirstCodeDrawsNothing) {
    // Right after the code size there is no old string to look back at.
    const std::vector<GifBytes> cases = {{2}, {2, 0}, {2, 1}, {8, 0, 0x3B}};
    for (const GifBytes& g : cases) {
        const Decoded d = decode(g, 4);
        EXPECT_EQ(d.result, DR_OK) << g.size() << " bytes";
        EXPECT_TRUE(d.rows.empty()) << g.size() << " bytes";
    }
}

TEST(LzwDecode, EndOfFileInsideTheDataDropsThePartialRow) {
    GifBytes g = {2};
    // 16 bits of codes, so no padding bits are left to read as a code.
    gif_put_sub_blocks(g, gif_pack_codes(gif_code_widths(2, {4, 0, 1, 2, 3})), {255}, false);
    const Decoded d = decode(g, 3);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(d.rows, (Rows{{0, 1, 2}}));
    EXPECT_EQ(d.next_byte, DR_END_OF_FILE);
}

TEST(LzwDecode, ZeroLengthSubBlockBeforeTheEndCodeEndsTheImage) {
    // No end code: the terminator must end the image and leave the next block
    // (here the trailer) for the block parser.
    GifBytes g = {2};
    gif_put_sub_blocks(g, gif_pack_codes(gif_code_widths(2, {4, 1, 2, 3, 0})));
    g.push_back(0x3B);
    const Decoded d = decode(g, 3);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(d.rows, (Rows{{1, 2, 3}}));
    EXPECT_EQ(d.next_byte, 0x3B);
}

TEST(LzwDecode, PassesOverTheSubBlocksAfterTheEndCode) {
    // After the end code: the rest of its sub-block, two more sub-blocks
    // (whose bytes would start blocks), the zero-length one, then the trailer.
    GifBytes g = {2};
    GifBytes codes = gif_pack_codes(gif_code_widths(2, {4, 1, 2, 5}));
    codes.insert(codes.end(), {0x2C, 0x3B});
    gif_put_sub_blocks(g, codes, {255}, false);
    gif_put_sub_blocks(g, {0x21, 0x2C, 0x3B, 0x00, 0x21}, {2, 3}, true);
    g.push_back(0x3B);
    const Decoded d = decode(g, 2);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(d.rows, (Rows{{1, 2}}));
    EXPECT_EQ(d.next_byte, 0x3B);
}

TEST(LzwDecode, EndOfFileWhilePassingOverTheRestEndsTheImage) {
    GifBytes g = {2};
    gif_put_sub_blocks(g, gif_pack_codes(gif_code_widths(2, {4, 1, 2, 5})), {255}, false);
    g.insert(g.end(), {9, 1, 2});  // a sub-block cut short
    const Decoded d = decode(g, 2);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(d.rows, (Rows{{1, 2}}));
    EXPECT_EQ(d.next_byte, DR_END_OF_FILE);
}

TEST(LzwDecode, WidthZeroDrawsNothingAndReadsToTheEndCode) {
    const Decoded d = decode(image_data(2, gif_codes_for_pixels(2, std::vector<uint8_t>(100, 3))), 0);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(d.next_byte, 0x3B);
}

TEST(LzwDecode, FullTableKeepsTwelveBitCodesUntilClear) {
    // 5000 roots after a clear fill the table (entries 6 to 4095); the codes
    // that follow are written at 12 bits, then a clear goes back to 3 bits.
    std::vector<uint16_t> codes = {4};
    std::vector<uint8_t> expect;
    for (int i = 0; i < 5000; ++i) {
        const uint16_t root = static_cast<uint16_t>((i * 7 + i / 5) & 3);
        codes.push_back(root);
        expect.push_back(static_cast<uint8_t>(root));
    }
    // Entry 4095 was defined by the 4091st root after the clear: roots 4089, 4090.
    codes.push_back(4095);
    expect.push_back(expect[4089]);
    expect.push_back(expect[4090]);
    for (uint16_t c : {4, 2, 1, 6}) codes.push_back(c);
    for (uint8_t c : {2, 1, 2, 1}) expect.push_back(c);
    codes.push_back(5);
    const std::vector<GifCode> widths = gif_code_widths(2, codes);
    ASSERT_EQ(widths[5001].width, 12);  // code 4095, written with a full table
    const Decoded d = decode(image_data(2, codes, {1, 254, 77}), 7);
    EXPECT_EQ(d.result, DR_OK);
    EXPECT_EQ(flatten(d.rows), expect);
    EXPECT_EQ(lzw_tables.code_width, 4);  // entries 6 and 7 after the clear
}

// A string of 256 or more is copied from where it was first output while
// that is still in the row buffer; once the buffer has slid past it, the
// string is built from its chunks instead. Each of two chains grows a string
// one varied character at a time (a root, then the code the root just
// defined), to 301 characters over some 45 000 pixels; the first chain's
// string is then asked for twice, long after it was output, and the second's
// once.
TEST(LzwDecode, LongStringsOutputLongAgoAreBuiltFromTheirChunks) {
    constexpr int STEPS = 300;
    std::vector<uint16_t> codes = {4};
    std::vector<uint8_t> expected;
    uint16_t next = 6;
    bool first_code = true;  // right after the clear code, which defines nothing
    auto grow_chain = [&](uint8_t root, int salt) {
        std::vector<uint8_t> string = {root};
        codes.push_back(root);
        expected.push_back(root);
        if (!first_code) ++next;
        first_code = false;
        uint16_t string_code = root;
        for (int k = 0; k < STEPS; ++k) {
            const uint8_t c = static_cast<uint8_t>((k * 7 + salt) % 3 + (k % 5 == 0));
            codes.push_back(c);  // defines the string and c
            expected.push_back(c);
            string.push_back(c);
            string_code = next++;
            codes.push_back(string_code);  // outputs it, defines a string of two
            expected.insert(expected.end(), string.begin(), string.end());
            ++next;
        }
        return std::make_pair(string_code, string);
    };
    const auto first = grow_chain(0, 1);
    const auto second = grow_chain(3, 2);
    for (const auto* chain : {&first, &second, &first}) {
        codes.push_back(chain->first);
        expected.insert(expected.end(), chain->second.begin(), chain->second.end());
    }
    codes.push_back(5);
    ASSERT_EQ(first.second.size(), STEPS + 1u);
    constexpr uint16_t WIDTH = 64;
    for (const std::vector<int>& blocks : {std::vector<int>{255}, std::vector<int>{7, 1}}) {
        const Decoded d = decode(image_data(2, codes, blocks), WIDTH);
        EXPECT_EQ(d.result, DR_OK);
        EXPECT_EQ(flatten(d.rows), expected) << "sub-blocks of " << blocks[0];
        EXPECT_EQ(d.rows.size(), (expected.size() + WIDTH - 1) / WIDTH);
        EXPECT_EQ(d.next_byte, 0x3B);
    }
}

TEST(LzwDecode, LoopingPrefixChainIsCappedAtTheStack) {
    // Code 7 above next free sets the old code to 7, so entry 7 becomes its
    // own prefix; reading code 7 then walks a loop that must stop.
    const Decoded d = decode(image_data(2, {4, 1, 7, 6, 7, 5}), 1);
    EXPECT_EQ(d.result, DR_OK);
    const std::vector<uint8_t> all = flatten(d.rows);
    ASSERT_EQ(all.size(), 1u + 2 + 2 + LZW_TABLE_SIZE);
    EXPECT_EQ(all[5], 7);  // the capped walk's last code, as a root
    EXPECT_EQ(all.back(), 1);
}

TEST(LzwDecode, NegativeSinkResultStopsAtOnce) {
    stop_after_rows = 2;
    const Decoded d = decode(image_data(2, gif_codes_for_pixels(2, std::vector<uint8_t>(40, 1))), 4);
    EXPECT_EQ(d.result, DR_ABORTED);
    EXPECT_EQ(d.rows.size(), 2u);
}

void* no_memory(size_t) { return nullptr; }

TEST(LzwDecode, RowBufferNotObtained) {
    gif_obtain = no_memory;
    const Decoded d = decode(image_data(2, {4, 1, 5}), 4);
    gif_obtain = std::malloc;
    EXPECT_EQ(d.result, DR_NO_MEMORY);
    EXPECT_EQ(d.next_byte, 2);  // the first sub-block's count is left unread
}

TEST(GifInput, ReadsBytesThenEndOfFileForEver) {
    input_buffer.file = nullptr;
    reset_gif_input();
    EXPECT_EQ(read_gif_byte(), DR_END_OF_FILE);
    GifBytes big(GIF_INPUT_BUFFER_SIZE + 3);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    gif_open_input(big);
    for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(read_gif_byte(), static_cast<uint8_t>(i * 13)) << i;
    EXPECT_EQ(read_gif_byte(), DR_END_OF_FILE);
    EXPECT_EQ(read_gif_byte(), DR_END_OF_FILE);
    gif_close_input();
}

TEST(GifInput, ReadsRunsOfBytesAcrossRefillsAndStopsAtEndOfFile) {
    GifBytes big(2 * GIF_INPUT_BUFFER_SIZE + 100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
    gif_open_input(big);
    // A byte, then runs that cross both refills, then one cut short.
    std::vector<uint8_t> got(big.size() + 50, 0xEE);
    ASSERT_EQ(read_gif_byte(), big[0]);
    EXPECT_EQ(read_gif_bytes(got.data() + 1, GIF_INPUT_BUFFER_SIZE), GIF_INPUT_BUFFER_SIZE);
    EXPECT_EQ(read_gif_bytes(got.data() + 1 + GIF_INPUT_BUFFER_SIZE, GIF_INPUT_BUFFER_SIZE + 10),
              GIF_INPUT_BUFFER_SIZE + 10);
    const int32_t rest = static_cast<int32_t>(big.size()) - 11 - 2 * GIF_INPUT_BUFFER_SIZE;
    EXPECT_EQ(read_gif_bytes(got.data() + 11 + 2 * GIF_INPUT_BUFFER_SIZE, rest + 40), rest);
    got[0] = big[0];
    got.resize(big.size());
    EXPECT_EQ(got, big);
    EXPECT_EQ(read_gif_byte(), DR_END_OF_FILE);
    EXPECT_EQ(read_gif_bytes(got.data(), 5), 0);

    // Passing over runs: the same positions.
    gif_open_input(big);
    EXPECT_EQ(skip_gif_bytes(3), 3);
    EXPECT_EQ(read_gif_byte(), big[3]);
    EXPECT_EQ(skip_gif_bytes(GIF_INPUT_BUFFER_SIZE + 5), GIF_INPUT_BUFFER_SIZE + 5);
    EXPECT_EQ(read_gif_byte(), big[GIF_INPUT_BUFFER_SIZE + 9]);
    EXPECT_EQ(skip_gif_bytes(static_cast<int32_t>(big.size())),
              static_cast<int32_t>(big.size()) - GIF_INPUT_BUFFER_SIZE - 10);
    EXPECT_EQ(read_gif_byte(), DR_END_OF_FILE);
    gif_close_input();
}

}  // namespace
