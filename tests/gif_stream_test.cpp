// Block parser: the worked example, results, skipped blocks, each image's
// bounds and the hooks, seen through a row sink that records rows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "display/colour_choice.h"
#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"
#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/row_recorder.h"
#include "support/test_machine.h"

namespace {

// ---- The worked example of src/gif/README.md ----------------------------------

// The rows of the page's fenced block number `block` (from 0) that begin
// with a digit, each split into its cells at runs of two spaces or more.
std::vector<std::vector<std::string>> readme_table(const std::string& page, int block) {
    std::vector<std::vector<std::string>> table;
    std::istringstream lines(page);
    int fences = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            ++fences;
            continue;
        }
        if (fences != 2 * block + 1 || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::vector<std::string> cells;
        for (size_t at = 0; at < line.size();) {
            const size_t gap = line.find("  ", at);
            cells.push_back(line.substr(at, gap - at));
            at = gap == std::string::npos ? line.size() : line.find_first_not_of(' ', gap);
        }
        table.push_back(cells);
    }
    return table;
}

// The 36-byte picture worked through in src/gif/README.md, read from the
// page: its bytes (each row at the offset it names), and the codes of its
// second table, which the test writer packs into the same data bytes. It
// decodes to the indices the codes emit, in rows of the image's width.
TEST_F(BlockParser, TheWorkedExampleDecodesAsDescribed) {
    const std::string page = e2e_read_file(KOLVIX_SOURCE_DIR "/src/gif/README.md");
    GifBytes worked;
    for (const std::vector<std::string>& row : readme_table(page, 0)) {
        ASSERT_GE(row.size(), 3u);
        EXPECT_EQ(std::stoul(row[0]), worked.size()) << "the row of offset " << row[0];
        std::istringstream bytes(row[1]);
        for (std::string byte; bytes >> byte;) worked.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    ASSERT_EQ(worked.size(), 36u);
    std::vector<uint16_t> codes;
    std::vector<uint8_t> emitted;
    int last_defined = 0, last_width = 0, next_bit = 0;
    for (const std::vector<std::string>& row : readme_table(page, 1)) {
        ASSERT_EQ(row.size(), 4u);
        codes.push_back(static_cast<uint16_t>(std::stoul(row[1])));
        last_width = std::stoi(row[2]);
        // Each code's bits follow the last one's, as many as its width.
        const int first_bit = std::stoi(row[0]);
        EXPECT_EQ(first_bit, next_bit) << row[0];
        next_bit = std::stoi(row[0].substr(row[0].find('-') + 1)) + 1;
        EXPECT_EQ(next_bit - first_bit, last_width) << row[0];
        const size_t emit = row[3].find("emit ");
        if (emit != std::string::npos) emitted.push_back(static_cast<uint8_t>(std::stoul(row[3].substr(emit + 5))));
        const size_t define = row[3].find("define ");
        if (define != std::string::npos) last_defined = std::stoi(row[3].substr(define + 7));
    }
    // The page's codes, packed by the test writer, give the same bytes.
    GifBytes written = gif_header(2, 2, 0x80, 0);
    gif_put_colour_map(written, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(written, 0, 0, 2, 2, 0x00);
    gif_put_image_data(written, 2, codes);
    written.push_back(0x3B);
    EXPECT_EQ(written, worked);

    EXPECT_EQ(run(worked), DR_OK);
    ASSERT_EQ(emitted.size(), 4u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].indices, (std::vector<uint8_t>{emitted[0], emitted[1]}));
    EXPECT_EQ(rows[1].indices, (std::vector<uint8_t>{emitted[2], emitted[3]}));
    EXPECT_EQ(lzw_tables.next_free, last_defined + 1);
    EXPECT_EQ(lzw_tables.code_width, last_width);
}

TEST_F(BlockParser, HeaderAndTrailerOnly) {
    GifBytes g = gif_header(320, 200, 0x00, 0);
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_OK);
    EXPECT_EQ(plot_state.loaded_colour, -1);  // no background fill
    // The count comes from the low three flag bits even though bit 7 is clear and no map follows:
    // 2 << 0 = 2.
    EXPECT_EQ(colour_map.entry_count, 2);
    EXPECT_EQ(colour_map.entries, nullptr);  // released
}

