// EGA graphics primitives: set/reset colour, one pixel through the bit mask
// and the latches, and one palette register through the video BIOS.
#pragma once

#include <cstdint>

constexpr uint16_t EGA_GRAPHICS_SEGMENT = 0xA000;
constexpr uint16_t EGA_GC_INDEX = 0x3CE;
constexpr uint16_t EGA_GC_DATA = 0x3CF;
constexpr uint8_t GC_SET_RESET = 0x00;
constexpr uint8_t GC_ENABLE_SET_RESET = 0x01;
constexpr uint8_t GC_BIT_MASK = 0x08;

extern const uint8_t ega_pixel_bits[8];

void ega_select_colour(uint8_t colour);
void ega_write_pixel(uint16_t x, uint16_t y, uint16_t stride);
void bios_set_palette_register(uint8_t reg, uint8_t colour);
