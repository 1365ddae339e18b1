// Where the text screen's 8 x 14 console font comes from. Linux reads
// Debian's compressed console font; the web build has the same font
// decompressed at build time and embedded, so it needs no zlib.
#pragma once

#include <cstdint>

// The font file as the reader looks for it (for messages).
const char* font_file_path();
// Reads the whole (decompressed) font file into data, at most capacity
// bytes; returns the bytes read, or -1 when it cannot be read.
int font_file_read(uint8_t* data, int capacity);