TEST_F(BlockParser, Results) {
    struct Case {
        const char* name;
        std::vector<uint8_t> after_image;
        int16_t expected;
        size_t rows;
    };
    // Each tail follows one complete image, whose two rows must survive whatever comes next. An
    // unknown byte and the end of the file give the same result. The extension's sub-blocks
    // contain 0x3B and 0x2C on purpose: if the skip lost its place, they would be taken for a
    // trailer or an image.
    const std::vector<Case> cases = {
        {"trailer", {0x3B}, DR_OK, 2},
        {"end of file instead of a trailer", {}, DR_END_OF_FILE, 2},
        {"a byte that starts no block", {0xFF}, DR_END_OF_FILE, 2},
        {"another unknown byte", {0x42, 0x3B}, DR_END_OF_FILE, 2},
        {"zeros between blocks", {0, 0, 0, 0x3B}, DR_OK, 2},
        {"an extension of several sub-blocks",
         {0x21, 0xF9, 3, 'a', 'b', 'c', 1, 0x3B, 2, 0x2C, 0x21, 0, 0x3B},
         DR_OK,
         2},
        {"an extension cut short by end of file", {0x21, 0xFE, 5, 1}, DR_END_OF_FILE, 2},
    };
    for (const Case& c : cases) {
        // GoogleTest calls SetUp once per test, not once per pass of this loop; without this call
        // the rows of earlier cases would be counted again.
        SetUp();
        GifBytes g = gif_header(2, 2, 0x81, 0);
        gif_put_colour_map(g, FOUR_COLOURS);
        put_small_image(g, 0, 0);
        g.insert(g.end(), c.after_image.begin(), c.after_image.end());
        EXPECT_EQ(run(g), c.expected) << c.name;
        EXPECT_EQ(rows.size(), c.rows) << c.name;
    }
}

TEST_F(BlockParser, ReservedImageFlagsStopBeforeTheRasterData) {
    // With GIF89a on, bit 5 is the sorted map's and bits 3 and 4 stay
    // reserved; the screen's sorted flag (bit 3) is never looked at.
    struct Case {
        uint8_t screen_flags, image_flags;
        bool gif89a, bad;
    };
    const Case cases[] = {
        {0x00, 0x08, false, true},  {0x00, 0x10, false, true}, {0x00, 0x20, false, true},
        {0x00, 0x08, true, true},   {0x00, 0x10, true, true},  {0x00, 0x20, true, false},
        {0x08, 0x00, false, false}, {0x88, 0xA0, true, false}, {0x00, 0x38, true, true},
    };
    for (const Case& c : cases) {
        SetUp();
        program_options.gif89a = c.gif89a;
        GifBytes g = gif_header(2, 2, c.screen_flags, 0);
        if (c.screen_flags & 0x80) gif_put_colour_map(g, {0, 0, 0, 255, 255, 255});
        gif_put_image_descriptor(g, 0, 0, 2, 2, c.image_flags);
        if (c.image_flags & 0x80) gif_put_colour_map(g, {0, 0, 0, 255, 0, 0});
        gif_put_image_data(g, 2, gif_codes_for_pixels(2, {1, 0, 0, 1}));
        g.push_back(0x3B);
        SCOPED_TRACE(testing::Message() << "screen flags " << int(c.screen_flags) << ", image flags "
                                        << int(c.image_flags) << (c.gif89a ? ", GIF89a on" : ""));
        EXPECT_EQ(run(g), c.bad ? DR_BAD_IMAGE : DR_OK);
        EXPECT_EQ(rows.size(), c.bad ? 0u : 2u);
        if (c.bad) {
            EXPECT_EQ(read_gif_byte(), 2) << "the code size byte is left unread";
        }
    }
}

TEST_F(BlockParser, DecoderFailuresLetTheParseGoOn) {
    // Code size 1 ends that image; the block loop goes on with the next byte.
    GifBytes g = gif_header(2, 2, 0x00, 0);
    gif_put_image_descriptor(g, 0, 0, 2, 2, 0);
    // This byte is all the raster data the first image has. The decoder must take it and nothing
    // more, or the start of the next image's descriptor would be lost.
    g.push_back(1);
    put_small_image(g, 5, 6);
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_OK);
    ASSERT_EQ(rows.size(), 2u);
    // Column 5 shows that the rows belong to the second image.
    EXPECT_EQ(rows[0].column, 5);
}

