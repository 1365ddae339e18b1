// The terminal back-end in a real terminal: the built binary in a detached
// tmux session (skipped when tmux is not installed), keys sent with
// send-keys, the pane captured; every way out must give the terminal back.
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

namespace {

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool have_tmux() { return run_command("command -v tmux 2>/dev/null").find("tmux") != std::string::npos; }

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class TerminalInTmux : public testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        socket_base = "kolvix-test-" + std::to_string(getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(e2e_write_white_pictures(work));
    }
    void TearDown() override {
        if (!socket.empty()) tmux("kill-server");
    }

    std::string tmux(const std::string& arguments) {
        return run_command("tmux -L " + socket + " -f /dev/null " + arguments + " 2>&1");
    }

    // Starts kolvix in a pane of columns x rows; the shell around it records
    // the terminal's modes before and after, and the exit code.
    // environment: arguments of env(1) for kolvix alone ("-u TERM"), or none;
    // wrapper: a command kolvix runs under ("timeout 3"), or none.
    void start(int columns, int rows, const std::string& kolvix_arguments, const std::string& environment = "",
               const std::string& wrapper = "") {
        // A fresh server each time, so that nothing of an earlier run is left.
        if (!socket.empty()) tmux("kill-server");
        socket = socket_base + "-" + std::to_string(++starts);
        std::remove(work.file("after.txt").c_str());
        // The inner shell becomes kolvix, so kolvix.pid names it.
        const std::string inner =
            "echo $$ > kolvix.pid; exec " + (environment.empty() ? "" : "env " + environment + " ") +
            (wrapper.empty() ? "" : wrapper + " ") + shell_quoted(KOLVIX_BINARY) + " " + kolvix_arguments;
        const std::string script = "cd " + shell_quoted(work.path) + " && ulimit -c 0; stty -g > before.txt; sh -c " +
                                   shell_quoted(inner) + "; echo EXIT=$?; stty -g > after.txt; sleep 600";
        // TERM as most terminals give it; no COLORTERM, so 256 colours.
        // SDL's dummy sound driver: a tone plays nowhere (the terminal's bell).
        tmux("new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
             " -e TERM=xterm-256color -e COLORTERM= -e SDL_AUDIODRIVER=dummy " +
             shell_quoted("sh -c " + shell_quoted(script)));
    }

