/*
 * Runs shell commands and programs on a terminal, and searches captured screen text. The tmux
 * fixture builds its command lines with shell_quoted and sends them through run_command.
 * run_on_pty instead forks on a new pseudo-terminal, collects the output in the parent and then
 * reaps the child.
 */
#include "support/terminal_runs.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstdlib>

// The exit status is dropped, so a command that could not start and one that printed nothing both
// give an empty string.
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

// Inside single quotes only the quote itself is special, so it is written as a closing quote, an
// escaped quote and a reopening one: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Rows and columns count from 0 and the first match from the top wins. The search goes line by
// line, so text that runs over a line break is not found.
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

pid_t fork_on_pty(int* master) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    size.ws_xpixel = 800;
    size.ws_ypixel = 500;
    return forkpty(master, nullptr, nullptr, &size);
}

PtyRun run_on_pty(const std::string& dir, const std::vector<std::string>& arguments) {
    PtyRun run;
    int master = -1;
    const pid_t pid = fork_on_pty(&master);
    if (pid < 0) return run;
    // The child leaves by _exit, so it does not flush stdio buffers or run exit handlers copied
    // from the test process.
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
        // The 100 ms limit lets the 30 second deadline be checked even while the program writes
        // nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program has ended: EIO
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    // Allows about 5 seconds (100 waits of 50 ms) for the exit, then kills and reaps the child;
    // exit_code stays -1, as it does for death by a signal.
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
