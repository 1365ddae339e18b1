// The program's ends: the closing notice and error form, the argument loop
// and the chooser, run in-process on the modelled PC with files in a
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/chooser.h"
#include "driver/notice.h"
#include "driver/options.h"
#include "driver/program.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

// Runs the program's main function and its ways of ending in-process, then compares exit code, raw
// standard output and modelled video memory with what is expected. capture wraps run_until_exit,
// so an exit inside the program comes back as a RunResult. Fixture helpers reset the machine and
// put picture files into a temporary working directory; run_main builds the argument vector. Keys
// are either queued before the run or typed by a key_wait hook, which can record the screen at the
// moment the program waits. The hook tests share the global wait variables and must clear them
// first.
std::string notice_text() {
    std::string s;
    for (const auto& line : notice_lines) s += std::string(line, NOTICE_WIDTH) + "\n";
    return s;
}

std::string error_text(const std::string& message) { return "\nError exit message:\n\t" + message + "\n\n"; }

struct RunResult {
    int code;
    std::string out;
};

// Runs body on a fresh program state with standard output captured raw.
RunResult capture(void (*body)(void*), void* context) {
    testing::internal::CaptureStdout();
    const int code = run_until_exit(body, context);
    return {code, testing::internal::GetCapturedStdout()};
}

struct Program : ::testing::Test {
    E2eWorkingDir work;

    void SetUp() override {
        ASSERT_TRUE(work.entered);
        reset_machine(3);
    }
    // Output is left in code page 437, so the frame bytes of the notice, such as 0xC4 and 0xB3,
    // can be compared byte for byte with notice_lines.
    static void reset_machine(uint8_t start_mode) {
        test_program_reset(start_mode);
        machine_set_stdout_cp437(true);
    }
    static void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // The name ends up in a listing like a picture's, but the GIF89a signature makes opening fail
    // with a message that names the file. Tests use this to see which file was opened.
    static void write_junk(const std::string& name) { write_file(name, {'G', 'I', 'F', '8', '9', 'a', 0, 0}); }
    static GifBytes small_gif() {
        // The flag byte 0x80 announces a global colour map, and its low bits of 0 give it two
        // entries, hence the six bytes put next.
        GifBytes gif = gif_header(4, 2, 0x80, 0);
        gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
        gif_put_image_descriptor(gif, 0, 0, 4, 2, 0x00);
        // The eight pixels fill the 4 by 2 image. GIF sets the smallest code size at 2, even for
        // two colours.
        gif_put_image_data(gif, 2, gif_codes_for_pixels(2, {0, 1, 1, 0, 1, 0, 0, 1}));
        gif.push_back(0x3B);
        return gif;
    }
    static RunResult run_main(std::vector<std::string> arguments) {
        // Both vectors are static because the lambda given to capture cannot capture them. argv
        // points into the strings of args, so args must be complete, program name included, before
        // the pointers are taken, and must stay unchanged during the run.
        static std::vector<std::string> args;
        static std::vector<char*> argv;
        args = std::move(arguments);
        args.insert(args.begin(), "kolvix");
        argv.clear();
        for (std::string& a : args) argv.push_back(&a[0]);
        // C programs may rely on a null pointer behind the last argument.
        argv.push_back(nullptr);
        return capture([](void*) { kolvix_main(static_cast<int>(args.size()), argv.data()); }, nullptr);
    }
};

TEST_F(Program, NoticeIsFourteenFramedLinesOf76) {
    ASSERT_EQ(NOTICE_LINES, 14);
    for (int i = 0; i < NOTICE_LINES; ++i) {
        const std::string line = notice_lines[i];
        ASSERT_EQ(line.size(), 76u) << "line " << i + 1;
        const bool edge = i == 0 || i == 3 || i == 11 || i == 13;
        if (edge) {
            EXPECT_EQ(line.substr(1, 74), std::string(74, '\xC4')) << "line " << i + 1;
        } else {
            // Plain ASCII only: bytes from 0x80 up fail too, whether char is signed or not.
            for (char c : line.substr(1, 74)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << i + 1;
        }
    }
    // The pairs are the left and right ends of the four edge lines from top to bottom: the upper
    // corners, two pairs of tees that join the dividing lines to the sides, and the lower corners.
    const char* corners[][2] = {{"\xDA", "\xBF"}, {"\xC3", "\xB4"}, {"\xC3", "\xB4"}, {"\xC0", "\xD9"}};
    const int edges[] = {0, 3, 11, 13};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(notice_lines[edges[k]][0], corners[k][0][0]);
        EXPECT_EQ(notice_lines[edges[k]][75], corners[k][1][0]);
    }
    for (int i : {1, 2, 4, 5, 6, 7, 8, 9, 10, 12}) {
        EXPECT_EQ(notice_lines[i][0], '\xB3') << "line " << i + 1;
        EXPECT_EQ(notice_lines[i][75], '\xB3') << "line " << i + 1;
    }
    // Column 0 is the frame; 16 blanks lead to column 17, the 19 characters of the version text to
    // 36 and the 6 of the dash to 42.
    const std::string version = notice_lines[1];
    EXPECT_EQ(version.substr(1, 16), std::string(16, ' '));
    EXPECT_EQ(version.substr(17, 19), "KOLVIX version 4.0a");
    EXPECT_EQ(version.substr(36, 6), "  --  ");
    EXPECT_NE(version[42], ' ') << "the release date starts in column 42";
}

