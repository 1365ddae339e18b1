// Nearest and dithered colours. A run chooses the registers' colours, out
// of the EGA's 64, for weighted colours: nearest, the map's entries, by the
// mean distance in RGB between each pixel's colour and the register it is
// drawn in; dithered, the EGA colours the entries' mixtures are made of,
// each by its share of the pixels. The search: a greedy start over the
// colours grouped by their nearest EGA colour (at a picture's first run a
// second start from k-means), then single-register changes, each the one
// that lowers the exact error most, while one does; the better of the two.
// Pixels already on the screen count too: a register they use costs their
// error to change, so a later map takes the registers that show its
// colours or are free, and changes others only where that pays.
//
// Every entry is drawn in its own nearest register. Dithered, an entry is
// the mixture of the EGA colours at the corners of the cube of them around
// it, on a path from one corner to the opposite one, a channel at a time,
// whose shares make its colour; the corners take the cells of the 4 x 4
// Bayer matrix by their shares. A corner no register shows is drawn,
// within its cells, as a mixture of registers; an entry whose pattern then
// lies further off than its nearest register is drawn in that register.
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
constexpr int RUNS_FOLLOWED = 16;              // runs whose pixels on the screen are followed
constexpr int COVER_GRID = 16;                 // cells a side of a run's box
constexpr int SWAP_ROUNDS = 32;                // register changes one search may make
constexpr int KMEANS_ROUNDS = 6;               // rounds of the second start's k-means
constexpr float SECOND_START_PIXELS = 131072;  // pixels a run must weigh to have the second start
constexpr float FAR = 1e30f;                   // farther than any colour
// A colour's distance to its second nearest register where it has none:
// beyond any distance between colours (255 times the root of 3, at most),
// so that no register change's sums run out of range.
constexpr float NO_SECOND = 512.0f;
// Levels of the dither pattern: its cells taken CELLS_PER_LEVEL at a time.
constexpr int CELLS_PER_LEVEL = 1;
constexpr int DITHER_LEVELS = DITHER_CELLS / CELLS_PER_LEVEL;
// Registers of the mixture that stands for a corner no register shows.
constexpr int STAND_IN_STEPS = 16;
constexpr uint8_t NO_REGISTER = 0xFF;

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
// A run's working tables: the map's colours as the thresholds move them,
// their weights and nearest candidates, and the groups with their errors
// shown as each candidate.
struct RunTables {
    float rgb[256][3];
    float weight[256];
    uint8_t group_of[256];  // the entry's nearest candidate
    // [q][group]: the group's error shown as q; groups past the count, to a
    // multiple of four, are 0.
    alignas(16) float group_cost[CANDIDATES][CANDIDATES];
    // [group][q]: the same, turned, for sums over the candidates.
    alignas(16) float group_row[CANDIDATES][CANDIDATES];
    int8_t groups[CANDIDATES];  // the candidates that are groups' own
    int group_count;
};
RunTables tables;

// The colours a search chooses registers for, with their weights, their
// nearest candidates (their groups) and their distances to every
// candidate: the weighted entries (nearest colours) or the EGA colours the
// entries' mixtures are made of (dithered).
struct Clients {
    int n;
    float rgb[256][3];
    float weight[256];
    uint8_t own[256];
    alignas(16) float distance[256][CANDIDATES];
    // The same by candidate: [q][colour]; rows a little longer than the
    // colours, so that a colour's 64 are not all in the same cache sets.
    alignas(16) float to_candidate[CANDIDATES][256 + 8];
};
Clients clients;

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

// The channel tables of the thresholds in force, made again only when they change.
struct ValueTables {
    bool made = false;
    ColourThresholds from;
    float red[256], green[256], blue[256];
};
ValueTables value_tables;

bool same_thresholds(const ColourThresholds& a, const ColourThresholds& b) {
    for (int i = 0; i < 3; ++i)
        if (a.red[i] != b.red[i] || a.green[i] != b.green[i] || a.blue[i] != b.blue[i]) return false;
    return true;
}

const ValueTables& values_for_thresholds() {
    ValueTables& v = value_tables;
    const ColourThresholds& t = program_options.thresholds;
    if (!v.made || !same_thresholds(v.from, t)) {
        make_value_table(t.red, v.red);
        make_value_table(t.green, v.green);
        make_value_table(t.blue, v.blue);
        v.from = t;
        v.made = true;
    }
    return v;
}

