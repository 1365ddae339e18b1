// Keys from the BIOS keyboard and tones on the modelled speaker.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pc/machine.h"
#include "support/test_machine.h"
#include "textscreen/keyboard_tone.h"

namespace {

struct SpeakerEvent {
    bool on;
    double frequency_hz;
};
std::vector<SpeakerEvent> speaker_events;
void record_speaker(bool on, double frequency_hz) { speaker_events.push_back({on, frequency_hz}); }

struct KeyboardTone : ::testing::Test {
    void SetUp() override {
        test_machine_reset(3);
        HostHooks hooks{};
        hooks.speaker = record_speaker;
        machine_set_hooks(hooks);
        speaker_events.clear();
    }
    // The divisor of the last frequency the speaker sounded before it went off.
    static int last_divisor() {
        double hz = 0;
        for (const SpeakerEvent& e : speaker_events)
            if (e.on) hz = e.frequency_hz;
        return hz > 0 ? static_cast<int>(std::lround(1190000.0 / hz)) : 0;
    }
};

TEST_F(KeyboardTone, ReadKeyGivesScanAndCharacterCodes) {
    const TestKey keys[] = {KEY_UP, KEY_ENTER, KEY_ESC, KEY_A};
    for (const TestKey& k : keys) ASSERT_TRUE(kbd_push(k.scan_code, k.char_code));
    for (const TestKey& k : keys) {
        uint8_t scan = 0xEE, ch = 0xEE;
        read_key(&scan, &ch);
        EXPECT_EQ(scan, k.scan_code);
        EXPECT_EQ(ch, k.char_code);
    }
    EXPECT_EQ(kbd_count(), 0);
}

TEST_F(KeyboardTone, ToneDivisorsComeFrom1190000) {
    struct Case {
        double hz;
        int divisor;
    } cases[] = {{400.0, 2975},
                 {100.0, 11900},
                 {220.0, 5409},
                 {1000.0, 1190},
                 // Below the timer's range the lowest note sounds, not a wrapped high one.
                 {10.0, 65535}};
    for (const Case& c : cases) {
        speaker_events.clear();
        play_tone(c.hz, 0.1);
        EXPECT_EQ(last_divisor(), c.divisor) << c.hz << " Hz";
        ASSERT_FALSE(speaker_events.empty());
        EXPECT_FALSE(speaker_events.back().on) << c.hz << " Hz: off on return";
        EXPECT_FALSE(speaker_sounding());
    }
}

TEST_F(KeyboardTone, ToneLastsAboutTwoTicks) {
    const double start = machine_seconds();
    play_tone(220.0, 0.1);
    const double seconds = machine_seconds() - start;
    // 1.821 ticks: the count must move on by 2 from wherever it stood.
    EXPECT_GE(seconds, 0.054);
    EXPECT_LT(seconds, 0.5);
}

// Virtual time (headless): the same tone on the modelled clock, from a start
// anywhere inside a tick to the count moved on by 2, with no real wait.
TEST_F(KeyboardTone, ToneUnderVirtualTimeLastsUntilTheCountHasMovedOnByTwo) {
    machine_set_virtual_time(true);
    constexpr double TICK_S = 65536.0 / 1193182.0;
    for (int i = 0; i < 5; ++i) {
        speaker_events.clear();
        const double start = machine_seconds();
        play_tone(220.0, 0.1);
        const double seconds = machine_seconds() - start;
        EXPECT_GE(seconds, TICK_S) << i;
        EXPECT_LE(seconds, 2 * TICK_S + 0.001) << i;
        ASSERT_GE(speaker_events.size(), 2u);
        EXPECT_FALSE(speaker_events.back().on);
    }
    machine_set_virtual_time(false);
}

TEST_F(KeyboardTone, ZeroDurationSwitchesOnAndStraightOff) {
    const double start = machine_seconds();
    play_tone(400.0, 0.0);
    EXPECT_LT(machine_seconds() - start, 0.05);
    ASSERT_GE(speaker_events.size(), 2u);
    EXPECT_TRUE(speaker_events.front().on);
    EXPECT_FALSE(speaker_events.back().on);
    EXPECT_FALSE(speaker_sounding());
}

}  // namespace