TEST_F(Program, NormalEndPrintsTheNoticeOnly) {
    const RunResult r = capture([](void*) { exit_with_notice(0, nullptr); }, nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, notice_text());
}

// The host line follows the machine's setting: the table's line is Linux's,
// the web page's says so, and a place too long for the frame is cut.
TEST_F(Program, HostLineNamesWhereTheMachineRuns) {
    char line[NOTICE_WIDTH + 1];
    form_notice_host_line(line);
    EXPECT_STREQ(line, notice_lines[NOTICE_HOST_LINE]);
    EXPECT_NE(std::string(line).find("here on Linux."), std::string::npos);

    static const std::string long_place(100, 'x');
    const struct {
        const char* place;
        std::string inside;
    } cases[] = {
        {"in a web page", "  It runs on a modelled PC with an EGA board, here in a web page."},
        {long_place.c_str(), "  It runs on a modelled PC with an EGA board, here " + std::string(23, 'x')},
    };
    for (const auto& c : cases) {
        MachineConfig config;
        config.host_place = c.place;
        machine_reset(config);
        const RunResult r = capture([](void*) { exit_with_notice(0, nullptr); }, nullptr);
        std::string want;
        for (int i = 0; i < NOTICE_LINES; ++i) {
            if (i == NOTICE_HOST_LINE) {
                // The blanks bring the line to full width: none for the place that was cut, more
                // for the shorter one.
                want += "\xB3" + c.inside + std::string(NOTICE_WIDTH - 2 - c.inside.size(), ' ') + "\xB3\n";
            } else {
                want += std::string(notice_lines[i], NOTICE_WIDTH) + "\n";
            }
        }
        EXPECT_EQ(r.out, want) << c.place;
    }
}

TEST_F(Program, ErrorEndAddsTheMessageForm) {
    const RunResult r = capture(
        [](void*) {
            // The literal is split because a hex escape runs on over all following hex digits, and
            // the d of "d name" would be read as part of \xA4.
            exit_with_notice(1,
                             "b\xC3\xA4"
                             "d name: not a GIF87a file\n");
        },
        nullptr);
    EXPECT_EQ(r.code, 1);
    // The message's own bytes pass untranslated; its line end gives one more blank line.
    EXPECT_EQ(r.out, notice_text() + error_text("b\xC3\xA4"
                                                "d name: not a GIF87a file\n"));
}

TEST_F(Program, BreakRestoresStartModeAndPrintsTheNoticeOnce) {
    write_junk("A.GIF");
    // No keys: the first wait of the chooser raises the break.
    const RunResult r = capture(
        [](void*) {
            // The handler has to be in place before the break is raised, as it is what ends the
            // run with the notice and code 0.
            dos_install_break(on_break);
            init_text_screen();
            machine_raise_break();
            // A second break while one is already pending must not print a second notice.
            machine_raise_break();
            run_chooser(nullptr);
        },
        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, notice_text());
    // Byte 0x49 of the BIOS data area at segment 0x40 holds the current video mode.
    EXPECT_EQ(pc_peek8(0x40, 0x49), 3);
}

struct ArgumentCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<TestKey> keys;
    int code;
    const char* message;  // null: the notice alone
};

