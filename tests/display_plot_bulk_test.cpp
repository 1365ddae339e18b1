// Placement's bulk runs against a plain placement that draws one index at a
// time, each block pixel by pixel through the EGA primitives: over many
// shapes of image and screen, the video memory, every register, the latches
// and the placement state must come out identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "display/colour_choice.h"
#include "display/ega.h"
#include "display/palette.h"
#include "display/placement.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"
#include "pc/pc.h"
#include "support/gif_writer.h"
#include "support/plain_placement.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

enum class Pattern {
    NOISE,         // a new index nearly every pixel: colour changes mid-byte
    RUNS,          // runs of 1 to 40 pixels of one index
    SPARSE,        // mostly the background, a few others
    ONE_INDEX,     // the whole image one index
    THE_LOADED,    // the colour already loaded, and the background
    RETURNING,     // beyond the edge: away from the loaded colour and back
    PAST_THE_MAP,  // now and then an index past the colour map's end
};

struct Case {
    const char* what;
    int16_t screen_width;
    int16_t x_scale, y_scale;
    uint16_t left, top, width, height;
    bool interlaced;
    int colours;         // the colour map's entries: 2, 16 or 256
    uint8_t background;  // the screen descriptor's background index
    int16_t overwrite;
    int16_t transparent;  // -1 for none
    Pattern pattern;
    int piece;            // indices per place_row call
    int esc_after_polls;  // 0: no key
    uint8_t map_mask = 0x0F;
    uint8_t write_mode = 0;
    int16_t loaded = 3;          // the colour an earlier image left loaded, -1 for none
    uint8_t set_reset_high = 0;  // bits above the colour in the set/reset register
    // The screen rows known to hold one register (the fill's, or what a mode
    // set cleared), and that register: -1 for the background's, as the fill
    // paints it.
    int16_t fill_rows = 350;
    int16_t fill_register = -1;
    // Dithered colours: each index's register by the cell of its picture
    // pixel, through tables that differ from cell to cell.
    bool dither = false;
};

struct Outcome {
    std::vector<int16_t> results;
    PlotState plot;
};

// Each case with each form of the bulk writes the host can run: plain C++,
// SSE2 and AVX2.
class BulkPlacement : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    void TearDown() override { pc_set_fast_level(PC_FAST_WITH_AVX2); }
};

// Fills the machine and placement for a case; the same for both runs.
void set_up(const Case& c, uint32_t seed) {
    test_program_reset();
    set_video_mode(0x10);
    // Something in every position, so that a pixel written wrongly or a
    // neighbour disturbed shows.
    for (uint32_t& cell : ega_hw.planes) cell = seed = seed * 1103515245u + 12345u;
    ega_hw.latch = 0x5A5AA5A5u;
    if (c.map_mask != 0x0F) {
        pc_out8(0x3C4, 2);
        pc_out8(0x3C5, c.map_mask);
    }
    if (c.write_mode != 0) {
        pc_out8(EGA_GC_INDEX, EGA_GC_MODE);
        pc_out8(EGA_GC_DATA, c.write_mode);
    }
    // Maps of up to 16 entries keep each index's own register and leave
    // the rest at 0; larger ones share registers.
    for (int i = 0; i < 256; ++i) {
        if (c.colours <= 16) register_map[i] = static_cast<uint8_t>(i < c.colours ? i : 0);
        else register_map[i] = static_cast<uint8_t>((i * 7 + i / 16) % 17);
    }
    colour_map.entry_count = static_cast<int16_t>(c.colours);
    if (c.dither) {
        program_options.colours = COLOURS_DITHER;
        for (int cell = 0; cell < DITHER_CELLS; ++cell)
            for (int i = 0; i < 256; ++i)
                dither_registers[cell * DITHER_TABLE + i] =
                    static_cast<uint8_t>((register_map[i] + (cell * 5 + i / 3) % 4) % 16);
        dither_active = true;
        ++dither_generation;
    }
    screen_descriptor = ScreenDescriptor{};
    screen_descriptor.bytes[11] = c.background;
    program_options.overwrite = c.overwrite;
    PlotState& s = plot_state;
    s.screen_width = c.screen_width;
    s.screen_height = 350;
    s.x_scale = c.x_scale;
    s.y_scale = c.y_scale;
    GifBytes g;
    gif_put_image_descriptor(g, c.left, c.top, c.width, c.height, c.interlaced ? GIF_IMAGE_INTERLACED : 0);
    for (int i = 0; i < 9; ++i) image_descriptor.bytes[i] = g[1 + i];
    s.right_limit = static_cast<int16_t>(c.left + c.width - 1);
    s.bottom_limit = static_cast<int16_t>(c.top + c.height - 1);
    s.current_column = static_cast<int16_t>(c.left);
    s.current_row = static_cast<int16_t>(c.top);
    s.interlace_pass = 0;
    s.transparent_index = c.transparent;
    s.fill_rows = c.fill_rows;
    s.fill_register = c.fill_register >= 0 ? c.fill_register : register_map[c.background & 0x0F];
    // A colour loaded by an earlier image, as the fill or a last pixel leaves it.
    if (c.loaded >= 0) ega_select_colour(static_cast<uint8_t>(c.loaded));
    s.loaded_colour = c.loaded;
    if (c.set_reset_high != 0) {
        pc_out8(EGA_GC_INDEX, GC_SET_RESET);
        pc_out8(EGA_GC_DATA, static_cast<uint8_t>(c.loaded | c.set_reset_high));
    }
    if (c.esc_after_polls > 0) test_type_esc_after_polls(c.esc_after_polls);
}

