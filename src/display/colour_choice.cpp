// Nearest and dithered colours. A run chooses the registers' colours, out
// of the EGA's 64, for the weighted colours of the current map, by the mean
// distance in RGB between each pixel's colour and the colour it is shown
// in: a greedy start, then single-register changes while any lowers it.
// Pixels already on the screen count too: a register they use costs their
// error to change, so a later map takes the registers that show its
// colours or are free, and changes others only where that pays.
//
// The choice works on the map's entries grouped by their nearest EGA colour
// (at most 64 groups); every entry is then drawn in its own nearest
// register. Dithered, each entry gets a mixture of 16 registers, chosen
// one at a time to keep the running mean nearest its colour, laid out over
// a 4 x 4 threshold matrix from dark to light.
#include "display/colour_choice.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "shared/shared_types.h"

ColourCounts colour_counts;
uint8_t dither_registers[DITHER_CELLS * DITHER_TABLE] = {};
uint32_t dither_generation = 0;
bool dither_active = false;

namespace {

constexpr int LEVELS = 4;
constexpr int CANDIDATES = LEVELS * LEVELS * LEVELS;  // the EGA's 64 colours
constexpr float LEVEL_VALUE[LEVELS] = {0.0f, 85.0f, 170.0f, 255.0f};
constexpr int RUNS_FOLLOWED = 16;  // runs whose pixels on the screen are followed
constexpr int COVER_GRID = 16;     // cells a side of a run's box
constexpr int SWAP_ROUNDS = 32;    // register changes one run may try in turn

// Candidates are numbered by their levels, red * 16 + green * 4 + blue.
inline int level_r(int q) { return q >> 4; }
inline int level_g(int q) { return (q >> 2) & 3; }
inline int level_b(int q) { return q & 3; }

// The EGA colour of a candidate: per channel, level 2 or 3 sets the
// primary bit, level 1 or 3 the secondary.
uint8_t ega_colour_of_candidate(int q) {
    const int r = level_r(q), g = level_g(q), b = level_b(q);
    return static_cast<uint8_t>((r & 2 ? 0x04 : 0) | (r & 1 ? 0x20 : 0) | (g & 2 ? 0x02 : 0) | (g & 1 ? 0x10 : 0) |
                                (b & 2 ? 0x01 : 0) | (b & 1 ? 0x08 : 0));
}

// The pixels drawn with one run's registers, and how much of them still shows.
struct RunRecord {
    // Their error, were register r to show candidate q; a register they do
    // not use costs nothing. Worked out when a later run first asks.
    float cost[PALETTE_REGISTERS][CANDIDATES];
    bool costed;
    // What it is worked out from: each weighted entry's colour, weight and
    // register (undithered), or each register's weight and candidate
    // (dithered: moving a register of a mixture moves the mixture so far).
    bool dithered;
    int16_t entries;
    float rgb[256][3];
    float weight[256];
    uint8_t reg[256];
    float register_weight[PALETTE_REGISTERS];
    int8_t register_candidate[PALETTE_REGISTERS];
    // The share of each cell of their box that later images left showing.
    float shown[COVER_GRID][COVER_GRID];
    int32_t left, top, right, bottom;  // the box, right and bottom excluded
    int32_t columns, rows;             // cells of the grid used, 1 to COVER_GRID
};

struct ChoiceState {
    RunRecord runs[RUNS_FOLLOWED];
    int16_t run_count = 0;
    // Registers a run of this picture gave a colour, and the candidate.
    bool assigned[PALETTE_REGISTERS] = {};
    int8_t candidate[PALETTE_REGISTERS] = {};
};
ChoiceState choice;

// A run's working tables: the map's colours as the thresholds move them,
// their weights, and the groups with their errors shown as each candidate.
struct RunTables {
    float rgb[256][3];
    float weight[256];
    uint8_t group_of[256];  // the entry's nearest candidate
    // [q][group]: the group's error shown as q; groups past the count, to a
    // multiple of four, are 0.
    alignas(16) float group_cost[CANDIDATES][CANDIDATES];
    int8_t groups[CANDIDATES];  // the candidates that are groups' own
    int group_count;
};
RunTables tables;

// The groups to a multiple of four, for the sums that take four at a time.
inline int padded_groups() { return (tables.group_count + 3) & ~3; }

// Each channel value moved so that the thresholds given land where the
// default ones lie: the defaults move nothing, and raising a threshold
// darkens the values below it, as it does for the plain mapping.
void make_value_table(const int16_t thresholds[3], float out[256]) {
    int16_t t[3] = {thresholds[0], thresholds[1], thresholds[2]};
    for (int16_t& v : t) v = v < 0 ? 0 : v > 255 ? 255 : v;
    // Ascending, whatever order the options gave them in.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2 - i; ++j)
            if (t[j] > t[j + 1]) {
                const int16_t x = t[j];
                t[j] = t[j + 1];
                t[j + 1] = x;
            }
    const ColourThresholds defaults;
    const float from[5] = {0.0f, float(t[0]), float(t[1]), float(t[2]), 255.0f};
    const float to[5] = {0.0f, float(defaults.red[0]), float(defaults.red[1]), float(defaults.red[2]), 255.0f};
    for (int v = 0; v < 256; ++v) {
        int k = 0;
        while (k < 3 && float(v) > from[k + 1]) ++k;
        const float span = from[k + 1] - from[k];
        out[v] = span > 0.0f ? to[k] + (float(v) - from[k]) * (to[k + 1] - to[k]) / span : to[k + 1];
    }
}

int nearest_level(float v) {
    const int level = static_cast<int>((v + 42.5f) / 85.0f);
    return level < 0 ? 0 : level > 3 ? 3 : level;
}

float distance_between(int p, int q) {
    const float dr = LEVEL_VALUE[level_r(p)] - LEVEL_VALUE[level_r(q)];
    const float dg = LEVEL_VALUE[level_g(p)] - LEVEL_VALUE[level_g(q)];
    const float db = LEVEL_VALUE[level_b(p)] - LEVEL_VALUE[level_b(q)];
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The distances from one colour to every candidate.
void distances_of(const float c[3], float d[CANDIDATES]) {
    float dr[LEVELS], dg[LEVELS], db[LEVELS];
    for (int l = 0; l < LEVELS; ++l) {
        dr[l] = (c[0] - LEVEL_VALUE[l]) * (c[0] - LEVEL_VALUE[l]);
        dg[l] = (c[1] - LEVEL_VALUE[l]) * (c[1] - LEVEL_VALUE[l]);
        db[l] = (c[2] - LEVEL_VALUE[l]) * (c[2] - LEVEL_VALUE[l]);
    }
#if defined(__SSE2__)
    // The four blue levels of each red and green at once.
    const __m128 blue = _mm_loadu_ps(db);
    for (int r = 0; r < LEVELS; ++r)
        for (int g = 0; g < LEVELS; ++g)
            _mm_storeu_ps(d + r * 16 + g * 4, _mm_sqrt_ps(_mm_add_ps(_mm_set1_ps(dr[r] + dg[g]), blue)));
#else
    for (int r = 0; r < LEVELS; ++r)
        for (int g = 0; g < LEVELS; ++g)
            for (int b = 0; b < LEVELS; ++b) d[r * 16 + g * 4 + b] = std::sqrt(dr[r] + dg[g] + db[b]);
#endif
}

// The colours of entries 0 to count - 1 as the thresholds move them, and
// the candidate nearest each.
void measure_entries(int count) {
    float red[256], green[256], blue[256];
    make_value_table(program_options.thresholds.red, red);
    make_value_table(program_options.thresholds.green, green);
    make_value_table(program_options.thresholds.blue, blue);
    const uint8_t* rgb = colour_map.entries;
    for (int e = 0; e < count; ++e) {
        float* c = tables.rgb[e];
        c[0] = red[rgb[e * 3]];
        c[1] = green[rgb[e * 3 + 1]];
        c[2] = blue[rgb[e * 3 + 2]];
        tables.group_of[e] =
            static_cast<uint8_t>(nearest_level(c[0]) * 16 + nearest_level(c[1]) * 4 + nearest_level(c[2]));
    }
}

// The background's share of the screen at the first run of a picture: the
// logical screen, as far as the screen's columns reach, less the image
// about to be drawn (unless it gives way to the background after it).
float background_pixels(bool for_image) {
    const PlotState& s = plot_state;
    const int32_t columns = (s.screen_width + s.x_scale - 1) / (s.x_scale > 0 ? s.x_scale : 1);
    const int32_t w = sd_width(screen_descriptor) < columns ? sd_width(screen_descriptor) : columns;
    const int32_t h = sd_height(screen_descriptor);
    int64_t area = int64_t{w} * h;
    if (for_image && !colour_counts.image_gives_way) {
        const int32_t left = id_left(image_descriptor), top = id_top(image_descriptor);
        const int32_t right = left + id_width(image_descriptor), bottom = top + id_height(image_descriptor);
        const int32_t x0 = left, x1 = right < w ? right : w;
        const int32_t y0 = top, y1 = bottom < h ? bottom : h;
        if (x1 > x0 && y1 > y0) area -= int64_t{x1 - x0} * (y1 - y0);
    }
    return area > 0 ? static_cast<float>(area) : 0.0f;
}

// Without counts: the image's pixels (or the logical screen's) shared by
// the map's distinct colours.
void weigh_by_the_map(int count) {
    constexpr int SLOTS = 512;  // open addressing over the colours, at most half full
    uint32_t seen[SLOTS] = {};
    const uint8_t* rgb = colour_map.entries;
    int distinct = 0;
    for (int e = 0; e < count; ++e) {
        const uint32_t colour = (uint32_t{rgb[e * 3]} << 16 | uint32_t{rgb[e * 3 + 1]} << 8 | rgb[e * 3 + 2]) + 1;
        uint32_t slot = (colour * 2654435761u) >> 23;
        while (seen[slot] != 0 && seen[slot] != colour) slot = (slot + 1) % SLOTS;
        const bool repeated = seen[slot] == colour;
        seen[slot] = colour;
        tables.weight[e] = repeated ? 0.0f : 1.0f;
        distinct += repeated ? 0 : 1;
    }
    float pixels = colour_counts.for_image ? float(id_width(image_descriptor)) * float(id_height(image_descriptor))
                                           : float(sd_width(screen_descriptor)) * float(sd_height(screen_descriptor));
    if (pixels < 1) pixels = 1;
    for (int e = 0; e < count; ++e) tables.weight[e] *= pixels / float(distinct);
}

// The weights of entries 0 to count - 1: the counted pixels, or the map's
// colours alike; at a picture's first run the background's share of the
// screen too. A run with nothing to weigh gives the background entry one.
void weigh_entries(int count) {
    const int background = sd_background(screen_descriptor) & 0x0F;
    if (colour_counts.known) {
        for (int e = 0; e < count; ++e) tables.weight[e] = static_cast<float>(colour_counts.pixels[e]);
    } else {
        weigh_by_the_map(count);
    }
    if (choice.run_count == 0 && background < count)
        tables.weight[background] += background_pixels(colour_counts.for_image);
    float total = 0;
    for (int e = 0; e < count; ++e) total += tables.weight[e];
    if (total <= 0) tables.weight[background < count ? background : 0] = 1;
}

// The candidates nearest the weighted entries: the groups.
void make_groups(int count) {
    bool used[CANDIDATES] = {};
    for (int e = 0; e < count; ++e)
        if (tables.weight[e] > 0) used[tables.group_of[e]] = true;
    tables.group_count = 0;
    for (int q = 0; q < CANDIDATES; ++q)
        if (used[q]) tables.groups[tables.group_count++] = static_cast<int8_t>(q);
}

// Each group's error were it shown as each candidate.
void cost_groups(int count) {
    int8_t slot_of[CANDIDATES];
    for (int q = 0; q < CANDIDATES; ++q) slot_of[q] = -1;
    for (int g = 0; g < tables.group_count; ++g) slot_of[tables.groups[g]] = static_cast<int8_t>(g);
    for (int q = 0; q < CANDIDATES; ++q)
        for (int g = 0; g < padded_groups(); ++g) tables.group_cost[q][g] = 0;
    float d[CANDIDATES];
    for (int e = 0; e < count; ++e) {
        const float w = tables.weight[e];
        if (w <= 0) continue;
        distances_of(tables.rgb[e], d);
        const int g = slot_of[tables.group_of[e]];
        for (int q = 0; q < CANDIDATES; ++q) tables.group_cost[q][g] += w * d[q];
    }
}

float run_shown(const RunRecord& run) {
    float shown = 0;
    for (int y = 0; y < run.rows; ++y)
        for (int x = 0; x < run.columns; ++x) shown += run.shown[y][x];
    return shown / static_cast<float>(run.rows * run.columns);
}

void cost_run(RunRecord& run) {
    if (run.costed) return;
    run.costed = true;
    std::memset(run.cost, 0, sizeof run.cost);
    if (run.dithered) {
        for (int r = 0; r < PALETTE_REGISTERS; ++r) {
            if (run.register_weight[r] <= 0) continue;
            for (int q = 0; q < CANDIDATES; ++q)
                run.cost[r][q] = run.register_weight[r] * distance_between(run.register_candidate[r], q);
        }
        return;
    }
    float d[CANDIDATES];
    for (int i = 0; i < run.entries; ++i) {
        distances_of(run.rgb[i], d);
        float* cost = run.cost[run.reg[i]];
        for (int q = 0; q < CANDIDATES; ++q) cost[q] += run.weight[i] * d[q];
    }
}

// What a register change would cost the pixels of earlier runs, as much of
// them as still shows: [register][candidate].
void earlier_costs(float out[PALETTE_REGISTERS][CANDIDATES]) {
    std::memset(out, 0, sizeof(float) * PALETTE_REGISTERS * CANDIDATES);
    for (int i = 0; i < choice.run_count; ++i) {
        RunRecord& run = choice.runs[i];
        const float shown = run_shown(run);
        if (shown <= 0) continue;
        cost_run(run);
        for (int r = 0; r < PALETTE_REGISTERS; ++r)
            for (int q = 0; q < CANDIDATES; ++q) out[r][q] += shown * run.cost[r][q];
    }
}

// Whether any earlier run's pixels still show.
bool anything_earlier_shows() {
    for (int i = 0; i < choice.run_count; ++i)
        if (run_shown(choice.runs[i]) > 0) return true;
    return false;
}

// Sums over the groups, four lanes at a time and the lanes' sums added
// last, the same with or without SSE2: Σ max(a - b, 0), Σ min(a, b) and
// Σ b over n, a multiple of four, where the lanes past the groups are 0.
inline float sum_gains(const float* a, const float* b, int n) {
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
    for (int g = 0; g < n; g += 4)
        sum = _mm_add_ps(sum, _mm_max_ps(_mm_sub_ps(_mm_load_ps(a + g), _mm_load_ps(b + g)), _mm_setzero_ps()));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
#else
    float lanes[4] = {0, 0, 0, 0};
    for (int g = 0; g < n; g += 4)
        for (int k = 0; k < 4; ++k) lanes[k] += a[g + k] - b[g + k] > 0 ? a[g + k] - b[g + k] : 0.0f;
#endif
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

inline float sum_least(const float* a, const float* b, int n) {
#if defined(__SSE2__)
    __m128 sum = _mm_setzero_ps();
    for (int g = 0; g < n; g += 4) sum = _mm_add_ps(sum, _mm_min_ps(_mm_load_ps(a + g), _mm_load_ps(b + g)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
#else
    float lanes[4] = {0, 0, 0, 0};
    for (int g = 0; g < n; g += 4)
        for (int k = 0; k < 4; ++k) lanes[k] += b[g + k] < a[g + k] ? b[g + k] : a[g + k];
#endif
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

inline float sum_of(const float* b, int n) {
    float lanes[4] = {0, 0, 0, 0};
    for (int g = 0; g < n; g += 4)
        for (int k = 0; k < 4; ++k) lanes[k] += b[g + k];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The search over the registers' candidates (-1: none). Every group is
// shown in the register nearest it; best, second and nearest follow that.
struct Search {
    int8_t candidate[PALETTE_REGISTERS];
    alignas(16) float best[CANDIDATES];
    alignas(16) float second[CANDIDATES];
    int8_t nearest[CANDIDATES];
};

void find_nearest(Search& s) {
    const int n = tables.group_count;
    for (int g = 0; g < n; ++g) {
        s.best[g] = s.second[g] = HUGE_VALF;
        s.nearest[g] = -1;
    }
    for (int g = n; g < padded_groups(); ++g) {
        s.best[g] = s.second[g] = 0;
        s.nearest[g] = -1;
    }
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        const int q = s.candidate[r];
        if (q < 0) continue;
        const float* cost = tables.group_cost[q];
        for (int g = 0; g < n; ++g) {
            if (cost[g] < s.best[g]) {
                s.second[g] = s.best[g];
                s.best[g] = cost[g];
                s.nearest[g] = static_cast<int8_t>(r);
            } else if (cost[g] < s.second[g]) {
                s.second[g] = cost[g];
            }
        }
    }
}

// The candidates within one level of q in every channel, one bit each:
// those a register's colour is moved to, one step at a time.
uint64_t near_of(int q) {
    static uint64_t table[CANDIDATES];
    static bool made = false;
    if (!made) {
        for (int p = 0; p < CANDIDATES; ++p)
            for (int o = 0; o < CANDIDATES; ++o) {
                const int dr = level_r(p) - level_r(o), dg = level_g(p) - level_g(o), db = level_b(p) - level_b(o);
                if (dr >= -1 && dr <= 1 && dg >= -1 && dg <= 1 && db >= -1 && db <= 1) table[p] |= uint64_t{1} << o;
            }
        made = true;
    }
    return table[q];
}

// The candidates some register has, one bit each.
uint64_t candidates_taken(const Search& s) {
    uint64_t taken = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r)
        if (s.candidate[r] >= 0) taken |= uint64_t{1} << s.candidate[r];
    return taken;
}

// Free registers take the candidate that lowers the error most, while one does.
void add_greedily(Search& s) {
    const int n = tables.group_count;
    for (;;) {
        int free_register = -1;
        for (int r = 0; r < PALETTE_REGISTERS && free_register < 0; ++r)
            if (s.candidate[r] < 0) free_register = r;
        if (free_register < 0) return;
        find_nearest(s);
        const bool none = n == 0 || s.nearest[0] < 0;
        const uint64_t taken = candidates_taken(s);
        int chosen = -1;
        float chosen_gain = 0;
        for (int q = 0; q < CANDIDATES; ++q) {
            if (taken >> q & 1) continue;
            const float* cost = tables.group_cost[q];
            const float gain = none ? -sum_of(cost, padded_groups()) : sum_gains(s.best, cost, padded_groups());
            if (chosen < 0 || gain > chosen_gain) {
                chosen = q;
                chosen_gain = gain;
            }
        }
        if (chosen < 0 || (!none && chosen_gain <= 0)) return;
        s.candidate[free_register] = static_cast<int8_t>(chosen);
        if (none && n == 0) return;
    }
}

// One register's candidate changed at a time, the change that lowers the
// error most, while one does.
void improve_by_changes(Search& s, const float earlier[PALETTE_REGISTERS][CANDIDATES]) {
    alignas(16) float without[CANDIDATES];
    for (int round = 0; round < SWAP_ROUNDS; ++round) {
        find_nearest(s);
        const uint64_t taken = candidates_taken(s);
        float best_delta = 0;
        int best_r = -1, best_q = -1;
        for (int r = 0; r < PALETTE_REGISTERS; ++r) {
            const int now = s.candidate[r];
            if (now < 0) continue;
            for (int g = 0; g < padded_groups(); ++g) without[g] = s.nearest[g] == r ? s.second[g] : s.best[g];
            const float base = sum_of(s.best, padded_groups());
            const uint64_t near = near_of(now) & ~taken;
            for (int q = 0; q < CANDIDATES; ++q) {
                if (!(near >> q & 1)) continue;
                const float* cost = tables.group_cost[q];
                const float total = earlier[r][q] - earlier[r][now] - base + sum_least(without, cost, padded_groups());
                if (total < best_delta) {
                    best_delta = total;
                    best_r = r;
                    best_q = q;
                }
            }
        }
        // Changes too small to matter would only wander.
        if (best_r < 0 || best_delta > -1e-3f) return;
        s.candidate[best_r] = static_cast<int8_t>(best_q);
    }
}

// The registers a run gives out, their colours, and their order from dark
// to light (equal ones by number).
struct Palette16 {
    int n;
    int8_t reg[PALETTE_REGISTERS];
    float r[PALETTE_REGISTERS], g[PALETTE_REGISTERS], b[PALETTE_REGISTERS];
    int8_t dark_to_light[PALETTE_REGISTERS];  // positions in reg
};

// The palette of n candidates, each known by its label (a register).
void make_palette16(Palette16& p, const int8_t* labels, const int8_t* candidates, int n) {
    p.n = n;
    for (int i = n; i < PALETTE_REGISTERS; ++i) p.r[i] = p.g[i] = p.b[i] = 1e6f;
    float light[PALETTE_REGISTERS];
    for (int i = 0; i < n; ++i) {
        const int q = candidates[i];
        p.reg[i] = labels[i];
        p.r[i] = LEVEL_VALUE[level_r(q)];
        p.g[i] = LEVEL_VALUE[level_g(q)];
        p.b[i] = LEVEL_VALUE[level_b(q)];
        light[i] = 0.299f * p.r[i] + 0.587f * p.g[i] + 0.114f * p.b[i];
        int at = i;
        while (at > 0 && light[p.dark_to_light[at - 1]] > light[i]) {
            p.dark_to_light[at] = p.dark_to_light[at - 1];
            --at;
        }
        p.dark_to_light[at] = static_cast<int8_t>(i);
    }
}

// The palette position nearest a colour, the first of equals. The places
// past n hold colours far off, so that all sixteen distances are one loop.
inline int nearest_in(const Palette16& p, float r, float g, float b) {
#if defined(__SSE2__)
    // Four at a time, and the first of the least found by comparison.
    constexpr int VECTORS = PALETTE_REGISTERS / 4;
    const __m128 vr = _mm_set1_ps(r), vg = _mm_set1_ps(g), vb = _mm_set1_ps(b);
    __m128 d[VECTORS];
    for (int k = 0; k < VECTORS; ++k) {
        const __m128 dr = _mm_sub_ps(vr, _mm_loadu_ps(p.r + 4 * k));
        const __m128 dg = _mm_sub_ps(vg, _mm_loadu_ps(p.g + 4 * k));
        const __m128 db = _mm_sub_ps(vb, _mm_loadu_ps(p.b + 4 * k));
        d[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
    }
    __m128 least = d[0];
    for (int k = 1; k < VECTORS; ++k) least = _mm_min_ps(least, d[k]);
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    int at = 0;
    for (int k = 0; k < VECTORS; ++k) at |= _mm_movemask_ps(_mm_cmpeq_ps(d[k], least)) << (4 * k);
    return __builtin_ctz(static_cast<unsigned>(at));
#else
    float d[PALETTE_REGISTERS];
    for (int i = 0; i < PALETTE_REGISTERS; ++i) {
        const float dr = r - p.r[i], dg = g - p.g[i], db = b - p.b[i];
        d[i] = dr * dr + dg * dg + db * db;
    }
    int chosen = 0;
    for (int i = 1; i < p.n; ++i)
        if (d[i] < d[chosen]) chosen = i;
    return chosen;
#endif
}

// Registers for the candidates the search gave to registers free in this
// picture: at its first run the background entry's in register 0 (the
// colour a screen cleared by the mode set, or filled, shows), then in the
// order the entries first use them, into the lowest free registers; where
// none is free, into registers of this picture the search left without one.
// A register the search changed stays where it is: its cost was its own.
void number_registers(Search& s, int count) {
    int8_t fresh[PALETTE_REGISTERS];
    int fresh_count = 0;
    bool is_fresh[CANDIDATES] = {};
    int8_t result[PALETTE_REGISTERS];
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        result[r] = choice.assigned[r] ? s.candidate[r] : -1;
        if (!choice.assigned[r] && s.candidate[r] >= 0) is_fresh[s.candidate[r]] = true;
    }
    int8_t candidates[PALETTE_REGISTERS];
    int n = 0, fresh_wanted = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        if (s.candidate[r] < 0) continue;
        candidates[n++] = s.candidate[r];
        fresh_wanted += is_fresh[s.candidate[r]] ? 1 : 0;
    }
    Palette16 palette;
    make_palette16(palette, candidates, candidates, n);
    auto nearest_candidate = [&](int e) {
        const float* c = tables.rgb[e];
        return static_cast<int>(palette.reg[nearest_in(palette, c[0], c[1], c[2])]);
    };
    auto take = [&](int q) {
        if (q < 0 || !is_fresh[q]) return;
        is_fresh[q] = false;
        fresh[fresh_count++] = static_cast<int8_t>(q);
    };
    const int background = sd_background(screen_descriptor) & 0x0F;
    if (n > 0 && choice.run_count == 0 && background < count) take(nearest_candidate(background));
    for (int e = 0; e < count && n > 0 && fresh_count < fresh_wanted; ++e)
        if (tables.weight[e] > 0) take(nearest_candidate(e));
    for (int q = 0; q < CANDIDATES; ++q) take(q);
    for (int i = 0; i < fresh_count; ++i) {
        int r = -1;
        for (int k = 0; k < PALETTE_REGISTERS && r < 0; ++k)
            if (result[k] < 0 && !choice.assigned[k]) r = k;
        for (int k = 0; k < PALETTE_REGISTERS && r < 0; ++k)
            if (result[k] < 0) r = k;
        if (r < 0) break;
        result[r] = fresh[i];
    }
    for (int r = 0; r < PALETTE_REGISTERS; ++r) s.candidate[r] = result[r];
}

const uint8_t BAYER[DITHER_CELLS] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Each entry's register counts laid out darkest first.
void lay_out_plan(const Palette16& p, const int times[PALETTE_REGISTERS], uint8_t plan[DITHER_CELLS]) {
    // Each cell takes the register whose run of cells, dark to light, covers it.
    int k = 0;
    for (int o = 0; o < p.n; ++o) {
        const int i = p.dark_to_light[o];
        const uint8_t reg = static_cast<uint8_t>(p.reg[i]);
        for (const int end = k + times[i]; k < end; ++k) plan[k] = reg;
    }
}

// For each of n entries, sixteen registers whose mean comes nearest the
// entry's colour, each the one nearest the colour that would bring the mean
// so far back to it (the first of equals); darkest first. Each step waits
// on the one before it, so eight entries go side by side: four to a vector,
// two vectors whose steps overlap. Only the nearest's position is kept in
// the search; its colour is looked up for each entry after it.
void plan_mixtures(const int* entries, int n, const Palette16& p, uint8_t plans[][DITHER_CELLS]) {
    constexpr int LANES = 4, CHAINS = 2, SIDE = LANES * CHAINS;
    for (int first = 0; first < n; first += SIDE) {
        const int m = n - first < SIDE ? n - first : SIDE;
        alignas(16) float tr[SIDE], tg[SIDE], tb[SIDE];
        for (int j = 0; j < SIDE; ++j) {
            const float* c = tables.rgb[entries[first + (j < m ? j : 0)]];
            tr[j] = c[0];
            tg[j] = c[1];
            tb[j] = c[2];
        }
        int times[SIDE][PALETTE_REGISTERS] = {};
#if defined(__SSE2__)
        __m128 vtr[CHAINS], vtg[CHAINS], vtb[CHAINS], er[CHAINS], eg[CHAINS], eb[CHAINS];
        for (int k = 0; k < CHAINS; ++k) {
            vtr[k] = _mm_load_ps(tr + LANES * k);
            vtg[k] = _mm_load_ps(tg + LANES * k);
            vtb[k] = _mm_load_ps(tb + LANES * k);
            er[k] = eg[k] = eb[k] = _mm_setzero_ps();
        }
        for (int step = 0; step < DITHER_CELLS; ++step) {
            __m128 wr[CHAINS], wg[CHAINS], wb[CHAINS], best[CHAINS];
            __m128i at[CHAINS];
            for (int k = 0; k < CHAINS; ++k) {
                wr[k] = _mm_add_ps(vtr[k], er[k]);
                wg[k] = _mm_add_ps(vtg[k], eg[k]);
                wb[k] = _mm_add_ps(vtb[k], eb[k]);
                best[k] = _mm_set1_ps(HUGE_VALF);
                at[k] = _mm_setzero_si128();
            }
            for (int i = 0; i < p.n; ++i) {
                const __m128 cr = _mm_set1_ps(p.r[i]), cg = _mm_set1_ps(p.g[i]), cb = _mm_set1_ps(p.b[i]);
                const __m128i index = _mm_set1_epi32(i);
                for (int k = 0; k < CHAINS; ++k) {
                    const __m128 dr = _mm_sub_ps(wr[k], cr), dg = _mm_sub_ps(wg[k], cg), db = _mm_sub_ps(wb[k], cb);
                    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
                    const __m128 nearer = _mm_cmplt_ps(d, best[k]);
                    best[k] = _mm_min_ps(d, best[k]);
                    const __m128i here = _mm_castps_si128(nearer);
                    at[k] = _mm_or_si128(_mm_and_si128(here, index), _mm_andnot_si128(here, at[k]));
                }
            }
            for (int k = 0; k < CHAINS; ++k) {
                alignas(16) int32_t chosen[LANES];
                _mm_store_si128(reinterpret_cast<__m128i*>(chosen), at[k]);
                float cr[LANES], cg[LANES], cb[LANES];
                for (int j = 0; j < LANES; ++j) {
                    ++times[LANES * k + j][chosen[j]];
                    cr[j] = p.r[chosen[j]];
                    cg[j] = p.g[chosen[j]];
                    cb[j] = p.b[chosen[j]];
                }
                er[k] = _mm_add_ps(er[k], _mm_sub_ps(vtr[k], _mm_loadu_ps(cr)));
                eg[k] = _mm_add_ps(eg[k], _mm_sub_ps(vtg[k], _mm_loadu_ps(cg)));
                eb[k] = _mm_add_ps(eb[k], _mm_sub_ps(vtb[k], _mm_loadu_ps(cb)));
            }
        }
#else
        float er[SIDE] = {}, eg[SIDE] = {}, eb[SIDE] = {};
        for (int step = 0; step < DITHER_CELLS; ++step) {
            for (int j = 0; j < SIDE; ++j) {
                const int i = nearest_in(p, tr[j] + er[j], tg[j] + eg[j], tb[j] + eb[j]);
                ++times[j][i];
                er[j] += tr[j] - p.r[i];
                eg[j] += tg[j] - p.g[i];
                eb[j] += tb[j] - p.b[i];
            }
        }
#endif
        for (int j = 0; j < m; ++j) lay_out_plan(p, times[j], plans[entries[first + j]]);
    }
}

// The run's pixels, as a record of what changing a register would cost them.
void record_run(int count, bool dithered, const uint8_t plans[][DITHER_CELLS]) {
    if (choice.run_count == RUNS_FOLLOWED) {
        // The two oldest become one, as much of the first as still shows.
        RunRecord& a = choice.runs[0];
        RunRecord& b = choice.runs[1];
        cost_run(a);
        cost_run(b);
        const float shown = run_shown(a);
        for (int r = 0; r < PALETTE_REGISTERS; ++r)
            for (int q = 0; q < CANDIDATES; ++q) b.cost[r][q] += shown * a.cost[r][q];
        std::memmove(&choice.runs[0], &choice.runs[1], sizeof(RunRecord) * (RUNS_FOLLOWED - 1));
        --choice.run_count;
    }
    RunRecord& run = choice.runs[choice.run_count];
    run.costed = false;
    run.dithered = dithered;
    run.entries = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        run.register_weight[r] = 0;
        run.register_candidate[r] = choice.candidate[r];
    }
    for (int e = 0; e < count; ++e) {
        const float w = tables.weight[e];
        if (w <= 0) continue;
        if (dithered) {
            // The plan holds each register's cells side by side.
            int from = 0;
            for (int k = 1; k <= DITHER_CELLS; ++k) {
                if (k < DITHER_CELLS && plans[e][k] == plans[e][from]) continue;
                run.register_weight[plans[e][from]] += w * static_cast<float>(k - from) / DITHER_CELLS;
                from = k;
            }
            continue;
        }
        const int i = run.entries++;
        run.rgb[i][0] = tables.rgb[e][0];
        run.rgb[i][1] = tables.rgb[e][1];
        run.rgb[i][2] = tables.rgb[e][2];
        run.weight[i] = w;
        run.reg[i] = register_map[e];
    }
    // The box: the image's, at the first run with the logical screen's
    // (the background shows there), or the logical screen's alone.
    const int32_t screen_w = sd_width(screen_descriptor), screen_h = sd_height(screen_descriptor);
    int32_t left = 0, top = 0, right = screen_w, bottom = screen_h;
    if (colour_counts.for_image && id_width(image_descriptor) > 0 && id_height(image_descriptor) > 0) {
        const int32_t l = id_left(image_descriptor), t = id_top(image_descriptor);
        const int32_t r = l + id_width(image_descriptor), b = t + id_height(image_descriptor);
        if (choice.run_count == 0) {
            right = r > right ? r : right;
            bottom = b > bottom ? b : bottom;
        } else {
            left = l;
            top = t;
            right = r;
            bottom = b;
        }
    }
    if (right <= left) right = left + 1;
    if (bottom <= top) bottom = top + 1;
    run.left = left;
    run.top = top;
    run.right = right;
    run.bottom = bottom;
    run.columns = right - left < COVER_GRID ? right - left : COVER_GRID;
    run.rows = bottom - top < COVER_GRID ? bottom - top : COVER_GRID;
    for (auto& row : run.shown)
        for (float& cell : row) cell = 1.0f;
    ++choice.run_count;
}

}  // namespace

bool colour_counts_matter() {
    if (colour_map.entries == nullptr) return false;
    int count = colour_map.entry_count;
    if (count > COLOUR_MAP_MAX_ENTRIES) count = COLOUR_MAP_MAX_ENTRIES;
    if (anything_earlier_shows()) return true;
    measure_entries(count);
    bool used[CANDIDATES] = {};
    int groups = 0;
    for (int e = 0; e < count; ++e) {
        if (!used[tables.group_of[e]]) ++groups;
        used[tables.group_of[e]] = true;
    }
    return groups > PALETTE_REGISTERS;
}

void start_colour_choice() {
    choice.run_count = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        choice.assigned[r] = false;
        choice.candidate[r] = 0;
    }
}

void cover_with_image(float drawn, bool with_latest) {
    if (drawn <= 0) return;
    if (drawn > 1) drawn = 1;
    const int32_t left = id_left(image_descriptor), top = id_top(image_descriptor);
    const int32_t right = left + id_width(image_descriptor), bottom = top + id_height(image_descriptor);
    const int runs = with_latest ? choice.run_count : choice.run_count - 1;
    for (int i = 0; i < runs; ++i) {
        RunRecord& run = choice.runs[i];
        const int64_t w = run.right - run.left, h = run.bottom - run.top;
        for (int y = 0; y < run.rows; ++y) {
            const int32_t y0 = run.top + static_cast<int32_t>(h * y / run.rows);
            const int32_t y1 = run.top + static_cast<int32_t>(h * (y + 1) / run.rows);
            const int32_t oy = (y1 < bottom ? y1 : bottom) - (y0 > top ? y0 : top);
            if (oy <= 0) continue;
            for (int x = 0; x < run.columns; ++x) {
                const int32_t x0 = run.left + static_cast<int32_t>(w * x / run.columns);
                const int32_t x1 = run.left + static_cast<int32_t>(w * (x + 1) / run.columns);
                const int32_t ox = (x1 < right ? x1 : right) - (x0 > left ? x0 : left);
                if (ox <= 0) continue;
                const float part =
                    static_cast<float>(int64_t{ox} * oy) / static_cast<float>(int64_t{x1 - x0} * (y1 - y0));
                run.shown[y][x] *= 1.0f - drawn * part;
            }
        }
    }
}

void choose_registers() {
    if (colour_map.entries == nullptr) return;
    int count = colour_map.entry_count;
    if (count > COLOUR_MAP_MAX_ENTRIES) count = COLOUR_MAP_MAX_ENTRIES;
    if (count <= 0) return;
    measure_entries(count);
    weigh_entries(count);
    make_groups(count);

    static float earlier[PALETTE_REGISTERS][CANDIDATES];
    const bool anything_earlier = anything_earlier_shows();

    Search s;
    for (int r = 0; r < PALETTE_REGISTERS; ++r) s.candidate[r] = choice.assigned[r] ? choice.candidate[r] : -1;
    if (!anything_earlier && tables.group_count <= PALETTE_REGISTERS) {
        // Every group in its own nearest colour: nothing shows less error.
        // Registers that hold one of them keep it.
        bool placed[CANDIDATES] = {};
        for (int r = 0; r < PALETTE_REGISTERS; ++r) {
            const int q = s.candidate[r];
            bool wanted = false;
            for (int g = 0; g < tables.group_count && !wanted; ++g) wanted = tables.groups[g] == q;
            if (q >= 0 && wanted && !placed[q]) placed[q] = true;
            else s.candidate[r] = -1;
        }
        // The others go to registers never given a colour first (numbered below).
        for (int g = 0; g < tables.group_count; ++g) {
            const int q = tables.groups[g];
            for (int pass = 0; pass < 2 && !placed[q]; ++pass) {
                for (int r = 0; r < PALETTE_REGISTERS && !placed[q]; ++r) {
                    if (s.candidate[r] >= 0 || choice.assigned[r] != (pass == 1)) continue;
                    s.candidate[r] = static_cast<int8_t>(q);
                    placed[q] = true;
                }
            }
        }
    } else {
        earlier_costs(earlier);
        cost_groups(count);
        add_greedily(s);
        improve_by_changes(s, earlier);
    }
    number_registers(s, count);

    // Program what changed.
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        const int q = s.candidate[r];
        if (q < 0) continue;
        if (!choice.assigned[r] || choice.candidate[r] != q)
            bios_set_palette_register(static_cast<uint8_t>(r), ega_colour_of_candidate(q));
        choice.assigned[r] = true;
        choice.candidate[r] = static_cast<int8_t>(q);
        register_colours[r] = ega_colour_of_candidate(q);
    }
    int8_t registers[PALETTE_REGISTERS];
    int n = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r)
        if (s.candidate[r] >= 0) registers[n++] = static_cast<int8_t>(r);
    registers_used = static_cast<int16_t>(n);

    // Every entry in its nearest register, the lowest of equals.
    Palette16 palette;
    int8_t held[PALETTE_REGISTERS];
    for (int i = 0; i < n; ++i) held[i] = choice.candidate[registers[i]];
    make_palette16(palette, registers, held, n);
    float exact[256];
    for (int e = 0; e < count; ++e) {
        const float* c = tables.rgb[e];
        const int i = nearest_in(palette, c[0], c[1], c[2]);
        register_map[e] = static_cast<uint8_t>(palette.reg[i]);
        const float dr = c[0] - palette.r[i], dg = c[1] - palette.g[i], db = c[2] - palette.b[i];
        exact[e] = dr * dr + dg * dg + db * db;
    }

    const bool dithered = program_options.colours == COLOURS_DITHER;
    static uint8_t plans[256][DITHER_CELLS];
    if (dithered) {
        // Where no entry mixes, the pattern is the nearest register itself
        // and placement takes that.
        bool mixed = false;
        int mixing[256];
        int mixing_count = 0;
        for (int e = 0; e < count; ++e) {
            if (exact[e] == 0) std::memset(plans[e], register_map[e], DITHER_CELLS);
            else mixing[mixing_count++] = e;
        }
        plan_mixtures(mixing, mixing_count, palette, plans);
        for (int e = 0; e < count; ++e) {
            for (int cell = 0; cell < DITHER_CELLS; ++cell) {
                dither_registers[cell * DITHER_TABLE + e] = plans[e][BAYER[cell]];
                mixed = mixed || plans[e][cell] != register_map[e];
            }
        }
        ++dither_generation;
        dither_active = mixed;
    }
    record_run(count, dithered, plans);
}

void reset_colour_choice() {
    colour_counts = ColourCounts{};
    std::memset(dither_registers, 0, sizeof dither_registers);
    ++dither_generation;
    dither_active = false;
    start_colour_choice();
}
