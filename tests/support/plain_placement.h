// A placement written straight from the rules, one index at a time and
// each block pixel by pixel through the EGA primitives: the reference the
// tests and the fuzz target compare the program's placement with.
#pragma once

#include <cstdint>

// Places one index at plot_state's position and moves on; at the end of an
// image row the next row (in interlace order), then the keyboard poll: 0, or
// DR_ABORTED when Esc was read.
int16_t plain_plot(uint8_t index);
