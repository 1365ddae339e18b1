/*
 * Starts a private X server and the program under test as child processes, then judges the program
 * by the pixels the server holds. VirtualDisplay::start has to succeed first, because it yields
 * the display name that start_kolvix takes and the frame buffer path that the screen checks read.
 * The checks that take a path read the file afresh on each call, so a test can repeat them while
 * the window is still being drawn. wait_child notes a child's end in its Child, which keeps the
 * fixture's teardown from signalling a pid already reaped.
 */
#include "support/xvfb_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

std::string find_xvfb() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes dirs.size() so that an empty entry after a trailing colon still gets its
    // turn. With "/usr/bin:/bin", start goes 0, 9, 14, and 14 is past the size of 13.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// -displayfd lets Xvfb choose a free display and write its number to the pipe once it is ready, so
// the read doubles as the wait for start-up. On a false return after the fork, pid stays set and
// the destructor still ends the server.
bool VirtualDisplay::start(const std::string& xvfb, const std::string& fb_dir) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        const std::string fd_text = std::to_string(fds[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24", "-fbdir",
              fb_dir.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end open, a server that died early would give no end of
    // file, and the loop would sit out its timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the whole number. "99" and a newline give the name
    // ":99".
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    name = ":" + number;
    frame_buffer = fb_dir + "/Xvfb_screen0";
    return true;
}

VirtualDisplay::~VirtualDisplay() {
    // The guard matters: kill with pid -1 would signal every process the user may signal. The
    // waitpid leaves no zombie behind.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Reads the header as big-endian 32-bit words, whatever the byte order of the pixels. The size
// checks come before the first write to screen, so a false return leaves it as it was.
bool read_xwd(const std::string& path, XwdScreen* screen) {
    const std::string d = e2e_read_file(path);
    if (d.size() < 100) return false;
    auto field = [&d](int i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
    };
    const uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7), bits = field(11),
                   line = field(12), red_mask = field(14), green_mask = field(15), blue_mask = field(16),
                   colours = field(19);
    // The colour map, 12 bytes an entry, lies between header and pixels: a 160-byte header and 256
    // colours put the first pixel at 3232.
    const size_t offset = header + static_cast<size_t>(colours) * 12;
    if (bits != 32 || d.size() < offset + static_cast<size_t>(line) * height) return false;
    // Shifts value and mask down together until the mask's lowest bit is at bit 0: 0x12AB34 under
    // 0x00FF00 gives 0xAB. A zero mask must return early, as the loop would not end on it.
    auto channel = [](uint32_t value, uint32_t mask) {
        if (mask == 0) return 0u;
        while ((mask & 1) == 0) {
            mask >>= 1;
            value >>= 1;
        }
        return value & mask & 0xFF;
    };
    screen->width = static_cast<int>(width);
    screen->height = static_cast<int>(height);
    screen->rgb.assign(static_cast<size_t>(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(d.data()) + offset + static_cast<size_t>(y) * line;
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* b = row + x * 4;
            const uint32_t value = byte_order == 0
                                       ? (b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24)
                                       : (static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            screen->rgb[static_cast<size_t>(y) * width + x] =
                channel(value, red_mask) << 16 | channel(value, green_mask) << 8 | channel(value, blue_mask);
        }
    }
    return true;
}

// The bounding box of the screen's non-black pixels.
bool lit_area(const XwdScreen& screen, ScreenRect* box) {
    // The limits start out of reach so that the first lit pixel replaces all four; max_x still at
    // -1 means a black screen, and box is left alone.
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            if (screen.at(x, y) == 0) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    if (max_x < 0) return false;
    *box = ScreenRect{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    return true;
}

bool lit_area(const std::string& xwd_path, ScreenRect* box) {
    XwdScreen screen;
    return read_xwd(xwd_path, &screen) && lit_area(screen, box);
}

// Whether a grid of points over the box are all white.
bool all_white(const std::string& xwd_path, const ScreenRect& box) {
    XwdScreen screen;
    if (!read_xwd(xwd_path, &screen)) return false;
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 10; ++i) {
            // Samples the centres of a 10 by 10 division, clear of the edges: a box 200 wide at x
            // 0 is tested at 10, 30, up to 190.
            const int x = box.x + box.width * (2 * i + 1) / 20;
            const int y = box.y + box.height * (2 * j + 1) / 20;
            if (x >= screen.width || y >= screen.height || screen.at(x, y) != 0xFFFFFF) return false;
        }
    }
    return true;
}

// Returns straight after the fork. A failed start shows up later through wait_child, as exit code
// 126 for the directory or 127 for the binary.
Child start_kolvix(const std::string& dir, const std::string& display, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment, const char* binary) {
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // No tone reaches a developer's speakers unless a test asks for a device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        // Set after the caller's variables so that they cannot redirect the window; without
        // WAYLAND_DISPLAY the program cannot pick the desktop's own session instead.
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        const int in = open("/dev/null", O_RDONLY);
        const int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(127);
    }
    return child;
}

// Waits up to seconds for the child to end.
bool wait_child(Child* child, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
            child->exited = true;
            // A child ended by a signal has exited set but keeps -1 as its code.
            child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool write_line_picture(const std::string& path, int width, int height) {
    E2eGif gif;
    gif.width = width;
    gif.height = height;
    gif.colours = {0x000000, 0x0000AA, 0xFFFFFF, 0x000000};
    gif.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Index 2 is white and 1 blue, so columns and rows 0, 7, 14 and so on are lines.
            gif.pixels[static_cast<size_t>(y) * width + x] = x % LINE_PERIOD == 0 || y % LINE_PERIOD == 0 ? 2 : 1;
        }
    }
    return e2e_write_gif(path, gif);
}
