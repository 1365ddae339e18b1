// The built binary in a window on a virtual X server (skipped when Xvfb is
// not installed), whose frame buffer file shows what the window shows: the
// key script, the picture at 4:3, the speaker, typed keys, the person's
// window size, the break and a lost X connection.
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

#include "host/screen_fit.h"
#include "support/e2e_support.h"
#include "support/xvfb_window.h"

namespace {

// The script is typed into the window's program; it runs and ends by itself.
TEST_F(WindowUnderXvfb, RunsTheKeyScriptAndExits) {
    child = start_kolvix(work.path, display.name, {"--display=window", "--keys=right,enter,esc,esc", "./"});
    ASSERT_TRUE(wait_child(&child, 60)) << "did not end";
    EXPECT_EQ(child.exit_code, 0) << e2e_read_file(work.file("err.txt"));
    EXPECT_EQ(e2e_check_notice(e2e_read_file(work.file("out.txt")), ""), "");
    EXPECT_EQ(e2e_read_file(work.file("err.txt")), "");  // no sound card: silently no sound
}

// Polls the screen every 50 ms, at most tries times, until seen() holds.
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
