// The terminal's speaker: the bell without a sound device (in tmux, and
// counted byte by byte on a pseudo-terminal), the sound device otherwise.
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

}  // namespace
