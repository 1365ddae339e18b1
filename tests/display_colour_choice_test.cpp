// Nearest and dithered colours: the registers chosen for a table of maps,
// each index in its nearest register, against plain reference models (the
// optimum where every colour has a register of its own, the best choice
// that leaves one colour out, a search over single register changes with
// the exact error), registers shared across maps, and the dither tables
// against a plain model of the mixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/colour_choice.h"
#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "pc/ega_state.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

struct Rgb {
    int r, g, b;
};

// The RGB an EGA colour shows: per channel 0xAA for the primary bit, 0x55
// for the secondary.
Rgb ega_rgb(uint8_t colour) {
    auto channel = [colour](uint8_t primary, uint8_t secondary) {
        return ((colour & primary) ? 0xAA : 0) + ((colour & secondary) ? 0x55 : 0);
    };
    return {channel(0x04, 0x20), channel(0x02, 0x10), channel(0x01, 0x08)};
}

double distance(const Rgb& a, const Rgb& b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Every EGA colour, by its levels.
std::vector<Rgb> all_ega_colours() {
    std::vector<Rgb> out;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b) out.push_back({r * 85, g * 85, b * 85});
    return out;
}

// The weighted mean error of a map shown in the given colours, each entry
// in its nearest.
double error_with(const std::vector<Rgb>& map, const std::vector<double>& weight, const std::vector<Rgb>& shown) {
    double sum = 0, total = 0;
    for (size_t e = 0; e < map.size(); ++e) {
        double best = 1e9;
        for (const Rgb& c : shown) best = std::min(best, distance(map[e], c));
        sum += weight[e] * best;
        total += weight[e];
    }
    return sum / total;
}

// The plain reference search: registers added one at a time where they
// lower the exact error most, then single changes while one lowers it.
std::vector<Rgb> reference_search(const std::vector<Rgb>& map, const std::vector<double>& weight) {
    const std::vector<Rgb> candidates = all_ega_colours();
    std::vector<Rgb> chosen;
    while (chosen.size() < 16) {
        double best = 1e18;
        Rgb pick{};
        for (const Rgb& c : candidates) {
            std::vector<Rgb> trial = chosen;
            trial.push_back(c);
            const double e = error_with(map, weight, trial);
            if (e < best) best = e, pick = c;
        }
        chosen.push_back(pick);
    }
    for (bool better = true; better;) {
        better = false;
        const double now = error_with(map, weight, chosen);
        for (size_t r = 0; r < chosen.size() && !better; ++r) {
            for (const Rgb& c : candidates) {
                std::vector<Rgb> trial = chosen;
                trial[r] = c;
                if (error_with(map, weight, trial) < now - 1e-9) {
                    chosen = trial;
                    better = true;
                    break;
                }
            }
        }
    }
    return chosen;
}

// A map and each entry's pixels (none: no counts).
struct WeightedMap {
    const char* what;
    std::vector<Rgb> map;
    std::vector<double> pixels;
};

// 256 colours scattered over the cube, unequally drawn: a photograph's kind of map.
WeightedMap photograph_kind() {
    WeightedMap m{"256 colours", {}, {}};
    for (int i = 0; i < 256; ++i) {
        m.map.push_back({(i * 53) % 256, (i * 97 + 40) % 256, (i * 29 + i / 16 * 7) % 256});
        m.pixels.push_back(1 + (i * i) % 200);
    }
    return m;
}

class ColourChoice : public ::testing::Test {
protected:
    std::vector<uint8_t> storage = std::vector<uint8_t>(768);
    uint8_t default_palette[16] = {};

