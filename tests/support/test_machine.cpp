// A fresh modelled PC for tests: scripted keys for waiting reads and an
// exit hook that jumps back into run_until_exit.
#include "support/test_machine.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "driver/program.h"
#include "pc/machine.h"
#include "pc/pc.h"

static std::deque<TestKey> queued_keys;
static jmp_buf exit_jump;
static bool exit_armed = false;

// A waiting read found the buffer empty: type the next queued key, or break
// when the script has run out so that nothing waits for ever.
static void test_key_wait() {
    if (queued_keys.empty()) {
        machine_raise_break();
        if (!machine_break_pending()) {
            // Breaks are ignored: end the run as if the process had died.
            dos_exit(-2);
        }
        return;
    }
    const TestKey key = queued_keys.front();
    queued_keys.pop_front();
    kbd_push(key.scan_code, key.char_code);
}

static int polls_before_esc = 0;

static void test_poll() {
    if (polls_before_esc > 0 && --polls_before_esc == 0) kbd_push(0x01, 27);
}

void test_type_esc_after_polls(int polls) { polls_before_esc = polls; }

static void test_exit_hook(int code) {
    if (exit_armed) longjmp(exit_jump, code == 0 ? 0x10000 : code);
    // The program ended outside run_until_exit: a quiet exit(0) would pass
    // the whole test executable, so fail it loudly.
    fprintf(stderr, "test_machine: dos_exit(%d) outside run_until_exit\n", code);
    std::abort();
}

void test_machine_reset(uint8_t start_mode, uint8_t dos_version) {
    queued_keys.clear();
    polls_before_esc = 0;
    HostHooks hooks = {test_key_wait, nullptr, test_poll, nullptr, nullptr, nullptr};
    machine_set_hooks(hooks);
    machine_set_exit_hook(test_exit_hook);
    machine_set_virtual_time(false);  // real time unless a test asks
    MachineConfig config;
    config.start_mode = start_mode;
    config.dos_version = dos_version;
    config.program_path = "/usr/local/bin/kolvix";
    machine_reset(config);
}

void test_program_reset(uint8_t start_mode, uint8_t dos_version) {
    test_machine_reset(start_mode, dos_version);
    reset_program();
}

void test_queue_keys(std::initializer_list<TestKey> keys) {
    for (const TestKey& k : keys) queued_keys.push_back(k);
}

int test_keys_left() { return static_cast<int>(queued_keys.size()); }

int run_until_exit(void (*body)(void*), void* context) {
    const int jumped = setjmp(exit_jump);
    if (jumped != 0) {
        exit_armed = false;
        return jumped == 0x10000 ? 0 : jumped;
    }
    exit_armed = true;
    body(context);
    exit_armed = false;
    return -1;
}
