// The terminal back-end in a real terminal: the built binary in a detached
// tmux session (skipped when tmux is not installed), keys sent with
// send-keys, the pane captured: the chooser, a picture, text screens at any
// size, the line that stands in for graphics, an animation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_support.h"
#include "support/terminal_runs.h"

namespace {

// The chooser, a picture through chafa, back, and out with Esc; the closing
// notice then stands in the normal screen.
TEST_F(TerminalInTmux, ChooserPictureAndNoticeInTheNormalScreen) {
    start(80, 25, "--display=terminal ./");
    ASSERT_TRUE(wait_for("white.gif")) << pane();
    EXPECT_EQ(format("#{alternate_on}"), "1\n");
    const std::pair<int, int> small = find_in(pane(), "white.gif");

    // Alt-X and Ctrl-Right are keys of their own in the chooser (two tones),
    // not Esc and not Right.
    keys("M-x C-Right");
    keys("Right Enter");  // cursor keys as escape sequences, then Enter
    bool picture = false;
    for (int i = 0; i < 200 && !picture; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string text = pane();
        // The chooser has gone and the picture's cells carry colours.
        picture = text.find("white.gif") == std::string::npos && pane(true).find("\x1b[") != std::string::npos;
    }
    EXPECT_TRUE(picture) << pane(true);
    keys("Escape");  // a lone Esc, told apart from a sequence by its timeout
    ASSERT_TRUE(wait_for("white.gif")) << pane();
    EXPECT_EQ(find_in(pane(), "white.gif"), small);
    keys("Escape");
    expect_restored("EXIT=0");
    EXPECT_NE(pane().find("KOLVIX version"), std::string::npos) << pane();
}

// In a larger terminal the 80 x 25 screen is centred; one row short, a blank
// row gives way, so the chooser's title and its key help on the last row
// both show; smaller still, a line says the size needed. Resizing the
// terminal redraws it (SIGWINCH).
TEST_F(TerminalInTmux, TextScreenIsCentredAndFollowsResizes) {
    start(80, 25, "--display=terminal ./");
    ASSERT_TRUE(wait_for("white.gif"));
    const std::pair<int, int> fitted = find_in(pane(), "white.gif");
    ASSERT_NE(fitted.first, -1);
    const std::pair<int, int> help = find_in(pane(), "Esc = Quit");
    ASSERT_EQ(help.first, 24) << pane();

    struct Size {
        int columns, rows;
        int row_shift, column_shift;
        int help_row;  // -1: the screen does not fit, a note says so
    };
    const Size sizes[] = {{100, 31, 3, 10, 27}, {101, 26, 0, 10, 24}, {80, 24, 0, 0, 23}, {60, 20, 0, 0, -1},
                          {79, 30, 0, 0, -1},   {80, 23, 0, 0, -1},   {80, 25, 0, 0, 24}};
    for (const Size& size : sizes) {
        const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows);
        tmux("resize-window -t main -x " + std::to_string(size.columns) + " -y " + std::to_string(size.rows));
        if (size.help_row < 0) {
            EXPECT_TRUE(wait_for("KOLVIX needs 80 x 24 (this terminal: " + std::to_string(size.columns) + " x " +
                                 std::to_string(size.rows) + ")"))
                << name << "\n"
                << pane();
            EXPECT_EQ(find_in(pane(), "white.gif").first, -1) << name << "\n" << pane();
            continue;
        }
        const std::pair<int, int> expected{fitted.first + size.row_shift, fitted.second + size.column_shift};
        std::pair<int, int> now{-1, -1};
        for (int i = 0; i < 100 && now != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = find_in(pane(), "white.gif");
        }
        EXPECT_EQ(now, expected) << name << "\n" << pane();
        const std::string text = pane();
        EXPECT_EQ(find_in(text, "Esc = Quit").first, size.help_row) << name << "\n" << text;
        EXPECT_EQ(find_in(text, "KOLVIX 4.0a").first, fitted.first - 2 + size.row_shift) << name << "\n" << text;
    }
    keys("C-c");
    expect_restored("EXIT=0");
}

