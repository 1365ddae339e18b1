// Block parser: colour maps (held rows for the colour choice, the global
// map after a local one, maps cut short or larger than the screen's, no
// storage for them), the transparent index and the background fill rule,
// seen through a row sink that records rows.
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

// With nearest colours the rows of the first image after a map are held
// until they are counted and the map is run: the row sink then gets them
// all, in order and as the decoder cut them, with the registers set; the
// counts are each index's pixels on the screen's columns.
TEST_F(BlockParser, NearestColoursHoldTheRowsUntilTheMapIsRun) {
    // The EGA's 64 colours: more than 16 registers hold, so counts matter.
    std::vector<uint8_t> map;
    for (int i = 0; i < 64; ++i)
        map.insert(map.end(), {uint8_t((i >> 4) * 85), uint8_t((i >> 2 & 3) * 85), uint8_t((i & 3) * 85)});
    struct Case {
        const char* what;
        uint16_t left, width, height;
        int abort_at;      // row at which the sink stops the image, -1 for none
        uint32_t per_row;  // pixels counted of each row
    };
    const Case cases[] = {
        {"all on the screen", 0, 64, 40, -1, 64},
        {"partly beyond the right edge", 600, 64, 40, -1, 40},
        {"more rows than are held", 0, 1000, 1100, -1, 640},
        {"Esc while the held rows go on", 0, 64, 40, 5, 64},
    };
    for (const Case& c : cases) {
        SetUp();
        program_options.colours = COLOURS_NEAREST;
        program_options.display_type = DT_EGA_350;
        abort_at_row = c.abort_at;
        GifBytes g = gif_header(640, 350, 0x85, 0);
        gif_put_colour_map(g, map);
        gif_put_image_descriptor(g, c.left, 0, c.width, c.height, 0);
        std::vector<uint8_t> pixels;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) pixels.push_back(static_cast<uint8_t>(y % 32));
        std::vector<uint16_t> codes = {64};
        for (size_t i = 0; i < pixels.size(); ++i) {
            // A clear code now and then keeps the codes short.
            if (i % 2000 == 1999) codes.push_back(64);
            codes.push_back(pixels[i]);
        }
        codes.push_back(65);
        gif_put_image_data(g, 6, codes);
        g.push_back(0x3B);
        attributes_at_rows = true;
        const int16_t result = run(g);
        attributes_at_rows = false;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(result, c.abort_at >= 0 ? DR_ABORTED : DR_OK);
        const size_t want_rows = c.abort_at >= 0 ? static_cast<size_t>(c.abort_at) + 1 : c.height;
        ASSERT_EQ(rows.size(), want_rows);
        for (size_t y = 0; y < rows.size(); ++y) {
            ASSERT_EQ(rows[y].indices, std::vector<uint8_t>(c.width, static_cast<uint8_t>(y % 32))) << "row " << y;
            // The registers were set before the first row came.
            EXPECT_EQ(rows[y].attributes, rows[0].attributes);
        }
        EXPECT_NE(rows[0].attributes, (std::vector<uint8_t>{0x00, 0x01})) << "the mode's palette";
        // Rows held: all of a small image, a mebibyte's worth of a large one.
        const uint32_t held = c.width * c.height <= (1 << 20) ? c.height : (1 << 20) / c.width;
        for (int k = 0; k < 32; ++k) {
            const uint32_t rows_of_k = held / 32 + (static_cast<uint32_t>(k) < held % 32 ? 1 : 0);
            EXPECT_EQ(colour_counts.pixels[k], rows_of_k * c.per_row) << "index " << k;
        }
    }
}