TEST_F(BlockParser, SeveralImagesEachWithTheirOwnBounds) {
    GifBytes g = gif_header(40, 40, 0x81, 0);
    gif_put_colour_map(g, FOUR_COLOURS);
    put_small_image(g, 3, 4);
    // A stray zero between the blocks, which the parser has to pass over.
    g.push_back(0);
    put_small_image(g, 10, 20, GIF_IMAGE_INTERLACED);
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_OK);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].indices, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(rows[1].indices, (std::vector<uint8_t>{3, 1}));
    // The limits are the last column and row inside the image, not one past them: 3 + 2 - 1 = 4
    // and 4 + 2 - 1 = 5.
    EXPECT_EQ(rows[0].right_limit, 4);
    EXPECT_EQ(rows[0].bottom_limit, 5);
    EXPECT_EQ(rows[0].column, 3);
    EXPECT_EQ(rows[0].row, 4);
    EXPECT_EQ(rows[2].right_limit, 11);
    EXPECT_EQ(rows[2].bottom_limit, 21);
    EXPECT_EQ(rows[2].column, 10);
    EXPECT_EQ(rows[2].row, 20);
    // The sink left the pass at 3 after the first image's rows, so a 0 here can only come from a
    // reset for the second image.
    EXPECT_EQ(rows[2].pass, 0);
}

TEST_F(BlockParser, AbortStopsAtOnce) {
    abort_at_row = 0;
    GifBytes g = gif_header(4, 4, 0x00, 0);
    put_small_image(g, 0, 0);
    // Had the parser gone on after the abort, this image would have added to rows.
    put_small_image(g, 0, 2);
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_ABORTED);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(colour_map.entries, nullptr);
}

// What a benchmark or a harness relies on: every display call and every
// image's decoding goes through the hook record, in the parser's order, and
// rows reach the row hook in place of the linked sink.
std::vector<std::string> calls;
void hooked_mode() { calls.push_back("mode"); }
void hooked_palette() { calls.push_back("palette"); }
void hooked_fill(int16_t colour) { calls.push_back("fill " + std::to_string(colour)); }
// Runs the real decoder between two log entries, so the row calls made while decoding appear
// between them in the log.
int16_t hooked_decode(uint16_t row_length) {
    calls.push_back("decode " + std::to_string(row_length));
    const int16_t result = decode_lzw_image(row_length);
    calls.push_back("decoded " + std::to_string(result));
    return result;
}
// Logs only the length and returns 0 so that decoding goes on; nothing is added to rows, which the
// test relies on.
int16_t hooked_row(const uint8_t*, int16_t count) {
    calls.push_back("row " + std::to_string(count));
    return 0;
}

TEST_F(BlockParser, DisplayCallsAndImagesGoThroughTheHooks) {
    // The values are matched to the record's fields by position, so their order must follow its
    // declaration. TearDown puts the usual hooks back.
    gif_hooks = {hooked_mode, hooked_palette, hooked_fill, hooked_decode, hooked_row};
    // SetUp does not empty this log.
    calls.clear();
    GifBytes g = gif_header(8, 8, 0x81, 2);
    gif_put_colour_map(g, FOUR_COLOURS);
    put_small_image(g, 0, 0);
    gif_put_image_descriptor(g, 4, 4, 2, 2, 0x81);  // with a local map of four entries
    gif_put_colour_map(g, FOUR_COLOURS);
    gif_put_image_data(g, 2, gif_codes_for_pixels(2, {1, 2, 3, 1}));
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_OK);
    // The second "palette" comes from the second image's local map; the first image has none, so
    // its decoding follows the fill directly.
    const std::vector<std::string> expected = {"mode",      "palette", "fill 2",   "decode 2", "row 2", "row 2",
                                               "decoded 0", "palette", "decode 2", "row 2",    "row 2", "decoded 0"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(rows.empty()) << "the linked sink was called past the row hook";
    EXPECT_EQ(plot_state.loaded_colour, -1) << "the program's fill ran past its hook";
}

}  // namespace
