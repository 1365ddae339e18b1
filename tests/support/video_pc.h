// The modelled PC's video as the video tests drive it: a mode set and a
// palette register through the video BIOS, a pixel through the EGA's
// set/reset as the program draws, and the scanned-out screen.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"

inline void set_mode(uint8_t al) {
    PcRegs r;
    r.ax = al;
    pc_int(0x10, &r);
}

inline void set_palette(uint8_t reg, uint8_t colour) {
    PcRegs r;
    r.ax = 0x1000;
    r.bx = pc_word(colour, reg);
    pc_int(0x10, &r);
}

// One pixel in colour through set/reset, as the program draws.
inline void put_pixel(int x, int y, int stride, uint8_t colour) {
    pc_out8(0x3CE, 0);
    pc_out8(0x3CF, colour);
    pc_out8(0x3CE, 1);
    pc_out8(0x3CF, 0xFF);
    const uint16_t offset = static_cast<uint16_t>(y * stride + x / 8);
    pc_out8(0x3CE, 8);
    pc_out8(0x3CF, static_cast<uint8_t>(0x80 >> (x & 7)));
    (void)pc_peek8(0xA000, offset);
    pc_poke8(0xA000, offset, 0xFF);
}

struct Screen {
    ScanFrame frame;
    std::vector<uint32_t> rgb = std::vector<uint32_t>(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
    void take(bool cursor_on = true) { scanout(&frame, rgb.data(), cursor_on); }
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * frame.width + x]; }
};
