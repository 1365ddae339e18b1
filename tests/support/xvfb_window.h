// The built binary in a window on a virtual X server: Xvfb started on a
// display of its own, its frame buffer file (XWD) read back as pixels, and
// the program run there as a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/screen_fit.h"
#include "support/e2e_support.h"

// The path of Xvfb on PATH, or "" where it is not installed.
std::string find_xvfb();

struct VirtualDisplay {
    pid_t pid = -1;
    std::string name;  // ":N"
    std::string frame_buffer;

    bool start(const std::string& xvfb, const std::string& fb_dir);
    ~VirtualDisplay();
};

// Xvfb's frame buffer file (XWD) as 0xRRGGBB pixels.
struct XwdScreen {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

bool read_xwd(const std::string& path, XwdScreen* screen);
// The bounding box of the screen's non-black pixels.
bool lit_area(const XwdScreen& screen, ScreenRect* box);
bool lit_area(const std::string& xwd_path, ScreenRect* box);
// Whether a grid of points over the box are all white.
bool all_white(const std::string& xwd_path, const ScreenRect& box);

struct Child {
    pid_t pid = -1;
    int exit_code = -1;
    bool exited = false;
};

// The program in dir on the display, its output in out.txt and err.txt.
Child start_kolvix(const std::string& dir, const std::string& display, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const char* binary = KOLVIX_BINARY);
constexpr int LINE_PERIOD = 7;  // a white line every 7 pixels, both ways, on blue

// A picture of 1-pixel lines, LINE_PERIOD apart.
bool write_line_picture(const std::string& path, int width, int height);
// Waits up to seconds for the child to end.
bool wait_child(Child* child, double seconds);

class WindowUnderXvfb : public testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = find_xvfb();
        if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.start(xvfb, fb_dir.path)) << "Xvfb did not start";
        ASSERT_TRUE(e2e_write_white_pictures(work));
    }
    void TearDown() override {
        if (child.pid > 0 && !child.exited) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
    E2eDir fb_dir;
    E2eDir work;
    VirtualDisplay display;
    Child child;
};

template <class Seen>
bool poll_screen(int tries, Seen seen) {
    for (int i = 0; i < tries; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (seen()) return true;
    }
    return false;
}

// auto picks the window when a display is reachable; the picture fills a 4:3
// area of it; after the script the person's keyboard takes over, so the