// Images without a map of their own after one with: the global map is
// mapped again before them (the colours each image is drawn in are those
// in force at its first row); with no global map the local one stays.
TEST_F(BlockParser, TheGlobalMapComesBackAfterALocalOne) {
    const std::vector<uint8_t> global = {0, 0, 0, 255, 255, 255};  // black, white
    const std::vector<uint8_t> local = {255, 0, 0, 0, 0, 255};     // red, blue
    const std::vector<uint8_t> other = {0, 255, 0, 255, 255, 0};   // green, yellow
    struct Case {
        const char* what;
        bool with_global;
        std::vector<const std::vector<uint8_t>*> maps;  // each image's own, null for none
        std::vector<std::vector<uint8_t>> colours;      // registers 0 and 1 at each image
        int runs;                                       // of map_palette
    };
    const std::vector<uint8_t> bw = {0x00, 0x3F}, rb = {0x24, 0x09}, gy = {0x12, 0x36};
    const Case cases[] = {
        {"global, local, none", true, {nullptr, &local, nullptr}, {bw, rb, bw}, 3},
        {"none after none: no run", true, {nullptr, nullptr, &local, nullptr, nullptr}, {bw, bw, rb, bw, bw}, 3},
        {"local after local", true, {&local, &other, nullptr}, {rb, gy, bw}, 4},
        {"no global map: the local one stays", false, {&local, nullptr}, {rb, rb}, 1},
    };
    static int runs = 0;
    for (const Case& c : cases) {
        SetUp();
        runs = 0;
        gif_hooks.map_palette = [] {
            ++runs;
            map_palette();
        };
        GifBytes g = gif_header(2, 1, c.with_global ? 0x80 : 0x00, 0);
        if (c.with_global) gif_put_colour_map(g, global);
        for (const std::vector<uint8_t>* map : c.maps) {
            gif_put_image_descriptor(g, 0, 0, 2, 1, map ? 0x80 : 0x00);
            if (map) gif_put_colour_map(g, *map);
            gif_put_image_data(g, 2, gif_codes_for_pixels(2, {0, 1}));
        }
        g.push_back(0x3B);
        attributes_at_rows = true;
        EXPECT_EQ(run(g), DR_OK) << c.what;
        attributes_at_rows = false;
        EXPECT_EQ(runs, c.runs) << c.what;
        ASSERT_EQ(rows.size(), c.colours.size()) << c.what;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].attributes, c.colours[i]) << c.what << ", image " << i;
    }
}

TEST_F(BlockParser, GlobalColourMapIsReadOnlyWhenAnnounced) {
    // Flags 0x07 without bit 7: 256 entries of storage, nothing read, no mapping.
    GifBytes g = gif_header(2, 2, 0x07, 0);
    put_small_image(g, 0, 0);
    g.push_back(0x3B);
    registers_used = 99;
    EXPECT_EQ(run(g), DR_OK);
    EXPECT_EQ(colour_map.entry_count, 256);
    EXPECT_EQ(registers_used, 99);
    EXPECT_EQ(rows.size(), 2u);

    // Flags 0x80: two entries, six bytes.
    SetUp();
    g = gif_header(2, 2, 0x80, 0);
    gif_put_colour_map(g, {0, 0, 0, 255, 255, 255});
    put_small_image(g, 0, 0);
    g.push_back(0x3B);
    EXPECT_EQ(run(g), DR_OK);
    EXPECT_EQ(registers_used, 2);
    EXPECT_EQ(ega_hw.attr[1], 0x3F);
    EXPECT_EQ(rows.size(), 2u);
}

TEST_F(BlockParser, ColourMapCutShortReadsOnAsBytesOfAllOnes) {
    // Two entries announced, four bytes there: entry 1 is red 255, then the
    // end of the file, read as 0xFF for green and blue: white.
    GifBytes g = gif_header(2, 2, 0x80, 0);
    gif_put_colour_map(g, {0, 0, 0, 255});
    EXPECT_EQ(run(g), DR_END_OF_FILE);
    EXPECT_EQ(registers_used, 2);
    EXPECT_EQ(ega_hw.attr[1], 0x3F);
}

TEST_F(BlockParser, MapsTheLargerOfTheScreensCountAndTheLocalMaps) {
    struct Case {
        const char* what;
        uint8_t screen_flags, image_flags;
        int16_t mapped;
    };
    const Case cases[] = {
        {"a local map larger than the global one keeps its upper entries", 0x80, 0x82, 8},
        {"a smaller local map keeps the screen's count, the global entries above it", 0x87, 0x81, 256},
        {"a local map in a file without a global one", 0x00, 0x87, 256},
    };
    for (const Case& c : cases) {
        SetUp();
        GifBytes g = gif_header(2, 2, c.screen_flags, 0);
        std::vector<uint8_t> global;
        if (c.screen_flags & 0x80) {
            for (int i = 0; i < (2 << (c.screen_flags & 7)); ++i) global.insert(global.end(), {0, 200, 0});
            gif_put_colour_map(g, global);
        }
        gif_put_image_descriptor(g, 0, 0, 2, 2, c.image_flags);
        std::vector<uint8_t> local;
        for (int i = 0; i < (2 << (c.image_flags & 7)); ++i)
            local.insert(local.end(), {static_cast<uint8_t>(i * 60), 0, 0});
        gif_put_colour_map(g, local);
        gif_put_image_data(g, 2, gif_codes_for_pixels(2, {1, 2, 3, 1}));
        g.push_back(0x3B);
        EXPECT_EQ(run(g), DR_OK) << c.what;
        EXPECT_EQ(colour_map.entry_count, c.mapped) << c.what;
        // Each index shows the colour of its own entry: the local map's, the
        // global map's above it, black where neither had one.
        for (int i = 0; i < c.mapped; ++i) {
            const std::vector<uint8_t>& from = static_cast<size_t>(i) * 3 < local.size() ? local : global;
            const uint8_t* rgb = static_cast<size_t>(i) * 3 < from.size() ? &from[static_cast<size_t>(i) * 3] : nullptr;
            const uint8_t want = rgb ? ega_colour_of(rgb[0], rgb[1], rgb[2], ColourThresholds{}) : 0;
            ASSERT_EQ(ega_hw.attr[register_map[i]], want) << c.what << ": index " << i;
        }
        ASSERT_EQ(rows.size(), 2u) << "the stream stays in step after the local map";
        EXPECT_EQ(rows[1].indices, (std::vector<uint8_t>{3, 1}));
    }
}