    // From now on, each bell the program rings adds a line to bells.txt.
    void count_bells() {
        tmux("set-hook -g alert-bell " + shell_quoted("run-shell \"echo bell >> " + work.file("bells.txt") + "\""));
    }
    int bells() {
        const std::string text = e2e_read_file(work.file("bells.txt"));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // Waits until count bells have rung (up to 10 seconds).
    bool wait_for_bells(int count) {
        for (int i = 0; i < 200 && bells() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return bells() >= count;
    }

    std::string pane(bool escapes = false) {
        return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t main");
    }
    std::string format(const std::string& f) { return tmux("display-message -p -t main " + shell_quoted(f)); }
    void keys(const std::string& names) { tmux("send-keys -t main " + names); }

    // Waits until the pane shows text (up to 20 seconds).
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The program has ended: the notice in the normal screen, the modes,
    // the alternate screen and the cursor as they were.
    void expect_restored(const std::string& exit_line) {
        ASSERT_TRUE(wait_for(exit_line)) << pane();
        for (int i = 0; i < 100 && !e2e_file_exists(work.file("after.txt")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(format("#{alternate_on}"), "0\n");
        EXPECT_EQ(format("#{cursor_flag}"), "1\n");
        const std::string before = e2e_read_file(work.file("before.txt"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(e2e_read_file(work.file("after.txt")), before) << "terminal modes not restored";
    }

    std::string socket_base;
    std::string socket;
    int starts = 0;
    E2eDir work;
};

// Position of text in the pane: row and column, or -1, -1.
std::pair<int, int> find_in(const std::string& pane_text, const std::string& text) {
    int row = 0;
    size_t start = 0;
    while (start < pane_text.size()) {
        size_t end = pane_text.find('\n', start);
        if (end == std::string::npos) end = pane_text.size();
        const std::string line = pane_text.substr(start, end - start);
        const size_t at = line.find(text);
        if (at != std::string::npos) {
            // Columns count characters, not UTF-8 bytes.
            int column = 0;
            for (size_t i = 0; i < at; ++i) {
                if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
            }
            return {row, column};
        }
        ++row;
        start = end + 1;
    }
    return {-1, -1};
}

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

// The recording of a run in the chooser: F1's two-tone signal (400 Hz, then
// 100 Hz, each 55 to 110 ms: one stretch of sound), then the 220 Hz tone of
// a finished picture, as a headless run records them.
void expect_chooser_tones(const std::string& wav) {
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ASSERT_TRUE(e2e_read_wav(wav, &samples, &rate));
    const std::vector<E2eTone> tones = e2e_find_tones(samples, rate);
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_GE(tones[0].milliseconds(rate), 109.0);
    EXPECT_LE(tones[0].milliseconds(rate), 226.0);
    EXPECT_NEAR(tones[1].frequency_hz, 220.0, 1.0);
    EXPECT_GE(tones[1].milliseconds(rate), 54.0);
    EXPECT_LE(tones[1].milliseconds(rate), 116.0);
}

// Without a sound device the speaker is the terminal's bell, once per tone,
// and the sound libraries' complaints about the missing card stay off the
// screen; --audio records all the same.
TEST_F(TerminalInTmux, SpeakerRingsTheBellWithoutASoundDevice) {
    const struct {
        const char* what;
        std::string environment;
    } devices[] = {
        {"SDL's dummy driver, which plays nothing", ""},
        {"a sound card that is not there", "SDL_AUDIODRIVER=alsa AUDIODEV=hw:97"},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.what);
        std::remove(work.file("bells.txt").c_str());
        start(80, 25, "--display=terminal --audio=tone.wav ./", device.environment);
        ASSERT_TRUE(wait_for("Esc = Quit")) << pane();
        count_bells();
        keys("F1");
        EXPECT_TRUE(wait_for_bells(2)) << bells();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second tone ends
        keys("Enter");                                                // the first picture; its tone once it is drawn
        EXPECT_TRUE(wait_for_bells(3)) << bells();
        keys("q");
        ASSERT_TRUE(wait_for("Esc = Quit")) << pane();
        keys("Escape");
        expect_restored("EXIT=0");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(bells(), 3);
        const std::string text = pane();
        EXPECT_EQ(text.find("ALSA"), std::string::npos) << text;
        EXPECT_EQ(text.find("SDL"), std::string::npos) << text;
        expect_chooser_tones(work.file("tone.wav"));
    }
}

// With a sound device the speaker plays there (SDL's disk driver writes what
// the device would play to a file), and the bell stays quiet.
TEST_F(TerminalInTmux, SpeakerPlaysThroughTheSoundDevice) {
    const std::string raw = work.file("device.raw");
    start(80, 25, "--display=terminal --audio=tone.wav ./",
          "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quoted(raw));
    ASSERT_TRUE(wait_for("Esc = Quit")) << pane();
    count_bells();
    keys("F1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    keys("q");
    ASSERT_TRUE(wait_for("Esc = Quit")) << pane();
    keys("Escape");
    expect_restored("EXIT=0");
    expect_chooser_tones(work.file("tone.wav"));
    const std::string bytes = e2e_read_file(raw);
    if (bytes.empty()) GTEST_SKIP() << "SDL has no disk audio driver";
    EXPECT_EQ(bells(), 0);
    // What the device played: 48 kHz, 16-bit mono.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    const std::vector<E2eTone> played = e2e_find_tones(samples, 48000);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_NEAR(played[1].frequency_hz, 220.0, 2.0);
    EXPECT_GE(played[1].milliseconds(48000), 50.0);
    EXPECT_LE(played[1].milliseconds(48000), 130.0);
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

// Ctrl-C is the break; SIGTERM and SIGHUP end the program its own way;
// SIGQUIT and a crash end it at once; each gives the terminal back.
TEST_F(TerminalInTmux, EveryWayOutRestoresTheTerminal) {
    struct WayOut {
        const char* name;
        const char* action;  // keys to send, or a signal for kill
        bool is_signal;
        const char* exit_line;
        bool notice;
    };
    const WayOut ways[] = {
        {"Ctrl-C", "C-c", false, "EXIT=0", true},
        {"SIGTERM", "TERM", true, "EXIT=0", true},
        {"SIGHUP", "HUP", true, "EXIT=0", true},
        {"SIGQUIT", "QUIT", true, "EXIT=131", false},
        {"SIGSEGV, as a crash", "SEGV", true, "EXIT=139", false},
        // Every other signal whose default ends the process.
        {"SIGUSR1", "USR1", true, "EXIT=138", false},
        {"SIGUSR2", "USR2", true, "EXIT=140", false},
        {"SIGALRM", "ALRM", true, "EXIT=142", false},
        {"SIGVTALRM", "VTALRM", true, "EXIT=154", false},
        {"SIGPROF", "PROF", true, "EXIT=155", false},
        {"SIGXCPU", "XCPU", true, "EXIT=152", false},
        {"SIGXFSZ", "XFSZ", true, "EXIT=153", false},
        {"SIGPIPE", "PIPE", true, "EXIT=141", false},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.name);
        start(80, 25, "--display=terminal ./");
        ASSERT_TRUE(wait_for("white.gif"));
        if (way.is_signal) {
            const std::string pid = e2e_read_file(work.file("kolvix.pid"));
            ASSERT_FALSE(pid.empty());
            run_command(std::string("kill -") + way.action + " " + pid);
        } else {
            keys(way.action);
        }
        expect_restored(way.exit_line);
        EXPECT_EQ(pane().find("KOLVIX version") != std::string::npos, way.notice) << pane();
    }
}

// timeout(1) in a script runs the program in a process group of its own,
// which never has the terminal: the program must not stop there for good
// (SIGTTOU), and timeout's TERM ends it its own way, the terminal untouched.
TEST_F(TerminalInTmux, InABackgroundGroupItsEndComesWithTheTerminalAsItWas) {
    start(80, 25, "--display=terminal white.gif", "", "timeout 2");
    expect_restored("EXIT=124");
    EXPECT_NE(pane().find("KOLVIX version"), std::string::npos) << pane();
}

// A dumb terminal (or none named) has no cursor addressing: auto does not
// choose the terminal back-end there. Headless, with no keys to type, the
// run ends at its first wait.
TEST_F(TerminalInTmux, AutoLeavesADumbTerminalAlone) {
    for (const char* term : {"TERM=dumb", "-u TERM", "TERM="}) {
        SCOPED_TRACE(term);
        start(80, 25, "./", std::string("-u DISPLAY -u WAYLAND_DISPLAY ") + term);
        expect_restored("EXIT=0");
        EXPECT_NE(pane().find("KOLVIX version"), std::string::npos) << pane();
        EXPECT_EQ(pane().find("white.gif"), std::string::npos) << pane();
    }
}

// Ctrl-Z suspends as in every terminal program and gives the terminal back to
// the shell, also when kolvix runs under another process (sh -c, make): the
// whole job stops. fg takes it again and redraws the screen. (A job-control
// shell: without one, the stop would be discarded.)
TEST_F(TerminalInTmux, CtrlZSuspendsTheJobAndFgContinues) {
    if (run_command("command -v bash").empty()) GTEST_SKIP() << "bash is not installed";
    const std::string kolvix = shell_quoted(KOLVIX_BINARY) + " --display=terminal ./";
    const struct {
        const char* what;
        std::string command;  // kolvix alone on its line: bash runs on to the next command of a list when a job stops
        const char* after;    // what the job prints once kolvix has ended
    } launches[] = {
        {"kolvix itself", kolvix, ""},
        {"under sh -c", "sh -c " + shell_quoted(kolvix + "; echo SH-AFTER=$?"), "SH-AFTER=0"},
    };
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.what);
        if (!socket.empty()) tmux("kill-server");
        socket = socket_base + "-bash-" + std::to_string(++starts);
        std::remove(work.file("after.txt").c_str());
        tmux("new-session -d -s main -x 80 -y 25 -e TERM=xterm-256color " + shell_quoted("bash --norc --noprofile -i"));
        keys(shell_quoted("cd " + shell_quoted(work.path) + " && stty -g > before.txt && clear") + " Enter");
        keys(shell_quoted(launch.command) + " Enter");
        ASSERT_TRUE(wait_for("white.gif")) << pane();
        EXPECT_EQ(format("#{alternate_on}"), "1\n");
        keys("C-z");
        ASSERT_TRUE(wait_for("Stopped")) << pane();
        EXPECT_EQ(format("#{alternate_on}"), "0\n");
        EXPECT_EQ(format("#{cursor_flag}"), "1\n");
        // The prompt is back: the shell takes a command.
        keys(shell_quoted("stty -g > stopped.txt; echo PROMPT-BACK") + " Enter");
        ASSERT_TRUE(wait_for("PROMPT-BACK\n")) << pane();
        for (int i = 0; i < 100 && e2e_read_file(work.file("stopped.txt")).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(e2e_read_file(work.file("stopped.txt")), e2e_read_file(work.file("before.txt")))
            << "terminal modes not restored while stopped";
        keys("fg Enter");
        bool back = false;
        for (int i = 0; i < 100 && !back; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            back = format("#{alternate_on}") == "1\n" && pane().find("white.gif") != std::string::npos;
        }
        EXPECT_TRUE(back) << pane();
        keys("C-c");
        ASSERT_TRUE(wait_for("KOLVIX version")) << pane();
        if (launch.after[0] != '\0') {
            EXPECT_TRUE(wait_for(launch.after)) << pane();
        }
        keys(shell_quoted("echo EXIT=$?; stty -g > after.txt") + " Enter");
        expect_restored("EXIT=0");
    }
}

// ---- The bell and kitty images on a pseudo-terminal ------------------------------

struct PtyRun {
    int exit_code = -1;
    std::string output;  // every byte written to the terminal
};

// A child process on a new pseudo-terminal of 80 x 25 cells of 10 x 20
// pixels, its controlling terminal; forkpty's result.
pid_t fork_on_pty(int* master) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    size.ws_xpixel = 800;
    size.ws_ypixel = 500;
    return forkpty(master, nullptr, nullptr, &size);
}

// Runs kolvix with the arguments on a new pseudo-terminal (fork_on_pty)
// until it ends.
PtyRun run_on_pty(const std::string& dir, const std::vector<std::string>& arguments) {
    PtyRun run;
    int master = -1;
    const pid_t pid = fork_on_pty(&master);
    if (pid < 0) return run;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound device: the bell
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(KOLVIX_BINARY)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KOLVIX_BINARY, argv.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program has ended: EIO
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct KittyImage {
    std::map<std::string, std::string> keys;  // of the first chunk
    std::string payload;                      // base64, all chunks
    size_t bytes = 0;                         // the escape sequences' length
    size_t end = 0;                           // where the last one ends in the output
};

// The kitty graphics commands in the output; each transmission with its chunks.
std::vector<KittyImage> kitty_commands(const std::string& output) {
    std::vector<KittyImage> commands;
    bool continued = false;
    size_t at = 0;
    while ((at = output.find("\x1b_G", at)) != std::string::npos) {
        const size_t stop = output.find("\x1b\\", at);
        if (stop == std::string::npos) break;
        const std::string body = output.substr(at + 3, stop - at - 3);
        const size_t semicolon = body.find(';');
        std::map<std::string, std::string> keys;
        std::stringstream control(body.substr(0, semicolon));
        std::string pair;
        while (std::getline(control, pair, ',')) {
            const size_t equals = pair.find('=');
            if (equals != std::string::npos) keys[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        if (!continued) {
            commands.emplace_back();
            commands.back().keys = keys;
        }
        KittyImage& image = commands.back();
        if (semicolon != std::string::npos) image.payload += body.substr(semicolon + 1);
        image.bytes += stop + 2 - at;
        image.end = stop + 2;
        continued = keys.count("m") != 0 && keys["m"] == "1";
        at = stop + 2;
    }
    return commands;
}

bool base64_decode(const std::string& text, std::string* bytes) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t value = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            size_t d = 0;
            if (c == '=') {
                ++pad;
            } else if ((d = digits.find(c)) == std::string::npos || pad > 0) {
                return false;
            }
            value = value << 6 | static_cast<uint32_t>(c == '=' ? 0 : d);
        }
        bytes->push_back(static_cast<char>(value >> 16));
        if (pad < 2) bytes->push_back(static_cast<char>(value >> 8));
        if (pad < 1) bytes->push_back(static_cast<char>(value));
    }
    return true;
}

// How many pixels of a kitty image (zlib-compressed RGB) differ from the
// screen's; -1 when it does not decode to the screen's size.
int pixels_unlike(const KittyImage& image, const E2ePng& screen) {
    std::string packed, rgb(static_cast<size_t>(screen.width) * screen.height * 3, '\0');
    uLongf length = static_cast<uLongf>(rgb.size());
    if (!base64_decode(image.payload, &packed) ||
        uncompress(reinterpret_cast<Bytef*>(&rgb[0]), &length, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        length != rgb.size())
        return -1;
    int wrong = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * screen.width + x) * 3;
            const uint32_t pixel = static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8 |
                                   static_cast<uint8_t>(rgb[i + 2]);
            wrong += pixel != screen.at(x, y);
        }
    }
    return wrong;
}

// A 320 x 200 picture of thin diagonal lines in four colours: shown doubled
// in the 640 x 350 mode.
E2eGif diagonal_picture() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00};
    gif.pixels.resize(320 * 200);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            gif.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + 2 * y) / 3 % 4);
    }
    return gif;
}