TEST_F(Program, ArgumentLoopEnds) {
    write_junk("BAD.GIF");
    write_file("GOOD.GIF", small_gif());
    ASSERT_EQ(mkdir("empty", 0700), 0);
    const std::string not_a_path = "/kolvix-no-such-entry";
    ASSERT_NE(access(not_a_path.c_str(), F_OK), 0);
    // Messages show the name as the program formed it: in lower case, with .gif added when the
    // argument has no .gif in it. In "-m", "16" the number is a separate argument, so -m stands
    // without one. After the first file an argument with a dash is a file name too: "good", "-f"
    // shows one picture and then fails on -f.gif.
    const ArgumentCase cases[] = {
        {"option m out of range", {"-m15", "good"}, {}, 1, "Requested mode must be between 16 and 255 inclusive."},
        {"-m 16 is two arguments", {"-m", "16"}, {}, 1, "Requested mode must be between 16 and 255 inclusive."},
        {"menu with preset", {"-n"}, {}, 1, "Cannot use menu with PRESET option"},
        {"/n is an option", {"/n"}, {}, 1, "Cannot use menu with PRESET option"},
        {"a slash path is a file", {"/tmp"}, {}, 1, "? file not found: /tmp.gif"},
        {"missing file", {"-f", "NoSuch"}, {}, 1, "? file not found: nosuch.gif"},
        {".gif appended", {"Pic.IMG"}, {}, 1, "? file not found: pic.img.gif"},
        {".gif anywhere", {"X.GIF.OLD"}, {}, 1, "? file not found: x.gif.old"},
        {"wrong signature", {"Bad"}, {}, 1, "bad.gif: not a GIF87a file"},
        {"one picture, viewed", {"good"}, {KEY_ESC}, 0, nullptr},
        {"options end at the first file", {"good", "-f"}, {KEY_SPACE}, 1, "? file not found: -f.gif"},
        {"empty directory", {"empty/"}, {}, 1, "No GIF files found: empty/*.gif"},
        {"backslash directory", {"good.gif", "empty\\"}, {KEY_Q}, 1, "No GIF files found: empty\\*.gif"},
    };
    for (const ArgumentCase& c : cases) {
        reset_machine(3);
        test_queue_keys({});
        // The keys are needed only where a picture is really shown; the other cases end before
        // anything waits.
        for (const TestKey& k : c.keys) test_queue_keys({k});
        const RunResult r = run_main(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, notice_text() + (c.message ? error_text(c.message) : "")) << c.what;
        EXPECT_EQ(pc_peek8(0x40, 0x49), 3) << c.what << ": start-up mode at the end";
    }
}

TEST_F(Program, ChooserListsSortedNamesAndOpensTheChosenOne) {
    ASSERT_EQ(mkdir("pics", 0700), 0);
    // The names are created out of order on purpose. Sorted they are A, AB, B, so Right reaches
    // AB.GIF, and End reaches B.GIF because notes.txt is not listed.
    for (const char* name : {"B.GIF", "A.GIF", "AB.GIF"}) write_junk(std::string("pics/") + name);
    write_file("pics/notes.txt", {'x'});
    struct Case {
        std::vector<TestKey> keys;
        const char* opened;
    } cases[] = {
        {{KEY_ENTER}, "pics/A.GIF"},
        {{KEY_RIGHT, KEY_ENTER}, "pics/AB.GIF"},
        {{KEY_END, KEY_ENTER}, "pics/B.GIF"},
    };
    for (const Case& c : cases) {
        reset_machine(3);
        for (const TestKey& k : c.keys) test_queue_keys({k});
        const RunResult r = run_main({"pics/"});
        EXPECT_EQ(r.code, 1);
        // The files are junk, so the error message tells which name the chooser handed on.
        EXPECT_EQ(r.out, notice_text() + error_text(std::string(c.opened) + ": not a GIF87a file\n"));
    }
}

// What the screen held each time the program waited for a key.
struct WaitScreen {
    uint8_t mode;
    std::string row0, row2, row24;
    uint8_t title_attr, first_item_attr, second_item_attr;
};
// These are globals because a key_wait hook takes no arguments and has no other way to share data
// with its test.
std::vector<WaitScreen> wait_screens;
std::vector<TestKey> wait_keys;
size_t wait_next = 0;

std::string text_row(int row) {
    std::string s;
    // A text cell takes two bytes, the character first and its attribute second, so row 24 begins
    // at offset 24 * 80 * 2 = 3840.
    for (int c = 0; c < 80; ++c) s += static_cast<char>(pc_peek8(0xB800, static_cast<uint16_t>((row * 80 + c) * 2)));
    return s;
}

// Called in place of waiting for a key: it records the screen first and then supplies the next
// key, so entry n shows the state before key n takes effect.
void snapshot_and_type() {
    const auto attr = [](int column, int row) {
        return pc_peek8(0xB800, static_cast<uint16_t>((row * 80 + column) * 2 + 1));
    };
    // Names stand in fields 15 columns wide, so column 0 of row 2 belongs to the first name and
    // column 15 to the second.
    wait_screens.push_back(
        {pc_peek8(0x40, 0x49), text_row(0), text_row(2), text_row(24), attr(0, 0), attr(0, 2), attr(15, 2)});
    if (wait_next < wait_keys.size()) {
        kbd_push(wait_keys[wait_next].scan_code, wait_keys[wait_next].char_code);
        ++wait_next;
    } else {
        // When the keys run out, a break ends the program, so an unexpected extra wait makes the
        // test fail instead of hanging.
        machine_raise_break();
    }
}

