// Palette mapping: each colour-map entry reduced to a 6-bit EGA colour by
// three thresholds per channel, and the 16 palette registers assigned.
#pragma once

#include <cstdint>

#include "shared/shared_types.h"

constexpr int PALETTE_REGISTERS = 16;

extern uint8_t register_map[256];
extern uint8_t register_colours[PALETTE_REGISTERS];
extern int16_t registers_used;
// Some run gave an entry register number 16: its map has more EGA colours
// than there are registers. Cleared by the driver for each picture.
extern bool registers_ran_out;

uint8_t ega_colour_of(uint8_t red, uint8_t green, uint8_t blue, const ColourThresholds& thresholds);
// The run for the current ColourMap: by the thresholds, or (the machine's
// colours setting nearest or dither) by choose_registers (colour_choice.h).
void map_palette();

void reset_palette_state();