std::vector<uint8_t> indices_for(const Case& c) {
    std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height);
    uint32_t r = 987654321u;
    auto next = [&r]() { return r = r * 1664525u + 1013904223u, r >> 8; };
    const int n = c.colours;
    size_t i = 0;
    while (i < out.size()) {
        switch (c.pattern) {
        case Pattern::NOISE: out[i++] = static_cast<uint8_t>(next() % n); break;
        case Pattern::RUNS: {
            const uint8_t v = static_cast<uint8_t>(next() % n);
            for (uint32_t k = 1 + next() % 40; k > 0 && i < out.size(); --k) out[i++] = v;
            break;
        }
        case Pattern::SPARSE: out[i++] = next() % 9 == 0 ? static_cast<uint8_t>(next() % n) : c.background; break;
        case Pattern::ONE_INDEX: out[i++] = static_cast<uint8_t>(n - 1); break;
        case Pattern::PAST_THE_MAP:
            out[i++] = static_cast<uint8_t>(next() % 50 == 0 ? next() % 256 : next() % n);
            break;
        case Pattern::THE_LOADED: out[i++] = next() % 3 == 0 ? c.background : 3; break;
        case Pattern::RETURNING: {
            // Colour 3 on the screen, 5 then 3 again beyond its edge.
            const size_t column = i % c.width;
            const bool beyond = (c.left + column) * c.x_scale >= static_cast<size_t>(c.screen_width);
            const bool late = column + 1 == c.width;
            out[i++] = static_cast<uint8_t>(!beyond || late ? 3 : 5);
            break;
        }
        }
    }
    return out;
}

Outcome run(const Case& c, const std::vector<uint8_t>& indices, bool plain) {
    set_up(c, 4242u);
    Outcome o;
    for (size_t at = 0; at < indices.size(); at += c.piece) {
        const size_t n = std::min(indices.size() - at, static_cast<size_t>(c.piece));
        int16_t result = DR_OK;
        if (plain) {
            for (size_t i = 0; i < n && result == DR_OK; ++i) result = plain_plot(indices[at + i]);
        } else {
            result = place_row(indices.data() + at, static_cast<int16_t>(n));
        }
        o.results.push_back(result);
        if (result != DR_OK) break;
    }
    o.plot = plot_state;
    return o;
}

