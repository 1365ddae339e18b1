// The colours a run of the colour choice serves: the map's entries as the
// thresholds of -b move them, their weights (the pixels counted, or the
// map's colours alike, and the background's share of the screen), and
// their errors shown as each of the EGA's 64 colours.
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

ValueTables value_tables;

// Each channel value moved so that the thresholds given land where the
// default ones lie: the defaults move nothing, and raising a threshold
// darkens the values below it, as it does for the plain mapping.
static void make_value_table(const int16_t thresholds[3], float out[256]) {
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

static bool same_thresholds(const ColourThresholds& a, const ColourThresholds& b) {
    for (int i = 0; i < 3; ++i)
        if (a.red[i] != b.red[i] || a.green[i] != b.green[i] || a.blue[i] != b.blue[i]) return false;
    return true;
}

static const ValueTables& values_for_thresholds() {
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

// The map's bytes the entries were last measured from, the first
// measured_count of them, under the channel tables still in force: a run
// looks at its map twice (whether the counts matter, then its choice).
// Forgotten as a picture begins.
static uint8_t measured_from[COLOUR_MAP_MAX_ENTRIES * 3];
static int measured_count = 0;

void forget_measured_entries() { measured_count = 0; }

// The colours of entries 0 to count - 1 as the thresholds move them, and
// the candidate nearest each.
void measure_entries(int count) {
    const bool same_values = value_tables.made && same_thresholds(value_tables.from, program_options.thresholds);
    const ValueTables& v = values_for_thresholds();
    const uint8_t* rgb = colour_map.entries;
    const size_t bytes = static_cast<size_t>(count) * 3;
    if (!same_values) measured_count = 0;
    if (count <= measured_count && std::memcmp(measured_from, rgb, bytes) == 0) return;
    std::memcpy(measured_from, rgb, bytes);
    measured_count = count > measured_count ? count : measured_count;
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
static float background_pixels(bool for_image) {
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
static void weigh_by_the_map(int count) {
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

}  // namespace colour_choice_detail
