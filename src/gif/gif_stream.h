// GIF stream reader and block parser: buffered bytes from the open picture
// file, the two descriptors, the colour map and the block walk (GIF87a, and
// GIF89a's transparency when the machine's GIF89a setting is on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum DecodeResult : int16_t {
    DR_OK = 0,
    DR_END_OF_FILE = -1,
    DR_BAD_IMAGE = -2,
    DR_ABORTED = -4,
    DR_NO_MEMORY = -10,
    DR_BAD_CODE_SIZE = -20,
};

constexpr int GIF_INPUT_BUFFER_SIZE = 16384;

struct InputBuffer {
    FILE* file = nullptr;
    uint8_t bytes[GIF_INPUT_BUFFER_SIZE] = {};
    int position = 0;
    int16_t left = 0;
};

// The 13-byte header as read: signature 0-5, width 6-7, height 8-9 (little
// endian), flags 10, background index 11, reserved 12.
struct ScreenDescriptor {
    uint8_t bytes[13] = {};
};

// The 9 bytes after an image introducer: left 0-1, top 2-3, width 4-5,
// height 6-7, flags 8.
struct ImageDescriptor {
    uint8_t bytes[9] = {};
};

constexpr int COLOUR_MAP_MAX_ENTRIES = 256;

struct ColourMap {
    int16_t entry_count = 0;     // entries mapped: the screen's count, or a larger local map's
    uint8_t* entries = nullptr;  // COLOUR_MAP_MAX_ENTRIES * 3 bytes: red, green, blue
};

constexpr uint8_t GIF_IMAGE_INTERLACED = 0x40;
constexpr uint8_t GIF_MAP_PRESENT = 0x80;
constexpr uint8_t GIF_IMAGE_RESERVED = 0x38;

extern InputBuffer input_buffer;
extern ScreenDescriptor screen_descriptor;
extern ImageDescriptor image_descriptor;
extern ColourMap colour_map;

inline uint16_t gif_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t sd_width(const ScreenDescriptor& d) { return gif_u16(d.bytes + 6); }
inline uint16_t sd_height(const ScreenDescriptor& d) { return gif_u16(d.bytes + 8); }
inline uint8_t sd_flags(const ScreenDescriptor& d) { return d.bytes[10]; }
inline uint8_t sd_background(const ScreenDescriptor& d) { return d.bytes[11]; }
inline uint16_t id_left(const ImageDescriptor& d) { return gif_u16(d.bytes + 0); }
inline uint16_t id_top(const ImageDescriptor& d) { return gif_u16(d.bytes + 2); }
inline uint16_t id_width(const ImageDescriptor& d) { return gif_u16(d.bytes + 4); }
inline uint16_t id_height(const ImageDescriptor& d) { return gif_u16(d.bytes + 6); }
inline uint8_t id_flags(const ImageDescriptor& d) { return d.bytes[8]; }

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
// Walks the stream after the 13-byte header; returns DR_OK, DR_END_OF_FILE,
// DR_BAD_IMAGE or DR_ABORTED.
int16_t decode_gif_stream();