// Started in a small terminal: the note, then the chooser once it is grown;
// the keys still reach the program meanwhile.
TEST_F(TerminalInTmux, SmallTerminalSaysTheSizeNeededUntilItGrows) {
    start(60, 20, "--display=terminal ./");
    ASSERT_TRUE(wait_for("KOLVIX needs 80 x 24 (this terminal: 60 x 20)")) << pane();
    tmux("resize-window -t main -x 80 -y 24");
    ASSERT_TRUE(wait_for("white.gif")) << pane();
    EXPECT_EQ(find_in(pane(), "Esc = Quit").first, 23) << pane();
    keys("Escape");
    expect_restored("EXIT=0");
}

// Without terminal graphics a picture is a line naming the mode and the
// file; a name's control characters show as "?", never reaching the terminal.
TEST_F(TerminalInTmux, GraphicsNoneNamesTheModeAndThePicture) {
    struct Case {
        std::string file, options, line;
    } cases[] = {
        {"white.gif", "", "white.gif: 640 x 350 graphics (mode 10h)"},
        {"small.gif", "-g1 ", "small.gif: 800 x 600 graphics (mode 79h)"},
        {"\x1b[2J\x1b]2;x\x07.gif", "",
         "?[2j?]2;x?.gif: 640 x 350 graphics (mode 10h)"},  // the name as the program forms it: lower-cased
        {"\xc3\xa9t\xc3\xa9\xc2\x9b.gif", "", "\xc3\xa9t\xc3\xa9?.gif: 640 x 350 graphics (mode 10h)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.file == "small.gif") {
            E2eGif small;
            small.width = 320;
            small.height = 200;
            small.colours = {0x000000, 0xFFFFFF};
            small.pixels.assign(320 * 200, 1);
            ASSERT_TRUE(e2e_write_gif(work.file(c.file), small));
        } else if (c.file != "white.gif") {
            ASSERT_TRUE(e2e_write_file(work.file(c.file), e2e_read_file(work.file("white.gif"))));
        }
        start(80, 24, "--display=terminal --terminal-graphics=none " + c.options + shell_quoted("./" + c.file));
        ASSERT_TRUE(wait_for(c.line)) << pane();
        keys("q");
        expect_restored("EXIT=0");
    }
}

// A person watches: an animation that loops for ever plays on in its view,
// its two images (white on the left, then on the right) in turn again and
// again, and an ending key ends it at once, at whatever point of it.
TEST_F(TerminalInTmux, AnAnimationLoopsUntilAKeyEndsIt) {
    E2eAnimation blink;
    blink.width = 160;
    blink.height = 100;
    blink.colours = {0x000000, 0xFFFFFF};
    blink.loop = true;
    for (int side = 0; side < 2; ++side) {
        E2eFrame f;
        f.width = 160;
        f.height = 100;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) f.pixels.push_back((x < 80) == (side == 0) ? 1 : 0);
        f.graphic_control = true;
        f.delay = 25;
        blink.frames.push_back(f);
    }
    ASSERT_TRUE(e2e_write_gif89a(work.file("blink.gif"), blink));
    start(80, 24, "--display=terminal --terminal-graphics=symbols --gif89a blink.gif");
    // Each change of the pane: the first pass shows two images, every later
    // one two more.
    std::string shown = pane(true);
    int changes = 0;
    for (int i = 0; i < 200 && changes < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string now = pane(true);
        if (now != shown && now.find("EXIT=") == std::string::npos) ++changes;
        shown = now;
    }
    EXPECT_GE(changes, 5) << "the images did not come again and again";
    EXPECT_EQ(pane().find("EXIT="), std::string::npos) << "ended by itself";
    keys("q");
    expect_restored("EXIT=0");
    EXPECT_NE(pane().find("KOLVIX version"), std::string::npos) << pane();
}

}  // namespace