// The picture goes out once, compressed, and decodes to exactly the screen
// the headless back-end shows; keys that change nothing send nothing; the
// image is deleted when the text screen comes back.
TEST(TerminalKitty, ImagesAreCompressedSentOnceAndDecodeToTheScreen) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), diagonal_picture()));
    const E2eRun headless =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "--snapshot=shot", "pic.gif"});
    ASSERT_EQ(headless.exit_code, 0) << headless.err;
    E2ePng screen;
    ASSERT_TRUE(e2e_read_png(dir.file("shot-001.png"), &screen));
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(screen.height, 350);

    // "a" and "1" are ignored by the view: each wait presents the same screen.
    const PtyRun run =
        run_on_pty(dir.path, {"--display=terminal", "--terminal-graphics=kitty", "--keys=a,1,a,q", "pic.gif"});
    ASSERT_EQ(run.exit_code, 0) << run.output.substr(0, 2000);
    const std::vector<KittyImage> commands = kitty_commands(run.output);
    std::vector<const KittyImage*> images;
    for (const KittyImage& c : commands) {
        if (c.keys.count("a") != 0 && c.keys.at("a") == "T") images.push_back(&c);
    }
    ASSERT_FALSE(images.empty()) << "no kitty image";
    const KittyImage& last = *images.back();
    EXPECT_EQ(last.keys.at("f"), "24");
    EXPECT_EQ(last.keys.at("o"), "z");
    EXPECT_EQ(last.keys.at("s"), "640");
    EXPECT_EQ(last.keys.at("v"), "350");
    EXPECT_EQ(last.keys.at("q"), "2");  // no replies to mistake for keys
    EXPECT_EQ(last.keys.at("C"), "1");
    // 4:3 on the 10 x 20 pixel cells, within a cell.
    const int columns = std::stoi(last.keys.at("c")), rows = std::stoi(last.keys.at("r"));
    EXPECT_LE(std::abs(columns * 10 * 3 - rows * 20 * 4), 4 * 20) << columns << " x " << rows;
    EXPECT_LE(rows, 25);

    EXPECT_EQ(pixels_unlike(last, screen), 0) << "pixels unlike the screen";

    // Far below the 1.2 MB of base64 RGBA for the same pixels.
    size_t graphics_bytes = 0;
    for (const KittyImage& c : commands) graphics_bytes += c.bytes;
    EXPECT_LT(last.bytes, 640u * 350 * 4 * 4 / 3 / 20) << last.bytes;
    EXPECT_LT(graphics_bytes, 640u * 350 * 4 * 4 / 3 / 5) << graphics_bytes << " in " << images.size() << " images";
    // The finished screen once, not again at each key.
    int sent = 0;
    for (const KittyImage* image : images) sent += image->payload == last.payload;
    EXPECT_EQ(sent, 1);
    // Then deleted before the text screen is drawn again.
    const size_t deleted = run.output.find("\x1b_Ga=d", last.end);
    EXPECT_NE(deleted, std::string::npos) << "the image was left on the screen";
}

