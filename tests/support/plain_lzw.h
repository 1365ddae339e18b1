// The LZW decoder written plainly, as the reference the program's decoder
// is checked against (by the tests and by the fuzz target): the rules as
// the format's description gives them, a byte-at-a-time code reader, each
// code's string walked onto a stack by its prefix chain and popped one
// character at a time into the row. Where the format leaves the choice
// free it chooses as the program does: a zero-length sub-block ends the
// data as the end of the file does, a walk of the chain stops where the
// stack is full, data without a leading clear code starts as after one,
// a code above next free right after a clear is taken as 0, and the
// sub-blocks after the end code are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of a file, read from `at` on.
struct PlainLzwInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

// Receives the rows: count indices (at most 32767 a call, as the program's
// decoder hands them on); a non-zero result stops the image with it.
using PlainLzwSink = int16_t (*)(void* context, const uint8_t* indices, int16_t count);

struct PlainLzw {
    // The string table lasts from image to image, as the program's does.
    uint16_t prefix[4096] = {};
    uint8_t suffix[4096] = {};
    uint8_t stack[4096] = {};
    // The code reader.
    uint8_t sub_block[255] = {};
    int position = 0;
    int bytes_left = 0;
    int bits_left = 0;
    uint8_t current = 0;
    // Where the last image left the table: the next free entry (first free
    // to 4096) and the code width (size + 1 to 12).
    int next_free = 0;
    int width = 0;
    std::vector<uint8_t> row;
};

// Decodes one image's raster data (its code size first) at row length w
// (0: decoded, nothing handed on). The program's result for it: DR_OK, the
// sink's result, DR_BAD_CODE_SIZE, or the input's end before the code size.
int16_t plain_lzw_decode(PlainLzw& d, PlainLzwInput& in, int w, PlainLzwSink sink, void* context);
