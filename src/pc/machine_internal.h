// Shared state of the modelled PC's parts (memory, BIOS, DOS, clock,
// speaker). Not for code outside src/pc/.
#pragma once

#include <cstdint>

#include "pc/ega_inline.h"
#include "pc/machine.h"
#include "pc/pc.h"

constexpr uint32_t PC_MEMORY_BYTES = 0x100000;  // 1 MiB real-mode address space
constexpr uint32_t PC_BDA = 0x400;              // BIOS data area, 0040:0000
constexpr uint32_t PC_ROM_BASE = 0xC0000;       // the board's video ROM
constexpr uint32_t PC_ROM_BYTES = 0x8000;
constexpr uint32_t PC_PLANES_BASE = 0xA0000;
constexpr uint32_t PC_TEXT_BASE = 0xB0000;  // monochrome and colour text memory up to the ROM

// BIOS data area offsets (from 0040:0000).
constexpr uint16_t BDA_EQUIPMENT = 0x10;
constexpr uint16_t BDA_SHIFT_FLAGS = 0x17;
constexpr uint16_t BDA_KBD_HEAD = 0x1A;
constexpr uint16_t BDA_KBD_TAIL = 0x1C;
constexpr uint16_t BDA_KBD_BUFFER = 0x1E;  // 16 words, offsets 0x1E-0x3D
constexpr uint16_t BDA_KBD_BUFFER_END = 0x3E;
constexpr uint16_t BDA_VIDEO_MODE = 0x49;
constexpr uint16_t BDA_COLUMNS = 0x4A;
constexpr uint16_t BDA_PAGE_LENGTH = 0x4C;
constexpr uint16_t BDA_PAGE_START = 0x4E;
constexpr uint16_t BDA_CURSOR_POS = 0x50;    // 8 pages of (column, row)
constexpr uint16_t BDA_CURSOR_SHAPE = 0x60;  // end, then start
constexpr uint16_t BDA_ACTIVE_PAGE = 0x62;
constexpr uint16_t BDA_CRTC_PORT = 0x63;
constexpr uint16_t BDA_MODE_CONTROL = 0x65;
constexpr uint16_t BDA_TICKS = 0x6C;
constexpr uint16_t BDA_KBD_START = 0x80;
constexpr uint16_t BDA_KBD_END = 0x82;
constexpr uint16_t BDA_ROWS = 0x84;
constexpr uint16_t BDA_CHAR_HEIGHT = 0x85;
constexpr uint16_t BDA_EGA_INFO = 0x87;
constexpr uint16_t BDA_EGA_SWITCHES = 0x88;

// Offset in the ROM of the register loader (its address is stored at C000:0028).
constexpr uint16_t ROM_LOADER_OFFSET = 0x0100;
constexpr uint16_t ROM_LOADER_POINTER = 0x0028;

extern uint8_t pc_memory[PC_MEMORY_BYTES];
// Pages of memory a program's store has reached since the last reset (1),
// so that a quick reset clears only those.
constexpr uint32_t PC_TOUCH_PAGE_BYTES = 4096;
constexpr uint32_t PC_TOUCH_PAGES = PC_MEMORY_BYTES / PC_TOUCH_PAGE_BYTES;
extern uint8_t pc_memory_touched[PC_TOUCH_PAGES];
extern HostHooks machine_hooks;

inline uint32_t pc_linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) * 16u + offset) & (PC_MEMORY_BYTES - 1);
}
inline uint8_t bda8(uint16_t offset) { return pc_memory[PC_BDA + offset]; }
inline uint16_t bda16(uint16_t offset) {
    return static_cast<uint16_t>(pc_memory[PC_BDA + offset] | (pc_memory[PC_BDA + offset + 1] << 8));
}
inline void bda_set8(uint16_t offset, uint8_t v) { pc_memory[PC_BDA + offset] = v; }
inline void bda_set16(uint16_t offset, uint16_t v) {
    pc_memory[PC_BDA + offset] = static_cast<uint8_t>(v);
    pc_memory[PC_BDA + offset + 1] = static_cast<uint8_t>(v >> 8);
}

// Parts of machine_reset, one per module.
void ega_reset();
// Zeroes the planes: every address (all), or only the blocks a write has
// reached since they were last cleared.
void ega_clear_planes(bool all);
void video_bios_reset(uint8_t start_mode);
void keyboard_reset();
void clock_reset();
void speaker_reset();
void dos_reset(const MachineConfig& config);

// Recomputes EgaState's derived fields after a register change.
void ega_update_derived();

// Service handlers, one per interrupt.
void video_bios_int(PcRegs* regs);
void keyboard_bios_int(PcRegs* regs);
void clock_bios_int(PcRegs* regs);
void system_services_int(PcRegs* regs);
void dos_int(PcRegs* regs);
void video_rom_loader(PcRegs* regs);

// Timer ports 0x40, 0x42, 0x43 and 0x61 (channel 0's count, the speaker).
bool speaker_port_in(uint16_t port, uint8_t* value);
bool speaker_port_out(uint16_t port, uint8_t value);

// Break: delivers a pending break to the handler (which does not return),
// ends the process when none is installed, drops it when ignored.
void machine_deliver_break();
// A break is pending that no handler takes yet (the program has installed none).
bool machine_break_waiting();

// Keyboard buffer in the BIOS data area.
bool kbd_take(uint16_t* key);  // removes the oldest keystroke
bool kbd_peek(uint16_t* key);  // looks at it without removing it
// Waits as INT 16h AH=00h does, delivering breaks and calling key_wait.
uint16_t kbd_wait_key();

// Clock ticks since local midnight; sets *midnight when a midnight passed
// since the last read.
uint32_t clock_ticks(bool* midnight);
// Writes the current tick count into the BIOS data area (0040:006C).
void clock_refresh_bda_ticks();