// The colours of entries 0 to count - 1 as the thresholds move them, and
// the candidate nearest each.
void measure_entries(int count) {
    const ValueTables& v = values_for_thresholds();
    const uint8_t* rgb = colour_map.entries;
    for (int e = 0; e < count; ++e) {
        float* c = tables.rgb[e];
        c[0] = v.red[rgb[e * 3]];
        c[1] = v.green[rgb[e * 3 + 1]];
        c[2] = v.blue[rgb[e * 3 + 2]];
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
// The pixels entries 0 to count - 1 weigh.
float run_pixels(int count) {
    float total = 0;
    for (int e = 0; e < count; ++e) total += tables.weight[e];
    return total;
}

// The weighted entries as the search's colours.
void entries_as_clients(int count) {
    Clients& c = clients;
    c.n = 0;
    for (int e = 0; e < count; ++e) {
        if (tables.weight[e] <= 0) continue;
        c.weight[c.n] = tables.weight[e];
        c.own[c.n] = tables.group_of[e];
        for (int k = 0; k < 3; ++k) c.rgb[c.n][k] = tables.rgb[e][k];
        ++c.n;
    }
}

// The colours' distances to the candidates, for a search.
void measure_clients() {
    for (int i = 0; i < clients.n; ++i) distances_of(clients.rgb[i], clients.distance[i]);
    for (int i = 0; i < clients.n; ++i)
        for (int q = 0; q < CANDIDATES; ++q) clients.to_candidate[q][i] = clients.distance[i][q];
}

// The candidates nearest the search's colours: the groups.
void make_groups() {
    bool used[CANDIDATES] = {};
    for (int i = 0; i < clients.n; ++i) used[clients.own[i]] = true;
    tables.group_count = 0;
    for (int q = 0; q < CANDIDATES; ++q)
        if (used[q]) tables.groups[tables.group_count++] = static_cast<int8_t>(q);
}

// Each group's error were it shown as each candidate.
void cost_groups() {
    int8_t slot_of[CANDIDATES];
    for (int q = 0; q < CANDIDATES; ++q) slot_of[q] = -1;
    for (int g = 0; g < tables.group_count; ++g) slot_of[tables.groups[g]] = static_cast<int8_t>(g);
    // Each group's row first, a candidate to a lane, then turned.
    float(*by_group)[CANDIDATES] = tables.group_row;
    std::memset(by_group, 0, sizeof(float) * CANDIDATES * static_cast<size_t>(padded_groups()));
    for (int i = 0; i < clients.n; ++i) {
        const float w = clients.weight[i];
        const float* d = clients.distance[i];
        float* row = by_group[slot_of[clients.own[i]]];
        for (int q = 0; q < CANDIDATES; ++q) row[q] += w * d[q];
    }
    for (int q = 0; q < CANDIDATES; ++q)
        for (int g = 0; g < padded_groups(); ++g) tables.group_cost[q][g] = by_group[g][q];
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
// last, the same with or without SSE2: Σ max(a - b, 0) and Σ b over n, a multiple of four, where the lanes past the
// groups are 0.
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
// The candidates some register has, one bit each.
uint64_t candidates_taken(const Search& s) {
    uint64_t taken = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r)
        if (s.candidate[r] >= 0) taken |= uint64_t{1} << s.candidate[r];
    return taken;
}

// gain[q] += sign * max(best - cost[q], 0) for every candidate q: what a
// group shown at `best` would win were it shown as q.
inline void add_gains(float* gain, const float* cost, float best, float sign) {
#if defined(__SSE2__)
    const __m128 b = _mm_set1_ps(best), k = _mm_set1_ps(sign);
    for (int q = 0; q < CANDIDATES; q += 4) {
        const __m128 win = _mm_max_ps(_mm_sub_ps(b, _mm_load_ps(cost + q)), _mm_setzero_ps());
        _mm_store_ps(gain + q, _mm_add_ps(_mm_load_ps(gain + q), _mm_mul_ps(k, win)));
    }
#else
    for (int q = 0; q < CANDIDATES; ++q) gain[q] += sign * (best - cost[q] > 0 ? best - cost[q] : 0.0f);
#endif
}

// Free registers take the candidate that lowers the error most, while one
// does. Each candidate's gain, what it would win of every group nearer it
// than the group's register, is kept as registers are added: a register
// changes only the groups it is nearer, and only their share of each gain.
void add_greedily(Search& s) {
    auto free_register = [&]() {
        for (int r = 0; r < PALETTE_REGISTERS; ++r)
            if (s.candidate[r] < 0) return r;
        return -1;
    };
    const int n = tables.group_count, padded = padded_groups();
    find_nearest(s);
    if (n == 0 || s.nearest[0] < 0) {
        // No register yet: the candidate of the least error.
        const int r = free_register();
        if (r < 0) return;
        int chosen = 0;
        float least = 0;
        for (int q = 0; q < CANDIDATES; ++q) {
            const float error = sum_of(tables.group_cost[q], padded);
            if (q == 0 || error < least) {
                chosen = q;
                least = error;
            }
        }
        s.candidate[r] = static_cast<int8_t>(chosen);
        if (n == 0) return;
        find_nearest(s);
    }
    uint64_t taken = candidates_taken(s);
    alignas(16) float gain[CANDIDATES] = {};
    for (int g = 0; g < n; ++g) add_gains(gain, tables.group_row[g], s.best[g], 1.0f);
    for (int r = free_register(); r >= 0; r = free_register()) {
        // The largest gain first, then the first candidate that has it: no
        // chain of compares through memory.
        alignas(16) float open[CANDIDATES];
        for (int q = 0; q < CANDIDATES; ++q) open[q] = taken >> q & 1 ? -FAR : gain[q];
        float top = open[0];
        for (int q = 1; q < CANDIDATES; ++q) top = open[q] > top ? open[q] : top;
        int chosen = -1;
        for (int q = 0; q < CANDIDATES && chosen < 0; ++q)
            if (open[q] == top && top > -FAR) chosen = q;
        // The kept sums round: the choice's gain worked out afresh decides.
        if (chosen < 0 || gain[chosen] <= 0 || sum_gains(s.best, tables.group_cost[chosen], padded) <= 0) return;
        s.candidate[r] = static_cast<int8_t>(chosen);
        taken |= uint64_t{1} << chosen;
        for (int g = 0; g < n; ++g) {
            const float was = s.best[g], now = tables.group_row[g][chosen];
            if (!(now < was)) continue;
            add_gains(gain, tables.group_row[g], was, -1.0f);
            add_gains(gain, tables.group_row[g], now, 1.0f);
            s.best[g] = now;
        }
    }
}

// Each search colour's nearest register of a choice, its distance, and
// the distance to the next nearest (NO_SECOND where there is none).
struct Assignment {
    float best[256], second[256];
    int32_t nearest[256];
};

void assign(const int8_t candidate[PALETTE_REGISTERS], Assignment& a) {
    const int n = clients.n;
    for (int i = 0; i < n; ++i) {
        a.best[i] = FAR;
        a.second[i] = NO_SECOND;
        a.nearest[i] = -1;
    }
    // A register at a time over all the colours: loops the compiler does
    // several colours at a time.
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        const int q = candidate[r];
        if (q < 0) continue;
        const float* d = clients.to_candidate[q];
        for (int i = 0; i < n; ++i) {
            const bool nearer = d[i] < a.best[i];
            const float displaced = nearer ? a.best[i] : d[i];
            a.second[i] = displaced < a.second[i] ? displaced : a.second[i];
            a.best[i] = nearer ? d[i] : a.best[i];
            a.nearest[i] = nearer ? r : a.nearest[i];
        }
    }
}

// The error of a choice: the search colours' own, and what it costs the
// pixels of earlier runs.
float error_of(const int8_t candidate[PALETTE_REGISTERS], const Assignment& a,
               const float earlier[PALETTE_REGISTERS][CANDIDATES]) {
    float sum = 0;
    for (int i = 0; i < clients.n; ++i) sum += clients.weight[i] * (a.nearest[i] < 0 ? FAR : a.best[i]);
    for (int r = 0; r < PALETTE_REGISTERS; ++r)
        if (candidate[r] >= 0) sum += earlier[r][candidate[r]];
    return sum;
}

// One register's candidate changed (or a free register given one) at a
// time, the change that lowers the exact error most, while one does. With
// each colour's nearest and second nearest register known, every change's
// error is two sums over the colours: what each candidate would win from
// the colours it is nearer than their register, and, per register, what
// its colours would lose were it another candidate: all they would lose
// with it gone, less what the candidate keeps of that, which only the
// candidates nearer than their second register do.
float improve_exactly(int8_t candidate[PALETTE_REGISTERS], const float earlier[PALETTE_REGISTERS][CANDIDATES]) {
    static Assignment a;
    static float kept[PALETTE_REGISTERS][CANDIDATES];
    assign(candidate, a);
    float now = error_of(candidate, a, earlier);
    for (int round = 0; round < SWAP_ROUNDS; ++round) {
        float gain[CANDIDATES] = {};
        float lost[PALETTE_REGISTERS] = {};
        std::memset(kept, 0, sizeof kept);
        for (int i = 0; i < clients.n; ++i) {
            const int r = a.nearest[i];
            if (r < 0) continue;
            const float w = clients.weight[i], best = a.best[i], second = a.second[i];
            const float* d = clients.distance[i];
            lost[r] += w * (second - best);
            auto nearer = [&](int q) {
                gain[q] += w * (best > d[q] ? best - d[q] : 0.0f);
                kept[r][q] += w * (second - (d[q] > best ? d[q] : best));
            };
#if defined(__SSE2__)
            // The candidates nearer than the second register, four at a time.
            const __m128 limit = _mm_set1_ps(second);
            for (int q0 = 0; q0 < CANDIDATES; q0 += 4) {
                int mask = _mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(d + q0), limit));
                for (; mask != 0; mask &= mask - 1) nearer(q0 + __builtin_ctz(static_cast<unsigned>(mask)));
            }
#else
            for (int q = 0; q < CANDIDATES; ++q)
                if (d[q] < second) nearer(q);
#endif
        }
        uint64_t taken = 0;
        for (int r = 0; r < PALETTE_REGISTERS; ++r)
            if (candidate[r] >= 0) taken |= uint64_t{1} << candidate[r];
        float best_delta = 0;
        int best_r = -1, best_q = -1;
        for (int r = 0; r < PALETTE_REGISTERS; ++r) {
            const int held = candidate[r];
            const float before = held >= 0 ? earlier[r][held] : 0.0f;
            for (int q = 0; q < CANDIDATES; ++q) {
                if (taken >> q & 1) continue;
                const float loss = held >= 0 ? lost[r] - kept[r][q] : 0.0f;
                const float delta = loss - gain[q] + earlier[r][q] - before;
                if (delta < best_delta) {
                    best_delta = delta;
                    best_r = r;
                    best_q = q;
                }
            }
        }
        // Changes too small to matter would only wander (the sums round);
        // a change is kept only where the error worked out again is lower.
        if (best_r < 0 || best_delta > -1e-6f * now) break;
        const int8_t held = candidate[best_r];
        candidate[best_r] = static_cast<int8_t>(best_q);
        assign(candidate, a);
        const float next = error_of(candidate, a, earlier);
        if (!(next < now)) {
            candidate[best_r] = held;
            break;
        }
        now = next;
    }
    return now;
}

