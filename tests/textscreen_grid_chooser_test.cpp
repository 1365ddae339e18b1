// The grid chooser's movement, its return values, its drawing and the
// two-tone signal, with keys fed to the BIOS and the speaker recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"
#include "textscreen/grid_chooser.h"
#include "textscreen/text_screen.h"

namespace {

constexpr int SLOT = 15;
constexpr uint8_t NORMAL_FG = 7, NORMAL_BG = 1, HIGH_FG = 1, HIGH_BG = 7;
constexpr TestKey KEY_CTRL_LEFT_BRACKET{0x1A, 27};  // character Esc, scan code not Esc

// The script and the read position, shared by the key hook and the tests; run() starts both anew
// for each case.
std::vector<TestKey> pending_keys;
size_t next_key = 0;
std::vector<int> tone_divisors;  // one entry per sounded tone
bool sounding = false;
double sounding_hz = 0;
double sounding_since = 0;
// Reprogramming the timer stops its count for a moment; a tone is an
// on-period that lasts, not those blips.
constexpr double SHORTEST_TONE_S = 0.02;

// Pushes one key per waiting read. The substitute Esc does not advance next_key, so that counter
// tells how many scripted keys were really read.
void feed_key() {
    // A script that runs out ends the grid as Esc would, so a wrong case
    // fails instead of hanging.
    const TestKey key = next_key < pending_keys.size() ? pending_keys[next_key++] : KEY_ESC;
    kbd_push(key.scan_code, key.char_code);
}

// A tone is judged when the next speaker event arrives, since its length is unknown before then.
// An on-period of 20 ms or more is stored as a divisor, 400 Hz becoming 2975; a shorter one is
// dropped.
void record_speaker(bool on, double frequency_hz) {
    const double now = machine_seconds();
    if (sounding && now - sounding_since >= SHORTEST_TONE_S)
        tone_divisors.push_back(static_cast<int>(std::lround(1190000.0 / sounding_hz)));
    sounding = on;
    sounding_hz = frequency_hz;
    sounding_since = now;
}

struct GridChooser : ::testing::Test {
    char items[100][SLOT] = {};

