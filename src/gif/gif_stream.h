// GIF stream reader and block parser: buffered bytes from the open picture
// file, the two descriptors, the colour map and the block walk (GIF87a, and
// GIF89a's transparency when the machine's GIF89a setting is on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shared/shared_types.h"

constexpr int GIF_INPUT_BUFFER_SIZE = 16384;

struct InputBuffer {
    FILE* file = nullptr;
    uint8_t bytes[GIF_INPUT_BUFFER_SIZE] = {};
    int position = 0;
    int16_t left = 0;
};

extern InputBuffer input_buffer;

// Heap storage of the colour map and of the decoder's row buffer comes from
// here (std::malloc unless a test makes it fail) and goes back with free.
extern void* (*gif_obtain)(size_t bytes);

// Next byte of the picture file (0-255), or -1 at end of file. Inline, so
// that a byte from the buffer costs a few instructions; refilling the
// buffer is read_gif_byte_refilling's.
int16_t read_gif_byte_refilling();
inline int16_t read_gif_byte() {
    InputBuffer& in = input_buffer;
    if (in.left > 0) {
        --in.left;
        return in.bytes[in.position++];
    }
    return read_gif_byte_refilling();
}
// The next count bytes into to, exactly as count calls of read_gif_byte
// would read them, but copied a buffer's worth at a time (a byte at a time
// keeps the buffer's position in memory, some cycles a byte). Returns how
// many there were before end of file.
int32_t read_gif_bytes(uint8_t* to, int32_t count);
// Passes over the next count bytes as count calls of read_gif_byte would;
// returns how many there were before end of file.
int32_t skip_gif_bytes(int32_t count);
// Empties the buffer so the next read refills from input_buffer.file.
void reset_gif_input();
// Releases the colour map, and rows held back for nearest and dithered
// colours, that a run the break ended inside a picture left behind.
void reset_gif_stream();
// Walks the stream after the 13-byte header; returns DR_OK, DR_END_OF_FILE,
// DR_BAD_IMAGE or DR_ABORTED.
int16_t decode_gif_stream();
