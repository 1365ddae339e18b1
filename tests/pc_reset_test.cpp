// The quick reset the fuzzer runs between inputs: after any use of the
// machine it must leave exactly the state a full reset gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/palette.h"
#include "display/plot.h"
#include "driver/notice.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "driver/program.h"
#include "pc/ega_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"
#include "textscreen/text_output.h"
#include "textscreen/text_screen.h"

namespace {

constexpr uint32_t MEMORY_BYTES = 0x100000;
constexpr uint32_t PLANES_BASE = 0xA0000;
constexpr uint32_t PLANES_END = 0xB0000;

// Everything of the machine a program or a back-end can see.
struct MachineState {
    std::vector<uint8_t> memory;  // all of it but the planes, which the EGA record holds
    std::vector<uint8_t> ega;
    int keys = 0;
    bool break_pending = false;
    bool sounding = false;
    uint8_t video_mode = 0;
    std::string last_opened;
    std::string last_opened_host;
    std::string host_place;
    uint8_t dos_version = 0;
    bool gif89a = false;
    bool animation_loops = false;
    bool find_next_ends = false;
    std::vector<uint32_t> screen;
};

MachineState capture() {
    MachineState s;
    // The EGA first: reading the memory below does not touch the planes or
    // the latches, but the order keeps that plain.
    s.ega.resize(sizeof ega_hw);
    std::memcpy(s.ega.data(), &ega_hw, sizeof ega_hw);
    s.memory.resize(MEMORY_BYTES);
    for (uint32_t linear = 0; linear < MEMORY_BYTES; ++linear) {
        if (linear >= PLANES_BASE && linear < PLANES_END) continue;
        s.memory[linear] = pc_peek8(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15));
    }
    s.keys = kbd_count();
    s.break_pending = machine_break_pending();
    s.sounding = speaker_sounding();
    s.video_mode = machine_video_mode();
    s.last_opened = machine_last_opened_file();
    s.last_opened_host = machine_last_opened_host_path();
    s.host_place = dos_host_place();
    s.gif89a = dos_gif89a_enabled();
    s.animation_loops = dos_animation_loops_enabled();
    PcRegs r;
    r.ax = 0x3000;
    pc_int(0x21, &r);
    s.dos_version = pc_lo(r.ax);
    r = PcRegs{};
    r.ax = 0x4F00;
    pc_int(0x21, &r);
    s.find_next_ends = r.carry;
    ScanFrame frame;
    s.screen.resize(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
    scanout(&frame, s.screen.data(), true);
    s.screen.resize(static_cast<size_t>(frame.width) * frame.height);
    return s;
}

// The BIOS's tick count (0040:006C) reads as the time it is read at.
constexpr uint32_t TICKS_BASE = 0x46C;
constexpr uint32_t TICKS_END = 0x470;

void expect_same(const MachineState& quick, const MachineState& full) {
    for (uint32_t linear = 0; linear < MEMORY_BYTES; ++linear) {
        if (linear >= TICKS_BASE && linear < TICKS_END) continue;
        if (quick.memory[linear] != full.memory[linear]) {
            ADD_FAILURE() << "memory differs first at " << std::hex << linear << ": " << int{quick.memory[linear]}
                          << " after the quick reset, " << int{full.memory[linear]} << " after a full one";
            break;
        }
    }
    EXPECT_TRUE(quick.ega == full.ega) << "the EGA's registers or planes differ";
    EXPECT_EQ(quick.keys, full.keys);
    EXPECT_EQ(quick.break_pending, full.break_pending);
    EXPECT_EQ(quick.sounding, full.sounding);
    EXPECT_EQ(quick.video_mode, full.video_mode);
    EXPECT_EQ(quick.last_opened, full.last_opened);
    EXPECT_EQ(quick.last_opened_host, full.last_opened_host);
    EXPECT_EQ(quick.host_place, full.host_place);
    EXPECT_EQ(quick.dos_version, full.dos_version);
    EXPECT_EQ(quick.gif89a, full.gif89a);
    EXPECT_EQ(quick.animation_loops, full.animation_loops);
    EXPECT_EQ(quick.find_next_ends, full.find_next_ends);
    EXPECT_TRUE(quick.screen == full.screen) << "the screen shows something else";
}

void set_mode(uint8_t mode) {
    PcRegs r;
    r.ax = mode;
    pc_int(0x10, &r);
}

// Stores everywhere a program can reach: every 4 KiB of memory (the ROM
// keeps its bytes, the planes take theirs), the BIOS data area, both text
// memories, the registers, the keyboard, the speaker and a pending break.
void store_everywhere() {
    for (uint32_t linear = 0; linear < MEMORY_BYTES; linear += 0x1000) {
        const uint16_t segment = static_cast<uint16_t>(linear >> 4);
        pc_poke8(segment, 0x0000, 0xA5);
        pc_poke8(segment, 0x0FFF, 0x5A);
    }
    pc_poke16(0xFFFF, 0x0010, 0x1234);  // wraps to the bottom of memory
    pc_poke8(0x0040, 0x0049, 0x12);
    pc_fill16(0xB000, 0, 0x4E41, 0x4000);
    pc_fill16(0xB800, 0x7FFE, 0x1F41, 0x4001);  // wraps within the segment
    set_mode(0x10);
    pc_out8(0x3C4, 2);
    pc_out8(0x3C5, 0x05);
    pc_out8(0x3CE, 5);
    pc_out8(0x3CF, 0x02);
    pc_out8(0x42, 0x34);  // a tone
    pc_out8(0x42, 0x12);
    pc_out8(0x61, 0x03);
    kbd_push(0x1C, 13);
    kbd_push(0x01, 27);
    machine_raise_break();
}

// Text screens in the modes the program uses, written as the program writes them.
void write_text_screens() {
    init_text_screen();
    for (int16_t mode : {7, 3, 1}) {
        set_video_mode(mode);
        clear_screen(1);
        write_text(CENTRED, 12, 14, 1, "a line in the middle");
        write_text(70, 24, 15, 4, "the last line, cut at the right edge");
        set_cursor_shape(0, 13);
    }
}

double virtual_now = 0;
double virtual_clock() { return virtual_now += 65536.0 / 1193182.0; }

// Run through run_until_exit, which a break leaves by a long jump: nothing
// with a destructor may be live here.
void show_fixtures(void*) {
    init_text_screen();
    dos_install_break(on_break);
    const char* const names[] = {"local_map_larger_than_global.gif", "background_beyond_map.gif",
                                 "coordinates_near_65535.gif", "interlace_more_rows_than_height.gif"};
    const int16_t display_types[] = {DT_AUTO, DT_EXT_480, DT_MODE_79, DT_MODE_7B, DT_PRESET};
    for (const int16_t display_type : display_types) {
        for (const char* name : names) {
            program_options.display_type = display_type;
            test_queue_keys({KEY_END, KEY_Q});
            char path[1024];
            std::snprintf(path, sizeof path, "%s/tests/fixtures/%s", KOLVIX_SOURCE_DIR, name);
            picture_stream = dos_fopen(path, "rb");
            if (picture_stream && !show_picture()) std::fclose(picture_stream);
            picture_stream = nullptr;
        }
    }
}

// Pictures shown in every kind of mode: the mode sets, the extended board's
// registers through the ROM, fills, palettes, panning, files opened.
void show_pictures() {
    machine_set_clock_source(virtual_clock);
    reset_program();
    test_type_esc_after_polls(2000);
    EXPECT_EQ(run_until_exit(show_fixtures, nullptr), -1);
    machine_set_clock_source(nullptr);
}

struct ResetCase {
    const char* what;
    void (*use)();
};

const ResetCase reset_cases[] = {
    {"nothing", [] {}},
    {"stores everywhere", store_everywhere},
    {"text screens", write_text_screens},
    {"pictures", show_pictures},
};

TEST(QuickReset, LeavesWhatAFullResetLeaves) {
    MachineConfig configs[3];
    configs[1].start_mode = 7;
    configs[1].dos_version = 2;
    configs[1].gif89a = true;
    configs[1].animation_loops = true;
    configs[2].start_mode = 0x10;
    configs[2].program_path = "/usr/bin/kolvix";
    configs[2].host_place = "in a web page";
    for (const ResetCase& c : reset_cases) {
        for (const MachineConfig& config : configs) {
            SCOPED_TRACE(std::string(c.what) + ", start mode " + std::to_string(config.start_mode));
            test_machine_reset();
            c.use();
            machine_reset_quick(config);
            const MachineState quick = capture();
            machine_reset(config);
            const MachineState full = capture();
            expect_same(quick, full);
        }
    }
}

// One quick reset after another: what the first cleared is not left for
// the second to find, and what came between is cleared too.
TEST(QuickReset, InTurnAfterEachUse) {
    MachineConfig config;
    test_machine_reset();
    for (const ResetCase& c : reset_cases) {
        SCOPED_TRACE(c.what);
        c.use();
        machine_reset_quick(config);
        const MachineState quick = capture();
        machine_reset(config);
        expect_same(quick, capture());
        machine_reset_quick(config);
    }
}

}  // namespace
