// The search for the registers' colours: a greedy start over the colours
// grouped by their nearest EGA colour, single-register changes while one
// lowers the exact error, a second start from k-means, and the registers
// numbered for what the screen already shows.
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

// Sums over the groups, four lanes at a time and the lanes' sums added
// last, the same with or without SSE2: Σ max(a - b, 0) and Σ b over n, a multiple of four, where the lanes past the
// groups are 0.
static inline float sum_gains(const float* a, const float* b, int n) {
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

static inline float sum_of(const float* b, int n) {
    float lanes[4] = {0, 0, 0, 0};
    for (int g = 0; g < n; g += 4)
        for (int k = 0; k < 4; ++k) lanes[k] += b[g + k];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

static void find_nearest(Search& s) {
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
static uint64_t candidates_taken(const Search& s) {
    uint64_t taken = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r)
        if (s.candidate[r] >= 0) taken |= uint64_t{1} << s.candidate[r];
    return taken;
}

// gain[q] += sign * max(best - cost[q], 0) for every candidate q: what a
// group shown at `best` would win were it shown as q.
static inline void add_gains(float* gain, const float* cost, float best, float sign) {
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

static void assign(const int8_t candidate[PALETTE_REGISTERS], Assignment& a) {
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
static float error_of(const int8_t candidate[PALETTE_REGISTERS], const Assignment& a,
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

}  // namespace colour_choice_detail
