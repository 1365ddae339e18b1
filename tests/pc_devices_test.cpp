// Keyboard (BIOS and DOS console), clock, speaker and the break of the
// modelled PC.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

uint8_t dos_call_al(uint8_t ah) {
    PcRegs r;
    r.ax = pc_word(ah, 0);
    pc_int(0x21, &r);
    return pc_lo(r.ax);
}

// ---- Keyboard -------------------------------------------------------------------

TEST(Keyboard, BufferHoldsFifteenKeysInOrder) {
    test_machine_reset();
    for (int i = 0; i < KBD_BUFFER_KEYS; ++i)
        EXPECT_TRUE(kbd_push(static_cast<uint8_t>(i + 1), static_cast<uint8_t>('a' + i)));
    EXPECT_FALSE(kbd_push(0x1C, 13));
    EXPECT_EQ(kbd_count(), KBD_BUFFER_KEYS);
    for (int i = 0; i < KBD_BUFFER_KEYS; ++i) {
        PcRegs r;
        r.ax = 0x0000;
        pc_int(0x16, &r);
        EXPECT_EQ(r.ax, pc_word(static_cast<uint8_t>(i + 1), static_cast<uint8_t>('a' + i)));
    }
    EXPECT_EQ(kbd_count(), 0);
}

TEST(Keyboard, KeyTestLeavesTheKeyAndReportsThroughCarry) {
    test_machine_reset();
    PcRegs r;
    r.ax = 0x0100;
    pc_int(0x16, &r);
    EXPECT_TRUE(r.carry);
    kbd_push(KEY_UP.scan_code, KEY_UP.char_code);
    r = PcRegs();
    r.ax = 0x0100;
    pc_int(0x16, &r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0x4800);
    EXPECT_EQ(kbd_count(), 1);
}

TEST(Keyboard, WaitingReadTakesScriptedKeys) {
    test_machine_reset();
    test_queue_keys({KEY_ESC, KEY_ENTER});
    PcRegs r;
    r.ax = 0;
    pc_int(0x16, &r);
    EXPECT_EQ(r.ax, 0x011B);
    r.ax = 0;
    pc_int(0x16, &r);
    EXPECT_EQ(r.ax, 0x1C0D);
    EXPECT_EQ(test_keys_left(), 0);
}

TEST(DosConsole, ExtendedKeysReadAsZeroThenScanCode) {
    test_machine_reset();
    EXPECT_EQ(dos_call_al(0x0B), 0x00);
    kbd_push(KEY_UP.scan_code, KEY_UP.char_code);
    kbd_push(0x48, 0xE0);  // the grey cursor key of an enhanced keyboard
    kbd_push(KEY_A.scan_code, KEY_A.char_code);
    const uint8_t expected[] = {0, 0x48, 0, 0x48, 'a'};
    for (uint8_t e : expected) {
        EXPECT_EQ(dos_call_al(0x0B), 0xFF);
        EXPECT_EQ(dos_call_al(0x08), e);
    }
    EXPECT_EQ(dos_call_al(0x0B), 0x00);
}

TEST(DosConsole, VersionComesFromTheConfiguration) {
    test_machine_reset(3, 2);
    EXPECT_EQ(dos_call_al(0x30), 2);
    test_machine_reset(3, 6);
    PcRegs r;
    r.ax = 0x3000;
    pc_int(0x21, &r);
    EXPECT_EQ(r.ax, 0x0006);
}

// ---- Break ------------------------------------------------------------------------

int handler_runs = 0;
void counting_handler() {
    ++handler_runs;
    dos_exit(42);
}

void int16_read(void*) {
    PcRegs r;
    r.ax = 0;
    pc_int(0x16, &r);
}

void video_query(void*) {
    PcRegs r;
    r.ax = 0x0F00;
    pc_int(0x10, &r);
}

void file_open(void*) { (void)dos_fopen("/nonexistent/kolvix", "rb"); }

void tick_read(void*) {
    PcRegs r;
    pc_int(0x1A, &r);
}

void dos_version(void*) { (void)dos_call_al(0x30); }

TEST(Break, RaisedBreakReachesTheHandlerAtTheNextService) {
    void (*services[])(void*) = {int16_read, file_open, tick_read, dos_version};
    for (auto service : services) {
        test_machine_reset();
        handler_runs = 0;
        dos_install_break(counting_handler);
        kbd_push(KEY_A.scan_code, KEY_A.char_code);
        machine_raise_break();
        EXPECT_TRUE(machine_break_pending());
        pc_out8(0x3CE, 8);  // port and memory accesses do not deliver
        (void)pc_peek8(0xA000, 0);
        // Nor does the video BIOS, as on a PC.
        EXPECT_EQ(run_until_exit(video_query, nullptr), -1);
        EXPECT_EQ(handler_runs, 0);
        EXPECT_TRUE(machine_break_pending());
        EXPECT_EQ(run_until_exit(service, nullptr), 42);
        EXPECT_EQ(handler_runs, 1);
        EXPECT_FALSE(machine_break_pending());
    }
}

