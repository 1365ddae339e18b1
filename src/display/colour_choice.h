// Nearest and dithered colours: the 16 palette registers given the EGA
// colours, out of 64, that best show what a picture draws; each colour index
// drawn in its nearest register, or (dithered) in a 4 x 4 pattern of
// registers that mixes to its colour. Registers keep the colours that what
// is on the screen uses, so earlier images keep theirs where 16 can hold
// both. map_palette makes these runs when the machine's colours setting is
// nearest or dither.
#pragma once

#include <cstdint>

// What the block parser counted of the pixels about to be drawn with the
// map whose run comes next: each index's pixels on the screen's columns,
// the transparent index left out. Without counts each distinct colour of
// the map counts the same.
struct ColourCounts {
    uint32_t pixels[256] = {};
    bool known = false;
    bool for_image = false;  // an image follows (image_descriptor), not the end of the stream
    // That image is disposed of to the background once shown (an
    // animation's): its area shows the background too.
    bool image_gives_way = false;
};
extern ColourCounts colour_counts;

// The pattern: cell (row mod 4) * 4 + (column mod 4) of a picture pixel,
// in the picture's own coordinates.
constexpr int DITHER_SIDE = 4;
constexpr int DITHER_CELLS = DITHER_SIDE * DITHER_SIDE;
inline int dither_cell(int16_t row, int16_t column) { return (row & 3) * DITHER_SIDE + (column & 3); }

// The register each index is drawn in at each cell, dithered, at
// dither_registers[cell * 256 + index]: one flat table, so that a row's four
// cells are one stretch of it. A run writes the entries it maps, as it
// writes register_map; 0 at program start.
constexpr int DITHER_TABLE = 256;
extern uint8_t dither_registers[DITHER_CELLS * DITHER_TABLE];
// Changes whenever a run writes dither_registers, for tables made from it.
extern uint32_t dither_generation;
// The last run dithered and some entry mixes: placement draws through
// dither_registers. Otherwise every index is drawn in register_map's.
extern bool dither_active;

// Whether the next run's choice depends on how many pixels each colour
// has: not when every entry can be shown in its own nearest EGA colour and
// nothing drawn before still shows.
bool colour_counts_matter();

// A picture begins: no register shows anything of it yet.
void start_colour_choice();
// The run of map_palette with nearest or dithered colours, over the
// current ColourMap and colour_counts.
void choose_registers();
// The image of image_descriptor is about to be drawn over what is there,
// `drawn` of its pixels (0 to 1) not transparent: the pixels of earlier runs
// it covers no longer hold their registers to their colours. The latest
// run's own pixels are left out when `with_latest` is false (an image drawn
// with the map already in force).
void cover_with_image(float drawn, bool with_latest);

void reset_colour_choice();
