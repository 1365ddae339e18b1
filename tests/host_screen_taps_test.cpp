// Taps on the text screen as keys: the program's own chooser, run in
// process, is walked by the keys the taps give, and a tap on the highlight
// opens that picture; taps on no item of the list give nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/program.h"
#include "host/screen_taps.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

struct Cell {
    int column;
    int row;
    bool twice = false;  // tapped again before the first key was given
};

// The chooser's field of item i (five fields of 15 to a row from row 2),
// in its leading blanks: a tap anywhere on the field is a tap on the item.
Cell item(int i, bool twice = false) { return {(i % 5) * 15 + 3, 2 + i / 5, twice}; }

// What the person does and what the screen showed.
std::vector<Cell> taps;
size_t next_tap = 0;
TapState tap;
std::vector<int> highlighted;  // the highlighted item each time a tap was over
std::string opened;
int keys_given = 0;

uint16_t cells[80 * 25];

TapScreen read_screen() {
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    const int columns = frame.text_columns, rows = frame.text_rows;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) cells[row * columns + column] = scanout_text_cell(column, row);
    }
    return {cells, columns, rows};
}

// The item whose field holds the highlight's colours (the title's are the same).
int highlighted_item(const TapScreen& screen) {
    const uint8_t title = static_cast<uint8_t>(screen.cells[0] >> 8);
    for (int i = 0; i < 100; ++i) {
        const Cell c = item(i);
        if (c.row < screen.rows && static_cast<uint8_t>(screen.cells[c.row * screen.columns + c.column] >> 8) == title)
            return i;
    }
    return -1;
}

void push(PcSpecialKey key) {
    const PcKeystroke k = pc_special_keystroke(key, 0);
    kbd_push(k.scan_code, k.char_code);
    ++keys_given;
}

// A person who taps: each tap followed until it is over, then the next;
// a picture's view, and the list once the taps are over, end with Esc.
void tap_key_wait() {
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (!frame.text) opened = machine_last_opened_file();
    if (!frame.text || !opened.empty()) {
        push(PC_KEY_ESC);
        return;
    }
    const TapScreen screen = read_screen();
    for (;;) {
        PcSpecialKey key;
        if (tap_next_key(&tap, screen, &key)) {
            push(key);
            return;
        }
        if (next_tap > 0) highlighted.push_back(highlighted_item(screen));
        if (next_tap == taps.size()) {
            push(PC_KEY_ESC);
            return;
        }
        const Cell c = taps[next_tap++];
        tap_begin(&tap, c.column, c.row);
        if (c.twice) tap_begin(&tap, c.column, c.row);
    }
}

struct TapCase {
    const char* what;
    int count;
    uint8_t start_mode;
    std::vector<Cell> taps;
    std::vector<int> highlighted;
    const char* opened;  // "" when nothing was opened
};

TEST(ScreenTaps, WalkTheChooserToTheItemTappedAndOpenIt) {
    const TapCase cases[] = {
        {"one item: a tap on the highlight opens it", 1, 3, {item(0)}, {}, "P00.GIF"},
        {"seven: rows first, the short last row",
         7,
         3,
         {item(6), item(2), item(5), item(0), item(4), item(4)},
         {6, 2, 5, 0, 4},
         "P04.GIF"},
        {"seven: a second tap while walking opens it", 7, 3, {item(5, true)}, {}, "P05.GIF"},
        {"twenty-three",
         23,
         3,
         {item(22), item(0), item(17), item(3), item(11), item(11)},
         {22, 0, 17, 3, 11},
         "P11.GIF"},
        {"a hundred, monochrome", 100, 7, {item(99), item(42), item(42)}, {99, 42}, "P42.GIF"},
        {"no item there: the title, the help line, an empty cell, the right edge, below the list",
         7,
         3,
         {{40, 0}, {40, 24}, {40, 3}, {77, 2}, {10, 10}, item(3)},
         {0, 0, 0, 0, 0, 3},
         ""},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.what);
        E2eWorkingDir work;
        ASSERT_TRUE(work.entered);
        GifBytes gif = gif_header(4, 2, 0x80, 0);
        gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
        gif_put_image_descriptor(gif, 0, 0, 4, 2, 0x00);
        gif_put_image_data(gif, 2, gif_codes_for_pixels(2, {0, 1, 1, 0, 1, 0, 0, 1}));
        gif.push_back(0x3B);
        for (int i = 0; i < c.count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "P%02d.GIF", i);
            FILE* f = std::fopen(name, "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(gif.data(), 1, gif.size(), f);
            std::fclose(f);
        }
        test_program_reset(c.start_mode);
        machine_set_virtual_time(true);  // the pictures' tones cost no time
        machine_set_stdout_cp437(true);
        HostHooks hooks{};
        hooks.key_wait = tap_key_wait;
        machine_set_hooks(hooks);
        taps = c.taps;
        next_tap = 0;
        tap = TapState{};
        highlighted.clear();
        opened.clear();
        keys_given = 0;
        static char program[] = "kolvix";
        static char* argv[] = {program, nullptr};
        testing::internal::CaptureStdout();
        const int code = run_until_exit([](void*) { kolvix_main(1, argv); }, nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(highlighted, c.highlighted);
        EXPECT_EQ(opened, c.opened);
        EXPECT_LT(keys_given, 60) << "one key per row or field between them, no more";
    }
}

}  // namespace