// Once per tone, counted byte by byte: setting up a tone leaves the speaker
// at the last tone's pitch for an instant, which must not ring of its own.
TEST(TerminalBell, RingsOncePerTone) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_white_pictures(dir));
    const PtyRun run =
        run_on_pty(dir.path, {"--display=terminal", "--terminal-graphics=symbols", "--keys=f1,enter,q,esc", "./"});
    ASSERT_EQ(run.exit_code, 0) << run.output.substr(0, 2000);
    // F1's two tones in the chooser, then the finished picture's.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\a'), 3);
}

// ---- Graphics through tmux ---------------------------------------------------------

// What reaches the terminal tmux runs in: a tmux client attached on a
// pseudo-terminal whose TERM is outer_term, kolvix started in the pane once
// the client is there, tmux's allow-passthrough on or off.
struct OuterRun {
    std::string output;  // every byte tmux wrote to the outer terminal
    std::string err;     // kolvix's standard error
};

OuterRun run_seen_outside_tmux(const E2eDir& dir, const std::string& outer_term, bool passthrough,
                               const std::string& arguments) {
    static int runs = 0;
    const std::string socket = "kolvix-outer-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    auto tmux = [&](const std::string& a) { return run_command("tmux -L " + socket + " -f /dev/null " + a + " 2>&1"); };
    const std::string inner = "cd " + shell_quoted(dir.path) + " && while [ ! -e go ]; do sleep 0.05; done; exec " +
                              shell_quoted(KOLVIX_BINARY) + " " + arguments + " 2>err.txt";
    std::remove(dir.file("go").c_str());
    tmux("new-session -d -s main -x 80 -y 25 " + shell_quoted("sh -c " + shell_quoted(inner)));
    tmux(std::string("set -g allow-passthrough ") + (passthrough ? "on" : "off"));
    OuterRun run;
    int master = -1;
    const pid_t pid = fork_on_pty(&master);
    if (pid == 0) {
        setenv("TERM", outer_term.c_str(), 1);
        execlp("tmux", "tmux", "-L", socket.c_str(), "attach", "-t", "main", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool started = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the pane, the session and the client have ended
            run.output.append(buffer, static_cast<size_t>(n));
        }
        if (!started && !tmux("list-clients").empty()) started = e2e_write_file(dir.file("go"), "");
    }
    tmux("kill-server");
    if (master >= 0) close(master);
    if (pid > 0) waitpid(pid, nullptr, 0);
    run.err = e2e_read_file(dir.file("err.txt"));
    return run;
}