TEST(Break, IgnoredBreaksAreDropped) {
    test_machine_reset();
    handler_runs = 0;
    dos_install_break(counting_handler);
    machine_raise_break();
    dos_ignore_break();
    machine_raise_break();
    EXPECT_FALSE(machine_break_pending());
    EXPECT_EQ(run_until_exit(video_query, nullptr), -1);
    EXPECT_EQ(handler_runs, 0);
}

// A break before the program has installed its handler waits for it: no
// service ends the program on its own, and a wait for a key gives 0.
TEST(Break, BeforeAHandlerIsInstalledTheBreakStaysPending) {
    test_machine_reset();
    handler_runs = 0;
    machine_raise_break();
    for (auto service : {video_query, file_open, tick_read, dos_version}) {
        EXPECT_EQ(run_until_exit(service, nullptr), -1);
    }
    kbd_push(KEY_A.scan_code, KEY_A.char_code);
    uint16_t key = 0xFFFF;
    EXPECT_EQ(run_until_exit(
                  [](void* out) {
                      PcRegs r;
                      pc_int(0x16, &r);
                      *static_cast<uint16_t*>(out) = r.ax;
                  },
                  &key),
              -1);
    EXPECT_EQ(key, KEY_A.scan_code << 8 | KEY_A.char_code);  // a key typed is still read
    EXPECT_EQ(run_until_exit(
                  [](void* out) {
                      PcRegs r;
                      pc_int(0x16, &r);
                      *static_cast<uint16_t*>(out) = r.ax;
                  },
                  &key),
              -1);
    EXPECT_EQ(key, 0);  // none left: the wait ends with 0000h
    EXPECT_TRUE(machine_break_pending());
    dos_install_break(counting_handler);
    EXPECT_EQ(run_until_exit(dos_version, nullptr), 42);
    EXPECT_EQ(handler_runs, 1);
}

TEST(Break, WaitingForAKeyWithNoneLeftBreaks) {
    test_machine_reset();
    handler_runs = 0;
    dos_install_break(counting_handler);
    test_queue_keys({KEY_Q});
    auto two_reads = [](void*) {
        dos_call_al(0x08);
        dos_call_al(0x08);
    };
    EXPECT_EQ(run_until_exit(two_reads, nullptr), 42);
    EXPECT_EQ(handler_runs, 1);
}

TEST(Break, CtrlCTypedAtTheConsoleBreaks) {
    test_machine_reset();
    handler_runs = 0;
    dos_install_break(counting_handler);
    kbd_push(0x2E, 0x03);
    auto status = [](void*) { dos_call_al(0x0B); };
    EXPECT_EQ(run_until_exit(status, nullptr), 42);
    EXPECT_EQ(kbd_count(), 0);
}

// ---- Clock ----------------------------------------------------------------------------

TEST(Clock, TicksAdvanceAtAboutEighteenPerSecond) {
    test_machine_reset();
    PcRegs r;
    pc_int(0x1A, &r);
    const uint32_t first = (static_cast<uint32_t>(r.cx) << 16) | r.dx;
    const double t0 = machine_seconds();
    EXPECT_LT(first, 0x1800B0u);
    uint32_t last = first;
    uint32_t now = first;
    int reads = 0;
    while (now < first + 4 && reads < 100000) {
        r = PcRegs();
        pc_int(0x1A, &r);
        now = (static_cast<uint32_t>(r.cx) << 16) | r.dx;
        if (now < first) break;  // midnight passed: not a rate measurement
        EXPECT_GE(now, last);
        last = now;
        ++reads;
    }
    const double seconds = machine_seconds() - t0;
    if (now < first) GTEST_SKIP() << "midnight during the test";
    ASSERT_EQ(now, first + 4);
    // Four tick changes take between three and four tick periods (0.165-0.22 s).
    EXPECT_GT(seconds, 0.10);
    EXPECT_LT(seconds, 2.0);
    // Waiting sleeps between reads instead of spinning.
    EXPECT_LT(reads, 2000);
    EXPECT_EQ(pc_peek16(0x40, 0x6C), static_cast<uint16_t>(now));
}

uint32_t read_ticks() {
    PcRegs r;
    pc_int(0x1A, &r);
    return (static_cast<uint32_t>(r.cx) << 16) | r.dx;
}

