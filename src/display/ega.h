// EGA graphics primitives: set/reset colour, one pixel through the bit mask
// and the latches, and one palette register through the video BIOS.
#pragma once

#include <cstdint>

#include "pc/pc.h"

constexpr uint16_t EGA_GRAPHICS_SEGMENT = 0xA000;
constexpr uint16_t EGA_GC_INDEX = 0x3CE;
constexpr uint16_t EGA_GC_DATA = 0x3CF;
constexpr uint8_t GC_SET_RESET = 0x00;
constexpr uint8_t GC_ENABLE_SET_RESET = 0x01;
constexpr uint8_t GC_BIT_MASK = 0x08;

extern const uint8_t ega_pixel_bits[8];

// Loads the colour into set/reset and enables it for all four planes.
inline void ega_select_colour(uint8_t colour) { pc_load_set_reset(colour); }
// One pixel in the set/reset colour: the bit mask selects it, the read
// loads the latches and the write keeps the byte's seven other pixels.
// For the pixels bulk writes do not take (short runs, blocks that wrap):
// four accesses through the PC's interface.
inline void ega_write_pixel(uint16_t x, uint16_t y, uint16_t stride) {
    const uint16_t offset = static_cast<uint16_t>(y * stride + (x >> 3));
    pc_out8(EGA_GC_INDEX, GC_BIT_MASK);
    pc_out8(EGA_GC_DATA, ega_pixel_bits[x & 7]);
    (void)pc_peek8(EGA_GRAPHICS_SEGMENT, offset);
    pc_poke8(EGA_GRAPHICS_SEGMENT, offset, 0xFF);
}
void bios_set_palette_register(uint8_t reg, uint8_t colour);