// The colour map is obtained first of all; a row buffer comes later, once
// per image.
int obtained = 0;
size_t first_size = 0;
void* no_memory(size_t) { return nullptr; }
void* all_but_the_first(size_t bytes) {
    if (obtained++ == 0) {
        first_size = bytes;
        return nullptr;
    }
    return std::malloc(bytes);
}

TEST_F(BlockParser, WithoutColourMapStorageThePictureIsStillDrawn) {
    obtained = 0;
    gif_obtain = all_but_the_first;
    GifBytes g = gif_header(2, 2, 0x81, 0);
    gif_put_colour_map(g, FOUR_COLOURS);
    put_small_image(g, 0, 0);
    g.push_back(0x3B);
    registers_used = 99;
    EXPECT_EQ(run(g), DR_OK);
    EXPECT_EQ(first_size, static_cast<size_t>(2 * COLOUR_MAP_MAX_ENTRIES * 3))
        << "the first request was the colour map's, with room for the global map's copy";
    EXPECT_EQ(obtained, 2) << "the map, then one row buffer";
    EXPECT_EQ(registers_used, 99);  // nothing mapped
    EXPECT_EQ(rows.size(), 2u);     // the stream stayed in step

    SetUp();
    gif_obtain = no_memory;
    // The decoder finds no row buffer and leaves its data unread; the block
    // loop then meets the first sub-block's count, which starts no block.
    EXPECT_EQ(run(g), DR_END_OF_FILE);
    EXPECT_TRUE(rows.empty());
}

// A graphic control extension's sub-block: flags, delay (2 bytes), transparent index.
GifBytes graphic_control(uint8_t flags, uint8_t index) { return {flags, 0x0A, 0x00, index}; }

