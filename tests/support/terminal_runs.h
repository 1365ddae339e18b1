// The terminal back-end in a real terminal: the built binary in a detached
// tmux session (keys sent with send-keys, the pane captured) or on a
// pseudo-terminal of its own (every byte it writes kept).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/e2e_support.h"

// What the shell command wrote on its standard output.
std::string run_command(const std::string& command);
bool have_tmux();
std::string shell_quoted(const std::string& text);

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
std::pair<int, int> find_in(const std::string& pane_text, const std::string& text);

struct PtyRun {
    int exit_code = -1;
    std::string output;  // every byte written to the terminal
};

// A child process on a new pseudo-terminal of 80 x 25 cells of 10 x 20
// pixels, its controlling terminal; forkpty's result.
pid_t fork_on_pty(int* master);
// Runs kolvix with the arguments on a new pseudo-terminal (fork_on_pty)
// until it ends.
PtyRun run_on_pty(const std::string& dir, const std::vector<std::string>& arguments);