const Case cases[] = {
    // what, width, xs, ys, left, top, w, h, interlaced, colours, bg, overwrite, transparent, pattern, piece, esc
    {"one screen row of noise", 640, 1, 1, 0, 0, 640, 4, false, 16, 0, 0, -1, Pattern::NOISE, 640, 0},
    {"offset and width not multiples of 8", 640, 1, 1, 3, 2, 101, 5, false, 16, 0, 0, -1, Pattern::NOISE, 101, 0},
    {"partial bytes, runs, overwrite on", 640, 1, 1, 13, 1, 77, 6, false, 16, 4, 1, -1, Pattern::RUNS, 77, 0},
    {"two colours, background skipped", 640, 1, 1, 5, 0, 600, 4, false, 2, 0, 0, -1, Pattern::NOISE, 600, 0},
    {"two colours, background 1", 640, 1, 1, 0, 0, 640, 3, false, 2, 1, 0, -1, Pattern::RUNS, 640, 0},
    {"two colours, overwrite on", 640, 1, 1, 0, 0, 640, 3, false, 2, 0, 1, -1, Pattern::NOISE, 640, 0},
    {"sparse pixels on the background", 640, 1, 1, 9, 0, 400, 5, false, 16, 7, 0, -1, Pattern::SPARSE, 400, 0},
    {"nothing but background", 640, 1, 1, 0, 0, 300, 3, false, 16, 6, 0, -1, Pattern::ONE_INDEX, 300, 0},
    {"256 colours sharing registers", 640, 1, 1, 1, 0, 500, 4, false, 256, 17, 0, -1, Pattern::NOISE, 500, 0},
    {"256 colours, transparency", 640, 1, 1, 6, 3, 300, 4, false, 256, 0, 1, 200, Pattern::RUNS, 300, 0},
    {"16 colours, transparency and background", 640, 1, 1, 2, 0, 300, 4, false, 16, 2, 0, 9, Pattern::NOISE, 300, 0},
    {"16 colours, transparency, overwrite on", 640, 1, 1, 2, 0, 300, 4, false, 16, 2, 1, 9, Pattern::NOISE, 300, 0},
    {"the loaded colour only: no load", 640, 1, 1, 0, 0, 640, 2, false, 16, 0, 0, -1, Pattern::THE_LOADED, 640, 0},
    {"scale 2, 256 colours", 640, 2, 2, 5, 1, 200, 4, false, 256, 0, 0, -1, Pattern::NOISE, 200, 0},
    {"scale 2 by 1, two colours", 640, 2, 1, 0, 0, 320, 4, false, 2, 0, 0, -1, Pattern::RUNS, 320, 0},
    {"scale 3 by 2, block cut at the edge", 640, 3, 2, 150, 0, 100, 3, false, 16, 0, 0, -1, Pattern::NOISE, 100, 0},
    {"scale 5 by 4", 640, 5, 4, 1, 1, 100, 3, false, 16, 1, 0, -1, Pattern::RUNS, 100, 0},
    {"scale 8 by 8", 640, 8, 8, 3, 2, 70, 3, false, 256, 0, 0, -1, Pattern::NOISE, 70, 0},
    {"wider than the screen", 640, 1, 1, 0, 0, 2000, 3, false, 256, 0, 0, -1, Pattern::NOISE, 2000, 0},
    {"wider than the screen, one index", 640, 1, 1, 0, 0, 2000, 3, false, 256, 0, 0, -1, Pattern::ONE_INDEX, 2000, 0},
    {"crossing the right edge", 640, 1, 1, 600, 0, 100, 4, false, 16, 0, 0, -1, Pattern::RUNS, 100, 0},
    {"beyond the edge: away and back", 640, 1, 1, 600, 0, 100, 4, false, 16, 0, 0, -1, Pattern::RETURNING, 100, 0},
    {"wholly beyond the edge", 640, 2, 1, 400, 0, 100, 3, false, 16, 0, 0, -1, Pattern::NOISE, 100, 0},
    {"rows handed on in pieces", 640, 1, 1, 7, 0, 333, 6, false, 16, 0, 0, -1, Pattern::NOISE, 97, 0},
    {"pieces shorter than a bulk run", 640, 1, 1, 0, 0, 200, 3, false, 16, 0, 0, -1, Pattern::RUNS, 20, 0},
    {"short pieces across the right edge", 640, 2, 1, 290, 0, 60, 3, false, 16, 0, 0, -1, Pattern::NOISE, 7, 0},
    {"interlaced", 640, 1, 1, 4, 3, 150, 13, true, 16, 0, 0, -1, Pattern::NOISE, 150, 0},
    {"interlaced, scale 2", 640, 2, 2, 0, 0, 320, 10, true, 256, 0, 0, -1, Pattern::RUNS, 500, 0},
    {"rows through the end of video memory", 640, 1, 1, 0, 817, 640, 5, false, 16, 0, 0, -1, Pattern::NOISE, 640, 0},
    {"scaled rows through the end of video memory", 640, 2, 3, 1, 271, 300, 4, false, 16, 0, 0, -1, Pattern::NOISE, 300,
     0},
    {"800-pixel screen", 800, 1, 1, 3, 0, 800, 3, false, 16, 0, 0, -1, Pattern::NOISE, 800, 0},
    {"912-pixel screen, wider picture", 912, 1, 1, 0, 570, 1000, 3, false, 16, 0, 0, -1, Pattern::RUNS, 1000, 0},
    {"Esc at the second row end", 640, 1, 1, 0, 0, 640, 5, false, 16, 0, 0, -1, Pattern::NOISE, 640, 2},
    {"map mask on two planes", 640, 1, 1, 3, 0, 500, 3, false, 16, 0, 0, -1, Pattern::NOISE, 500, 0, 0x05},
    {"two colours, indices past the map", 640, 1, 1, 0, 0, 640, 4, false, 2, 0, 0, -1, Pattern::PAST_THE_MAP, 640, 0},
    {"16 colours, indices past the map", 640, 1, 1, 4, 0, 600, 4, false, 16, 3, 0, -1, Pattern::PAST_THE_MAP, 600, 0},
    {"a new picture: no colour loaded", 640, 1, 1, 0, 0, 640, 2, false, 16, 0, 0, -1, Pattern::THE_LOADED, 640, 0, 0x0F,
     0, -1},
    {"set/reset holding more than the loaded colour",
     640,
     1,
     1,
     0,
     0,
     640,
     2,
     false,
     16,
     0,
     0,
     -1,
     Pattern::THE_LOADED,
     640,
     0,
     0x0F,
     0,
     3,
     0x30},
    {"columns past 16 bits", 640, 2, 1, 16000, 0, 800, 2, false, 16, 0, 0, -1, Pattern::NOISE, 800, 0},
    {"columns left of 0", 640, 1, 1, 65000, 0, 600, 2, false, 16, 0, 0, -1, Pattern::NOISE, 600, 0},
    {"write mode 2: pixel by pixel", 640, 1, 1, 3, 0, 200, 3, false, 16, 0, 0, -1, Pattern::NOISE, 200, 0, 0x0F, 2},
    // Blocks of any size: tiny pictures enlarged to the screen, tall ones
    // through the end of video memory, blocks a row high and a screen wide.
    {"a tiny picture enlarged 40 by 21", 640, 40, 21, 0, 0, 16, 16, false, 256, 0, 0, -1, Pattern::NOISE, 16, 0},
    {"a tiny picture, two colours, none skipped", 640, 40, 21, 0, 0, 16, 16, false, 2, 0, 1, -1, Pattern::RUNS, 16, 0},
    {"a tiny picture, sparse, offset", 640, 40, 21, 1, 1, 15, 15, false, 16, 7, 0, -1, Pattern::SPARSE, 15, 0},
    {"one index the whole screen", 640, 640, 350, 0, 0, 1, 1, false, 16, 0, 0, -1, Pattern::ONE_INDEX, 1, 0},
    {"one index a 480-row screen", 640, 640, 480, 0, 0, 1, 2, false, 16, 0, 0, -1, Pattern::ONE_INDEX, 1, 0},
    {"a tall narrow picture through the end of video memory", 640, 80, 1, 0, 0, 8, 1000, false, 256, 0, 0, -1,
     Pattern::NOISE, 8, 0},
    {"a tall narrow picture, blocks 80 by 2, runs", 640, 80, 2, 0, 3, 8, 500, false, 16, 0, 0, -1, Pattern::RUNS, 64,
     0},
    {"a tall narrow picture, interlaced", 640, 80, 1, 0, 0, 8, 300, true, 256, 0, 0, -1, Pattern::NOISE, 8, 0},
    {"blocks 36 wide from mid-byte", 640, 36, 3, 1, 0, 19, 4, false, 16, 0, 0, -1, Pattern::NOISE, 19, 0},
    {"blocks 40 wide, map mask on two planes", 640, 40, 1, 0, 0, 17, 4, false, 16, 0, 0, -1, Pattern::NOISE, 17, 0,
     0x05},
    {"blocks 64 wide, transparency", 640, 64, 5, 0, 0, 11, 3, false, 16, 2, 0, 5, Pattern::NOISE, 11, 0},
    {"blocks 100 wide on an 800-pixel screen", 800, 100, 3, 0, 0, 9, 3, false, 256, 0, 0, -1, Pattern::NOISE, 9, 0},
    {"blocks 57 wide on a 912-pixel screen", 912, 57, 2, 0, 0, 17, 3, false, 16, 0, 0, -1, Pattern::RUNS, 17, 0},
    {"blocks 80 wide handed on one by one", 640, 80, 4, 0, 0, 9, 3, false, 16, 0, 0, -1, Pattern::NOISE, 1, 0},
    // Maps over 16 entries skip only the fill's register, and only within the rows it painted.
    {"256 colours, background 0x13", 640, 1, 1, 0, 0, 640, 6, false, 256, 0x13, 0, -1, Pattern::NOISE, 640, 0},
    {"256 colours, blocks across the fill's last row", 640, 2, 3, 0, 112, 320, 8, false, 256, 0x13, 0, -1,
     Pattern::SPARSE, 320, 0},
    {"256 colours, no fill known",
     640,
     1,
     1,
     0,
     0,
     640,
     3,
     false,
     256,
     0,
     0,
     -1,
     Pattern::SPARSE,
     640,
     0,
     0x0F,
     0,
     3,
     0,
     0},
    {"256 colours, cleared rows to where memory wraps",
     640,
     1,
     1,
     0,
     816,
     640,
     5,
     false,
     256,
     0,
     0,
     -1,
     Pattern::SPARSE,
     640,
     0,
     0x0F,
     0,
     3,
     0,
     819,
     0},
};

