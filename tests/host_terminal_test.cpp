// The terminal back-end in a real terminal: the built binary in a detached
// tmux session (skipped when tmux is not installed), keys sent with
// send-keys, the pane captured; every way out must give the terminal back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    // environment: arguments of env(1) for kolvix alone ("-u TERM"), or none.
    void start(int columns, int rows, const std::string& kolvix_arguments, const std::string& environment = "") {
        // A fresh server each time, so that nothing of an earlier run is left.
        if (!socket.empty()) tmux("kill-server");
        socket = socket_base + "-" + std::to_string(++starts);
        std::remove(work.file("after.txt").c_str());
        // The inner shell becomes kolvix, so kolvix.pid names it.
        const std::string inner = "echo $$ > kolvix.pid; exec " + (environment.empty() ? "" : "env " + environment + " ") +
                                  shell_quoted(KOLVIX_BINARY) + " " + kolvix_arguments;
        const std::string script = "cd " + shell_quoted(work.path) + " && ulimit -c 0; stty -g > before.txt; sh -c " +
                                   shell_quoted(inner) + "; echo EXIT=$?; stty -g > after.txt; sleep 600";
        // TERM as most terminals give it; no COLORTERM, so 256 colours.
        tmux("new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
             " -e TERM=xterm-256color -e COLORTERM= " + shell_quoted("sh -c " + shell_quoted(script)));
    }

    std::string pane(bool escapes = false) { return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t main"); }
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

// In a larger terminal the 80 x 25 screen is centred, in a smaller one its
// top left part is shown; resizing the terminal redraws it (SIGWINCH).
TEST_F(TerminalInTmux, TextScreenIsCentredAndFollowsResizes) {
    start(80, 25, "--display=terminal ./");
    ASSERT_TRUE(wait_for("white.gif"));
    const std::pair<int, int> fitted = find_in(pane(), "white.gif");
    ASSERT_NE(fitted.first, -1);

    struct Size {
        int columns, rows;
        int row_shift, column_shift;
    };
    const Size sizes[] = {{100, 31, 3, 10}, {101, 26, 0, 10}, {60, 20, 0, 0}, {80, 25, 0, 0}};
    for (const Size& size : sizes) {
        tmux("resize-window -t main -x " + std::to_string(size.columns) + " -y " + std::to_string(size.rows));
        const std::pair<int, int> expected{fitted.first + size.row_shift, fitted.second + size.column_shift};
        std::pair<int, int> now{-1, -1};
        for (int i = 0; i < 100 && now != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = find_in(pane(), "white.gif");
        }
        EXPECT_EQ(now, expected) << size.columns << "x" << size.rows << "\n" << pane();
    }
    keys("C-c");
    expect_restored("EXIT=0");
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

}  // namespace
