#include "textscreen/keyboard_tone.h"

#include <cstdint>

#include "pc/pc.h"

constexpr uint8_t KEYBOARD_BIOS = 0x16;
constexpr uint8_t CLOCK_BIOS = 0x1A;
constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr uint8_t SPEAKER_BITS = 0x03;  // bit 0 timer 2 gate, bit 1 speaker data
constexpr uint16_t TIMER_MODE_PORT = 0x43;
constexpr uint16_t TIMER_2_PORT = 0x42;
constexpr uint8_t TIMER_2_SQUARE_WAVE = 0xB6;  // channel 2, low then high byte, mode 3, binary
constexpr double TONE_CLOCK_HZ = 1190000.0;
constexpr double TICKS_PER_SECOND = 18.21;
constexpr int32_t DIVISOR_MIN = 1;
constexpr int32_t DIVISOR_MAX = 65535;
// The wait compares the advance of the low 16 bits modulo 65536, so a longer
// wait could never be seen to end.
constexpr double TICKS_MAX = 65535.0;

void read_key(uint8_t* scan_code, uint8_t* char_code) {
    PcRegs regs;
    regs.ax = 0x0000;
    pc_int(KEYBOARD_BIOS, &regs);
    *scan_code = pc_hi(regs.ax);
    *char_code = pc_lo(regs.ax);
}

static uint16_t clock_ticks_low() {
    PcRegs regs;
    regs.ax = 0x0000;
    pc_int(CLOCK_BIOS, &regs);
    return regs.dx;
}

// 1190000 / f truncated; held within what the timer can count, so a tone
// below about 18.2 Hz is the lowest note rather than a wrapped high one.
static uint16_t tone_divisor(double frequency_hz) {
    if (!(frequency_hz > 0.0)) return static_cast<uint16_t>(DIVISOR_MAX);
    const double quotient = TONE_CLOCK_HZ / frequency_hz;
    if (quotient >= DIVISOR_MAX) return static_cast<uint16_t>(DIVISOR_MAX);
    const int32_t divisor = static_cast<int32_t>(quotient);
    return static_cast<uint16_t>(divisor < DIVISOR_MIN ? DIVISOR_MIN : divisor);
}

void play_tone(double frequency_hz, double duration_s) {
    const uint16_t divisor = tone_divisor(frequency_hz);
    double ticks = TICKS_PER_SECOND * duration_s;
    if (ticks > TICKS_MAX) ticks = TICKS_MAX;
    const uint16_t start = clock_ticks_low();

    pc_out8(SPEAKER_PORT, static_cast<uint8_t>(pc_in8(SPEAKER_PORT) | SPEAKER_BITS));
    pc_out8(TIMER_MODE_PORT, TIMER_2_SQUARE_WAVE);
    pc_out8(TIMER_2_PORT, pc_lo(divisor));
    pc_out8(TIMER_2_PORT, pc_hi(divisor));

    // Advance measured modulo 65536: the hourly wrap of the low 16 bits costs
    // nothing, and the jump back at midnight reads as a large advance, so the
    // wait ends at the latest there.
    for (;;) {
        const uint16_t advance = static_cast<uint16_t>(clock_ticks_low() - start);
        if (advance >= ticks) break;
    }

    pc_out8(SPEAKER_PORT, static_cast<uint8_t>(pc_in8(SPEAKER_PORT) & ~SPEAKER_BITS));
}