// Dithered, the same shapes again: the cells' tables change the colour
// from pixel to pixel and row to row, and blocks beyond the right edge are
// left out whole.
const std::vector<Case>& all_cases() {
    static std::vector<Case> all;
    if (!all.empty()) return all;
    all.assign(std::begin(cases), std::end(cases));
    static const char* const dithered[] = {"one screen row of noise",
                                           "offset and width not multiples of 8",
                                           "partial bytes, runs, overwrite on",
                                           "256 colours sharing registers",
                                           "256 colours, transparency",
                                           "16 colours, transparency and background",
                                           "scale 2, 256 colours",
                                           "scale 3 by 2, block cut at the edge",
                                           "scale 8 by 8",
                                           "wider than the screen",
                                           "wider than the screen, one index",
                                           "crossing the right edge",
                                           "wholly beyond the edge",
                                           "rows handed on in pieces",
                                           "pieces shorter than a bulk run",
                                           "short pieces across the right edge",
                                           "write mode 2: pixel by pixel",
                                           "interlaced, scale 2",
                                           "912-pixel screen, wider picture",
                                           "Esc at the second row end",
                                           "columns left of 0",
                                           "a new picture: no colour loaded",
                                           "256 colours, blocks across the fill's last row",
                                           "a tiny picture enlarged 40 by 21",
                                           "a tall narrow picture through the end of video memory",
                                           "blocks 36 wide from mid-byte",
                                           "blocks 57 wide on a 912-pixel screen"};
    static std::vector<std::string> names;
    names.reserve(sizeof dithered / sizeof dithered[0]);
    for (const char* what : dithered) {
        for (const Case& c : cases) {
            if (std::string(c.what) != what) continue;
            Case d = c;
            names.push_back(std::string("dithered, ") + what);
            d.what = names.back().c_str();
            d.dither = true;
            all.push_back(d);
        }
    }
    return all;
}

