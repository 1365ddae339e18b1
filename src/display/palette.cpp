// Palette mapping: three thresholds per channel give each colour-map entry
// one of 64 EGA colours; the 16 registers go to the entries (small maps) or
// to the distinct colours in order of first use (large maps).
#include "display/palette.h"

#include "display/colour_choice.h"
#include "display/ega.h"
#include "shared/shared_types.h"

uint8_t register_map[256] = {};
uint8_t register_colours[PALETTE_REGISTERS] = {};
int16_t registers_used = 0;
bool registers_ran_out = false;

// The EGA's colours: six bits.
static constexpr int EGA_COLOURS = 64;

// Channel bits for full, two-thirds and one-third intensity.
struct ChannelBits {
    uint8_t full, primary, secondary;
};
// Each full value is the OR of the other two (0x04 | 0x20 = 0x24), and no bit is shared between
// channels, so ega_colour_of can OR the three levels together.
static constexpr ChannelBits RED_BITS{0x24, 0x04, 0x20};
static constexpr ChannelBits GREEN_BITS{0x12, 0x02, 0x10};
static constexpr ChannelBits BLUE_BITS{0x09, 0x01, 0x08};

// Selections rather than branches: a colour map's values come in no order
// a branch could foretell.
static uint8_t channel_level(uint8_t value, const int16_t t[3], const ChannelBits& bits) {
    const int16_t v = value;
    const uint8_t below_top = v > t[1] ? bits.primary : v > t[0] ? bits.secondary : 0;
    return v > t[2] ? bits.full : below_top;
}

uint8_t ega_colour_of(uint8_t red, uint8_t green, uint8_t blue, const ColourThresholds& thresholds) {
    return static_cast<uint8_t>(channel_level(red, thresholds.red, RED_BITS) |
                                channel_level(green, thresholds.green, GREEN_BITS) |
                                channel_level(blue, thresholds.blue, BLUE_BITS));
}

void map_palette() {
    if (program_options.colours != COLOURS_PLAIN) {
        choose_registers();
        return;
    }
    registers_used = 0;
    if (colour_map.entries == nullptr) return;
    int16_t count = colour_map.entry_count;
    if (count > COLOUR_MAP_MAX_ENTRIES) count = COLOUR_MAP_MAX_ENTRIES;
    const bool shared = count > PALETTE_REGISTERS;
    // Shared registers: the register each EGA colour already has in this
    // run (its first, as the colours given registers are distinct), or -1.
    int8_t register_of[EGA_COLOURS];
    for (int8_t& r : register_of) r = -1;
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* rgb = colour_map.entries + i * 3;
        const uint8_t colour = ega_colour_of(rgb[0], rgb[1], rgb[2], program_options.thresholds);
        int16_t reg = registers_used;
        if (shared && register_of[colour] >= 0) reg = register_of[colour];
        register_map[i] = static_cast<uint8_t>(reg);
        if (reg == PALETTE_REGISTERS) registers_ran_out = true;
        if (reg == registers_used && registers_used < PALETTE_REGISTERS) {
            bios_set_palette_register(static_cast<uint8_t>(reg), colour);
            register_colours[reg] = colour;
            register_of[colour] = static_cast<int8_t>(reg);
            ++registers_used;
        }
    }
}

void reset_palette_state() {
    for (uint8_t& r : register_map) r = 0;
    for (uint8_t& c : register_colours) c = 0;
    registers_used = 0;
    registers_ran_out = false;
    reset_colour_choice();
}
