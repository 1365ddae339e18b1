// The pixels earlier runs of a picture drew, as far as later images leave
// them showing: what changing a register would cost them, so that a later
// map takes the registers that show its colours or are free.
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

static float run_shown(const RunRecord& run) {
    float shown = 0;
    for (int y = 0; y < run.rows; ++y)
        for (int x = 0; x < run.columns; ++x) shown += run.shown[y][x];
    return shown / static_cast<float>(run.rows * run.columns);
}

static void cost_run(RunRecord& run) {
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

// The latest run's register weights, where they wait, while the dither
// tables are still its own.
void settle_latest_run() {
    if (choice.run_count == 0) return;
    RunRecord& run = choice.runs[choice.run_count - 1];
    if (!run.weights_waiting) return;
    run.weights_waiting = false;
    dithered_register_weights(run.entries, run.weight, run.register_weight);
}

// Whether any earlier run's pixels still show.
bool anything_earlier_shows() {
    for (int i = 0; i < choice.run_count; ++i)
        if (run_shown(choice.runs[i]) > 0) return true;
    return false;
}

// The run's pixels, as a record of what changing a register would cost them.
void record_run(int count, bool dithered) {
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
    run.weights_waiting = dithered;
    run.entries = 0;
    for (int r = 0; r < PALETTE_REGISTERS; ++r) {
        run.register_weight[r] = 0;
        run.register_candidate[r] = choice.candidate[r];
    }
    if (dithered) {
        // Weighed from the dither tables once a later run comes (settle_latest_run).
        run.entries = static_cast<int16_t>(count);
        std::memcpy(run.weight, tables.weight, sizeof(float) * static_cast<size_t>(count));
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

}  // namespace colour_choice_detail

using namespace colour_choice_detail;

void start_colour_choice() {
    choice.run_count = 0;
    forget_paths();
    forget_measured_entries();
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
