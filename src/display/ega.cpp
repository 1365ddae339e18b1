// EGA primitives. Every pixel goes through set/reset, so the colour never
// travels in the data the processor writes; the latches keep the other seven
// pixels of a byte.
#include "display/ega.h"

#include "pc/pc.h"

const uint8_t ega_pixel_bits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

void bios_set_palette_register(uint8_t reg, uint8_t colour) {
    PcRegs r;
    r.ax = 0x1000;
    r.bx = pc_word(colour, reg);
    pc_int(0x10, &r);
}
