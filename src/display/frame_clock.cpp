// The animation's clock. The BIOS counts ticks of 1/18.2 s, too coarse for
// delays in hundredths; within a tick the timer's channel 0 gives the time
// to a microsecond, read back with its output pin, as the BIOS runs it in
// mode 3 (the count falls by 2 through each half of the tick). Waiting is
// the AT BIOS's wait, in slices short enough that a key or a break is seen
// at once.
#include "display/frame_clock.h"

#include "display/plot.h"
#include "display/view.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

FrameClock frame_clock;

static constexpr uint16_t BDA_SEGMENT = 0x0040;
static constexpr uint16_t BDA_TICKS = 0x006C;
static constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
static constexpr uint16_t TIMER_CHANNEL_0 = 0x40;
static constexpr uint16_t TIMER_MODE_PORT = 0x43;
static constexpr uint8_t READ_BACK_CHANNEL_0 = 0xC2;  // latch channel 0's count and status
static constexpr uint8_t STATUS_OUTPUT_HIGH = 0x80;
static constexpr int32_t TIMER_CLOCKS_PER_TICK = 65536;
static constexpr int32_t HALF_TICK = TIMER_CLOCKS_PER_TICK / 2;
static constexpr int32_t WAIT_SLICE_US = 20000;  // the longest a key or a break waits to be seen
static constexpr int64_t LATE_LIMIT = TIMER_CLOCKS_PER_SECOND / 10;
static constexpr int CLOCK_READ_TRIES = 3;

static uint32_t bios_ticks() {
    const uint16_t low = pc_peek16(BDA_SEGMENT, BDA_TICKS);
    const uint16_t high = pc_peek16(BDA_SEGMENT, BDA_TICKS + 2);
    return static_cast<uint32_t>(high) << 16 | low;
}

int64_t read_frame_clock() {
    FrameClock& c = frame_clock;
    uint32_t ticks = 0;
    int32_t within = 0;
    // The tick count read on both sides of the latch: equal, the count
    // belongs to that tick. A tick that keeps passing between the reads
    // (it cannot, but for a clock that moves at every read) is settled by
    // the half of the tick the count was in.
    for (int tries = 0; tries < CLOCK_READ_TRIES; ++tries) {
        const uint32_t before = bios_ticks();
        pc_out8(TIMER_MODE_PORT, READ_BACK_CHANNEL_0);
        const uint8_t status = pc_in8(TIMER_CHANNEL_0);
        const uint8_t low = pc_in8(TIMER_CHANNEL_0);
        const uint8_t high = pc_in8(TIMER_CHANNEL_0);
        const uint32_t after = bios_ticks();
        const int32_t count = pc_word(high, low);
        // Clocks into the half: the count fell by 2 each from 65536 (read as 0).
        within = ((TIMER_CLOCKS_PER_TICK - count) & (TIMER_CLOCKS_PER_TICK - 1)) / 2;
        if ((status & STATUS_OUTPUT_HIGH) == 0) within += HALF_TICK;
        ticks = within >= HALF_TICK ? before : after;
        if (before == after) break;
    }
    // The count starts again at midnight.
    if (c.started && ticks < c.last_ticks && c.last_ticks - ticks > TICKS_PER_DAY / 2) ++c.days;
    c.last_ticks = ticks;
    return (c.days * TICKS_PER_DAY + ticks) * TIMER_CLOCKS_PER_TICK + within;
}

void start_frame_clock() {
    FrameClock& c = frame_clock;
    c.started = false;
    c.days = 0;
    c.origin = read_frame_clock();
    c.started = true;
    c.hundredths = 0;
}

void add_frame_delay(uint16_t hundredths) { frame_clock.hundredths += hundredths; }

// The AT BIOS's wait (INT 15h AH=86h), in microseconds.
static void bios_wait(int32_t microseconds) {
    PcRegs r;
    r.ax = 0x8600;
    r.cx = static_cast<uint16_t>(static_cast<uint32_t>(microseconds) >> 16);
    r.dx = static_cast<uint16_t>(microseconds);
    pc_int(0x15, &r);
}

int16_t wait_for_frame() {
    FrameClock& c = frame_clock;
    if (!c.started) start_frame_clock();
    const int64_t deadline = c.origin + c.hundredths * TIMER_CLOCKS_PER_SECOND / 100;
    for (bool waited = false;; waited = true) {
        const int16_t keys = view_state.open ? poll_view_keys() : poll_for_escape();
        if (keys != DR_OK) return keys;
        const int64_t now = read_frame_clock();
        if (now >= deadline) {
            if (!waited && now - deadline > LATE_LIMIT) {
                c.origin = now;
                c.hundredths = 0;
            }
            return DR_OK;
        }
        const int64_t left_us = ((deadline - now) * 1000000 + TIMER_CLOCKS_PER_SECOND - 1) / TIMER_CLOCKS_PER_SECOND;
        bios_wait(left_us < WAIT_SLICE_US ? static_cast<int32_t>(left_us) : WAIT_SLICE_US);
    }
}

void reset_frame_clock() { frame_clock = FrameClock{}; }