// The second start, for a picture's first run: k-means in RGB over the
// groups (each its colours' weighted mean), from the heaviest group and
// then each time the group farthest (by weight and squared distance) from
// the centres so far; each centre then taken to its nearest candidate.
void kmeans_start(int8_t candidate[PALETTE_REGISTERS]) {
    const int n = tables.group_count;
    float colour[CANDIDATES][3] = {}, weight[CANDIDATES] = {};
    int8_t slot_of[CANDIDATES];
    for (int g = 0; g < n; ++g) slot_of[tables.groups[g]] = static_cast<int8_t>(g);
    for (int i = 0; i < clients.n; ++i) {
        const int g = slot_of[clients.own[i]];
        const float w = clients.weight[i];
        for (int c = 0; c < 3; ++c) colour[g][c] += w * clients.rgb[i][c];
        weight[g] += w;
    }
    for (int g = 0; g < n; ++g)
        for (int c = 0; c < 3; ++c) colour[g][c] /= weight[g];
    auto squared = [&](int g, const float centre[3]) {
        const float dr = colour[g][0] - centre[0], dg = colour[g][1] - centre[1], db = colour[g][2] - centre[2];
        return dr * dr + dg * dg + db * db;
    };
    float centre[PALETTE_REGISTERS][3];
    float nearest[CANDIDATES];
    for (int g = 0; g < n; ++g) nearest[g] = FAR;
    int pick = 0;
    for (int g = 1; g < n; ++g)
        if (weight[g] > weight[pick]) pick = g;
    int k = 0;
    while (k < PALETTE_REGISTERS && pick >= 0) {
        for (int c = 0; c < 3; ++c) centre[k][c] = colour[pick][c];
        ++k;
        float farthest = 0;
        pick = -1;
        for (int g = 0; g < n; ++g) {
            const float d = squared(g, centre[k - 1]);
            if (d < nearest[g]) nearest[g] = d;
            if (weight[g] * nearest[g] > farthest) {
                farthest = weight[g] * nearest[g];
                pick = g;
            }
        }
    }
    for (int round = 0; round < KMEANS_ROUNDS; ++round) {
        float sum[PALETTE_REGISTERS][4] = {};
        for (int g = 0; g < n; ++g) {
            int at = 0;
            float least = FAR;
            for (int j = 0; j < k; ++j) {
                const float d = squared(g, centre[j]);
                if (d < least) {
                    least = d;
                    at = j;
                }
            }
            for (int c = 0; c < 3; ++c) sum[at][c] += weight[g] * colour[g][c];
            sum[at][3] += weight[g];
        }
        for (int j = 0; j < k; ++j)
            if (sum[j][3] > 0)
                for (int c = 0; c < 3; ++c) centre[j][c] = sum[j][c] / sum[j][3];
    }
    for (int r = 0; r < PALETTE_REGISTERS; ++r) candidate[r] = -1;
    uint64_t taken = 0;
    int next = 0;
    for (int j = 0; j < k; ++j) {
        const int q = nearest_level(centre[j][0]) * 16 + nearest_level(centre[j][1]) * 4 + nearest_level(centre[j][2]);
        if (taken >> q & 1) continue;
        taken |= uint64_t{1} << q;
        candidate[next++] = static_cast<int8_t>(q);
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

// A mixture's register counts laid out darkest first.
void lay_out_plan(const Palette16& p, const int times[PALETTE_REGISTERS], uint8_t plan[STAND_IN_STEPS]) {
    // Each cell takes the register whose run of cells, dark to light, covers it.
    int k = 0;
    for (int o = 0; o < p.n; ++o) {
        const int i = p.dark_to_light[o];
        const uint8_t reg = static_cast<uint8_t>(p.reg[i]);
        for (const int end = k + times[i]; k < end; ++k) plan[k] = reg;
    }
}

// For each of n colours, sixteen registers whose mean comes nearest it,
// each the one nearest the colour that would bring the mean so far back to
// it (the first of equals); darkest first. Each step waits
// on the one before it, so eight entries go side by side: four to a vector,
// two vectors whose steps overlap. Only the nearest's position is kept in
// the search; its colour is looked up for each colour after it.
void plan_mixtures(const float (*colours)[3], int n, const Palette16& p, uint8_t plans[][STAND_IN_STEPS]) {
    constexpr int LANES = 4, CHAINS = 2, SIDE = LANES * CHAINS;
    for (int first = 0; first < n; first += SIDE) {
        const int m = n - first < SIDE ? n - first : SIDE;
        alignas(16) float tr[SIDE], tg[SIDE], tb[SIDE];
        for (int j = 0; j < SIDE; ++j) {
            const float* c = colours[first + (j < m ? j : 0)];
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
        for (int step = 0; step < STAND_IN_STEPS; ++step) {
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
        for (int step = 0; step < STAND_IN_STEPS; ++step) {
            for (int j = 0; j < SIDE; ++j) {
                const int i = nearest_in(p, tr[j] + er[j], tg[j] + eg[j], tb[j] + eb[j]);
                ++times[j][i];
                er[j] += tr[j] - p.r[i];
                eg[j] += tg[j] - p.g[i];
                eb[j] += tb[j] - p.b[i];
            }
        }
#endif
        for (int j = 0; j < m; ++j) lay_out_plan(p, times[j], plans[first + j]);
    }
}

// The cells of the dither pattern by the standard recursion of Bayer
// matrices, row by row: each cell's threshold, 0 to DITHER_CELLS - 1.
struct DitherMatrix {
    uint8_t threshold[DITHER_CELLS];
};
DitherMatrix make_dither_matrix() {
    DitherMatrix m{};
    int side = 1;
    m.threshold[0] = 0;
    // Each doubling: four copies of the matrix so far, times four, plus 0,
    // 2, 3 and 1 in the quadrants (top left, top right, bottom left, bottom right).
    while (side < DITHER_SIDE) {
        uint8_t next[DITHER_CELLS] = {};
        const int plus[2][2] = {{0, 2}, {3, 1}};
        for (int y = 0; y < 2 * side; ++y)
            for (int x = 0; x < 2 * side; ++x)
                next[y * DITHER_SIDE + x] = static_cast<uint8_t>(4 * m.threshold[(y % side) * DITHER_SIDE + x % side] +
                                                                 plus[y / side][x / side]);
        for (int i = 0; i < DITHER_CELLS; ++i) m.threshold[i] = next[i];
        side *= 2;
    }
    return m;
}
const DitherMatrix DITHER_MATRIX = make_dither_matrix();

// An entry as a mixture of EGA colours: the corners of the cube of them
// around it, on a path from one corner to the opposite one that moves one
// channel a level at a time, the channel furthest along first; each
// corner's share makes the mixture's mean the colour itself. A mirrored
// channel's path runs down from the upper level instead, so that a colour
// on a line that falls in it and rises in the others (red to blue) is
// mixed of the colours on that line. Corners from the path's start; the
// path cut into the pattern's levels: corner k takes the cells whose level
// (threshold / 2) lies from cut[k - 1] (0 for the first) to below cut[k]
// (DITHER_LEVELS for the last).
struct CornerPath {
    int8_t corner[4];
    float share[4];
    uint8_t cut[3];
    uint64_t used;  // the corners that take cells, one bit each
};

inline uint8_t level_of_share(float share) { return static_cast<uint8_t>(share * DITHER_LEVELS + 0.5f); }

constexpr int PATH_VARIANTS = 4;  // none mirrored, blue, green or red

// The paths of one colour in every variant.
void corner_paths(const float c[3], CornerPath out[PATH_VARIANTS]) {
    int base[3];
    float f[3];
    for (int i = 0; i < 3; ++i) {
        float v = c[i] * (1.0f / 85.0f);
        v = v < 0 ? 0.0f : v > 3 ? 3.0f : v;
        base[i] = v >= 2 ? 2 : static_cast<int>(v);
        f[i] = v - static_cast<float>(base[i]);
    }
    const int start = base[0] * 16 + base[1] * 4 + base[2];
    constexpr int STEP[3] = {16, 4, 1};  // a level of red, green, blue
    for (int variant = 0; variant < PATH_VARIANTS; ++variant) {
        // Each channel's way along and its step, the mirrored one's from
        // the level above and down.
        float x0 = f[0], x1 = f[1], x2 = f[2];
        int s0 = STEP[0], s1 = STEP[1], s2 = STEP[2];
        int corner = start;
        if (variant == 3) x0 = 1.0f - x0, s0 = -s0, corner += STEP[0];
        if (variant == 2) x1 = 1.0f - x1, s1 = -s1, corner += STEP[1];
        if (variant == 1) x2 = 1.0f - x2, s2 = -s2, corner += STEP[2];
        // The channels furthest along first; equals in the order red, green, blue.
        auto order = [](float& xa, int& sa, float& xb, int& sb) {
            if (xb > xa) {
                const float x = xa;
                xa = xb;
                xb = x;
                const int t = sa;
                sa = sb;
                sb = t;
            }
        };
        order(x0, s0, x1, s1);
        order(x1, s1, x2, s2);
        order(x0, s0, x1, s1);
        CornerPath& p = out[variant];
        p.corner[0] = static_cast<int8_t>(corner);
        p.corner[1] = static_cast<int8_t>(corner + s0);
        p.corner[2] = static_cast<int8_t>(corner + s0 + s1);
        p.corner[3] = static_cast<int8_t>(corner + s0 + s1 + s2);
        p.share[0] = 1.0f - x0;
        p.share[1] = x0 - x1;
        p.share[2] = x1 - x2;
        p.share[3] = x2;
        p.cut[0] = level_of_share(1.0f - x0);
        p.cut[1] = level_of_share(1.0f - x1);
        p.cut[2] = level_of_share(1.0f - x2);
        p.used = (p.cut[0] > 0 ? uint64_t{1} << p.corner[0] : 0) |
                 (p.cut[1] > p.cut[0] ? uint64_t{1} << p.corner[1] : 0) |
                 (p.cut[2] > p.cut[1] ? uint64_t{1} << p.corner[2] : 0) |
                 (p.cut[2] < DITHER_LEVELS ? uint64_t{1} << p.corner[3] : 0);
    }
}

// Every entry's paths, made once a run.
CornerPath entry_paths[256][PATH_VARIANTS];

void make_paths(int count) {
    for (int e = 0; e < count; ++e) corner_paths(tables.rgb[e], entry_paths[e]);
}

// Whether some variant's patterns take no more colours than there are
// registers, for the map's entries 0 to count - 1 whatever their weights.
bool some_variant_fits(int count) {
    uint64_t any[PATH_VARIANTS] = {};
    bool fits = true;
    for (int e = 0; e < count && fits; ++e) {
        CornerPath paths[PATH_VARIANTS];
        corner_paths(tables.rgb[e], paths);
        fits = false;
        for (int v = 0; v < PATH_VARIANTS; ++v) {
            any[v] |= paths[v].used;
            fits = fits || __builtin_popcountll(any[v]) <= PALETTE_REGISTERS;
        }
    }
    return fits;
}

// What the entries need of each EGA colour, by path variant: the weighted
// entries' weight times share, and the colours any entry's pattern takes,
// weighted or not.
struct CornerNeeds {
    float weight[PATH_VARIANTS][CANDIDATES];
    uint64_t any[PATH_VARIANTS];
};

void corner_needs(int count, CornerNeeds& needs) {
    std::memset(&needs, 0, sizeof needs);
    for (int e = 0; e < count; ++e) {
        const float w = tables.weight[e];
        for (int v = 0; v < PATH_VARIANTS; ++v) {
            const CornerPath& p = entry_paths[e][v];
            needs.any[v] |= p.used;
            if (w > 0)
                for (int k = 0; k < 4; ++k) needs.weight[v][p.corner[k]] += w * p.share[k];
        }
    }
}

// Where some variant's colours fit the registers, whatever the weights, the
// one with the fewest (a line of colours keeps to the colours on it, a
// colour of its own takes one); -1 where none does.
int variant_that_fits(const CornerNeeds& needs) {
    int chosen = -1, fewest = PALETTE_REGISTERS + 1;
    for (int v = 0; v < PATH_VARIANTS; ++v) {
        const int n = __builtin_popcountll(needs.any[v]);
        if (n < fewest) {
            chosen = v;
            fewest = n;
        }
    }
    return chosen;
}

// Otherwise the variant whose colours 16 registers hold best: the least
// need beyond its sixteen most needed colours, then the fewest colours
// needed, then the first.
int choose_variant(const CornerNeeds& needs) {
    const int fits = variant_that_fits(needs);
    if (fits >= 0) return fits;
    int chosen = 0;
    float chosen_beyond = 0;
    int chosen_count = 0;
    for (int v = 0; v < PATH_VARIANTS; ++v) {
        float top[PALETTE_REGISTERS] = {};  // the sixteen largest, descending
        float all = 0;
        int count = 0;
        for (int q = 0; q < CANDIDATES; ++q) {
            const float x = needs.weight[v][q];
            if (x <= 0) continue;
            all += x;
            ++count;
            if (x <= top[PALETTE_REGISTERS - 1]) continue;
            int at = PALETTE_REGISTERS - 1;
            while (at > 0 && top[at - 1] < x) {
                top[at] = top[at - 1];
                --at;
            }
            top[at] = x;
        }
        float held = 0;
        for (const float x : top) held += x;
        const float beyond = all - held > 0 ? all - held : 0.0f;
        if (v == 0 || beyond < chosen_beyond * 0.999f || (beyond <= chosen_beyond * 1.001f && count < chosen_count)) {
            chosen = v;
            chosen_beyond = beyond;
            chosen_count = count;
        }
    }
    return chosen;
}

// The EGA colours of the chosen variant's paths as the search's colours,
// each weighted by its need: where they fit the registers, every colour
// some entry's pattern takes, weighted or not (they all get registers).
void corners_as_clients(const CornerNeeds& needs, int variant) {
    const bool fits = __builtin_popcountll(needs.any[variant]) <= PALETTE_REGISTERS;
    Clients& c = clients;
    c.n = 0;
    for (int q = 0; q < CANDIDATES; ++q) {
        const float need = needs.weight[variant][q];
        if (fits ? !(needs.any[variant] >> q & 1) : need <= 0) continue;
        c.weight[c.n] = need > 0 ? need : 1.0f;
        c.own[c.n] = static_cast<uint8_t>(q);
        c.rgb[c.n][0] = LEVEL_VALUE[level_r(q)];
        c.rgb[c.n][1] = LEVEL_VALUE[level_g(q)];
        c.rgb[c.n][2] = LEVEL_VALUE[level_b(q)];
        ++c.n;
    }
}

// Each entry's path of the chosen variant cut into the pattern's levels,
// corner k in register reg[k][entry] or, where no register
// shows it (NO_REGISTER), as its stand-in mixture; one array per corner,
// so that the cells are made many entries at a time.
struct EntryCuts {
    uint8_t cut[3][256];
    uint8_t reg[4][256];
    int8_t corner[4][256];
    bool stands_in[256];  // some corner with cells has no register
};
EntryCuts cuts;

// The cells of each level, the lower threshold first.
struct LevelCells {
    uint8_t cell[DITHER_LEVELS][CELLS_PER_LEVEL];
};
LevelCells make_level_cells() {
    LevelCells l{};
    for (int cell = 0; cell < DITHER_CELLS; ++cell) {
        const int t = DITHER_MATRIX.threshold[cell];
        l.cell[t / CELLS_PER_LEVEL][t % CELLS_PER_LEVEL] = static_cast<uint8_t>(cell);
    }
    return l;
}
const LevelCells LEVEL_CELLS = make_level_cells();

// Which of a stand-in's registers the n-th cell of a corner's 2 * levels
// cells takes: [levels][n], evenly over the stand-in's steps.
struct StandInSteps {
    uint8_t step[DITHER_LEVELS + 1][DITHER_CELLS];
};
StandInSteps make_stand_in_steps() {
    StandInSteps t{};
    for (int levels = 1; levels <= DITHER_LEVELS; ++levels)
        for (int n = 0; n < CELLS_PER_LEVEL * levels; ++n)
            t.step[levels][n] = static_cast<uint8_t>(n * STAND_IN_STEPS / (CELLS_PER_LEVEL * levels));
    return t;
}
const StandInSteps STAND_IN_STEP = make_stand_in_steps();

// One cell's registers for entries 0 to count - 1, the cell's level
// given: a loop the compiler does many entries at a time, its table
// apart from the cuts.
void fill_cell(uint8_t* __restrict out, uint8_t level, int count) {
    const uint8_t* __restrict cut0 = cuts.cut[0];
    const uint8_t* __restrict cut1 = cuts.cut[1];
    const uint8_t* __restrict cut2 = cuts.cut[2];
    const uint8_t* __restrict reg0 = cuts.reg[0];
    const uint8_t* __restrict reg1 = cuts.reg[1];
    const uint8_t* __restrict reg2 = cuts.reg[2];
    const uint8_t* __restrict reg3 = cuts.reg[3];
    for (int e = 0; e < count; ++e) {
        // Every value loaded first: selects, not branches.
        const uint8_t r0 = reg0[e], r1 = reg1[e], r2 = reg2[e], r3 = reg3[e];
        const uint8_t low = level < cut0[e] ? r0 : r1;
        const uint8_t high = level < cut2[e] ? r2 : r3;
        out[e] = level < cut1[e] ? low : high;
    }
}

// The dither tables of entries 0 to count - 1 for the registers given out
// (reg_of: each candidate's register, NO_REGISTER for none); the stand-in
// mixtures of the corners no register shows in `stand_in`. True where some
// entry's pattern is not its nearest register throughout.
bool make_dither_tables(int count, int variant, const uint8_t reg_of[CANDIDATES], const Palette16& palette,
                        uint8_t stand_in[CANDIDATES][STAND_IN_STEPS]) {
    uint64_t wanted = 0;  // corners with cells and no register
    bool mixed = false;
    for (int e = 0; e < count; ++e) {
        const CornerPath& p = entry_paths[e][variant];
        const uint8_t* cut = p.cut;
        uint8_t from = 0;
        int with_cells = 0, only = 0;
        cuts.stands_in[e] = false;
        for (int k = 0; k < 4; ++k) {
            const uint8_t to = k < 3 ? cut[k] : static_cast<uint8_t>(DITHER_LEVELS);
            if (k < 3) cuts.cut[k][e] = to;
            cuts.corner[k][e] = p.corner[k];
            cuts.reg[k][e] = reg_of[p.corner[k]];
            if (to > from) {
                ++with_cells;
                only = k;
                if (cuts.reg[k][e] == NO_REGISTER) {
                    cuts.stands_in[e] = true;
                    wanted |= uint64_t{1} << p.corner[k];
                }
            }
            from = to;
        }
        // Uniform where one corner takes every cell and it is the nearest register.
        mixed = mixed || with_cells > 1 || cuts.reg[only][e] != register_map[e];
    }
    // The stand-ins, eight colours at a time.
    float colours[CANDIDATES][3];
    int8_t which[CANDIDATES];
    int n = 0;
    for (int q = 0; q < CANDIDATES; ++q) {
        if (!(wanted >> q & 1)) continue;
        colours[n][0] = LEVEL_VALUE[level_r(q)];
        colours[n][1] = LEVEL_VALUE[level_g(q)];
        colours[n][2] = LEVEL_VALUE[level_b(q)];
        which[n++] = static_cast<int8_t>(q);
    }
    static uint8_t planned[CANDIDATES][STAND_IN_STEPS];
    plan_mixtures(colours, n, palette, planned);
    for (int i = 0; i < n; ++i) std::memcpy(stand_in[which[i]], planned[i], STAND_IN_STEPS);

    // Cell by cell, each entry's corner for the cell's level.
    for (int cell = 0; cell < DITHER_CELLS; ++cell)
        fill_cell(dither_registers + cell * DITHER_TABLE,
                  static_cast<uint8_t>(DITHER_MATRIX.threshold[cell] / CELLS_PER_LEVEL), count);
    // Corners without a register: their stand-in's registers over their
    // cells, dark to light by threshold.
    for (int e = 0; e < count; ++e) {
        if (!cuts.stands_in[e]) continue;
        mixed = true;
        int from = 0;
        for (int k = 0; k < 4; ++k) {
            const int to = k < 3 ? cuts.cut[k][e] : DITHER_LEVELS;
            if (to > from && cuts.reg[k][e] == NO_REGISTER) {
                const uint8_t* plan = stand_in[cuts.corner[k][e]];
                const uint8_t* step = STAND_IN_STEP.step[to - from];
                for (int level = from; level < to; ++level)
                    for (int part = 0; part < CELLS_PER_LEVEL; ++part)
                        dither_registers[LEVEL_CELLS.cell[level][part] * DITHER_TABLE + e] =
                            plan[step[CELLS_PER_LEVEL * (level - from) + part]];
            }
            from = to;
        }
    }
    return mixed;
}

// The mean distance of a pattern's colours from a colour, by register.
float pattern_mean_off(const float c[3], const uint8_t* pattern, int stride, const float rgb_of[PALETTE_REGISTERS][3]) {
    float m[3] = {0, 0, 0};
    for (int cell = 0; cell < DITHER_CELLS; ++cell)
        for (int i = 0; i < 3; ++i) m[i] += rgb_of[pattern[cell * stride]][i];
    float d = 0;
    for (int i = 0; i < 3; ++i) {
        const float x = m[i] / DITHER_CELLS - c[i];
        d += x * x;
    }
    return std::sqrt(d);
}

// Patterns whose mean lies further from their entry's colour than its
// nearest register (corners stood in for by mixtures can): that register
// throughout instead.
void keep_mixtures_near(int count, const Palette16& palette) {
    float rgb_of[PALETTE_REGISTERS][3] = {};
    for (int i = 0; i < palette.n; ++i) {
        rgb_of[palette.reg[i]][0] = palette.r[i];
        rgb_of[palette.reg[i]][1] = palette.g[i];
        rgb_of[palette.reg[i]][2] = palette.b[i];
    }
    auto nearest_off = [&](int e) {
        const float* c = tables.rgb[e];
        const float* n = rgb_of[register_map[e]];
        return std::sqrt((c[0] - n[0]) * (c[0] - n[0]) + (c[1] - n[1]) * (c[1] - n[1]) + (c[2] - n[2]) * (c[2] - n[2]));
    };
    static float colours[256][3];
    static int16_t which[256];
    int n = 0;
    for (int e = 0; e < count; ++e) {
        if (!cuts.stands_in[e]) continue;
        if (pattern_mean_off(tables.rgb[e], dither_registers + e, DITHER_TABLE, rgb_of) <= nearest_off(e) + 1e-3f)
            continue;
        std::memcpy(colours[n], tables.rgb[e], sizeof colours[n]);
        which[n++] = static_cast<int16_t>(e);
    }
    for (int i = 0; i < n; ++i)
        for (int cell = 0; cell < DITHER_CELLS; ++cell)
            dither_registers[cell * DITHER_TABLE + which[i]] = register_map[which[i]];
}

// What each register's pixels weigh in a dithered run: each weighted
// entry's weight by the share of its cells the register takes.
void dithered_register_weights(int count, float out[PALETTE_REGISTERS]) {
    for (int r = 0; r < PALETTE_REGISTERS; ++r) out[r] = 0;
    for (int e = 0; e < count; ++e) {
        const float part = tables.weight[e] / DITHER_CELLS;
        if (part <= 0) continue;
        for (int cell = 0; cell < DITHER_CELLS; ++cell) out[dither_registers[cell * DITHER_TABLE + e]] += part;
    }
}

// The run's pixels, as a record of what changing a register would cost them.
void record_run(int count, bool dithered, const float dithered_weights[PALETTE_REGISTERS]) {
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
    if (dithered) {
        for (int r = 0; r < PALETTE_REGISTERS; ++r) run.register_weight[r] = dithered_weights[r];
    } else {
        for (int e = 0; e < count; ++e) {
            const float w = tables.weight[e];
            if (w <= 0) continue;
            const int i = run.entries++;
            run.rgb[i][0] = tables.rgb[e][0];
            run.rgb[i][1] = tables.rgb[e][1];
            run.rgb[i][2] = tables.rgb[e][2];
            run.weight[i] = w;
            run.reg[i] = register_map[e];
        }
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
        const int q = tables.group_of[e];
        if (!used[q]) ++groups;
        used[q] = true;
    }
    // Dithered, the registers go to the colours the mixtures need most,
    // unless all the colours the patterns take fit.
    if (program_options.colours == COLOURS_DITHER) return !some_variant_fits(count);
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
    const bool dithered = program_options.colours == COLOURS_DITHER;
    static CornerNeeds needs;
    int variant = 0;
    if (dithered) {
        make_paths(count);
        corner_needs(count, needs);
        variant = choose_variant(needs);
        corners_as_clients(needs, variant);
    } else {
        entries_as_clients(count);
    }
    make_groups();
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
        measure_clients();
        earlier_costs(earlier);
        cost_groups();
        add_greedily(s);
        const float greedy_error = improve_exactly(s.candidate, earlier);
        if (choice.run_count == 0 && run_pixels(count) >= SECOND_START_PIXELS) {
            // At a picture's first run, a second start; the better choice.
            // Not for small pictures: it would cost more than drawing them.
            Search k;
            kmeans_start(k.candidate);
            add_greedily(k);
            const float km_error = improve_exactly(k.candidate, earlier);
            if (km_error < greedy_error)
                for (int r = 0; r < PALETTE_REGISTERS; ++r) s.candidate[r] = k.candidate[r];
        }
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
    for (int e = 0; e < count; ++e) {
        const float* c = tables.rgb[e];
        register_map[e] = static_cast<uint8_t>(palette.reg[nearest_in(palette, c[0], c[1], c[2])]);
    }

    static float register_weights[PALETTE_REGISTERS];
    if (dithered) {
        uint8_t reg_of[CANDIDATES];
        std::memset(reg_of, NO_REGISTER, sizeof reg_of);
        for (int i = 0; i < n; ++i) reg_of[held[i]] = static_cast<uint8_t>(registers[i]);
        static uint8_t stand_in[CANDIDATES][STAND_IN_STEPS];
        // Where no entry mixes, placement takes each entry's nearest register.
        dither_active = make_dither_tables(count, variant, reg_of, palette, stand_in);
        keep_mixtures_near(count, palette);
        ++dither_generation;
        dithered_register_weights(count, register_weights);
    }
    record_run(count, dithered, register_weights);
}

void reset_colour_choice() {
    colour_counts = ColourCounts{};
    std::memset(dither_registers, 0, sizeof dither_registers);
    ++dither_generation;
    dither_active = false;
    value_tables = ValueTables{};
    start_colour_choice();
}
