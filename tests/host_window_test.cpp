// The window: where the 4:3 screen goes in it, and the built binary in a
// window on a virtual X server (skipped when Xvfb is not installed), whose
// frame buffer file shows what the window shows.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/screen_fit.h"
#include "support/e2e_support.h"

namespace {

struct FitCase {
    int window_width, window_height, frame_height;
    ScreenRect expected;
};

TEST(ScreenFit, WindowShowsTheScreenAt4To3) {
    const FitCase cases[] = {
        // A whole vertical factor where it fills the window's height well.
        {640, 480, 480, {0, 0, 640, 480}},
        {1280, 960, 480, {0, 0, 1280, 960}},
        {1920, 1080, 350, {260, 15, 1400, 1050}},  // 3 x 350
        {1920, 1080, 480, {320, 60, 1280, 960}},   // 2 x 480
        {1280, 960, 600, {0, 0, 1280, 960}},
        // Otherwise the 4:3 box is filled; a wide window centres it.
        {640, 480, 350, {0, 0, 640, 480}},
        {1000, 480, 480, {180, 0, 640, 480}},
        // A tall window: the width limits the box.
        {640, 1000, 480, {0, 260, 640, 480}},
        // Smaller than the screen: scaled down.
        {320, 240, 480, {0, 0, 320, 240}},
        {0, 0, 480, {0, 0, 0, 0}},
    };
    for (const FitCase& c : cases) {
        const ScreenRect r = fit_screen_in_window(c.window_width, c.window_height, c.frame_height);
        const std::string where = std::to_string(c.window_width) + "x" + std::to_string(c.window_height) + " rows " +
                                  std::to_string(c.frame_height);
        EXPECT_EQ(r.x, c.expected.x) << where;
        EXPECT_EQ(r.y, c.expected.y) << where;
        EXPECT_EQ(r.width, c.expected.width) << where;
        EXPECT_EQ(r.height, c.expected.height) << where;
    }
}

TEST(ScreenFit, TerminalCellsKeepThe4To3Shape) {
    // Cells twice as high as wide: 24 rows are 48 units, so 64 columns.
    ScreenRect r = fit_screen_in_cells(80, 24, 10, 20);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 24);
    EXPECT_EQ(r.x, 8);
    // A narrow terminal: the width limits, the picture is centred vertically.
    r = fit_screen_in_cells(40, 50, 10, 20);
    EXPECT_EQ(r.width, 40);
    EXPECT_EQ(r.height, 15);
    EXPECT_EQ(r.y, 17);
    // Unknown cell size: taken as twice as high as wide.
    r = fit_screen_in_cells(200, 30, 0, 0);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 30);
}

TEST(ScreenFit, DefaultScaleFitsTheDesktop) {
    EXPECT_EQ(default_window_scale(1920, 1040), 2);
    EXPECT_EQ(default_window_scale(1280, 1024), 1);
    EXPECT_EQ(default_window_scale(3840, 2100), 4);
    EXPECT_EQ(default_window_scale(300, 200), 1);
}

// ---- The binary under Xvfb ------------------------------------------------------

std::string find_xvfb() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

struct VirtualDisplay {
    pid_t pid = -1;
    std::string name;  // ":N"
    std::string frame_buffer;

