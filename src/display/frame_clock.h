// The clock an animation's images keep to: the BIOS tick count with the
// timer's count within the tick, a deadline that adds up the images'
// delays, and the waits for it with the keyboard polled as while a picture
// is drawn or, once it plays on in its view, as the view takes keys.
#pragma once

#include <cstdint>

constexpr int32_t TIMER_CLOCKS_PER_SECOND = 1193182;  // the timer's input clock

// Times in timer clocks: 64-bit, since 32 bits of them last an hour and a
// picture may loop for longer.
struct FrameClock {
    bool started = false;
    int64_t origin = 0;       // when the delays began to add up
    int64_t hundredths = 0;   // delays since origin, hundredths of a second
    uint32_t last_ticks = 0;  // the tick count last read, to see midnight pass
    int64_t days = 0;         // midnights passed since the clock started
};

extern FrameClock frame_clock;

// Timer clocks since the midnight before the clock started.
int64_t read_frame_clock();
// The delays add up from now.
void start_frame_clock();
// The image just drawn stays this long before the next.
void add_frame_delay(uint16_t hundredths);
// Waits until the delays added up have passed, polling the keyboard all
// the while: DR_OK, or DR_ABORTED for Esc (while the picture is drawn) or a
// key that ends the view (while it plays on in its view, the key left to be
// read). An image late by more than a tenth of a second starts the count
// anew: the time lost is not made up by rushing the next ones.
int16_t wait_for_frame();

void reset_frame_clock();
