// LZW decoder: variable-width codes from the data sub-blocks, expanded
// through a 4096-entry string table into rows of colour indices.
#pragma once

#include <cstdint>

constexpr int LZW_TABLE_SIZE = 4096;
constexpr int LZW_MAX_WIDTH = 12;
constexpr int LZW_SUB_BLOCK_SIZE = 255;

constexpr int LZW_CHUNK_BYTES = 16;

// One entry of the string table. prefix and suffix define it; the rest is
// what the decoder needs to write its string out whole (see lzw.cpp). All
// of an entry lies in one 32-byte line.
struct LzwEntry {
    uint8_t chunk[LZW_CHUNK_BYTES];  // the string's last bytes, from its last multiple of 16
    uint32_t meta;                   // bits 0-15 the string's length, 16-31 the entry of all but its last chunk
    uint16_t prefix;                 // the code of the string without its last character
    uint8_t suffix;                  // the string's last character
    uint8_t unused;
    uint64_t history_at;  // output position of a long string
};
static_assert(sizeof(LzwEntry) == 32, "an entry fills one half cache line");

// The decoder's tables, kept between images of one picture: an entry
// defined by one image may be walked by a damaged code of the next. The
// fields after the arrays are the table's place: init_lzw_codes sets them
// for an image's code size, the decoder starts from them, and leaves next
// free and the code width where the image ended (which the tests read
// back). reset_lzw_state puts everything back as at start-up.
struct LzwTables {
    // One spare entry: a long string is noted for the entry the next code
    // defines before it is known whether the table has room for it.
    alignas(sizeof(LzwEntry)) LzwEntry entries[LZW_TABLE_SIZE + 1] = {};
    // The code bytes being decoded: the bytes of the last data sub-block
    // from the last one consumed on (at most two), the current sub-block,
    // read straight in here, and room for an 8-byte load.
    uint8_t staged[2 + LZW_SUB_BLOCK_SIZE + 8] = {};
    uint8_t stack[LZW_TABLE_SIZE] = {};  // the damaged walk's string, back to front
    int16_t clear_code = 0;              // 2^size: 4 to 512
    int16_t end_code = 0;                // clear code + 1
    int16_t first_free = 0;              // clear code + 2
    int16_t next_free = 0;               // first free to 4096
    int16_t code_width = 0;              // size + 1 to 12
    // Entries below this hold their root's chunk and length, 0 to 512: only
    // an image with a larger clear code needs more set up.
    int16_t roots_ready = 0;
};

extern LzwTables lzw_tables;

// Decodes one image's raster data, its code size first, into rows of
// row_length indices (0: decoded, nothing handed on), each handed on
// through gif_hooks.place_row. DR_OK (the end code, or the data ended), the
// row sink's negative result, DR_BAD_CODE_SIZE, or the reader's result when
// the code size cannot be read. After the end code the rest of the data is
// passed over, so the block parser goes on with the next block.
int16_t decode_lzw_image(uint16_t row_length);
// The table's place for a code size (2 to 9).
void init_lzw_codes(int16_t size);
// The tables as at start-up, so that a picture decodes the same whatever
// was decoded before it; a row buffer left by a run the break ended inside
// an image is released.
void reset_lzw_state();

// The row sink: hands the indices to pixel placement in order and returns
// the first non-zero result. Alone in its own library (kolvix_row_sink), so
// that a test links its own sink in its place; the decoder calls it through
// gif_hooks.place_row, which a harness that needs both may switch.
int16_t place_row(const uint8_t* indices, int16_t count);
