// Palette mapping: each colour-map entry reduced to a 6-bit EGA colour by
// three thresholds per channel, and the 16 palette registers assigned.
#pragma once

#include <cstdint>

#include "shared/shared_types.h"

constexpr int PALETTE_REGISTERS = 16;

extern uint8_t register_map[256];
extern uint8_t register_colours[PALETTE_REGISTERS];
extern int16_t registers_used;

uint8_t ega_colour_of(uint8_t red, uint8_t green, uint8_t blue, const ColourThresholds& thresholds);
void map_palette();

void reset_palette_state();
