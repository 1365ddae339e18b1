// The programmable interval timer's two uses here: the clock (INT 1Ah, the
// tick count of channel 0, its count read through port 0x40, and the AT
// BIOS's wait, INT 15h AH=86h) and the speaker on channel 2 with port 0x61.
// One file, as the speaker's host calls are kept off the modelled clock.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "pc/machine_internal.h"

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
static double held_seconds = 0.0;     // host time spent in the speaker hook since reset
static bool clock_held = false;       // the speaker hook runs: the clock stands at held_at
static double held_at = 0.0;

void machine_set_clock_source(double (*source)()) { clock_source = source; }

// Seconds past local midnight when the clock was reset; a substituted clock
// counts from midnight itself, so that what it gives never depends on the
// hour a test or a fuzz input runs at.
static double time_of_day_at_reset() { return clock_source ? 0.0 : midnight_offset; }
void machine_set_virtual_time(bool on) { virtual_time = on; }

double machine_seconds() {
    // A substituted clock keeps its own pace, with the BIOS waits passed over.
    if (clock_source) return clock_source() + skipped_seconds;
    if (clock_held) return held_at;
    return monotonic_now() - reset_monotonic + skipped_seconds - held_seconds;
}

// Virtual time: on to just past the start of the next tick.
static void skip_to_next_tick() {
    const double total = (time_of_day_at_reset() + machine_seconds()) * TICKS_PER_SECOND;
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
    const double total = (time_of_day_at_reset() + machine_seconds()) * TICKS_PER_SECOND;
    const uint64_t all = static_cast<uint64_t>(total);
    const uint64_t day = all / TICKS_PER_DAY;
    *midnight = day != last_day;
    last_day = day;
    const uint32_t ticks = static_cast<uint32_t>(all % TICKS_PER_DAY);
    bda_set16(BDA_TICKS, static_cast<uint16_t>(ticks));
    bda_set16(BDA_TICKS + 2, static_cast<uint16_t>(ticks >> 16));
    return ticks;
}

