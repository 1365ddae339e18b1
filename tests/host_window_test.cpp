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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/screen_fit.h"
#include "support/e2e_support.h"

namespace {

struct FitCase {
    int window_width, window_height, frame_height;
    WindowScaler scaler;
    ScreenRect expected;
};

TEST(ScreenFit, WindowShowsTheScreenAt4To3) {
    const FitCase cases[] = {
        // The sharp scaler fills the largest 4:3 box; a wide window centres it.
        {640, 480, 350, SCALER_SHARP, {0, 0, 640, 480}},
        {1280, 960, 350, SCALER_SHARP, {0, 0, 1280, 960}},
        {1920, 1080, 350, SCALER_SHARP, {240, 0, 1440, 1080}},
        {1000, 480, 480, SCALER_SHARP, {180, 0, 640, 480}},
        // A tall window: the width limits the box.
        {640, 1000, 600, SCALER_SHARP, {0, 260, 640, 480}},
        // Nearest takes a whole vertical factor where it fills the height well.
        {640, 480, 480, SCALER_NEAREST, {0, 0, 640, 480}},
        {1280, 960, 480, SCALER_NEAREST, {0, 0, 1280, 960}},
        {1920, 1080, 350, SCALER_NEAREST, {260, 15, 1400, 1050}},  // 3 x 350
        {1920, 1080, 480, SCALER_NEAREST, {320, 60, 1280, 960}},   // 2 x 480
        {1280, 960, 600, SCALER_NEAREST, {0, 0, 1280, 960}},
        {640, 480, 350, SCALER_NEAREST, {0, 0, 640, 480}},
        // Smaller than the screen: scaled down.
        {320, 240, 480, SCALER_SHARP, {0, 0, 320, 240}},
        {0, 0, 480, SCALER_SHARP, {0, 0, 0, 0}},
    };
    for (const FitCase& c : cases) {
        const ScreenRect r = fit_screen_in_window(c.window_width, c.window_height, c.frame_height, c.scaler);
        const std::string where = std::to_string(c.window_width) + "x" + std::to_string(c.window_height) + " rows " +
                                  std::to_string(c.frame_height) + (c.scaler == SCALER_SHARP ? " sharp" : " nearest");
        EXPECT_EQ(r.x, c.expected.x) << where;
        EXPECT_EQ(r.y, c.expected.y) << where;
        EXPECT_EQ(r.width, c.expected.width) << where;
        EXPECT_EQ(r.height, c.expected.height) << where;
    }
}

TEST(ScreenFit, SharpScalerEnlargesByWholeFactorsWithinTheBoxAndTheTextureLimit) {
    struct Case {
        int frame_width, frame_height;
        ScreenRect box;
        int max_width, max_height;
        int x, y;
    } cases[] = {
        {640, 350, {0, 0, 1280, 960}, 0, 0, 2, 2},  // 1280 x 700, then 1.0 x 1.37 smoothly
        {640, 480, {0, 0, 1280, 960}, 0, 0, 2, 2},  // whole both ways
        {800, 600, {0, 0, 1280, 960}, 0, 0, 1, 1},  // 1.6 smoothly
        {640, 350, {0, 0, 2880, 2160}, 0, 0, 4, 6},   {640, 350, {0, 0, 2880, 2160}, 2048, 2048, 3, 5},
        {640, 480, {0, 0, 320, 240}, 0, 0, 1, 1},  // shrunk by the person: never below 1
        {640, 350, {0, 0, 640, 480}, 100, 100, 1, 1},
    };
    for (const Case& c : cases) {
        const WholeFactors f = sharp_whole_factors(c.frame_width, c.frame_height, c.box, c.max_width, c.max_height);
        EXPECT_EQ(f.x, c.x) << c.frame_width << "x" << c.frame_height << " in " << c.box.width << "x" << c.box.height;
        EXPECT_EQ(f.y, c.y) << c.frame_width << "x" << c.frame_height << " in " << c.box.width << "x" << c.box.height;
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

// The default window: the largest whole multiple of the screen's width that
// fits the desktop (its height leaving room for a title bar), at 4:3.
TEST(ScreenFit, DefaultWindowIsAWholeMultipleOfTheScreenThatFitsTheDesktop) {
    struct Case {
        int frame_width, frame_height, scale, desktop_width, desktop_height;
        int width, height;
    } cases[] = {
        {640, 350, 0, 1280, 1024, 1280, 960},
        {640, 480, 0, 1280, 1024, 1280, 960},
        {800, 600, 0, 1280, 1024, 800, 600},
        {640, 350, 0, 1920, 1040, 1280, 960},
        {640, 350, 0, 3840, 2100, 2560, 1920},
        {800, 600, 0, 1024, 768, 800, 600},
        {912, 480, 0, 1920, 1080, 912, 684},  // the 4:3 box of a wide screen
        {912, 480, 0, 3840, 2160, 2736, 2052},
        // Even a desktop smaller than the screen gets it at 1:1.
        {800, 600, 0, 640, 480, 800, 600},
        {640, 350, 0, 0, 0, 640, 480},  // desktop unknown
        // A given scale multiplies the screen's own box.
        {640, 350, 1, 1280, 1024, 640, 480},
        {800, 600, 2, 1280, 1024, 1600, 1200},
        {0, 0, 0, 1280, 1024, 0, 0},
    };
    for (const Case& c : cases) {
        const WindowSize size =
            auto_window_size(c.frame_width, c.frame_height, c.scale, c.desktop_width, c.desktop_height);
        EXPECT_EQ(size.width, c.width) << c.frame_width << "x" << c.frame_height << " on " << c.desktop_width << "x"
                                       << c.desktop_height << " scale " << c.scale;
        EXPECT_EQ(size.height, c.height) << c.frame_width << "x" << c.frame_height << " on " << c.desktop_width << "x"
                                         << c.desktop_height << " scale " << c.scale;
    }
}

// Rows of the 25-row text screen in a terminal one row short: a blank row
// gives way, the last of the longest run of them; none left: too short.
TEST(ScreenFit, BlankTextRowsGiveWayInAShortTerminal) {
    struct Case {
        const char* rows;  // '.' blank, '#' not
        int terminal_rows;
        std::vector<int> left_out;  // {-1}: too short to show
    } cases[] = {
        {"#.#.......#", 11, {}},
        {"#.#.......#", 20, {}},
        {"#.#.......#", 10, {9}},  // the chooser's shape: its help line stays
        {"#...#...#", 8, {7}},     // equal runs: the lower one
        {"#..#....#..#", 11, {7}},
        {"..#", 2, {1}},
        {"###", 2, {-1}},          // nothing blank
        {"#.#.......#", 9, {-1}},  // two rows short
        {"#", 0, {-1}},
    };
    for (const Case& c : cases) {
        const int rows = static_cast<int>(std::strlen(c.rows));
        bool blank[64];
        for (int r = 0; r < rows; ++r) blank[r] = c.rows[r] == '.';
        int shown[64];
        const int count = fit_text_rows(blank, rows, c.terminal_rows, shown);
        const std::string where = std::string(c.rows) + " in " + std::to_string(c.terminal_rows);
        if (c.left_out == std::vector<int>{-1}) {
            EXPECT_EQ(count, 0) << where;
            continue;
        }
        std::vector<int> expected;
        for (int r = 0; r < rows; ++r) {
            if (std::find(c.left_out.begin(), c.left_out.end(), r) == c.left_out.end()) expected.push_back(r);
        }
        EXPECT_EQ(std::vector<int>(shown, shown + count), expected) << where;
    }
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

// Xvfb's frame buffer file (XWD) as 0xRRGGBB pixels.
struct XwdScreen {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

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
    const size_t offset = header + static_cast<size_t>(colours) * 12;
    if (bits != 32 || d.size() < offset + static_cast<size_t>(line) * height) return false;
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
            const int x = box.x + box.width * (2 * i + 1) / 20;
            const int y = box.y + box.height * (2 * j + 1) / 20;
            if (x >= screen.width || y >= screen.height || screen.at(x, y) != 0xFFFFFF) return false;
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
        // No tone reaches a developer's speakers unless a test asks for a device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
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
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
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

// --audio in the window records what a headless run records: the
// end-of-picture tone of 220 Hz, two clock ticks long (55 to 110 ms), while
// the tone plays on the sound device as well (SDL's dummy driver here).
TEST_F(WindowUnderXvfb, AudioRecordsTheToneAsHeadlessDoes) {
    child = start_kolvix(work.path, display.name, {"--display=window", "--audio=tone.wav", "--keys=enter", "white.gif"},
                         {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(wait_child(&child, 60));
    EXPECT_EQ(child.exit_code, 0) << e2e_read_file(work.file("err.txt"));
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ASSERT_TRUE(e2e_read_wav(work.file("tone.wav"), &samples, &rate));
    const std::vector<E2eTone> tones = e2e_find_tones(samples, rate);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_NEAR(tones[0].frequency_hz, 220.0, 1.0);
    EXPECT_GE(tones[0].milliseconds(rate), 54.0);
    EXPECT_LE(tones[0].milliseconds(rate), 116.0);
    EXPECT_EQ(e2e_read_file(work.file("err.txt")), "");
}

// ---- Pictures of 1-pixel lines in the window ------------------------------------

constexpr int LINE_PERIOD = 7;  // a white line every 7 pixels, both ways, on blue

bool write_line_picture(const std::string& path, int width, int height) {
    E2eGif gif;
    gif.width = width;
    gif.height = height;
    gif.colours = {0x000000, 0x0000AA, 0xFFFFFF, 0x000000};
    gif.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            gif.pixels[static_cast<size_t>(y) * width + x] = x % LINE_PERIOD == 0 || y % LINE_PERIOD == 0 ? 2 : 1;
        }
    }
    return e2e_write_gif(path, gif);
}

// What one row or column of the window shows of the lines across it.
struct LineProfile {
    int lines = 0;            // lines expected across the frame
    int visible = 0;          // of them, those at least half as bright as white
    double min_weight = 1e9;  // a line's summed brightness, in window pixels
    double max_weight = 0;
    int max_blend = 0;  // most pixels of one line neither background nor white
};

// values: the brightness (0 background, 1 white) of the window's pixels along
// the box, across source_length pixels of the frame.
LineProfile measure_lines(const std::vector<double>& values, int source_length) {
    LineProfile profile;
    profile.lines = (source_length - 1) / LINE_PERIOD + 1;
    std::vector<double> weight(static_cast<size_t>(profile.lines), 0.0), peak(weight.size(), 0.0);
    std::vector<int> blend(weight.size(), 0);
    const double scale = static_cast<double>(values.size()) / source_length;
    for (size_t i = 0; i < values.size(); ++i) {
        const double source = (static_cast<double>(i) + 0.5) / scale;  // in frame pixels, line k at [7k, 7k + 1)
        const int k = static_cast<int>(std::floor((source - 0.5) / LINE_PERIOD + 0.5));
        if (k < 0 || k >= profile.lines) continue;
        weight[static_cast<size_t>(k)] += values[i];
        peak[static_cast<size_t>(k)] = std::max(peak[static_cast<size_t>(k)], values[i]);
        if (values[i] > 0.1 && values[i] < 0.9) blend[static_cast<size_t>(k)]++;
    }
    for (size_t k = 0; k < weight.size(); ++k) {
        if (peak[k] >= 0.5) profile.visible++;
        profile.min_weight = std::min(profile.min_weight, weight[k]);
        profile.max_weight = std::max(profile.max_weight, weight[k]);
        profile.max_blend = std::max(profile.max_blend, blend[k]);
    }
    return profile;
}

struct LineCase {
    const char* name;
    int width, height;
    std::vector<std::string> options;  // before the picture's name
    int box_width;                     // the picture's width in the window; its height gives 4:3
    bool sharp;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class WindowLines : public WindowUnderXvfb, public testing::WithParamInterface<LineCase> {};

// Every line of the picture shows, each with the same weight (the whole
// factors keep edges sharp and the smooth remainder spreads no line thinner
// than another), at 4:3, never smaller than the mode's own pixels; nearest
// shows only the picture's two colours.
TEST_P(WindowLines, EveryLineShowsWithEvenWeightAt4To3) {
    const LineCase& c = GetParam();
    ASSERT_TRUE(write_line_picture(work.file("lines.gif"), c.width, c.height));
    std::vector<std::string> arguments{"--display=window"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("lines.gif");
    child = start_kolvix(work.path, display.name, arguments);

    const double scale = static_cast<double>(c.box_width) / c.width;
    std::string failure = "nothing shown";
    XwdScreen screen;
    ScreenRect box;
    // The picture builds up while drawn: look until all of it is there.
    const bool seen = poll_screen(150, [&] {
        if (!read_xwd(display.frame_buffer, &screen) || !lit_area(screen, &box)) return false;
        std::ostringstream why;
        why << "box " << box.width << "x" << box.height << " at " << box.x << "," << box.y;
        failure = why.str();
        if (box.width != c.box_width || std::abs(box.width * 3 - box.height * 4) > 4) return false;
        // Across the middle of a gap between lines, one way and the other.
        const int gap_row = c.height / 2 / LINE_PERIOD * LINE_PERIOD + LINE_PERIOD / 2;
        const int gap_column = c.width / 2 / LINE_PERIOD * LINE_PERIOD + LINE_PERIOD / 2;
        std::vector<double> across, down;
        const int y = box.y + static_cast<int>((gap_row + 0.5) * box.height / c.height);
        const int x = box.x + static_cast<int>((gap_column + 0.5) * box.width / c.width);
        for (int i = 0; i < box.width; ++i) across.push_back((screen.at(box.x + i, y) >> 16) / 255.0);
        for (int i = 0; i < box.height; ++i) down.push_back((screen.at(x, box.y + i) >> 16) / 255.0);
        const LineProfile columns = measure_lines(across, c.width);
        const LineProfile rows = measure_lines(down, c.height);
        const double row_scale = static_cast<double>(box.height) / c.height;
        why << "; columns: " << columns.visible << " of " << columns.lines << " visible, weights " << columns.min_weight
            << " to " << columns.max_weight << " (scale " << scale << "), blend " << columns.max_blend
            << "; rows: " << rows.visible << " of " << rows.lines << ", weights " << rows.min_weight << " to "
            << rows.max_weight << " (scale " << row_scale << "), blend " << rows.max_blend;
        failure = why.str();
        if (columns.visible != columns.lines || rows.visible != rows.lines) return false;
        if (!c.sharp) {
            for (int j = box.y; j < box.y + box.height; ++j) {
                for (int i = box.x; i < box.x + box.width; ++i) {
                    if (screen.at(i, j) != 0x0000AA && screen.at(i, j) != 0xFFFFFF) return false;
                }
            }
            return true;
        }
        // A whole factor leaves nothing blended; a smooth remainder the edges.
        const int column_blend = box.width % c.width == 0 ? 0 : 4;
        const int row_blend = box.height % c.height == 0 ? 0 : 4;
        return columns.min_weight > scale * 0.9 && columns.max_weight < scale * 1.1 &&
               rows.min_weight > row_scale * 0.9 && rows.max_weight < row_scale * 1.1 &&
               columns.max_blend <= column_blend && rows.max_blend <= row_blend;
    });
    std::string kept;
    if (!seen && !screen.rgb.empty()) {
        E2ePng png;
        png.width = screen.width;
        png.height = screen.height;
        png.rgb = screen.rgb;
        kept = e2e_diagnostic_path(std::string("window-") + c.name + "-ACTUAL.png");
        kept = e2e_write_png(kept, png) ? "; the window's screen is kept as " + kept : "";
    }
    EXPECT_TRUE(seen) << failure << kept;
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(wait_child(&child, 30));
    EXPECT_EQ(child.exit_code, 0);
}

// The virtual desktop is 1280 x 1024: the default window is 1280 x 960 for
// the start-up text screen, and shows each mode at least at 1:1.
INSTANTIATE_TEST_SUITE_P(
    WindowUnderXvfb, WindowLines,
    testing::Values(LineCase{"Ega640x350", 640, 350, {}, 1280, true},
                    LineCase{"Extended640x480", 640, 480, {"-v"}, 1280, true},
                    LineCase{"Board800x600", 800, 600, {"-g1"}, 1280, true},
                    // The 640 x 480 window grows for the larger mode.
                    LineCase{"Board800x600InAWindowOfScale1", 800, 600, {"--scale=1", "-g1"}, 800, true},
                    LineCase{"Nearest640x350", 640, 350, {"--scaler=nearest"}, 1280, false}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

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
    // Resizes the top-level window of width x height as a person would.
    bool resize_window(unsigned width, unsigned height, unsigned new_width, unsigned new_height) {
        auto root_of = reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11, "XDefaultRootWindow"));
        auto query_tree =
            reinterpret_cast<int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*)>(
                dlsym(x11, "XQueryTree"));
        auto geometry = reinterpret_cast<int (*)(void*, unsigned long, unsigned long*, int*, int*, unsigned*, unsigned*,
                                                 unsigned*, unsigned*)>(dlsym(x11, "XGetGeometry"));
        auto resize = reinterpret_cast<int (*)(void*, unsigned long, unsigned, unsigned)>(dlsym(x11, "XResizeWindow"));
        auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
        if (!root_of || !query_tree || !geometry || !resize || !release) return false;
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!query_tree(display, root_of(display), &root, &parent, &children, &count)) return false;
        bool done = false;
        for (unsigned i = 0; i < count && !done; ++i) {
            unsigned long window_root = 0;
            int x = 0, y = 0;
            unsigned w = 0, h = 0, border = 0, depth = 0;
            if (geometry(display, children[i], &window_root, &x, &y, &w, &h, &border, &depth) && w == width &&
                h == height) {
                resize(display, children[i], new_width, new_height);
                done = true;
            }
        }
        if (children) release(children);
        sync(display, 0);
        return done;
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
    // The white picture fills the screen, at 4:3 in the default window of
    // twice the screen's width.
    EXPECT_TRUE(poll_screen(100, [&] {
        return lit_area(display.frame_buffer, &box) && box.width == 1280 && box.height == 960 &&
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

// Once the person has sized the window, a larger mode is shown in it as it
// is, although the viewer would have grown it.
TEST_F(WindowUnderXvfb, ThePersonsWindowSizeWins) {
    std::remove(work.file("white.gif").c_str());
    std::remove(work.file("again.gif").c_str());
    ASSERT_TRUE(write_line_picture(work.file("lines.gif"), 800, 600));
    // The chooser first, in the 640 x 480 window of 640 x 350 text.
    child = start_kolvix(work.path, display.name, {"--display=window", "--scale=1", "-g1", "./"});
    XKeyboard keyboard;
    if (!keyboard.open(display.name)) GTEST_SKIP() << "no X library to resize with";
    ScreenRect box;
    ASSERT_TRUE(poll_screen(200, [&] { return lit_area(display.frame_buffer, &box); })) << "the chooser did not appear";
    ASSERT_TRUE(keyboard.resize_window(640, 480, 700, 525)) << "no 640 x 480 window";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keyboard.type({"Return"});
    XwdScreen screen;
    const bool shown = poll_screen(100, [&] {
        if (!read_xwd(display.frame_buffer, &screen) || !lit_area(screen, &box) || box.width != 700 ||
            box.height != 525) {
            return false;
        }
        // The blue of the picture, not the chooser, over most of it.
        int blue = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) blue += screen.at(x, y) == 0x0000AA;
        }
        return blue > box.width * box.height / 2;
    });
    EXPECT_TRUE(shown) << "box " << box.width << "x" << box.height;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(lit_area(display.frame_buffer, &box));
    EXPECT_EQ(box.width, 700);
    EXPECT_EQ(box.height, 525);
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(wait_child(&child, 30));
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
    ASSERT_TRUE(
        poll_screen(200, [&] { return lit_area(display.frame_buffer, &box) && all_white(display.frame_buffer, box); }));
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
    const std::string install =
        "DESTDIR='" + stage.path + "' '" KOLVIX_CMAKE "' --install '" KOLVIX_BUILD_DIR "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string find = "find '" + stage.path + "' -path '*/bin/kolvix' -type f > '" + stage.file("found") + "'";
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
    Child alone =
        start_kolvix(work.path, display.name, {"--display=window", "white.gif"}, {}, stage.file("alone").c_str());
    ASSERT_TRUE(wait_child(&alone, 30));
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(e2e_read_file(work.file("err.txt")).rfind("kolvix: cannot open a window: kolvix-window.so not found", 0),
              0u)
        << e2e_read_file(work.file("err.txt"));
}

}  // namespace
