// Register file and memory of the modelled EGA, kept in one plain record so
// that the inline port and memory accessors of ega_inline.h reach it directly.
// Only the machine's own files (src/pc/) see it: the program reaches
// it through pc.h's accessors and pixel strings.
#pragma once

#include <cstdint>

constexpr int EGA_PLANE_BYTES = 65536;  // each of the four planes
constexpr int EGA_GC_REGS = 9;          // graphics controller 0-8
constexpr int EGA_SEQ_REGS = 5;         // sequencer 0-4
constexpr int EGA_CRTC_REGS = 25;       // CRT controller 0x00-0x18
constexpr int EGA_ATTR_REGS = 20;       // attribute controller 0x00-0x13

// Graphics controller register numbers.
constexpr uint8_t EGA_GC_SET_RESET = 0;
constexpr uint8_t EGA_GC_ENABLE_SET_RESET = 1;
constexpr uint8_t EGA_GC_COLOUR_COMPARE = 2;
constexpr uint8_t EGA_GC_DATA_ROTATE = 3;
constexpr uint8_t EGA_GC_READ_MAP = 4;
constexpr uint8_t EGA_GC_MODE = 5;
constexpr uint8_t EGA_GC_MISC = 6;
constexpr uint8_t EGA_GC_DONT_CARE = 7;
constexpr uint8_t EGA_GC_BIT_MASK = 8;

struct EgaState {
    // Plane k of byte address a is byte k of planes[a]: one 32-bit operation
    // reads or writes the same address in all four planes, as the latches do.
    uint32_t planes[EGA_PLANE_BYTES];
    uint32_t latch;  // the four latches, plane k in byte k

    uint8_t gc_index;
    uint8_t gc[EGA_GC_REGS];
    uint8_t seq_index;
    uint8_t seq[EGA_SEQ_REGS];
    uint8_t crtc_index;
    uint8_t crtc[EGA_CRTC_REGS];
    uint8_t attr_index;   // bits 0-4 register, bit 5 palette address source
    bool attr_data_next;  // the flip-flop: next 0x3C0 write is data
    uint8_t attr[EGA_ATTR_REGS];
    uint8_t misc_output;

    // Derived from the registers whenever one of them changes. The bit mask,
    // which every pixel writes, is read straight from gc[] instead, so that
    // its port write is a single byte store.
    uint32_t set_reset_data;   // set/reset in the planes enable set/reset gives it, 0xFF bytes
    uint32_t cpu_data_planes;  // planes that take the processor's byte: ~enable set/reset
    uint32_t map_mask;         // sequencer map mask, 0xFF in byte k for plane k
    uint8_t read_shift;        // 8 x read map select
    bool read_plain;           // read mode 0
    bool write_fast;           // write mode 0, no rotation, function replace
};

extern EgaState ega_hw;

// Blocks of plane addresses that a write has reached since the planes were
// last cleared (1), so that a mode set clears only those: the rest are
// still zero. Kept apart from EgaState, which the writes one by one and in
// bulk leave alike; the flags may differ between the two, as both only
// ever mark more than stays non-zero.
constexpr int EGA_TOUCH_SHIFT = 8;  // 256 addresses (1 KiB of the four planes) a block
constexpr int EGA_TOUCH_BLOCKS = EGA_PLANE_BYTES >> EGA_TOUCH_SHIFT;
extern uint8_t ega_planes_touched[EGA_TOUCH_BLOCKS];

inline void ega_note_written(uint16_t offset) { ega_planes_touched[offset >> EGA_TOUCH_SHIFT] = 1; }
// count (1 to 65536) addresses from offset on, wrapping at the planes' end.
inline void ega_note_written(uint16_t offset, uint32_t count) {
    const uint32_t first = offset >> EGA_TOUCH_SHIFT;
    const uint32_t last = (offset + count - 1) >> EGA_TOUCH_SHIFT;
    for (uint32_t b = first; b <= last; ++b) ega_planes_touched[b & (EGA_TOUCH_BLOCKS - 1)] = 1;
}

// Bit k of a 4-bit plane mask as 0xFF in byte k (bits 4-7 are ignored).
inline constexpr uint32_t EGA_NIBBLE_PLANES[16] = {
    0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000, 0x00FF00FF, 0x00FFFF00, 0x00FFFFFF,
    0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF,
};
inline uint32_t ega_expand_planes(uint8_t bits) { return EGA_NIBBLE_PLANES[bits & 0x0F]; }

// Out-of-line halves of the accessors (all cases that are not the pixel path).
uint8_t pc_peek8_slow(uint16_t segment, uint16_t offset);
void pc_poke8_slow(uint16_t segment, uint16_t offset, uint8_t value);
void pc_out8_slow(uint16_t port, uint8_t value);
