// The extended board's 640 x 480 mode: the BIOS sets mode 0x10, then the
// board's ROM loader reprograms the registers from our parameter table.
#include "display/ext480.h"

#include "pc/pc.h"

// An EGA video parameter table entry for 640 x 480, one scan line per row.
const uint8_t ext_480_parameter_table[EXT_480_TABLE_SIZE] = {
    0x50, 0x24, 0x0E, 0x00, 0xB4,                    // columns, rows - 1, char height, page length
    0x01, 0x0F, 0x00, 0x06,                          // sequencer 1-4
    0xAB,                                            // miscellaneous output
    0x64, 0x4F, 0x53, 0x21, 0x53, 0x00, 0xF0, 0x1F,  // CRT controller 00-07
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // CRT controller 08-0F
    0xE0, 0x2C, 0xDF, 0x28, 0x0F, 0xE1, 0x0C, 0xE3,  // CRT controller 10-17
    0xFF,                                            // CRT controller 18
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,  // attribute 00-07
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // attribute 08-0F
    0x01, 0x00, 0x0F, 0x00,                          // attribute 10-13
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F,  // graphics controller 0-7
    0xFF,                                            // graphics controller 8
};

static constexpr uint16_t VIDEO_ROM_SEGMENT = 0xC000;
static constexpr uint16_t ROM_LOADER_POINTER = 0x0028;
static constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;

void enable_video_output() {
    (void)pc_in8(0x3DA);  // resets the attribute controller's flip-flop
    pc_out8(0x3C0, 0x20);
}

void set_extended_480_mode() {
    PcRegs mode;
    mode.ax = 0x0010;
    pc_int(0x10, &mode);

    // A ROM without the loader holds no usable pointer there (blank or
    // erased ROM bytes); calling into it would run whatever lies at the
    // address, so mode 0x10 stays, with the BIOS's own records of it.
    const uint16_t loader = pc_peek16(VIDEO_ROM_SEGMENT, ROM_LOADER_POINTER);
    if (loader == 0x0000 || loader == 0xFFFF) return;
    PcRegs r;
    r.es_di = ext_480_parameter_table;
    r.dx = 0x3D4;
    r.ax = 9;
    pc_far_call(VIDEO_ROM_SEGMENT, loader, &r);

    pc_poke16(BIOS_DATA_SEGMENT, 0x4A, 80);
    pc_poke8(BIOS_DATA_SEGMENT, 0x84, 0x21);
    enable_video_output();
}