TEST_F(BlockParser, GraphicControlGivesTheNextImageItsTransparentIndex) {
    // Each extension: its function code, then its sub-blocks.
    using Ext = std::vector<GifBytes>;
    auto put = [](GifBytes& g, const Ext& e) {
        gif_put_extension(g, e[0][0], std::vector<GifBytes>(e.begin() + 1, e.end()));
    };
    struct Case {
        const char* what;
        bool gif89a;
        std::vector<Ext> extensions;  // before the first of two images
        int16_t first, second;        // their transparent indices
    };
    const Case cases[] = {
        {"the next image only", true, {{{0xF9}, graphic_control(0x01, 3)}}, 3, -1},
        {"the flag clear", true, {{{0xF9}, graphic_control(0x1C, 3)}}, -1, -1},
        {"the last of two counts",
         true,
         {{{0xF9}, graphic_control(0x01, 3)}, {{0xF9}, graphic_control(0x01, 2)}},
         2,
         -1},
        {"a later one without the flag cancels",
         true,
         {{{0xF9}, graphic_control(0x01, 3)}, {{0xF9}, graphic_control(0, 3)}},
         -1,
         -1},
        {"other extensions between leave it",
         true,
         {{{0xF9}, graphic_control(0x01, 1)}, {{0xFE}, {'h', 'i'}}, {{0xFF}, {'N', 'E', 'T'}, {1, 0, 0}}},
         1,
         -1},
        {"too short to hold the index", true, {{{0xF9}, {0x01, 0, 0}}}, -1, -1},
        {"a longer sub-block and more after it", true, {{{0xF9}, {0x01, 0, 0, 2, 9, 9}, {7, 7}}}, 2, -1},
        {"without GIF89a it is skipped like any other", false, {{{0xF9}, graphic_control(0x01, 3)}}, -1, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        program_options.gif89a = c.gif89a;
        GifBytes g = gif_header(4, 4, 0x81, 0);
        gif_put_colour_map(g, FOUR_COLOURS);
        for (const Ext& e : c.extensions) put(g, e);
        put_small_image(g, 0, 0);
        put_small_image(g, 2, 2);
        g.push_back(0x3B);
        EXPECT_EQ(run(g), DR_OK) << c.what;
        ASSERT_EQ(rows.size(), 4u) << c.what << ": the stream stays in step";
        EXPECT_EQ(rows[0].transparent, c.first) << c.what;
        EXPECT_EQ(rows[2].transparent, c.second) << c.what;
        EXPECT_EQ(rows[3].indices, (std::vector<uint8_t>{3, 1})) << c.what;
    }
}

// Colour number of screen pixel (x, y) with 80-byte rows.
int screen_colour(int x, int y) {
    const uint32_t planes = ega_hw.planes[(y * 80 + x / 8) & 0xFFFF];
    const int bit = 7 - (x & 7);
    int colour = 0;
    for (int k = 0; k < 4; ++k) colour |= ((planes >> (8 * k + bit)) & 1) << k;
    return colour;
}

TEST_F(BlockParser, BackgroundFillRules) {
    struct Case {
        int16_t display_type;
        uint8_t background;
        int16_t loaded;  // -1: no fill
        int colour;
    };
    for (const Case c : {Case{DT_AUTO, 0, -1, 0}, Case{DT_PRESET, 0, 0, 0}, Case{DT_AUTO, 2, 2, 2},
                         Case{DT_AUTO, 0x13, 3, 3}, Case{DT_MODE_73, 0x13, 3, 3}}) {
        SetUp();
        program_options.display_type = c.display_type;
        GifBytes g = gif_header(640, 350, 0x81, c.background);
        gif_put_colour_map(g, FOUR_COLOURS);
        g.push_back(0x3B);
        EXPECT_EQ(run(g), DR_OK);
        EXPECT_EQ(plot_state.loaded_colour, c.loaded) << c.display_type << " " << int(c.background);
        EXPECT_EQ(screen_colour(0, 0), c.colour);
        EXPECT_EQ(screen_colour(639, 349), c.colour);
        EXPECT_EQ(screen_colour(0, 350), 0) << "off-screen rows are not filled";
    }
}

// A small later image with a local map of sixteen other EGA colours over a
// screen of four: what those pixels would lose outweighs what the new
// colours win, so registers 0 to 3 keep the four, nearest and dithered
// (the first run's registers weighed from its own tables); dithered, the
// later map's mixtures are made of its own colours, none further off than
// its nearest register.
TEST_F(BlockParser, EarlierImagesHoldTheirRegistersAgainstAFullLocalMap) {
    std::vector<uint8_t> local, first(32 * 32), second(16);
    for (int i = 0; i < 16; ++i) {
        const int q = 63 - 3 * i;  // levels red * 16 + green * 4 + blue
        for (const int level : {q >> 4, (q >> 2) & 3, q & 3}) local.push_back(static_cast<uint8_t>(level * 85));
        second[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i % 4);
    GifBytes g = gif_header(32, 32, 0x81, 0);
    gif_put_colour_map(g, {0, 0, 0, 170, 0, 0, 0, 170, 0, 0, 0, 170});
    gif_put_image_descriptor(g, 0, 0, 32, 32, 0x00);
    gif_put_image_data(g, 2, gif_codes_for_pixels(2, first));
    gif_put_image_descriptor(g, 0, 0, 4, 4, 0x83);
    gif_put_colour_map(g, local);
    gif_put_image_data(g, 4, gif_codes_for_pixels(4, second));
    g.push_back(0x3B);
    for (const int16_t colours : {COLOURS_NEAREST, COLOURS_DITHER}) {
        SCOPED_TRACE(colours == COLOURS_DITHER ? "dither" : "nearest");
        SetUp();
        program_options.colours = colours;
        EXPECT_EQ(run(g), DR_OK);
        const uint8_t four[4] = {0x00, 0x04, 0x02, 0x01};
        for (int r = 0; r < 4; ++r) EXPECT_EQ(ega_hw.attr[r], four[r]) << "register " << r;
        // A channel of an EGA colour: primary bit 170, secondary 85.
        auto value = [](uint8_t c, int k) { return (c & (0x04 >> k) ? 170 : 0) + (c & (0x20 >> k) ? 85 : 0); };
        for (int e = 0; colours == COLOURS_DITHER && e < 16; ++e) {
            double mixed = 0, nearest = 0;
            for (int k = 0; k < 3; ++k) {
                double mean = 0;
                for (int cell = 0; cell < DITHER_CELLS; ++cell)
                    mean += value(ega_hw.attr[dither_registers[cell * DITHER_TABLE + e]], k) / 16.0;
                const double want = local[static_cast<size_t>(e * 3 + k)];
                const double held = value(ega_hw.attr[register_map[e]], k);
                mixed += (mean - want) * (mean - want);
                nearest += (held - want) * (held - want);
            }
            EXPECT_LE(mixed, nearest + 1e-9) << "entry " << e;
        }
    }
}

}  // namespace