    void SetUp() override {
        test_program_reset(3);
        HostHooks hooks{};
        hooks.key_wait = feed_key;
        hooks.speaker = record_speaker;
        // Must follow test_program_reset, which installs hooks of its own; from here keys come
        // from pending_keys, not from test_queue_keys.
        machine_set_hooks(hooks);
        init_text_screen();
        for (int i = 0; i < 100; ++i) std::snprintf(items[i], SLOT, "ITEM%02d.GIF", i);
    }
    // Runs the chooser once over the first count items, with the grid's top at row 2 and fields of
    // 15 cells, five to an 80-column row. Clearing sounding keeps a tone left open by an earlier
    // case out of this one's list.
    const char* run(int16_t count, std::vector<TestKey> keys) {
        pending_keys = std::move(keys);
        next_key = 0;
        tone_divisors.clear();
        sounding = false;
        return choose_from_grid(&items[0][0], SLOT, count, 2, 15, 80, NORMAL_FG, NORMAL_BG, HIGH_FG, HIGH_BG);
    }
    // Index of the returned item, -1 for the empty text.
    int index_of(const char* chosen) const {
        // The empty text does not lie inside items, so it has to be sorted out before the pointers
        // are subtracted. A pointer 30 bytes in gives index 2.
        if (chosen[0] == '\0') return -1;
        return static_cast<int>((chosen - &items[0][0]) / SLOT);
    }
    // Each cell is a character byte followed by its attribute, hence the + 1: column 14 of row 2
    // is at offset 349.
    static uint8_t attr_at(int column, int row) {
        return pc_peek8(0xB800, static_cast<uint16_t>((row * 80 + column) * 2 + 1));
    }
};

std::vector<TestKey> repeat(TestKey key, int times) { return std::vector<TestKey>(static_cast<size_t>(times), key); }
// Takes a by value, so the key list of the calling case stays unchanged.
std::vector<TestKey> then(std::vector<TestKey> a, std::initializer_list<TestKey> b) {
    a.insert(a.end(), b);
    return a;
}

struct MoveCase {
    const char* what;
    int16_t count;
    std::vector<TestKey> keys;  // Enter is added at the end
    int chosen;
};

TEST_F(GridChooser, MovesAsTheKeyTableSays) {
    // With five items to a row, 7 items fill 0 to 4 and then 5 and 6. Up and Down wrap within the
    // column, and where the last row lacks that column they land on the last item: Down from 4 and
    // Up from 2 both give 6.
    const MoveCase cases[] = {
        {"one item: Up", 1, {KEY_UP}, 0},
        {"one item: Down", 1, {KEY_DOWN}, 0},
        {"one item: Left", 1, {KEY_LEFT}, 0},
        {"one item: Right", 1, {KEY_RIGHT}, 0},
        {"one item: Home, End", 1, {KEY_HOME, KEY_END}, 0},
        {"7: Down from 4 lands on 6", 7, then(repeat(KEY_RIGHT, 4), {KEY_DOWN}), 6},
        {"7: Right from 4 goes to 5", 7, repeat(KEY_RIGHT, 5), 5},
        {"7: Right from 6 goes to 0", 7, {KEY_END, KEY_RIGHT}, 0},
        {"7: Up from 6 goes to 1", 7, {KEY_END, KEY_UP}, 1},
        {"7: Left from 0 goes to 6", 7, {KEY_LEFT}, 6},
        {"7: Up from 0 goes to 5", 7, {KEY_UP}, 5},
        {"7: End goes to 6", 7, {KEY_END}, 6},
        {"7: Home from 3 goes to 0", 7, then(repeat(KEY_RIGHT, 3), {KEY_HOME}), 0},
        {"7: Up from 2 lands on 6", 7, then(repeat(KEY_RIGHT, 2), {KEY_UP}), 6},
        {"7: Down from 5 goes to 0", 7, then(repeat(KEY_RIGHT, 5), {KEY_DOWN}), 0},
        {"10: Right from 4 goes to 5", 10, repeat(KEY_RIGHT, 5), 5},
        {"10: Left from 5 goes to 4", 10, then(repeat(KEY_RIGHT, 5), {KEY_LEFT}), 4},
        {"10: Down from 9 goes to 4", 10, {KEY_END, KEY_DOWN}, 4},
        {"100: End is the last item", 100, {KEY_END}, 99},
        {"letters and digits change nothing", 7, {KEY_RIGHT, KEY_A, KEY_1, KEY_Q}, 1},
        {"F1 changes nothing", 7, {KEY_RIGHT, KEY_F1}, 1},
    };
    for (const MoveCase& c : cases) {
        const char* chosen = run(c.count, then(c.keys, {KEY_ENTER}));
        EXPECT_EQ(index_of(chosen), c.chosen) << c.what;
        // A chooser that stopped early would leave next_key short. One that read on past Enter
        // would get the substitute Esc and fail the index check above instead.
        EXPECT_EQ(next_key, pending_keys.size()) << c.what << ": every key read, none left over";
    }
}

TEST_F(GridChooser, EscReturnsTheEmptyTextFromAnywhere) {
    for (int16_t count : {1, 7}) {
        // The Enter after Esc is there to be left unread: next_key at 2 proves that Esc ended the
        // grid at once.
        const char* chosen = run(count, {KEY_RIGHT, KEY_ESC, KEY_ENTER});
        EXPECT_STREQ(chosen, "");
        EXPECT_NE(index_of(chosen), 0) << "the empty text is not an item";
        EXPECT_EQ(next_key, 2u) << "nothing read after Esc";
    }
}

TEST_F(GridChooser, EmptyGridReturnsTheEmptyTextAtOnce) {
    EXPECT_STREQ(run(0, {KEY_ENTER}), "");
    EXPECT_EQ(next_key, 0u);
    // Row 2 is where the first item would go, and 0x07 is the attribute the cell has without a
    // field in it.
    EXPECT_EQ(attr_at(0, 2), 0x07) << "nothing drawn";
}

TEST_F(GridChooser, OtherExtendedKeysSoundTwoTonesAndLettersAreSilent) {
    struct Case {
        const char* what;
        std::vector<TestKey> keys;
        // The expected tones in order: 2975 stands for 400 Hz and 11900 for 100 Hz, both taken
        // from 1190000.
        std::vector<int> divisors;
    } cases[] = {
        {"letters and digits", {KEY_A, KEY_1, KEY_Q, KEY_X, KEY_SPACE}, {}},
        {"cursor keys", {KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP, KEY_HOME, KEY_END}, {}},
        {"F1", {KEY_F1}, {2975, 11900}},
        {"PgDn", {KEY_PGDN}, {2975, 11900}},
        {"Ctrl-[ is not Esc", {KEY_CTRL_LEFT_BRACKET}, {2975, 11900}},
    };
    for (const Case& c : cases) {
        run(7, then(c.keys, {KEY_ENTER}));
        EXPECT_EQ(tone_divisors, c.divisors) << c.what;
        // This also covers a tone left on, which record_speaker would not have listed yet.
        EXPECT_FALSE(speaker_sounding()) << c.what;
    }
}

TEST_F(GridChooser, DrawsFieldsRightAlignedAndLeavesTheHighlight) {
    run(7, {KEY_RIGHT, KEY_ENTER});
    // Fields of 15 cells in columns 0, 15, 30, 45, 60 of rows 2 and 3.
    for (int i = 0; i < 7; ++i) {
        // Item 6, for example, is at column 15 of row 3.
        const int column = (i % 5) * 15, row = 2 + i / 5;
        // Right moved the highlight to item 1, and Enter leaves it there. The high byte half is
        // the background: 7 and 1 swapped turn 0x17 into 0x71.
        const uint8_t expected = i == 1 ? 0x71 : 0x17;
        EXPECT_EQ(attr_at(column, row), expected) << "item " << i;
        EXPECT_EQ(attr_at(column + 14, row), expected) << "item " << i;
        char field[16];
        for (int k = 0; k < 15; ++k)
            field[k] = static_cast<char>(pc_peek8(0xB800, static_cast<uint16_t>((row * 80 + column + k) * 2)));
        field[15] = '\0';
        char wanted[16];
        // Ten-character names in 15 cells get five leading blanks; the array's sixteenth byte
        // holds the terminator.
        std::snprintf(wanted, sizeof wanted, "%15s", items[i]);
        EXPECT_STREQ(field, wanted) << "item " << i;
    }
    // Column 30 of row 3 is where an eighth item would start.
    EXPECT_EQ(attr_at(30, 3), 0x07) << "the empty cells of the last row are not drawn";
    EXPECT_EQ(attr_at(0, 4), 0x07);
}

}  // namespace