    bool start(const std::string& xvfb, const std::string& fb_dir) {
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
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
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
    ~VirtualDisplay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The bounding box of the screen's non-black pixels, from Xvfb's XWD file.
bool lit_area(const std::string& xwd_path, ScreenRect* box) {
    const std::string d = e2e_read_file(xwd_path);
    if (d.size() < 100) return false;
    auto field = [&d](int i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
    };
    const uint32_t header = field(0), width = field(4), height = field(5), bits = field(11), line = field(12),
                   colours = field(19);
    const size_t offset = header + static_cast<size_t>(colours) * 12;
    if (bits != 32 || d.size() < offset + static_cast<size_t>(line) * height) return false;
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
    for (uint32_t y = 0; y < height; ++y) {
        const char* row = d.data() + offset + static_cast<size_t>(y) * line;
        for (uint32_t x = 0; x < width; ++x) {
            const char* px = row + x * 4;
            if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
            if (static_cast<int>(x) < min_x) min_x = static_cast<int>(x);
            if (static_cast<int>(x) > max_x) max_x = static_cast<int>(x);
            if (static_cast<int>(y) < min_y) min_y = static_cast<int>(y);
            if (static_cast<int>(y) > max_y) max_y = static_cast<int>(y);
        }
    }
    if (max_x < 0) return false;
    *box = ScreenRect{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    return true;
}

// Whether a grid of points over the box are all white in Xvfb's XWD file.
bool all_white(const std::string& xwd_path, const ScreenRect& box) {
    const std::string d = e2e_read_file(xwd_path);
    if (d.size() < 100) return false;
    auto field = [&d](int i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
    };
    const size_t offset = field(0) + static_cast<size_t>(field(19)) * 12;
    const uint32_t line = field(12);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 10; ++i) {
            const size_t x = static_cast<size_t>(box.x + box.width * (2 * i + 1) / 20);
            const size_t y = static_cast<size_t>(box.y + box.height * (2 * j + 1) / 20);
            const size_t at = offset + y * line + x * 4;
            if (at + 3 > d.size()) return false;
            for (int c = 0; c < 3; ++c) {
                if (static_cast<unsigned char>(d[at + c]) != 0xFF) return false;
            }
        }
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int exit_code = -1;
    bool exited = false;
};

Child start_kolvix(const std::string& dir, const std::string& display, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const char* binary = KOLVIX_BINARY) {
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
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
            child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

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

// The script is typed into the window's program; it runs and ends by itself.
TEST_F(WindowUnderXvfb, RunsTheKeyScriptAndExits) {
    child = start_kolvix(work.path, display.name, {"--display=window", "--keys=right,enter,esc,esc", "./"});
    ASSERT_TRUE(wait_child(&child, 60)) << "did not end";
    EXPECT_EQ(child.exit_code, 0) << e2e_read_file(work.file("err.txt"));
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
    EXPECT_EQ(e2e_read_file(work.file("err.txt")), "");  // no sound card: silently no sound
}

// Polls the screen every 50 ms, at most tries times, until seen() holds.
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
// program waits, and SIGTERM ends it its own way, as a break.
TEST_F(WindowUnderXvfb, AutoShowsThePictureAt4To3AndWaitsForThePerson) {
    child = start_kolvix(work.path, display.name, {"--scale=1", "white.gif"});
    ScreenRect box;
    // The picture builds up while drawn: wait for the whole of it.
    // The 640 x 350 mode at the monitor's shape in the 640 x 480 window.
    const bool shown = poll_screen(200, [&] {
        return lit_area(display.frame_buffer, &box) && box.width == 640 && box.height == 480 &&
               all_white(display.frame_buffer, box);
    });
    ASSERT_TRUE(shown) << "white area " << box.width << "x" << box.height << " at " << box.x << "," << box.y;
    EXPECT_FALSE(wait_child(&child, 1.0)) << "ended without a key from the person";
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(wait_child(&child, 30));
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
}

// The speaker through SDL's file-writing audio driver: the chooser's two
// tones for F1 (400 Hz, then 100 Hz) as a square wave of moderate volume
// that starts and stops softly.
TEST_F(WindowUnderXvfb, SpeakerSoundsTheTonesWithoutClicks) {
    const std::string raw = work.file("audio.raw");
    child = start_kolvix(work.path, display.name, {"--display=window", "--keys=f1,esc", "./"},
                         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}});
    ASSERT_TRUE(wait_child(&child, 60));
    EXPECT_EQ(child.exit_code, 0);
    const std::string bytes = e2e_read_file(raw);
    if (bytes.empty()) GTEST_SKIP() << "SDL has no disk audio driver";
    std::vector<int> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    size_t first = samples.size(), last = 0;
    int peak = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0) continue;
        if (first == samples.size()) first = i;
        last = i;
        peak = std::max(peak, std::abs(samples[i]));
    }
    ASSERT_LT(first, samples.size()) << "no sound";
    EXPECT_GT(peak, 32767 / 10);
    EXPECT_LT(peak, 32767 / 3);
    EXPECT_LT(std::abs(samples[first]), peak / 8) << "click at the start";
    EXPECT_LT(std::abs(samples[last]), peak / 8) << "click at the stop";
    // 50 ms at 48 kHz from each end: 400 Hz gives 40 sign changes, 100 Hz 10.
    const size_t window = 2400;
    ASSERT_GT(last - first, 2 * window);
    auto sign_changes = [&samples](size_t from, size_t to) {
        int changes = 0;
        for (size_t i = from + 1; i < to; ++i) changes += (samples[i] > 0) != (samples[i - 1] > 0);
        return changes;
    };
    EXPECT_NEAR(sign_changes(first, first + window), 40, 3);
    EXPECT_NEAR(sign_changes(last - window, last), 10, 2);
}

