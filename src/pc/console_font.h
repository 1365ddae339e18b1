// The 8 x 14 console font text modes are drawn with: the PSF font file
// (through font_file) matched to code page 437 by its Unicode table, with a
// few glyphs of our own for codes such fonts lack, and boxes when the file
// cannot be read.
#pragma once

#include <cstdint>

#include "pc/machine.h"

struct ConsoleFont {
    bool loaded;                           // tried (successfully or not)
    bool present;                          // read from the font file; else every code not blank is a box
    uint8_t glyph[256][TEXT_CELL_HEIGHT];  // by code page 437 code, bit 7 leftmost
};

// The font, read on first use; when the file cannot be read a message on
// standard error says so once.
const ConsoleFont& ensure_font();

// Fills font->glyph from the size bytes of a PSF1 or PSF2 font (each code
// from the glyph whose Unicode list holds its character, else our own glyph
// or a box; blank codes empty). False, with font untouched, when data is
// not a whole PSF font this reader takes.
bool console_font_from_psf(const uint8_t* data, int size, ConsoleFont* font);
