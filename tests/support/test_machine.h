// Test helpers around the modelled PC: a fresh machine without a back-end,
// scripted keys for waiting reads, and running code that ends the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct TestKey {
    uint8_t scan_code;
    uint8_t char_code;
};

// machine_reset with the given start mode and DOS version, hooks that feed
// the keys queued by test_queue_keys to waiting reads (raising the break
// when none are left), the exit hook that run_until_exit catches, and the
// host's real time.
void test_machine_reset(uint8_t start_mode = 3, uint8_t dos_version = 5);
// The same, with the program on it as at start-up: every module of the
// program reset through reset_program(). What a test of the program's own
// code starts from.
void test_program_reset(uint8_t start_mode = 3, uint8_t dos_version = 5);

// Keys typed one per waiting read that finds the buffer empty.
void test_queue_keys(std::initializer_list<TestKey> keys);
int test_keys_left();

// Esc typed ahead once the program has tested the keyboard without waiting
// this many times (while a picture is drawn: at every row end, and now and
// then inside large blocks), as a person gives up on a picture; 0: never.
void test_type_esc_after_polls(int polls);

// Runs body; returns the exit code when it ended through dos_exit, or -1
// when it returned normally.
int run_until_exit(void (*body)(void*), void* context);

// Keys by name, as a PC keyboard gives them.
constexpr TestKey KEY_ESC{0x01, 27};
constexpr TestKey KEY_ENTER{0x1C, 13};
constexpr TestKey KEY_SPACE{0x39, 32};
constexpr TestKey KEY_UP{0x48, 0};
constexpr TestKey KEY_DOWN{0x50, 0};
constexpr TestKey KEY_LEFT{0x4B, 0};
constexpr TestKey KEY_RIGHT{0x4D, 0};
constexpr TestKey KEY_HOME{0x47, 0};
constexpr TestKey KEY_END{0x4F, 0};
constexpr TestKey KEY_PGUP{0x49, 0};
constexpr TestKey KEY_PGDN{0x51, 0};
constexpr TestKey KEY_F1{0x3B, 0};
constexpr TestKey KEY_Q{0x10, 'q'};
constexpr TestKey KEY_X{0x2D, 'x'};
constexpr TestKey KEY_A{0x1E, 'a'};
constexpr TestKey KEY_1{0x02, '1'};
