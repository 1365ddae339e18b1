// The EGA model's pixel path, inline for the machine's own files (the
// program reaches it through pc.h's out-of-line accessors and primitives):
// the graphics controller's port writes that every pixel makes, both read
// modes and every write mode with the latches. The other cases go to the
// out-of-line halves in memory_ports.cpp.
#pragma once

#include <cstdint>

#include "ega_state.h"

// The graphics controller's index, bit mask and set/reset registers take
// the inline path: every pixel sets the bit mask, every colour change the
// set/reset pair.
inline void ega_out8(uint16_t port, uint8_t value) {
    EgaState& e = ega_hw;
    if (port == 0x3CE) {
        e.gc_index = value & 0x0F;
        return;
    }
    if (port == 0x3CF) {
        const uint8_t index = e.gc_index;
        if (index == EGA_GC_BIT_MASK) {
            e.gc[EGA_GC_BIT_MASK] = value;
            return;
        }
        if (index == EGA_GC_SET_RESET) {
            e.gc[EGA_GC_SET_RESET] = value;
            e.set_reset_data = ega_expand_planes(value) & ~e.cpu_data_planes;
            return;
        }
        if (index == EGA_GC_ENABLE_SET_RESET) {
            e.gc[EGA_GC_ENABLE_SET_RESET] = value;
            e.cpu_data_planes = ~ega_expand_planes(value);
            e.set_reset_data = ega_expand_planes(e.gc[EGA_GC_SET_RESET]) & ~e.cpu_data_planes;
            return;
        }
    }
    pc_out8_slow(port, value);
}

// Read mode 1: a bit is 1 where every compared plane of the latched byte
// matches the colour compare register.
inline uint8_t ega_compare_latch(uint32_t latch) {
    const EgaState& e = ega_hw;
    uint32_t diff =
        (latch ^ ega_expand_planes(e.gc[EGA_GC_COLOUR_COMPARE])) & ega_expand_planes(e.gc[EGA_GC_DONT_CARE]);
    diff |= diff >> 16;
    diff |= diff >> 8;
    return static_cast<uint8_t>(~diff);
}

// Segment A000h is the EGA's planes: a read loads the four latches. Both
// read modes are inline and have no other effect, so a read whose value is
// dropped (the latch load of a pixel write) costs the load alone.
inline uint8_t ega_peek8(uint16_t segment, uint16_t offset) {
    if (segment == 0xA000) {
        EgaState& e = ega_hw;
        const uint32_t cell = e.planes[offset];
        e.latch = cell;
        if (__builtin_expect(e.read_plain, true)) return static_cast<uint8_t>(cell >> e.read_shift);
        return ega_compare_latch(cell);
    }
    return pc_peek8_slow(segment, offset);
}

// The four planes' bits that a processor write of the value gives, before
// the map mask: every write mode, rotation and logical function, from the
// registers and the latched value. Inline and without effects, so that the
// compiler sees every use of the latches and the registers in a pixel write.
inline uint32_t ega_written_bits(uint8_t value, uint32_t latch) {
    const EgaState& e = ega_hw;
    const uint32_t mask = e.gc[EGA_GC_BIT_MASK] * 0x01010101u;
    if (__builtin_expect(e.write_fast, true)) {
        // Write mode 0, no rotation, no function: the usual case.
        const uint32_t data = e.set_reset_data | ((value * 0x01010101u) & e.cpu_data_planes);
        return (data & mask) | (latch & ~mask);
    }
    const uint8_t rotate = e.gc[EGA_GC_DATA_ROTATE];
    const uint8_t mode = e.gc[EGA_GC_MODE] & 3;
    // Write mode 1: the latches as they are, in all enabled planes.
    if (mode == 1) return latch;
    uint32_t data;
    if (mode == 2) {
        // Bits 0-3 of the byte are a colour for the masked pixels.
        data = ega_expand_planes(value & 0x0F);
    } else {
        // Write mode 0 (and the undefined mode 3 treated alike).
        const int count = rotate & 7;
        const uint8_t rotated = static_cast<uint8_t>((value >> count) | (value << ((8 - count) & 7)));
        const uint32_t enable = ega_expand_planes(e.gc[EGA_GC_ENABLE_SET_RESET]);
        data = (ega_expand_planes(e.gc[EGA_GC_SET_RESET]) & enable) | ((rotated * 0x01010101u) & ~enable);
    }
    switch ((rotate >> 3) & 3) {
    case 1: data &= latch; break;
    case 2: data |= latch; break;
    case 3: data ^= latch; break;
    default: break;
    }
    return (data & mask) | (latch & ~mask);
}

// Segment A000h: the written bits go into the planes the map mask enables.
inline void ega_poke8(uint16_t segment, uint16_t offset, uint8_t value) {
    if (segment != 0xA000) {
        pc_poke8_slow(segment, offset, value);
        return;
    }
    EgaState& e = ega_hw;
    const uint32_t planes = e.map_mask;
    uint32_t& cell = e.planes[offset];
    cell = (cell & ~planes) | (ega_written_bits(value, e.latch) & planes);
    ega_note_written(offset);
}
