// The plain placement and the comparison with the program's.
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
#include "platform/ega_state.h"
#include "platform/pc.h"

namespace {

bool use_plain = false;
bool placed_any = false;

const int16_t first_rows[4] = {0, 4, 2, 1};
const int16_t row_steps[4] = {8, 8, 4, 2};

// Esc ends the picture; any other key is read and dropped, an extended one
// with its scan code.
int16_t plain_poll() {
    PcRegs r;
    r.ax = 0x0B00;
    pc_int(0x21, &r);
    if (pc_lo(r.ax) == 0) return DR_OK;
    r = PcRegs{};
    r.ax = 0x0800;
    pc_int(0x21, &r);
    if (pc_lo(r.ax) != 0) return pc_lo(r.ax) == 27 ? DR_ABORTED : DR_OK;
    r = PcRegs{};
    r.ax = 0x0800;
    pc_int(0x21, &r);
    return DR_OK;
}

// One index: its block unless it is the transparent index or (overwrite
// off) the background, then the next position; 16-bit arithmetic
// throughout. Data longer than an interlaced image stays in the last pass.
int16_t plain_plot(uint8_t index) {
    PlotState& s = plot_state;
    const uint8_t reg = register_map[index];
    const bool transparent = s.transparent_index >= 0 && index == s.transparent_index;
    const int16_t y0 = static_cast<int16_t>(s.current_row * s.y_scale);
    const bool background = program_options.overwrite == 0 && reg == plot_background_register(y0);
    if (!transparent && !background) {
        if (reg != s.loaded_colour) {
            ega_select_colour(reg);
            s.loaded_colour = reg;
        }
        const int16_t x0 = static_cast<int16_t>(s.current_column * s.x_scale);
        const uint16_t stride = static_cast<uint16_t>(s.screen_width / 8);
        for (int16_t dx = 0; dx < s.x_scale; ++dx) {
            const int16_t x = static_cast<int16_t>(x0 + dx);
            if (x >= s.screen_width) break;
            for (int16_t dy = 0; dy < s.y_scale; ++dy)
                ega_write_pixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y0 + dy), stride);
        }
    }
    s.current_column = static_cast<int16_t>(s.current_column + 1);
    if (s.current_column <= s.right_limit) return DR_OK;
    const int16_t top = static_cast<int16_t>(id_top(image_descriptor));
    s.current_column = static_cast<int16_t>(id_left(image_descriptor));
    if (id_flags(image_descriptor) & GIF_IMAGE_INTERLACED) {
        s.current_row = static_cast<int16_t>(s.current_row + row_steps[s.interlace_pass]);
        while (s.current_row > s.bottom_limit && s.interlace_pass < 3) {
            ++s.interlace_pass;
            s.current_row = static_cast<int16_t>(top + first_rows[s.interlace_pass]);
        }
    } else {
        s.current_row = static_cast<int16_t>(s.current_row + 1);
    }
    return plain_poll();
}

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

void placement_keep_result() {
    std::memcpy(&kept_ega, &ega_hw, sizeof ega_hw);
    kept_plot = plot_state;
}

void placement_compare_result() {
    if (std::memcmp(ega_hw.planes, kept_ega.planes, sizeof ega_hw.planes) != 0) {
        int offset = 0;
        while (ega_hw.planes[offset] == kept_ega.planes[offset]) ++offset;
        std::fprintf(stderr, "fuzz_picture: video memory at %04X: planes %08X drawn, %08X plain\n", offset,
                     kept_ega.planes[offset], ega_hw.planes[offset]);
        mismatch("video memory");
    }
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
    placed_any = true;
    if (!use_plain) return place_row(indices, count);
    for (int16_t i = 0; i < count; ++i) {
        const int16_t result = plain_plot(indices[i]);
        if (result != DR_OK) return result;
    }
    return DR_OK;
}
