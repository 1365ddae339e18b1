// The program's placement checked against the plain one of the tests.
#include "fuzz/placement_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/ega.h"
#include "display/palette.h"
#include "display/placement.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"
#include "pc/pc.h"
#include "support/plain_placement.h"

namespace {

bool use_plain = false;
// Cleared whenever a placement is chosen, so it tells of the current showing alone.
bool placed_any = false;

EgaState kept_ega;
PlotState kept_plot;

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "fuzz_picture: the program's placement and the plain one differ: %s\n", what);
    std::abort();
}

}  // namespace

void placement_use_plain(bool plain) {
    use_plain = plain;
    placed_any = false;
}

bool placement_placed_any() { return placed_any; }

// Call this between the two showings: the second resets the machine and would wipe the first one's
// outcome.
void placement_keep_result() {
    // Copied as raw bytes, padding included, because the comparison later is a memcmp over the
    // whole structure.
    std::memcpy(&kept_ega, &ega_hw, sizeof ega_hw);
    kept_plot = plot_state;
}

void placement_compare_result() {
    if (std::memcmp(ega_hw.planes, kept_ega.planes, sizeof ega_hw.planes) != 0) {
        // The search needs no bound, since memcmp has just found a difference within planes.
        int offset = 0;
        while (ega_hw.planes[offset] == kept_ega.planes[offset]) ++offset;
        std::fprintf(stderr, "fuzz_picture: video memory at %04X: planes %08X drawn, %08X plain\n", offset,
                     kept_ega.planes[offset], ega_hw.planes[offset]);
        mismatch("video memory");
    }
    // The planes are known to be equal here, so a difference must lie in the rest of the
    // structure.
    if (std::memcmp(&ega_hw, &kept_ega, sizeof ega_hw) != 0) mismatch("the EGA's registers or latches");
    const PlotState& a = kept_plot;
    const PlotState& b = plot_state;
    if (a.current_column != b.current_column || a.current_row != b.current_row ||
        a.interlace_pass != b.interlace_pass || a.loaded_colour != b.loaded_colour) {
        std::fprintf(stderr, "fuzz_picture: column %d row %d pass %d colour %d drawn; %d %d %d %d plain\n",
                     a.current_column, a.current_row, a.interlace_pass, a.loaded_colour, b.current_column,
                     b.current_row, b.interlace_pass, b.loaded_colour);
        mismatch("the placement state");
    }
}

int16_t placement_place_row(const uint8_t* indices, int16_t count) {
    // Set before either placement runs, so a row that ends with an error still counts.
    placed_any = true;
    if (!use_plain) return place_row(indices, count);
    // One index at a time; the first result other than DR_OK goes back to the decoder and the rest
    // of the row stays unplotted. A count of zero plots nothing and gives DR_OK.
    for (int16_t i = 0; i < count; ++i) {
        const int16_t result = plain_plot(indices[i]);
        if (result != DR_OK) return result;
    }
    return DR_OK;
}