    void SetUp() override {
        // Module by module, not reset_program(): a test sets the fixture up
        // again while the colour map's entries are this fixture's storage,
        // which the program's reset would free.
        test_machine_reset();
        reset_program_options();
        reset_palette_state();
        reset_plot_state();
        set_video_mode(0x10);
        for (int r = 0; r < 16; ++r) default_palette[r] = ega_hw.attr[r];
        program_options.colours = COLOURS_NEAREST;
        picture(320, 200, 0);
        start_colour_choice();
    }
    void TearDown() override {
        colour_map.entries = nullptr;
        colour_map.entry_count = 0;
    }
    void picture(uint16_t w, uint16_t h, uint8_t background) {
        GifBytes header = gif_header(w, h, 0x80, background);
        for (int i = 0; i < 13; ++i) screen_descriptor.bytes[i] = header[i];
        image(0, 0, w, h);
        plot_state.screen_width = 640;
        plot_state.x_scale = 1;
    }
    void image(uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
        GifBytes g;
        gif_put_image_descriptor(g, left, top, w, h, 0);
        for (int i = 0; i < 9; ++i) image_descriptor.bytes[i] = g[1 + i];
    }
    // One run over the map, with each entry's pixels (none: from the map alone).
    void run(const std::vector<Rgb>& map, const std::vector<double>& pixels = {}) {
        for (size_t e = 0; e < map.size(); ++e) {
            storage[e * 3] = static_cast<uint8_t>(map[e].r);
            storage[e * 3 + 1] = static_cast<uint8_t>(map[e].g);
            storage[e * 3 + 2] = static_cast<uint8_t>(map[e].b);
        }
        colour_map.entries = storage.data();
        colour_map.entry_count = static_cast<int16_t>(map.size());
        colour_counts.known = !pixels.empty();
        colour_counts.for_image = true;
        for (size_t e = 0; e < 256; ++e)
            colour_counts.pixels[e] = e < pixels.size() ? static_cast<uint32_t>(pixels[e]) : 0;
        map_palette();
    }
    Rgb shown(int index) const { return ega_rgb(ega_hw.attr[register_map[index]]); }
    // Each entry is drawn in the register nearest it of those the runs gave out.
    void expect_nearest(const std::vector<Rgb>& map, const std::vector<int>& registers) {
        for (size_t e = 0; e < map.size(); ++e) {
            double best = 1e9;
            for (int r : registers) best = std::min(best, distance(map[e], ega_rgb(ega_hw.attr[r])));
            EXPECT_DOUBLE_EQ(distance(map[e], shown(static_cast<int>(e))), best) << "entry " << e;
        }
    }
    std::vector<Rgb> registers_shown(int count) const {
        std::vector<Rgb> out;
        for (int r = 0; r < count; ++r) out.push_back(ega_rgb(ega_hw.attr[r]));
        return out;
    }
};

std::vector<int> first(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
}