TEST_F(Program, ChooserShowsTitleHelpAndComesBackAfterAPicture) {
    write_file("ONE.GIF", small_gif());
    write_file("TWO.GIF", small_gif());
    HostHooks hooks{};
    hooks.key_wait = snapshot_and_type;
    machine_set_hooks(hooks);
    wait_screens.clear();
    // Right and Enter pick TWO.GIF, Esc ends its view, Esc leaves the list.
    wait_keys = {KEY_RIGHT, KEY_ENTER, KEY_ESC, KEY_ESC};
    wait_next = 0;
    const RunResult r = run_main({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, notice_text());
    // One wait per key: the list, the list after Right, the picture, and the list again.
    ASSERT_EQ(wait_screens.size(), 4u);

    const std::string title = " KOLVIX 4.0a" + std::string(14, ' ');
    const std::string help = "   Arrow keys, Home, End = Move   \xDB    Enter = Show File    \xDB     Esc = Quit    ";
    // Entry 2 is left out because it was taken in graphics mode, during the picture's view.
    for (size_t i : {0u, 1u, 3u}) {
        const WaitScreen& w = wait_screens[i];
        EXPECT_EQ(w.mode, 3) << i;
        EXPECT_EQ(w.row0.substr(0, 26), title) << i;
        EXPECT_NE(w.row0[26], ' ') << i << ": the credit starts in column 26";
        EXPECT_EQ(w.row0[79], ' ') << i;
        EXPECT_EQ(w.row24, help) << i;
        // In a colour text attribute the high digit is the background and the low one the
        // foreground: 0x71 is blue on light grey, and 0x17 the same pair swapped.
        EXPECT_EQ(w.title_attr, 0x71) << i;
        EXPECT_EQ(w.row2.substr(0, 30), "        ONE.GIF        TWO.GIF") << i;
    }
    // The highlight: on the first name, on the second after Right, and on the
    // first again when the list comes back after the picture.
    EXPECT_EQ(wait_screens[0].first_item_attr, 0x71);
    EXPECT_EQ(wait_screens[0].second_item_attr, 0x17);
    EXPECT_EQ(wait_screens[1].first_item_attr, 0x17);
    EXPECT_EQ(wait_screens[1].second_item_attr, 0x71);
    EXPECT_EQ(wait_screens[2].mode, 0x10) << "the picture's view";
    EXPECT_EQ(wait_screens[3].first_item_attr, 0x71);
    // At the end the screen is cleared to black in the start-up mode.
    EXPECT_EQ(pc_peek8(0x40, 0x49), 3);
    EXPECT_EQ(pc_peek8(0xB800, 1), 0x07);
}

TEST_F(Program, ChooserInMonochromeUsesReverseAndNormalVideo) {
    reset_machine(7);
    write_file("ONE.GIF", small_gif());
    HostHooks hooks{};
    // Mode 7 keeps its text at segment 0xB000, so this test needs a hook of its own. Offset 2 *
    // 160 + 1 is the attribute of the first cell in row 2. The Esc it types ends the chooser at
    // the first wait.
    hooks.key_wait = [] {
        wait_screens.push_back(
            {pc_peek8(0x40, 0x49), "", "", "", pc_peek8(0xB000, 1), pc_peek8(0xB000, 2 * 160 + 1), 0});
        kbd_push(KEY_ESC.scan_code, KEY_ESC.char_code);
    };
    machine_set_hooks(hooks);
    wait_screens.clear();
    const RunResult r = run_main({});
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(wait_screens.size(), 1u);
    // 0x70 is reverse video on a monochrome board.
    EXPECT_EQ(wait_screens[0].title_attr, 0x70);
    EXPECT_EQ(wait_screens[0].first_item_attr, 0x70);
}

TEST_F(Program, ChooserListsAtMostOneHundredNames) {
    // The zero-padded numbers make the sorted order the numeric one, and 150 files are well over
    // the limit of one hundred.
    for (int i = 0; i < 150; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%03d.GIF", i);
        write_junk(name);
    }
    // Static, so that the hook can fill them without capturing anything.
    static std::string last_row, below_last_row;
    HostHooks hooks{};
    hooks.key_wait = [] {
        last_row = text_row(21);  // grid row 19: items 95 to 99
        below_last_row = text_row(22);
        kbd_push(KEY_ESC.scan_code, KEY_ESC.char_code);
    };
    machine_set_hooks(hooks);
    const RunResult r = run_main({});
    EXPECT_EQ(r.code, 0);
    // Five fields of right-aligned names, the last ending in column 74.
    for (int column : {7, 22, 37, 52, 67}) EXPECT_EQ(last_row[static_cast<size_t>(column)], 'P') << column;
    // Below the hundredth name the screen holds only the cleared background.
    EXPECT_EQ(below_last_row, std::string(80, ' '));
}

}  // namespace
