// The corners a dithered entry is mixed of: the EGA colours around it on
// a path a channel at a time, in the variant (which channel, if any, runs
// down) whose colours 16 registers hold best, as the search's colours.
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

static inline uint8_t level_of_share(float share) { return static_cast<uint8_t>(share * DITHER_LEVELS + 0.5f); }

// The paths of one colour in every variant.
static void corner_paths(const float c[3], CornerPath out[PATH_VARIANTS]) {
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
        // The channels furthest along first; equals in the order red, green,
        // blue. Selects, not branches: the colours' order is anyone's guess.
        auto order = [](float& xa, int& sa, float& xb, int& sb) {
            const bool swap = xb > xa;
            const float hi = swap ? xb : xa, lo = swap ? xa : xb;
            const int step_hi = swap ? sb : sa, step_lo = swap ? sa : sb;
            xa = hi;
            xb = lo;
            sa = step_hi;
            sb = step_lo;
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

// Every entry's paths, and the colour each was made for: a picture's
// second look at a map (whether its colours fit, then its run) and its
// later maps of the same colours make only the paths whose colour changed.
CornerPath entry_paths[256][PATH_VARIANTS];
static float path_colour[256][3];
static bool path_made[256];

static const CornerPath* paths_of_entry(int e) {
    const float* c = tables.rgb[e];
    if (!path_made[e] || std::memcmp(path_colour[e], c, sizeof path_colour[e]) != 0) {
        corner_paths(c, entry_paths[e]);
        std::memcpy(path_colour[e], c, sizeof path_colour[e]);
        path_made[e] = true;
    }
    return entry_paths[e];
}

void forget_paths() { std::memset(path_made, 0, sizeof path_made); }

void make_paths(int count) {
    for (int e = 0; e < count; ++e) paths_of_entry(e);
}

// Whether some variant's patterns take no more colours than there are
// registers, for the map's entries 0 to count - 1 whatever their weights.
bool some_variant_fits(int count) {
    uint64_t any[PATH_VARIANTS] = {};
    int colours[PATH_VARIANTS] = {};
    bool fits = true;
    for (int e = 0; e < count && fits; ++e) {
        const CornerPath* paths = paths_of_entry(e);
        fits = false;
        for (int v = 0; v < PATH_VARIANTS; ++v) {
            // Counted again only where the entry adds a colour.
            if (paths[v].used & ~any[v]) {
                any[v] |= paths[v].used;
                colours[v] = __builtin_popcountll(any[v]);
            }
            fits = fits || colours[v] <= PALETTE_REGISTERS;
        }
    }
    return fits;
}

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
static int variant_that_fits(const CornerNeeds& needs) {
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

}  // namespace colour_choice_detail