// The tick count as the timer interrupt keeps it in the BIOS data area: a
// program that reads it there sees it current, as on the PC. Refreshed
// when its first byte is read, so that the four bytes read in order give
// one count (a program would read them with interrupts off).
void clock_refresh_bda_ticks() {
    const double total = (time_of_day_at_reset() + machine_seconds()) * TICKS_PER_SECOND;
    const uint32_t ticks = static_cast<uint32_t>(static_cast<uint64_t>(total) % TICKS_PER_DAY);
    bda_set16(BDA_TICKS, static_cast<uint16_t>(ticks));
    bda_set16(BDA_TICKS + 2, static_cast<uint16_t>(ticks >> 16));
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

// ---- Channel 0's count ---------------------------------------------------------
// The BIOS leaves channel 0 in mode 3 with a count of 65536: through each
// half of a tick the count falls by 2 at every input clock from 65536 (read
// as 0) to 2, and the output is high in the first half (the tick's interrupt
// comes as it rises). The count can be latched (a counter latch command, or
// the 8254's read-back, which can latch the status byte too) and read
// through port 0x40, low byte then high; without a latch the reads give the
// count running. Programming channel 0 anew is not modelled: the tick rate
// stays the BIOS's.
struct Channel0 {
    bool count_latched;
    uint16_t count;
    bool status_latched;
    uint8_t status;
    bool high_next;  // the next count byte read is the high one
};
static Channel0 channel0;

constexpr uint8_t CHANNEL0_STATUS = 0x36;  // low then high byte, mode 3, binary
constexpr uint8_t CHANNEL0_OUTPUT = 0x80;  // status bit 7: the output pin

// The count and the output now.
static uint16_t channel0_now(bool* output_high) {
    const double total = (time_of_day_at_reset() + machine_seconds()) * TICKS_PER_SECOND;
    const double within = total - static_cast<double>(static_cast<uint64_t>(total));
    uint32_t clocks = static_cast<uint32_t>(within * 65536.0);
    if (clocks > 65535) clocks = 65535;
    *output_high = clocks < 32768;
    return static_cast<uint16_t>(65536 - 2 * (clocks & 32767));
}

static void channel0_latch_count() {
    if (channel0.count_latched) return;  // a latched count stays until read
    bool high = false;
    channel0.count = channel0_now(&high);
    channel0.count_latched = true;
}

static void channel0_latch_status() {
    if (channel0.status_latched) return;
    bool high = false;
    (void)channel0_now(&high);
    channel0.status = static_cast<uint8_t>(CHANNEL0_STATUS | (high ? CHANNEL0_OUTPUT : 0));
    channel0.status_latched = true;
}

static uint8_t channel0_read() {
    if (channel0.status_latched) {
        channel0.status_latched = false;
        return channel0.status;
    }
    bool high = false;
    const uint16_t count = channel0.count_latched ? channel0.count : channel0_now(&high);
    const bool high_byte = channel0.high_next;
    channel0.high_next = !channel0.high_next;
    if (high_byte) channel0.count_latched = false;
    return high_byte ? static_cast<uint8_t>(count >> 8) : static_cast<uint8_t>(count);
}

// Mode port writes for channel 0 (bits 7-6 = 0) and read-back commands
// (bits 7-6 = 3; bit 1 selects channel 0, bit 5 clear latches the count,
// bit 4 clear the status).
static void channel0_command(uint8_t value) {
    if ((value >> 6) == 0) {
        if (((value >> 4) & 3) == 0) channel0_latch_count();
        return;
    }
    if ((value & 0x02) == 0) return;
    if ((value & 0x20) == 0) channel0_latch_count();
    if ((value & 0x10) == 0) channel0_latch_status();
}

// ---- The AT BIOS's wait ------------------------------------------------------------

// INT 15h AH=86h: waits CX:DX microseconds, carry clear. The host sleeps
// that long (the back-end's idle hook, where there is one); virtual time
// and a substituted clock pass the wait over at once. A break raised meanwhile is delivered when the wait ends, or at
// once when a signal cut the sleep short. The other services of INT 15h are not there: carry set, AH = 86h.
void system_services_int(PcRegs* regs) {
    if (pc_hi(regs->ax) != 0x86) {
        regs->ax = static_cast<uint16_t>(0x8600 | pc_lo(regs->ax));
        regs->carry = true;
        return;
    }
    const double seconds = static_cast<double>(uint32_t{regs->cx} << 16 | regs->dx) / 1e6;
    if (clock_source != nullptr || virtual_time) {
        skipped_seconds += seconds;
    } else {
        const double end = monotonic_now() + seconds;
        for (double left = seconds; left > 0.0 && !machine_break_pending(); left = end - monotonic_now()) {
            if (machine_hooks.idle) {
                machine_hooks.idle(left);
                continue;
            }
            timespec pause;
            pause.tv_sec = static_cast<time_t>(left);
            pause.tv_nsec = static_cast<long>((left - static_cast<double>(pause.tv_sec)) * 1e9);
            if (nanosleep(&pause, nullptr) != 0 && errno != EINTR) break;
        }
    }
    regs->carry = false;
    machine_deliver_break();
}

// ---- Speaker ------------------------------------------------------------------

constexpr double SPEAKER_CLOCK_HZ = 1190000.0;  // the figure tone programs use

struct SpeakerState {
    uint8_t port61;
    uint8_t access;       // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode;         // counter mode 0-5
    bool high_next;       // low/high sequence: next byte written is the high one
    bool read_high_next;  // the same for reads, which have their own flip-flop
    bool counting;        // a complete count has been loaded
    uint16_t reload;      // the count being written
    uint16_t divisor;     // the count in use
    uint8_t read_toggle;  // refresh bit 4 of port 0x61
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
    memset(&channel0, 0, sizeof channel0);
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
        if ((value >> 6) == 0 || (value >> 6) == 3) channel0_command(value);
        if ((value >> 6) != 2) return true;        // channel 1 is not modelled, nor read-back of channel 2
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
    case 0x40: *value = channel0_read(); return true;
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