// A read that finds the tick of the read before is a wait: virtual time
// moves the clock to the next tick there and then, so each tick costs two
// reads and no sleep.
TEST(Clock, VirtualTimeMovesAWaitOnToTheNextTick) {
    test_machine_reset();
    machine_set_virtual_time(true);
    const uint32_t first = read_ticks();
    const double t0 = machine_seconds();
    uint32_t previous = first;
    uint32_t now = first;
    bool repeated = false;
    int reads = 0;
    while (now - first < 18 && reads < 1000) {
        now = read_ticks();
        ++reads;
        if (now < previous) GTEST_SKIP() << "midnight during the test";
        if (repeated) {
            EXPECT_GT(now, previous) << "the read after a wait must see the next tick";
        }
        repeated = now == previous;
        previous = now;
    }
    // About a second of modelled time in about two reads a tick.
    EXPECT_LE(reads, 2 * 18 + 2);
    const double seconds = machine_seconds() - t0;
    EXPECT_GT(seconds, 17 * 65536.0 / 1193182.0);
    EXPECT_EQ(pc_peek16(0x40, 0x6C), static_cast<uint16_t>(now));
    machine_set_virtual_time(false);
}

double fixed_now = 0;
double fixed_clock() { return fixed_now; }

// Timer clocks since midnight as channel 0 gives them with the BIOS's tick
// count: the count and status read back, the count falling by 2 through
// each half of a tick, the output high in the first half.
int64_t timer_clocks() {
    pc_out8(0x43, 0xC2);
    const uint8_t status = pc_in8(0x40);
    const uint8_t low = pc_in8(0x40);
    const uint8_t high = pc_in8(0x40);
    EXPECT_EQ(status & 0x7F, 0x36) << "low then high byte, mode 3, binary";
    const int within = ((65536 - pc_word(high, low)) & 0xFFFF) / 2 + ((status & 0x80) ? 0 : 32768);
    const uint32_t ticks = static_cast<uint32_t>(pc_peek16(0x40, 0x6E)) << 16 | pc_peek16(0x40, 0x6C);
    return int64_t{ticks} * 65536 + within;
}

uint16_t read_count() {
    const uint8_t low = pc_in8(0x40);
    const uint8_t high = pc_in8(0x40);
    return pc_word(high, low);
}

// Between ticks, channel 0 gives the time to two timer clocks; the BIOS
// tick count in its data area is current whenever it is read.
TEST(Clock, Channel0GivesTheTimeWithinATick) {
    test_machine_reset();
    machine_set_clock_source(fixed_clock);
    // The clock runs from local midnight: first to just after a tick begins.
    fixed_now = 100.0;
    fixed_now += static_cast<double>(65536 - timer_clocks() % 65536 + 100) / 1193182.0;
    const int64_t first = timer_clocks();
    EXPECT_NEAR(static_cast<double>(first % 65536), 100.0, 2.0);
    // Eighths of a tick over three ticks, through both halves and across ticks.
    const double start = fixed_now;
    for (int step = 1; step <= 24; ++step) {
        fixed_now = start + step * (65536.0 / 8) / 1193182.0;
        EXPECT_NEAR(static_cast<double>(timer_clocks() - first), step * 8192.0, 2.0) << "step " << step;
    }
    // A latched count stays until it is read, time going on meanwhile;
    // without a latch the reads give the count running.
    fixed_now = start;
    pc_out8(0x43, 0x00);
    fixed_now += 0.001;
    const uint16_t latched = read_count();
    const uint16_t running = read_count();
    EXPECT_NEAR(latched - running, 2 * 1193.182, 2.0) << "1 ms on, 2 a clock";
    pc_out8(0x43, 0xD2);  // read-back of the count alone
    EXPECT_EQ(read_count(), running);
    machine_set_clock_source(nullptr);
}

void bios_wait(uint32_t microseconds, PcRegs* r) {
    *r = PcRegs{};
    r->ax = 0x8600;
    r->cx = static_cast<uint16_t>(microseconds >> 16);
    r->dx = static_cast<uint16_t>(microseconds);
    pc_int(0x15, r);
}

void stop_waiting(double) { machine_raise_break(); }

void long_wait(void*) {
    PcRegs r;
    bios_wait(60 * 1000000, &r);
}