// Runs the case both ways and compares everything they leave.
void expect_same_as_plain(const Case& c) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> indices = indices_for(c);
    static EgaState plain_ega;
    const Outcome plain = run(c, indices, true);
    plain_ega = ega_hw;
    const Outcome bulk = run(c, indices, false);

    EXPECT_EQ(bulk.results, plain.results);
    int differing = 0, first = -1;
    for (int i = 0; i < EGA_PLANE_BYTES; ++i) {
        if (ega_hw.planes[i] == plain_ega.planes[i]) continue;
        if (first < 0) first = i;
        ++differing;
    }
    EXPECT_EQ(differing, 0) << "first at offset " << first;
    EXPECT_EQ(ega_hw.latch, plain_ega.latch);
    EXPECT_EQ(ega_hw.gc_index, plain_ega.gc_index);
    for (int r = 0; r < EGA_GC_REGS; ++r) EXPECT_EQ(ega_hw.gc[r], plain_ega.gc[r]) << "register " << r;
    EXPECT_EQ(std::memcmp(&ega_hw, &plain_ega, sizeof ega_hw), 0) << "some other EGA state";
    EXPECT_EQ(bulk.plot.current_column, plain.plot.current_column);
    EXPECT_EQ(bulk.plot.current_row, plain.plot.current_row);
    EXPECT_EQ(bulk.plot.interlace_pass, plain.plot.interlace_pass);
    EXPECT_EQ(bulk.plot.loaded_colour, plain.plot.loaded_colour);
}

