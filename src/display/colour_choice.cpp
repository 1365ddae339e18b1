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

#include "display/colour_choice_internal.h"
#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "shared/shared_types.h"

ColourCounts colour_counts;
uint8_t dither_registers[DITHER_CELLS * DITHER_TABLE] = {};
uint32_t dither_generation = 0;
bool dither_active = false;

namespace colour_choice_detail {
ChoiceState choice;
RunTables tables;
Clients clients;
}  // namespace colour_choice_detail

using namespace colour_choice_detail;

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

// The candidates for the registers: where nothing earlier shows and the
// groups fit, each group's own; otherwise the search, from what the
// registers of this picture hold.
static void choose_candidates(Search& s, int count) {
    static float earlier[PALETTE_REGISTERS][CANDIDATES];
    const bool anything_earlier = anything_earlier_shows();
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
}

void choose_registers() {
    if (colour_map.entries == nullptr) return;
    int count = colour_map.entry_count;
    if (count > COLOUR_MAP_MAX_ENTRIES) count = COLOUR_MAP_MAX_ENTRIES;
    if (count <= 0) return;
    // Before this run's tables take the place of the last one's.
    settle_latest_run();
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
    Search s;
    choose_candidates(s, count);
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

    if (dithered) {
        uint8_t reg_of[CANDIDATES];
        std::memset(reg_of, NO_REGISTER, sizeof reg_of);
        for (int i = 0; i < n; ++i) reg_of[held[i]] = static_cast<uint8_t>(registers[i]);
        static uint8_t stand_in[CANDIDATES][STAND_IN_STEPS];
        // Where no entry mixes, placement takes each entry's nearest register.
        dither_active = make_dither_tables(count, variant, reg_of, palette, stand_in);
        keep_mixtures_near(count, palette);
        ++dither_generation;
    }
    record_run(count, dithered);
}

void reset_colour_choice() {
    colour_counts = ColourCounts{};
    std::memset(dither_registers, 0, sizeof dither_registers);
    ++dither_generation;
    dither_active = false;
    value_tables = ValueTables{};
    start_colour_choice();
}
