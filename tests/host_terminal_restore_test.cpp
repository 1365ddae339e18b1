// Every way out gives the terminal back: the break, signals, a crash, a
// background process group, a dumb terminal, Ctrl-Z and fg (in tmux,
// skipped when tmux is not installed).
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

}  // namespace
