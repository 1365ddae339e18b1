// Power-on, the interrupt dispatch, the break, the keyboard BIOS (INT 16h),
// the clock (INT 1Ah) and the speaker on timer channel 2.
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/machine_internal.h"

HostHooks machine_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

void machine_set_hooks(const HostHooks& hooks) { machine_hooks = hooks; }

uint8_t machine_video_mode() { return bda8(BDA_VIDEO_MODE); }

// ---- Break ------------------------------------------------------------------

static volatile sig_atomic_t break_pending = 0;
static volatile sig_atomic_t break_ignored = 0;
static void (*break_handler)() = nullptr;

void machine_raise_break() {
    if (!break_ignored) break_pending = 1;
}

bool machine_break_pending() { return break_pending != 0; }

void dos_install_break(void (*handler)()) {
    break_handler = handler;
    break_ignored = 0;
}

void dos_ignore_break() {
    break_ignored = 1;
    break_pending = 0;
}

void machine_deliver_break() {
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

// ---- Keyboard ---------------------------------------------------------------

void keyboard_reset() {
    bda_set16(BDA_KBD_START, BDA_KBD_BUFFER);
    bda_set16(BDA_KBD_END, BDA_KBD_BUFFER_END);
    bda_set16(BDA_KBD_HEAD, BDA_KBD_BUFFER);
    bda_set16(BDA_KBD_TAIL, BDA_KBD_BUFFER);
    bda_set8(BDA_SHIFT_FLAGS, 0);
}

static uint16_t kbd_next(uint16_t pointer) {
    pointer = static_cast<uint16_t>(pointer + 2);
    return pointer >= BDA_KBD_BUFFER_END ? BDA_KBD_BUFFER : pointer;
}

bool kbd_push(uint8_t scan_code, uint8_t char_code) {
    const uint16_t tail = bda16(BDA_KBD_TAIL);
    const uint16_t next = kbd_next(tail);
    if (next == bda16(BDA_KBD_HEAD)) return false;  // one slot stays free: 15 keys
    bda_set16(tail, pc_word(scan_code, char_code));
    bda_set16(BDA_KBD_TAIL, next);
    return true;
}

int kbd_count() {
    const int head = bda16(BDA_KBD_HEAD), tail = bda16(BDA_KBD_TAIL);
    const int slots = (BDA_KBD_BUFFER_END - BDA_KBD_BUFFER) / 2;
    return ((tail - head) / 2 + slots) % slots;
}

bool kbd_peek(uint16_t* key) {
    const uint16_t head = bda16(BDA_KBD_HEAD);
    if (head == bda16(BDA_KBD_TAIL)) return false;
    *key = bda16(head);
    return true;
}

bool kbd_take(uint16_t* key) {
    if (!kbd_peek(key)) return false;
    bda_set16(BDA_KBD_HEAD, kbd_next(bda16(BDA_KBD_HEAD)));
    if (machine_hooks.key_taken) machine_hooks.key_taken();
    return true;
}

uint16_t kbd_wait_key() {
    uint16_t key = 0;
    for (;;) {
        machine_deliver_break();
        if (kbd_take(&key)) return key;
        // A break that no handler takes yet ends the wait with the key 0000h,
        // which is what the BIOS puts in the buffer for Ctrl-Break.
        if (break_pending && break_handler == nullptr) return 0;
        if (machine_hooks.key_wait) {
            machine_hooks.key_wait();
        } else {
            // Nobody can type: a break ends the wait; ignored or not yet
            // taken by a handler, the read gives 0.
            machine_raise_break();
            machine_deliver_break();
            return 0;
        }
    }
}

void keyboard_bios_int(PcRegs* regs) {
    uint16_t key = 0;
    switch (pc_hi(regs->ax)) {
        case 0x00:
        case 0x10:
            regs->ax = kbd_wait_key();
            break;
        case 0x01:
        case 0x11:
            // ZF has no place in PcRegs: carry set stands for ZF set (no key).
            if (machine_hooks.poll) machine_hooks.poll();
            machine_deliver_break();
            if (kbd_peek(&key)) {
                regs->ax = key;
                regs->carry = false;
            } else {
                regs->ax = 0;
                regs->carry = true;
            }
            break;
        case 0x02:
        case 0x12:
            regs->ax = static_cast<uint16_t>((regs->ax & 0xFF00) | bda8(BDA_SHIFT_FLAGS));
            break;
        default: break;
    }
}

// ---- Clock ------------------------------------------------------------------

constexpr double PIT_INPUT_HZ = 1193182.0;
constexpr double TICKS_PER_SECOND = PIT_INPUT_HZ / 65536.0;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

static double reset_monotonic = 0.0;
static double midnight_offset = 0.0;  // seconds past local midnight at reset
static uint64_t last_day = 0;
static uint32_t last_ticks = 0xFFFFFFFF;

static double monotonic_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

static double (*clock_source)() = nullptr;
static bool virtual_time = false;
static double skipped_seconds = 0.0;  // waits passed over by virtual time since reset
static double held_seconds = 0.0;    // host time spent in the speaker hook since reset
static bool clock_held = false;      // the speaker hook runs: the clock stands at held_at
static double held_at = 0.0;

void machine_set_clock_source(double (*source)()) { clock_source = source; }
void machine_set_virtual_time(bool on) { virtual_time = on; }

double machine_seconds() {
    if (clock_source) return clock_source();
    if (clock_held) return held_at;
    return monotonic_now() - reset_monotonic + skipped_seconds - held_seconds;
}

// Virtual time: on to just past the start of the next tick.
static void skip_to_next_tick() {
    const double total = (midnight_offset + machine_seconds()) * TICKS_PER_SECOND;
    const double next = static_cast<double>(static_cast<uint64_t>(total) + 1);
    skipped_seconds += (next - total + 1e-6) / TICKS_PER_SECOND;
}

void clock_reset() {
    reset_monotonic = monotonic_now();
    skipped_seconds = 0.0;
    held_seconds = 0.0;
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    time_t seconds = wall.tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    midnight_offset = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + wall.tv_nsec / 1e9;
    last_day = 0;
    last_ticks = 0xFFFFFFFF;
}

uint32_t clock_ticks(bool* midnight) {
    const double total = (midnight_offset + machine_seconds()) * TICKS_PER_SECOND;
    const uint64_t all = static_cast<uint64_t>(total);
    const uint64_t day = all / TICKS_PER_DAY;
    *midnight = day != last_day;
    last_day = day;
    const uint32_t ticks = static_cast<uint32_t>(all % TICKS_PER_DAY);
    bda_set16(BDA_TICKS, static_cast<uint16_t>(ticks));
    bda_set16(BDA_TICKS + 2, static_cast<uint16_t>(ticks >> 16));
    return ticks;
}

void clock_bios_int(PcRegs* regs) {
    if (pc_hi(regs->ax) != 0x00) return;
    bool midnight = false;
    const uint32_t ticks = clock_ticks(&midnight);
    if (ticks == last_ticks) {
        // Someone is waiting for the next tick: let the host run meanwhile
        // (a substituted clock does not need real time to pass, and virtual
        // time moves on by itself).
        if (clock_source == nullptr && virtual_time) {
            skip_to_next_tick();
        } else if (clock_source == nullptr) {
            timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        if (machine_hooks.poll) machine_hooks.poll();
        machine_deliver_break();
    }
    last_ticks = ticks;
    regs->cx = static_cast<uint16_t>(ticks >> 16);
    regs->dx = static_cast<uint16_t>(ticks);
    regs->ax = static_cast<uint16_t>((regs->ax & 0xFF00) | (midnight ? 1 : 0));
}

// ---- Speaker ------------------------------------------------------------------

constexpr double SPEAKER_CLOCK_HZ = 1190000.0;  // the figure tone programs use

struct SpeakerState {
    uint8_t port61;
    uint8_t access;      // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode;        // counter mode 0-5
    bool high_next;      // low/high sequence: next byte written is the high one
    bool read_high_next; // the same for reads, which have their own flip-flop
    bool counting;       // a complete count has been loaded
    uint16_t reload;     // the count being written
    uint16_t divisor;    // the count in use
    uint8_t read_toggle; // refresh bit 4 of port 0x61
    bool sounding;
    double frequency;
};
static SpeakerState speaker;

// A port write takes no time on the PC: what the host does behind it (the
// sound device opened when the speaker first sounds) is kept off the
// modelled clock, so the tone that starts then lasts as long as it should.
static void call_speaker_hook(bool on, double hz) {
    if (!machine_hooks.speaker) return;
    const double host_start = monotonic_now();
    held_at = machine_seconds();
    clock_held = true;
    machine_hooks.speaker(on, hz);
    clock_held = false;
    held_seconds += monotonic_now() - host_start;
}

static void speaker_update() {
    const bool periodic = speaker.mode == 2 || speaker.mode == 3;
    const bool on = (speaker.port61 & 3) == 3 && speaker.counting && periodic;
    const double divisor = speaker.divisor == 0 ? 65536.0 : speaker.divisor;
    const double hz = on ? SPEAKER_CLOCK_HZ / divisor : 0.0;
    if (on == speaker.sounding && hz == speaker.frequency) return;
    speaker.sounding = on;
    speaker.frequency = hz;
    call_speaker_hook(on, hz);
}

void speaker_reset() {
    const bool was_on = speaker.sounding;
    memset(&speaker, 0, sizeof speaker);
    speaker.access = 3;
    speaker.mode = 3;
    if (was_on) call_speaker_hook(false, 0.0);
}

bool speaker_sounding() { return speaker.sounding; }
double speaker_frequency_hz() { return speaker.frequency; }

bool speaker_port_out(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x43:
            if ((value >> 6) != 2) return true;  // other channels are not modelled
            if (((value >> 4) & 3) == 0) return true;  // counter latch: nothing to do
            speaker.access = (value >> 4) & 3;
            speaker.mode = (value >> 1) & 7;
            if (speaker.mode > 5) speaker.mode = static_cast<uint8_t>(speaker.mode - 4);
            speaker.high_next = false;
            speaker.read_high_next = false;
            speaker.counting = false;  // a new control word stops the counter
            speaker_update();
            return true;
        case 0x42:
            if (speaker.access == 1) {
                speaker.reload = value;
            } else if (speaker.access == 2) {
                speaker.reload = static_cast<uint16_t>(value << 8);
            } else if (!speaker.high_next) {
                speaker.reload = static_cast<uint16_t>((speaker.reload & 0xFF00) | value);
                speaker.high_next = true;
                return true;
            } else {
                speaker.reload = static_cast<uint16_t>((speaker.reload & 0x00FF) | (value << 8));
                speaker.high_next = false;
            }
            speaker.divisor = speaker.reload;
            speaker.counting = true;
            speaker_update();
            return true;
        case 0x61:
            speaker.port61 = value & 0x0F;
            speaker_update();
            return true;
        default: return false;
    }
}

bool speaker_port_in(uint16_t port, uint8_t* value) {
    switch (port) {
        case 0x61: {
            speaker.read_toggle ^= 0x10;
            uint8_t out2 = 0;
            if ((speaker.port61 & 1) && speaker.counting) {
                const double divisor = speaker.divisor == 0 ? 65536.0 : speaker.divisor;
                const double phase = machine_seconds() * PIT_INPUT_HZ / divisor;
                out2 = (phase - static_cast<uint64_t>(phase)) < 0.5 ? 0x20 : 0;
            }
            *value = static_cast<uint8_t>(speaker.port61 | speaker.read_toggle | out2);
            return true;
        }
        case 0x42: {
            // Reads give the count in use, low then high byte as written.
            const bool high = speaker.access == 2 || (speaker.access == 3 && speaker.read_high_next);
            *value = high ? static_cast<uint8_t>(speaker.divisor >> 8) : static_cast<uint8_t>(speaker.divisor);
            if (speaker.access == 3) speaker.read_high_next = !speaker.read_high_next;
            return true;
        }
        default: return false;
    }
}

// ---- Power-on and dispatch ------------------------------------------------------

// Everything of a reset but clearing the memory.
static void power_on(const MachineConfig& config) {
    break_pending = 0;
    break_ignored = 0;
    break_handler = nullptr;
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
    if (memory_used) memset(pc_memory, 0, sizeof pc_memory);
    memory_used = true;
    memset(pc_memory_touched, 0, sizeof pc_memory_touched);
    power_on(config);
}

void machine_reset_quick(const MachineConfig& config) {
    // The platform's own stores go straight to memory, and always to the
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
    power_on(config);
}

void pc_int(uint8_t number, PcRegs* regs) {
    if (regs == nullptr) return;
    // DOS and the keyboard and clock services act on a break; the video
    // BIOS does not, as on a PC.
    if (number != 0x10) machine_deliver_break();
    switch (number) {
        case 0x10: video_bios_int(regs); break;
        case 0x16: keyboard_bios_int(regs); break;
        case 0x1A: clock_bios_int(regs); break;
        case 0x21: dos_int(regs); break;
        default: break;
    }
}