TEST_F(ColourChoice, MapsThatFitGetTheirOwnNearestColours) {
    // Two colours; sixteen distinct EGA colours; 256 greys (four EGA greys).
    const std::vector<Rgb> ega = all_ega_colours();
    std::vector<Rgb> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(ega[static_cast<size_t>(i * 4 + (i % 4))]);
    std::vector<Rgb> greys;
    for (int v = 0; v < 256; ++v) greys.push_back({v, v, v});
    struct Case {
        const char* what;
        std::vector<Rgb> map;
        int registers;
    };
    const Case cases[] = {
        {"black and white", {{0, 0, 0}, {255, 255, 255}}, 2},
        {"sixteen EGA colours", sixteen, 16},
        {"256 greys", greys, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        run(c.map);
        EXPECT_EQ(registers_used, c.registers);
        expect_nearest(c.map, first(c.registers));
        // Nothing shows less error: each entry in its nearest of all 64.
        for (size_t e = 0; e < c.map.size(); ++e) {
            double best = 1e9;
            for (const Rgb& q : ega) best = std::min(best, distance(c.map[e], q));
            EXPECT_DOUBLE_EQ(distance(c.map[e], shown(static_cast<int>(e))), best) << "entry " << e;
        }
        // The registers beyond keep the mode's palette.
        for (int r = c.registers; r < 16; ++r) EXPECT_EQ(ega_hw.attr[r], default_palette[r]) << "register " << r;
    }
    // The greys go to registers in the order the entries first use them, and
    // change at the midpoints between the EGA's levels.
    EXPECT_EQ(ega_hw.attr[0], 0x00);
    EXPECT_EQ(ega_hw.attr[1], 0x38);
    EXPECT_EQ(ega_hw.attr[2], 0x07);
    EXPECT_EQ(ega_hw.attr[3], 0x3F);
    for (const int v : {0, 42, 43, 127, 128, 212, 213, 255})
        EXPECT_EQ(register_map[v], v <= 42 ? 0 : v <= 127 ? 1 : v <= 212 ? 2 : 3) << v;
    // A map of sixteen distinct colours keeps the order it gives them.
    SetUp();
    run(sixteen);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(register_map[i], i);
}

TEST_F(ColourChoice, MapsThatDoNotFitComeNearTheReferenceChoices) {
    const std::vector<Rgb> ega = all_ega_colours();
    // Seventeen EGA colours, equally weighted: no worse than the best choice
    // of sixteen of them.
    std::vector<Rgb> seventeen(ega.begin(), ega.begin() + 17);
    std::vector<double> equal(17, 10.0);
    run(seventeen, equal);
    EXPECT_EQ(registers_used, 16);
    expect_nearest(seventeen, first(16));
    double best_of_sixteen = 1e9;
    for (size_t left_out = 0; left_out < seventeen.size(); ++left_out) {
        std::vector<Rgb> kept = seventeen;
        kept.erase(kept.begin() + static_cast<long>(left_out));
        best_of_sixteen = std::min(best_of_sixteen, error_with(seventeen, equal, kept));
    }
    EXPECT_LE(error_with(seventeen, equal, registers_shown(16)), best_of_sixteen + 1e-9);

    // All 64, unequally weighted, and 256 colours of a photograph's kind:
    // within 2 % of the reference search over the exact error.
    std::vector<double> rising;
    for (int i = 0; i < 64; ++i) rising.push_back(1 + (i * 37) % 64);
    for (const WeightedMap& c : {WeightedMap{"all 64", ega, rising}, photograph_kind()}) {
        SCOPED_TRACE(c.what);
        SetUp();
        run(c.map, c.pixels);
        EXPECT_EQ(registers_used, 16);
        expect_nearest(c.map, first(16));
        const double ours = error_with(c.map, c.pixels, registers_shown(16));
        const double reference = error_with(c.map, c.pixels, reference_search(c.map, c.pixels));
        EXPECT_LE(ours, reference * 1.02) << ours << " against " << reference;
    }
}

TEST_F(ColourChoice, CountsDecideWhichColoursGetRegisters) {
    // Sixteen colours drawn a thousand times each keep registers of their
    // own; sixteen drawn once share.
    const std::vector<Rgb> ega = all_ega_colours();
    std::vector<Rgb> map;
    std::vector<double> pixels;
    for (int i = 0; i < 32; ++i) {
        map.push_back(ega[static_cast<size_t>(i * 2)]);
        pixels.push_back(i % 2 == 0 ? 1000 : 1);
    }
    run(map, pixels);
    for (size_t e = 0; e < map.size(); e += 2)
        EXPECT_DOUBLE_EQ(distance(map[e], shown(static_cast<int>(e))), 0.0) << "entry " << e;
    // The same map without counts weighs every colour alike: the odd ones
    // are then no longer all left out.
    SetUp();
    run(map);
    int exact_odd = 0;
    for (size_t e = 1; e < map.size(); e += 2) exact_odd += distance(map[e], shown(static_cast<int>(e))) == 0;
    EXPECT_GT(exact_odd, 0);
}

TEST_F(ColourChoice, TheBackgroundEntryTakesRegisterZero) {
    picture(320, 200, 2);
    run({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
    EXPECT_EQ(register_map[2], 0);
    EXPECT_EQ(ega_hw.attr[0], 0x09);  // full blue
    EXPECT_EQ(register_map[0], 1);
    EXPECT_EQ(register_map[1], 2);
    EXPECT_EQ(register_map[3], 3);
}

TEST_F(ColourChoice, ThresholdsMoveTheValuesMatched) {
    // With the defaults 40 is nearer black than the one-third grey; with the
    // first threshold lowered to 20 it moves up past the midpoint; raised to
    // 60, 60 moves down to the first level's value.
    struct Case {
        int16_t first_threshold;
        int grey;
        uint8_t shown;
    };
    for (const Case c : {Case{35, 40, 0x00}, Case{20, 40, 0x38}, Case{60, 60, 0x00}}) {
        SetUp();
        for (int16_t* t :
             {program_options.thresholds.red, program_options.thresholds.green, program_options.thresholds.blue})
            t[0] = c.first_threshold;
        run({{c.grey, c.grey, c.grey}, {255, 255, 255}});
        EXPECT_EQ(ega_hw.attr[register_map[0]], c.shown) << c.first_threshold << ", grey " << c.grey;
    }
}

TEST_F(ColourChoice, LaterMapsKeepWhatTheScreenShows) {
    const std::vector<Rgb> four = {{0, 0, 0}, {170, 0, 0}, {0, 170, 0}, {0, 0, 170}};
    struct Case {
        const char* what;
        std::vector<Rgb> local;
        uint16_t left, top, w, h;    // the second image
        std::vector<int> registers;  // each local entry's register, -1 for any
        bool first_kept;             // registers 0 to 3 keep their colours
    };
    const Case cases[] = {
        {"other colours go to free registers",
         {{255, 255, 85}, {85, 255, 255}, {255, 85, 255}, {85, 85, 85}},
         10,
         10,
         40,
         40,
         {4, 5, 6, 7},
         true},
        {"the same colours use the registers that show them",
         {{0, 170, 0}, {255, 255, 255}, {0, 0, 0}, {170, 0, 0}},
         10,
         10,
         40,
         40,
         {2, 4, 0, 1},
         true},
        // Sixteen other colours over the whole screen: nothing earlier
        // shows, so they take every register.
        {"a map that covers everything takes what it needs", {}, 0, 0, 320, 200, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        run(four, {4000, 4000, 4000, 4000});
        std::vector<Rgb> local = c.local;
        if (local.empty()) {
            const std::vector<Rgb> ega = all_ega_colours();
            for (int i = 0; i < 16; ++i) local.push_back(ega[static_cast<size_t>(63 - i * 3)]);
        }
        image(c.left, c.top, c.w, c.h);
        cover_with_image(1.0f, true);
        run(local, std::vector<double>(local.size(), 100.0));
        for (size_t e = 0; e < c.registers.size(); ++e) {
            if (c.registers[e] >= 0) {
                EXPECT_EQ(register_map[e], c.registers[e]) << "entry " << e;
            }
        }
        for (size_t e = 0; e < local.size(); ++e)
            EXPECT_DOUBLE_EQ(distance(local[e], shown(static_cast<int>(e))), 0.0) << "entry " << e;
        if (c.first_kept) {
            for (int r = 0; r < 4; ++r) EXPECT_EQ(ega_rgb(ega_hw.attr[r]).r, four[static_cast<size_t>(r)].r) << r;
            for (int r = 0; r < 4; ++r) EXPECT_EQ(ega_rgb(ega_hw.attr[r]).b, four[static_cast<size_t>(r)].b) << r;
        }
    }
}

// The plain model of the mixtures: an entry is mixed of the EGA colours at
// the corners of the cube of them around it, on a path from one corner to
// the opposite one that steps one channel a level at a time, the channel
// furthest along first (equals red, green, blue); the mirrored channel (0
// red, 1 green, 2 blue; -1 none) runs down from its upper level instead.
// The corner after k steps takes the cells whose threshold lies from
// round(16 (1 - x)) of the step before (0 at the start) to below the
// round(16 (1 - x)) of its own next step (16 after the last), x being how
// far along the stepping channel is. Each cell's corner, as an EGA colour.
const int BAYER[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

void reference_corners(const Rgb& colour, int mirrored, uint8_t cells[16]) {
    const int value[3] = {colour.r, colour.g, colour.b};
    int level[3];
    double along[3];
    int step[3];
    for (int i = 0; i < 3; ++i) {
        const double v = std::min(3.0, std::max(0.0, value[i] / 85.0));
        level[i] = std::min(2, static_cast<int>(v));
        along[i] = v - level[i];
        step[i] = 1;
        if (i == mirrored) along[i] = 1 - along[i], level[i] += 1, step[i] = -1;
    }
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return along[a] > along[b]; });
    // Each corner's levels, and where its cells begin.
    int corner[4][3], from[5];
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) corner[k][i] = level[i];
        if (k > 0) {
            for (int i = 0; i < 3; ++i) corner[k][i] = corner[k - 1][i];
            corner[k][order[k - 1]] += step[order[k - 1]];
        }
    }
    from[0] = 0;
    for (int k = 1; k < 4; ++k) from[k] = static_cast<int>(std::lround(16 * (1 - along[order[k - 1]])));
    from[4] = 16;
    for (int cell = 0; cell < 16; ++cell) {
        int k = 0;
        while (k < 3 && BAYER[cell] >= from[k + 1]) ++k;
        auto bits = [](int l, uint8_t primary, uint8_t secondary) {
            return static_cast<uint8_t>((l & 2 ? primary : 0) | (l & 1 ? secondary : 0));
        };
        cells[cell] = static_cast<uint8_t>(bits(corner[k][0], 0x04, 0x20) | bits(corner[k][1], 0x02, 0x10) |
                                           bits(corner[k][2], 0x01, 0x08));
    }
}

TEST_F(ColourChoice, DitherTablesMixEachColourAsThePlainModelDoes) {
    program_options.colours = COLOURS_DITHER;
    std::vector<Rgb> greys;
    for (int v = 0; v < 256; ++v) greys.push_back({v, v, v});
    for (const WeightedMap& c : {WeightedMap{"256 greys", greys, {}}, photograph_kind()}) {
        SCOPED_TRACE(c.what);
        SetUp();
        program_options.colours = COLOURS_DITHER;
        run(c.map, c.pixels);
        EXPECT_TRUE(dither_active);
        // One path for the whole run: the mirrored channel the plain model
        // agrees with on every entry whose corners registers show (a corner
        // none shows is mixed of registers, or the entry mixed on its own).
        std::vector<bool> agrees(4, true);
        bool stands_in = false;
        for (size_t e = 0; e < c.map.size(); ++e) {
            for (int mirrored = -1; mirrored < 3; ++mirrored) {
                uint8_t want[16];
                reference_corners(c.map[e], mirrored, want);
                bool all_shown = true, same = true;
                for (int cell = 0; cell < 16; ++cell) {
                    bool shown_somewhere = false;
                    for (int r = 0; r < registers_used; ++r) shown_somewhere |= ega_hw.attr[r] == want[cell];
                    all_shown &= shown_somewhere;
                    same &= ega_hw.attr[dither_registers[cell * DITHER_TABLE + e]] == want[cell];
                }
                if (all_shown && !same) agrees[static_cast<size_t>(mirrored + 1)] = false;
                stands_in |= !all_shown && mirrored == -1;
            }
            // The mixture's mean is never further off than the nearest register.
            double mr = 0, mg = 0, mb = 0;
            for (int cell = 0; cell < 16; ++cell) {
                const Rgb s = ega_rgb(ega_hw.attr[dither_registers[cell * DITHER_TABLE + e]]);
                mr += s.r / 16.0, mg += s.g / 16.0, mb += s.b / 16.0;
            }
            const Rgb& t = c.map[e];
            const double mixed = std::sqrt((mr - t.r) * (mr - t.r) + (mg - t.g) * (mg - t.g) + (mb - t.b) * (mb - t.b));
            EXPECT_LE(mixed, distance(t, shown(static_cast<int>(e))) + 1e-9) << "entry " << e;
        }
        EXPECT_TRUE(agrees[0] || agrees[1] || agrees[2] || agrees[3]);
        // The greys' corners all are EGA greys: the path without a mirrored channel, no stand-ins.
        if (c.pixels.empty()) {
            EXPECT_TRUE(agrees[0]);
            EXPECT_FALSE(stands_in);
        }
        // A grey halfway between two EGA greys is a checkerboard of them.
        if (c.pixels.empty()) {
            for (int cell = 0; cell < 16; ++cell)
                EXPECT_EQ(ega_hw.attr[dither_registers[cell * DITHER_TABLE + 128]],
                          (cell / 4 + cell % 4) % 2 == 0 ? 0x38 : 0x07)
                    << "cell " << cell;
        }
    }
    // Colours that are EGA colours stay whole, and a map of nothing else
    // draws through register_map.
    SetUp();
    program_options.colours = COLOURS_DITHER;
    run({{0, 0, 0}, {85, 85, 255}, {255, 255, 255}});
    EXPECT_FALSE(dither_active);
    for (int e = 0; e < 3; ++e)
        for (int cell = 0; cell < 16; ++cell) EXPECT_EQ(dither_registers[cell * DITHER_TABLE + e], register_map[e]);
}

}  // namespace
