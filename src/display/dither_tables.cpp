// The dither tables: each entry's corners over the cells of the 4 x 4
// Bayer matrix by their shares, mixtures of registers standing in for the
// corners no register shows, and what each register's pixels then weigh.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/colour_choice_internal.h"
#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "shared/shared_types.h"

namespace colour_choice_detail {

// A mixture's register counts laid out darkest first.
static void lay_out_plan(const Palette16& p, const int times[PALETTE_REGISTERS], uint8_t plan[STAND_IN_STEPS]) {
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
static void plan_mixtures(const float (*colours)[3], int n, const Palette16& p, uint8_t plans[][STAND_IN_STEPS]) {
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
static DitherMatrix make_dither_matrix() {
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
static EntryCuts cuts;

// The cells of each level, the lower threshold first.
struct LevelCells {
    uint8_t cell[DITHER_LEVELS][CELLS_PER_LEVEL];
};
static LevelCells make_level_cells() {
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
static StandInSteps make_stand_in_steps() {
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
static void fill_cell(uint8_t* __restrict out, uint8_t level, int count) {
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
static float pattern_mean_off(const float c[3], const uint8_t* pattern, int stride,
                              const float rgb_of[PALETTE_REGISTERS][3]) {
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
// entry's weight by the share of its cells the register takes, from the
// tables the run made.
void dithered_register_weights(int count, const float weight[256], float out[PALETTE_REGISTERS]) {
    for (int r = 0; r < PALETTE_REGISTERS; ++r) out[r] = 0;
    for (int e = 0; e < count; ++e) {
        const float part = weight[e] / DITHER_CELLS;
        if (part <= 0) continue;
        for (int cell = 0; cell < DITHER_CELLS; ++cell) out[dither_registers[cell * DITHER_TABLE + e]] += part;
    }
}

}  // namespace colour_choice_detail