bool have_terminfo(const char* name) {
    return std::system(("infocmp " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside tmux, kitty images and sixels are passed through to the terminal
// it runs in (auto finds which from that terminal's name); where tmux
// keeps them, one line says so and symbols stand in.
TEST(TerminalInsideTmux, GraphicsPassThroughToTheTerminalOutside) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (!have_terminfo("xterm-kitty") || !have_terminfo("mlterm"))
        GTEST_SKIP() << "no terminfo for xterm-kitty or mlterm (kitty-terminfo, ncurses-term; setup installs them)";
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), diagonal_picture()));
    const E2eRun headless =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "--snapshot=shot", "pic.gif"});
    E2ePng screen;
    ASSERT_TRUE(e2e_read_png(dir.file("shot-001.png"), &screen));

    // The kitty image tmux passed on, decoded, is the screen itself.
    for (const char* graphics : {"auto", "kitty"}) {
        SCOPED_TRACE(graphics);
        const OuterRun run = run_seen_outside_tmux(
            dir, "xterm-kitty", true,
            std::string("--display=terminal --terminal-graphics=") + graphics + " --keys=q pic.gif");
        EXPECT_EQ(run.err, "");
        const std::vector<KittyImage> commands = kitty_commands(run.output);
        const KittyImage* image = nullptr;
        for (const KittyImage& c : commands) {
            if (c.keys.count("a") != 0 && c.keys.at("a") == "T") image = &c;
        }
        ASSERT_NE(image, nullptr) << "no kitty image reached the terminal outside";
        EXPECT_EQ(pixels_unlike(*image, screen), 0);
    }

    // A terminal with sixels gets sixels: a device control string of sixel data.
    const OuterRun sixels = run_seen_outside_tmux(dir, "mlterm", true, "--display=terminal --keys=q pic.gif");
    EXPECT_EQ(sixels.err, "");
    const size_t sixel = sixels.output.find("\x1bP");
    ASSERT_NE(sixel, std::string::npos) << "no sixels reached the terminal outside";
    EXPECT_EQ(sixels.output.find_first_not_of("0123456789;", sixel + 2), sixels.output.find('q', sixel + 2));
    EXPECT_EQ(kitty_commands(sixels.output).size(), 0u);

    // tmux keeps them: a line says why, and symbols are drawn instead.
    for (const char* graphics : {"auto", "kitty"}) {
        SCOPED_TRACE(graphics);
        const OuterRun kept = run_seen_outside_tmux(
            dir, "xterm-kitty", false,
            std::string("--display=terminal --terminal-graphics=") + graphics + " --keys=q pic.gif");
        EXPECT_NE(kept.err.find("allow-passthrough"), std::string::npos) << kept.err;
        EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
        EXPECT_EQ(kitty_commands(kept.output).size(), 0u);
        EXPECT_NE(kept.output.find("\xe2\x96"), std::string::npos) << "no block symbols";  // U+2580 to U+259F
    }
}

}  // namespace
