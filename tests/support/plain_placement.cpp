#include "support/plain_placement.h"

#include "display/colour_choice.h"
#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "display/view.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "pc/pc.h"

namespace {

const int16_t first_rows[4] = {0, 4, 2, 1};
const int16_t row_steps[4] = {8, 8, 4, 2};

// The register a block at screen row y0 leaves undrawn, written out here on
// its own rather than taken from the program: a map of at most 16 entries,
// in plain colours, gives each index its own register, so the background
// index is the register skipped everywhere. Otherwise registers are shared,
// and only the fill's register is skipped, where every row of the block is
// one the fill painted.
int16_t background_register_at(int16_t y0) {
    const PlotState& s = plot_state;
    if (colour_map.entry_count <= 16 && program_options.colours == COLOURS_PLAIN)
        return sd_background(screen_descriptor);  // the index itself
    const int32_t first_row = y0;
    const int32_t last_row = first_row + s.y_scale - 1;
    const bool painted = first_row >= 0 && last_row < s.fill_rows;
    return painted ? s.fill_register : -1;
}

// Function 0x0B asks DOS whether a key waits, so the read by function 8 does not block. Character
// 0 announces an extended key, whose second byte must be read too, or the next poll would take it
// for a key.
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

}  // namespace

// 16-bit arithmetic throughout; data longer than an interlaced image stays
// in the last pass.
int16_t plain_plot(uint8_t index) {
    PlotState& s = plot_state;
    // Dithered, the register of the picture pixel's cell of the pattern; a
    // block that begins beyond the right edge is left out whole.
    const uint8_t reg = dither_active
                            ? dither_registers[dither_cell(s.current_row, s.current_column) * DITHER_TABLE + index]
                            : register_map[index];
    const bool transparent = s.transparent_index >= 0 && index == s.transparent_index;
    const int16_t y0 = static_cast<int16_t>(s.current_row * s.y_scale);
    // A GIF89a image over an earlier one draws its background pixels too.
    const bool background =
        program_options.overwrite == 0 && !s.over_earlier_image && reg == background_register_at(y0);
    const bool beyond = dither_active && static_cast<int16_t>(s.current_column * s.x_scale) >= s.screen_width;
    if (!transparent && !background && !beyond) {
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
    // An animation that plays on in its view leaves the keys to the view.
    return view_state.open ? poll_view_keys() : plain_poll();
}