// The AT BIOS's wait: the time asked passes on the modelled clock, at once
// in virtual time and with a substituted clock, in real time as a sleep
// that a break ends; the other services of INT 15h are not there.
TEST(Clock, TheBiosWaitPassesTheTimeAsked) {
    test_machine_reset();
    PcRegs r;
    machine_set_virtual_time(true);
    double before = machine_seconds();
    bios_wait(1500000, &r);
    EXPECT_FALSE(r.carry);
    EXPECT_NEAR(machine_seconds() - before, 1.5, 0.01);
    machine_set_virtual_time(false);

    machine_set_clock_source(fixed_clock);
    before = machine_seconds();
    bios_wait(0x12345678, &r);
    EXPECT_NEAR(machine_seconds() - before, 0x12345678 / 1e6, 1e-6);
    machine_set_clock_source(nullptr);

    test_machine_reset();
    const auto start = std::chrono::steady_clock::now();
    bios_wait(30000, &r);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    // A back-end's idle hook sleeps for the machine; a break raised there
    // ends a minute's wait, delivered at once.
    handler_runs = 0;
    dos_install_break(counting_handler);
    HostHooks hooks{};
    hooks.idle = stop_waiting;
    machine_set_hooks(hooks);
    EXPECT_EQ(run_until_exit(long_wait, nullptr), 42);
    EXPECT_EQ(handler_runs, 1);

    test_machine_reset();
    r = PcRegs{};
    r.ax = 0x8800;  // extended memory size: an AT's, not modelled
    pc_int(0x15, &r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(pc_hi(r.ax), 0x86);
}

// ---- Speaker -----------------------------------------------------------------------------

struct SpeakerEvent {
    bool on;
    double hz;
};
std::vector<SpeakerEvent> speaker_events;
void record_speaker(bool on, double hz) { speaker_events.push_back({on, hz}); }

void program_divisor(uint16_t divisor) {
    pc_out8(0x43, 0xB6);
    pc_out8(0x42, static_cast<uint8_t>(divisor));
    pc_out8(0x42, static_cast<uint8_t>(divisor >> 8));
}

TEST(Speaker, DivisorAndGateGiveTheTone) {
    struct Case {
        uint16_t divisor;
        double hz;
    };
    const Case cases[] = {{2975, 400.0}, {11900, 100.0}, {5409, 1190000.0 / 5409}, {0, 1190000.0 / 65536}};
    for (const Case& c : cases) {
        test_machine_reset();
        HostHooks hooks = {nullptr, nullptr, nullptr, record_speaker, nullptr, nullptr};
        machine_set_hooks(hooks);
        speaker_events.clear();
        program_divisor(c.divisor);
        EXPECT_FALSE(speaker_sounding());
        pc_out8(0x61, pc_in8(0x61) | 0x01);
        EXPECT_FALSE(speaker_sounding());  // gate without speaker data is silent
        pc_out8(0x61, pc_in8(0x61) | 0x03);
        EXPECT_TRUE(speaker_sounding());
        EXPECT_DOUBLE_EQ(speaker_frequency_hz(), c.hz);
        pc_out8(0x61, pc_in8(0x61) & 0xFC);
        EXPECT_FALSE(speaker_sounding());
        ASSERT_EQ(speaker_events.size(), 2u);
        EXPECT_TRUE(speaker_events[0].on);
        EXPECT_DOUBLE_EQ(speaker_events[0].hz, c.hz);
        EXPECT_FALSE(speaker_events[1].on);
    }
}

TEST(Speaker, ReprogrammingWhileOnChangesTheFrequency) {
    test_machine_reset();
    HostHooks hooks = {nullptr, nullptr, nullptr, record_speaker, nullptr, nullptr};
    machine_set_hooks(hooks);
    speaker_events.clear();
    pc_out8(0x61, pc_in8(0x61) | 0x03);  // on before the timer is programmed, as tones do
    EXPECT_FALSE(speaker_sounding());
    program_divisor(2975);
    EXPECT_TRUE(speaker_sounding());
    program_divisor(11900);
    EXPECT_DOUBLE_EQ(speaker_frequency_hz(), 100.0);
    ASSERT_GE(speaker_events.size(), 2u);
    EXPECT_DOUBLE_EQ(speaker_events.back().hz, 100.0);
    EXPECT_EQ(pc_in8(0x61) & 0x03, 0x03);
}

// A host that opens its sound device when the speaker first sounds takes a
// while inside the hook; the program's clock must not see that time, or the
// first tone would end early.
double clock_in_hook = -1.0;
void slow_speaker(bool, double) {
    clock_in_hook = machine_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_DOUBLE_EQ(machine_seconds(), clock_in_hook) << "the clock stands still in the hook";
}

TEST(Speaker, TimeSpentInTheHookIsNotTheMachinesTime) {
    test_machine_reset();
    HostHooks hooks = {nullptr, nullptr, nullptr, slow_speaker, nullptr, nullptr};
    machine_set_hooks(hooks);
    program_divisor(5409);
    const double before = machine_seconds();
    pc_out8(0x61, pc_in8(0x61) | 0x03);
    const double after = machine_seconds();
    EXPECT_GE(clock_in_hook, before);
    EXPECT_GE(after, clock_in_hook);
    EXPECT_LT(after - before, 0.03);
    // The time goes on from there, as the host's does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(machine_seconds() - after, 0.015);
    machine_set_hooks(HostHooks{});
}

}  // namespace