// Keys typed on the X server, through the XTest extension (loaded at run
// time, so the test needs no X development files).
struct XKeyboard {
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    void* (*open_display)(const char*) = nullptr;
    unsigned long (*string_to_keysym)(const char*) = nullptr;
    unsigned char (*keysym_to_keycode)(void*, unsigned long) = nullptr;
    int (*fake_key)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*fake_motion)(void*, int, int, int, unsigned long) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*close_display)(void*) = nullptr;

    bool open(const std::string& name) {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) return false;
        open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        string_to_keysym = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(x11, "XStringToKeysym"));
        keysym_to_keycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        sync = reinterpret_cast<int (*)(void*, int)>(dlsym(x11, "XSync"));
        close_display = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
        fake_key = reinterpret_cast<int (*)(void*, unsigned int, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        fake_motion =
            reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst, "XTestFakeMotionEvent"));
        if (!open_display || !string_to_keysym || !keysym_to_keycode || !sync || !close_display || !fake_key ||
            !fake_motion) {
            return false;
        }
        display = open_display(name.c_str());
        if (!display) return false;
        // Without a window manager the window under the pointer has the keyboard.
        fake_motion(display, -1, 640, 512, 0);
        sync(display, 0);
        return true;
    }
    // Presses the keys (X keysym names) together, then lets them go.
    void type(std::initializer_list<const char*> names) {
        std::vector<unsigned int> codes;
        for (const char* name : names) codes.push_back(keysym_to_keycode(display, string_to_keysym(name)));
        for (unsigned int code : codes) fake_key(display, code, 1, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake_key(display, *it, 0, 0);
        sync(display, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ~XKeyboard() {
        if (display) close_display(display);
        if (xtst) dlclose(xtst);
        if (x11) dlclose(x11);
    }
};

// The person's keys: the viewer's screenshot key writes the screen at the
// mode's resolution and never reaches the program; the cursor keys, Enter
// and Esc drive the chooser and the view.
TEST_F(WindowUnderXvfb, TypedKeysDriveTheProgramAndTheScreenshotKey) {
    child = start_kolvix(work.path, display.name, {"--display=window", "./"});
    ScreenRect box;
    const bool shown = poll_screen(200, [&] { return lit_area(display.frame_buffer, &box); });
    ASSERT_TRUE(shown) << "the chooser did not appear";
    XKeyboard keyboard;
    if (!keyboard.open(display.name)) GTEST_SKIP() << "no XTest to type with";

    // A name already taken, by a link to a file that must stay as it is, is
    // passed over.
    ASSERT_TRUE(e2e_write_file(work.file("victim"), "precious"));
    ASSERT_EQ(symlink("victim", work.file("kolvix-shot-001.png").c_str()), 0);
    keyboard.type({"Alt_L", "s"});
    const std::string shot = work.file("kolvix-shot-002.png");
    for (int i = 0; i < 100 && !e2e_file_exists(shot); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    E2ePng png;
    ASSERT_TRUE(e2e_read_png(shot, &png)) << "no screenshot";
    EXPECT_EQ(png.width, 640);  // the 80 x 25 text screen in the 8 x 14 font
    EXPECT_EQ(png.height, 350);
    EXPECT_NE(e2e_read_file(work.file("err.txt")).find("kolvix-shot-002.png"), std::string::npos);
    EXPECT_EQ(e2e_read_file(work.file("victim")), "precious");
    // The mode's pixel shape goes with the file.
    EXPECT_NE(e2e_read_file(shot).find(std::string("pHYs\0\0\0\x30\0\0\0\x23\0", 13)), std::string::npos);

    keyboard.type({"Right"});
    keyboard.type({"Return"});
    // The white picture fills the screen, at 4:3 in the window.
    EXPECT_TRUE(poll_screen(100, [&] {
        return lit_area(display.frame_buffer, &box) && box.width == 640 && box.height == 480 &&
               all_white(display.frame_buffer, box);
    }));
    keyboard.type({"q"});  // a character key ends the view (through its text-input event)
    EXPECT_TRUE(poll_screen(100, [&] {
        return lit_area(display.frame_buffer, &box) && !all_white(display.frame_buffer, box);
    })) << "q did not end the view";
    keyboard.type({"Escape"});
    ASSERT_TRUE(wait_child(&child, 30)) << "Esc in the chooser did not end the program";
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
}

// Ctrl-C in the window is the break.
TEST_F(WindowUnderXvfb, CtrlCIsTheBreak) {
    child = start_kolvix(work.path, display.name, {"--display=window", "./"});
    ScreenRect box;
    const bool shown = poll_screen(200, [&] { return lit_area(display.frame_buffer, &box); });
    ASSERT_TRUE(shown);
    XKeyboard keyboard;
    if (!keyboard.open(display.name)) GTEST_SKIP() << "no XTest to type with";
    keyboard.type({"Control_L", "c"});
    ASSERT_TRUE(wait_child(&child, 30));
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
}

// The X server going away ends the program its own way, as a break: the
// notice and exit code 0, not Xlib's message and exit code 1.
TEST_F(WindowUnderXvfb, LostXConnectionEndsThroughTheBreak) {
    child = start_kolvix(work.path, display.name, {"--display=window", "white.gif"});
    ScreenRect box;
    ASSERT_TRUE(poll_screen(200, [&] { return lit_area(display.frame_buffer, &box) && all_white(display.frame_buffer, box); }));
    kill(display.pid, SIGKILL);
    waitpid(display.pid, nullptr, 0);
    display.pid = -1;
    ASSERT_TRUE(wait_child(&child, 30)) << "still running without its X server";
    EXPECT_EQ(child.exit_code, 0) << e2e_read_file(work.file("err.txt"));
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
    EXPECT_EQ(e2e_read_file(work.file("err.txt")), "");
}

// make install with DESTDIR: the installed program file finds its own
// window module and opens a window with it.
TEST_F(WindowUnderXvfb, InstalledCopyOpensAWindow) {
    E2eDir stage;
    const std::string install = "DESTDIR='" + stage.path + "' '" KOLVIX_CMAKE "' --install '" KOLVIX_BUILD_DIR
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string find = "find '" + stage.path + "' -name kolvix -type f > '" + stage.file("found") + "'";
    ASSERT_EQ(std::system(find.c_str()), 0);
    const std::vector<std::string> found = e2e_lines(e2e_read_file(stage.file("found")));
    ASSERT_EQ(found.size(), 1u);
    const std::string installed = found[0];
    child = start_kolvix(work.path, display.name, {"--display=window", "--keys=q", "white.gif"},
                         {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", work.file("ld")}}, installed.c_str());
    ASSERT_TRUE(wait_child(&child, 60));
    EXPECT_EQ(child.exit_code, 0) << e2e_read_file(work.file("err.txt"));
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
    const std::string list = work.file("ld-all");
    ASSERT_GE(std::system(("cat '" + work.file("ld") + "'.* > '" + list + "' 2>/dev/null").c_str()), 0);
    const std::string log = e2e_read_file(list);
    if (!log.empty()) {
        EXPECT_NE(log.find(stage.path), std::string::npos) << "the module was not the installed one";
        EXPECT_NE(log.find("libSDL2"), std::string::npos);
    }

    // The program file alone, without its modules: its own message.
    ASSERT_TRUE(e2e_write_file(stage.file("alone"), e2e_read_file(KOLVIX_BINARY)));
    ASSERT_EQ(chmod(stage.file("alone").c_str(), 0755), 0);
    if (access("/usr/local/lib/kolvix/kolvix-window.so", F_OK) == 0) GTEST_SKIP() << "a module is installed here";
    Child alone = start_kolvix(work.path, display.name, {"--display=window", "white.gif"}, {}, stage.file("alone").c_str());
    ASSERT_TRUE(wait_child(&alone, 30));
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(e2e_read_file(work.file("err.txt")).rfind("kolvix: cannot open a window: kolvix-window.so not found", 0), 0u)
        << e2e_read_file(work.file("err.txt"));
}

}  // namespace
