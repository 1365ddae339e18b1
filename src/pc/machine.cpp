// Power-on, the interrupt dispatch and the break. The keyboard BIOS is
// keyboard.cpp's, the clock and the speaker timer.cpp's.
#include <csignal>
#include <cstring>

#include "pc/machine_internal.h"

HostHooks machine_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void machine_set_hooks(const HostHooks& hooks) { machine_hooks = hooks; }

uint8_t machine_video_mode() { return bda8(BDA_VIDEO_MODE); }

// ---- Break ------------------------------------------------------------------

static volatile sig_atomic_t break_pending = 0;
static volatile sig_atomic_t break_ignored = 0;
static void (*break_handler)() = nullptr;
static int break_countdown = 0;  // tests: the break is raised at this check from now; 0 never

void machine_raise_break() {
    if (!break_ignored) break_pending = 1;
}

bool machine_break_pending() { return break_pending != 0; }

bool machine_break_waiting() { return break_pending != 0 && break_handler == nullptr; }

void dos_install_break(void (*handler)()) {
    break_handler = handler;
    break_ignored = 0;
}

void dos_ignore_break() {
    break_ignored = 1;
    break_pending = 0;
}

void machine_set_break_countdown(int checks) { break_countdown = checks > 0 ? checks : 0; }
int machine_break_countdown() { return break_countdown; }

void machine_deliver_break() {
    if (break_countdown > 0 && --break_countdown == 0) machine_raise_break();
    if (!break_pending) return;
    if (break_ignored) {
        break_pending = 0;
        return;
    }
    // A break that comes before the program has installed its handler waits
    // for it, so that every end is the program's own.
    if (break_handler == nullptr) return;
    break_pending = 0;
    break_handler();
    dos_exit(0);  // a handler that returns ends the program as DOS would
}

// ---- Power-on and dispatch ------------------------------------------------------

// Everything of a reset but clearing the memory.
static void power_on(const MachineConfig& config) {
    break_pending = 0;
    break_ignored = 0;
    break_handler = nullptr;
    break_countdown = 0;
    ega_reset();
    bda_set16(BDA_EQUIPMENT, 0x0020);  // initial video: 80 x 25 colour (the mode set corrects it)
    keyboard_reset();
    clock_reset();
    speaker_reset();
    dos_reset(config);
    video_bios_reset(config.start_mode);
}

void machine_reset(const MachineConfig& config) {
    // The first reset finds memory as the process got it, all zero: writing
    // the zeros again would only make the system hand over every page of it.
    static bool memory_used = false;
    if (memory_used) {
        memset(pc_memory, 0, sizeof pc_memory);
        ega_clear_planes(true);
    }
    memory_used = true;
    memset(pc_memory_touched, 0, sizeof pc_memory_touched);
    power_on(config);
}

void machine_reset_quick(const MachineConfig& config) {
    // The machine's own stores go straight to memory, and always to the
    // same places: the BIOS data area and the text memory of a mode set
    // (the ROM clears and rewrites itself).
    pc_memory_touched[PC_BDA / PC_TOUCH_PAGE_BYTES] = 1;
    for (uint32_t at = PC_TEXT_BASE; at < PC_ROM_BASE; at += PC_TOUCH_PAGE_BYTES)
        pc_memory_touched[at / PC_TOUCH_PAGE_BYTES] = 1;
    for (uint32_t page = 0; page < PC_TOUCH_PAGES; ++page) {
        if (!pc_memory_touched[page]) continue;
        memset(pc_memory + page * PC_TOUCH_PAGE_BYTES, 0, PC_TOUCH_PAGE_BYTES);
        pc_memory_touched[page] = 0;
    }
    ega_clear_planes(false);
    power_on(config);
}

void pc_int(uint8_t number, PcRegs* regs) {
    if (regs == nullptr) return;
    // DOS and the keyboard, clock and wait services act on a break; the
    // video BIOS does not, as on a PC.
    if (number != 0x10) machine_deliver_break();
    switch (number) {
    case 0x10: video_bios_int(regs); break;
    case 0x15: system_services_int(regs); break;
    case 0x16: keyboard_bios_int(regs); break;
    case 0x1A: clock_bios_int(regs); break;
    case 0x21: dos_int(regs); break;
    default: break;
    }
}