TEST_P(BulkPlacement, LeavesWhatPlainPlacementLeaves) {
    pc_set_fast_level(std::get<1>(GetParam()));
    expect_same_as_plain(all_cases()[std::get<0>(GetParam())]);
}

// Every enlargement from 1 to 80, across and down: blocks one row high,
// one column wide and both at once (s by 81 - s), in rows that cross the
// right edge, from offsets within a byte; noise, runs and sparse pixels,
// plain and dithered colours.
class EveryScale : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { pc_set_fast_level(PC_FAST_WITH_AVX2); }
};

TEST_P(EveryScale, LeavesWhatPlainPlacementLeaves) {
    pc_set_fast_level(GetParam());
    static std::vector<std::string> names;
    names.clear();
    names.reserve(3 * 80);
    for (int16_t s = 1; s <= 80; ++s) {
        const int16_t shapes[3][2] = {{s, 1}, {1, s}, {s, static_cast<int16_t>(81 - s)}};
        for (const auto& shape : shapes) {
            Case c{};
            names.push_back("blocks " + std::to_string(shape[0]) + " by " + std::to_string(shape[1]));
            c.what = names.back().c_str();
            c.screen_width = 640;
            c.x_scale = shape[0];
            c.y_scale = shape[1];
            c.left = static_cast<uint16_t>(s % 5);
            c.top = static_cast<uint16_t>(s % 3);
            c.width = static_cast<uint16_t>(640 / shape[0] + 3);
            c.height = 3;
            c.colours = s % 2 == 0 ? 256 : 16;
            c.background = static_cast<uint8_t>(s % 4);
            c.transparent = -1;
            const Pattern patterns[3] = {Pattern::NOISE, Pattern::RUNS, Pattern::SPARSE};
            c.pattern = patterns[s % 3];
            c.piece = c.width;
            c.dither = s % 7 == 3;
            expect_same_as_plain(c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryScale, ::testing::Values(PC_FAST_PORTABLE, PC_FAST_SSE2, PC_FAST_WITH_AVX2));

std::string case_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    static const char* const forms[] = {"portable", "sse2", "avx2"};
    std::string name;
    for (const char* p = all_cases()[std::get<0>(info.param)].what; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name + "_" + forms[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Shapes, BulkPlacement,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(all_cases().size())),
                                            ::testing::Values(PC_FAST_PORTABLE, PC_FAST_SSE2, PC_FAST_WITH_AVX2)),
                         case_name);

}  // namespace
