// The colour choice's own records and steps, shared by its files: the
// colours a run serves (colour_weights), the register search
// (register_search), the pixels of earlier runs (colour_sharing), the
// mixtures' corners (dither_paths) and the dither tables (dither_tables),
// which colour_choice.cpp runs. Not for code outside them.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/colour_choice.h"
#include "display/palette.h"

namespace colour_choice_detail {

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
constexpr int STAND_IN_STEPS = 8;
constexpr uint8_t NO_REGISTER = 0xFF;

// Candidates are numbered by their levels, red * 16 + green * 4 + blue.
inline int level_r(int q) { return q >> 4; }
inline int level_g(int q) { return (q >> 2) & 3; }
inline int level_b(int q) { return q & 3; }

// The EGA colour of a candidate: per channel, level 2 or 3 sets the
// primary bit, level 1 or 3 the secondary.
inline uint8_t ega_colour_of_candidate(int q) {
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
    // A dithered run's register weights wait, its entries' weights kept,
    // until a later run comes: most pictures have one run.
    bool dithered;
    bool weights_waiting;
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
extern ChoiceState choice;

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
extern RunTables tables;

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
extern Clients clients;

// The groups to a multiple of four, for the sums that take four at a time.
inline int padded_groups() { return (tables.group_count + 3) & ~3; }

// The channel tables of the thresholds in force, made again only when they change.
struct ValueTables {
    bool made = false;
    ColourThresholds from;
    float red[256], green[256], blue[256];
};
extern ValueTables value_tables;

// The search over the registers' candidates (-1: none). Every group is
// shown in the register nearest it; best, second and nearest follow that.
struct Search {
    int8_t candidate[PALETTE_REGISTERS];
    alignas(16) float best[CANDIDATES];
    alignas(16) float second[CANDIDATES];
    int8_t nearest[CANDIDATES];
};

// The registers a run gives out, their colours, and their order from dark
// to light (equal ones by number).
struct Palette16 {
    int n;
    int8_t reg[PALETTE_REGISTERS];
    float r[PALETTE_REGISTERS], g[PALETTE_REGISTERS], b[PALETTE_REGISTERS];
    int8_t dark_to_light[PALETTE_REGISTERS];  // positions in reg
};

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

// An entry as a mixture of EGA colours: the corners of the cube of them
// around it, on a path from one corner to the opposite one that moves one
// channel a level at a time, the channel furthest along first; each
// corner's share makes the mixture's mean the colour itself. A mirrored
// channel's path runs down from the upper level instead, so that a colour
// on a line that falls in it and rises in the others (red to blue) is
// mixed of the colours on that line. Corners from the path's start; the
// path cut into the pattern's levels: corner k takes the cells whose level
// (threshold / CELLS_PER_LEVEL) lies from cut[k - 1] (0 for the first) to below cut[k]
// (DITHER_LEVELS for the last).
struct CornerPath {
    int8_t corner[4];
    float share[4];
    uint8_t cut[3];
    uint64_t used;  // the corners that take cells, one bit each
};

constexpr int PATH_VARIANTS = 4;  // none mirrored, blue, green or red

// What the entries need of each EGA colour, by path variant: the weighted
// entries' weight times share, and the colours any entry's pattern takes,
// weighted or not.
struct CornerNeeds {
    float weight[PATH_VARIANTS][CANDIDATES];
    uint64_t any[PATH_VARIANTS];
};

// The colours a run serves (colour_weights.cpp).
void distances_of(const float c[3], float d[CANDIDATES]);
float distance_between(int p, int q);
int nearest_level(float v);
void measure_entries(int count);
void forget_measured_entries();
void weigh_entries(int count);
float run_pixels(int count);
void entries_as_clients(int count);
void measure_clients();
void make_groups();
void cost_groups();

// The pixels of earlier runs (colour_sharing.cpp).
void earlier_costs(float out[PALETTE_REGISTERS][CANDIDATES]);
bool anything_earlier_shows();
void record_run(int count, bool dithered);
void settle_latest_run();

// The search (register_search.cpp).
void add_greedily(Search& s);
float improve_exactly(int8_t candidate[PALETTE_REGISTERS], const float earlier[PALETTE_REGISTERS][CANDIDATES]);
void kmeans_start(int8_t candidate[PALETTE_REGISTERS]);
void make_palette16(Palette16& p, const int8_t* labels, const int8_t* candidates, int n);
void number_registers(Search& s, int count);

// The mixtures' corners (dither_paths.cpp).
extern CornerPath entry_paths[256][PATH_VARIANTS];
// A picture begins: its paths are made afresh.
void forget_paths();
void make_paths(int count);
bool some_variant_fits(int count);
void corner_needs(int count, CornerNeeds& needs);
int choose_variant(const CornerNeeds& needs);
void corners_as_clients(const CornerNeeds& needs, int variant);

// The dither tables (dither_tables.cpp).
bool make_dither_tables(int count, int variant, const uint8_t reg_of[CANDIDATES], const Palette16& palette,
                        uint8_t stand_in[CANDIDATES][STAND_IN_STEPS]);
void keep_mixtures_near(int count, const Palette16& palette);
void dithered_register_weights(int count, const float weight[256], float out[PALETTE_REGISTERS]);

}  // namespace colour_choice_detail
