// Graphics escapes: kitty images on a pseudo-terminal, compressed, sent
// once and decoding to exactly the screen the headless back-end shows; and
// inside tmux, kitty images and sixels passed through to the terminal it
// runs in, or a line where tmux keeps them.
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

struct KittyImage {
    std::map<std::string, std::string> keys;  // of the first chunk
    std::string payload;                      // base64, all chunks
    size_t bytes = 0;                         // the escape sequences' length
    size_t end = 0;                           // where the last one ends in the output
};

// The kitty graphics commands in the output; each transmission with its chunks.
std::vector<KittyImage> kitty_commands(const std::string& output) {
    std::vector<KittyImage> commands;
    bool continued = false;
    size_t at = 0;
    while ((at = output.find("\x1b_G", at)) != std::string::npos) {
        const size_t stop = output.find("\x1b\\", at);
        if (stop == std::string::npos) break;
        const std::string body = output.substr(at + 3, stop - at - 3);
        const size_t semicolon = body.find(';');
        std::map<std::string, std::string> keys;
        std::stringstream control(body.substr(0, semicolon));
        std::string pair;
        while (std::getline(control, pair, ',')) {
            const size_t equals = pair.find('=');
            if (equals != std::string::npos) keys[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        if (!continued) {
            commands.emplace_back();
            commands.back().keys = keys;
        }
        KittyImage& image = commands.back();
        if (semicolon != std::string::npos) image.payload += body.substr(semicolon + 1);
        image.bytes += stop + 2 - at;
        image.end = stop + 2;
        continued = keys.count("m") != 0 && keys["m"] == "1";
        at = stop + 2;
    }
    return commands;
}

bool base64_decode(const std::string& text, std::string* bytes) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t value = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            size_t d = 0;
            if (c == '=') {
                ++pad;
            } else if ((d = digits.find(c)) == std::string::npos || pad > 0) {
                return false;
            }
            value = value << 6 | static_cast<uint32_t>(c == '=' ? 0 : d);
        }
        bytes->push_back(static_cast<char>(value >> 16));
        if (pad < 2) bytes->push_back(static_cast<char>(value >> 8));
        if (pad < 1) bytes->push_back(static_cast<char>(value));
    }
    return true;
}

// How many pixels of a kitty image (zlib-compressed RGB) differ from the
// screen's; -1 when it does not decode to the screen's size.
int pixels_unlike(const KittyImage& image, const E2ePng& screen) {
    std::string packed, rgb(static_cast<size_t>(screen.width) * screen.height * 3, '\0');
    uLongf length = static_cast<uLongf>(rgb.size());
    if (!base64_decode(image.payload, &packed) ||
        uncompress(reinterpret_cast<Bytef*>(&rgb[0]), &length, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        length != rgb.size())
        return -1;
    int wrong = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * screen.width + x) * 3;
            const uint32_t pixel = static_cast<uint32_t>(static_cast<uint8_t>(rgb[i])) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(rgb[i + 1])) << 8 |
                                   static_cast<uint8_t>(rgb[i + 2]);
            wrong += pixel != screen.at(x, y);
        }
    }
    return wrong;
}

// A 320 x 200 picture of thin diagonal lines in four colours: shown doubled
// in the 640 x 350 mode.
E2eGif diagonal_picture() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00};
    gif.pixels.resize(320 * 200);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            gif.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + 2 * y) / 3 % 4);
    }
    return gif;
}

// The picture goes out once, compressed, and decodes to exactly the screen
// the headless back-end shows; keys that change nothing send nothing; the
// image is deleted when the text screen comes back.
TEST(TerminalKitty, ImagesAreCompressedSentOnceAndDecodeToTheScreen) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), diagonal_picture()));
    const E2eRun headless =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "--snapshot=shot", "pic.gif"});
    ASSERT_EQ(headless.exit_code, 0) << headless.err;
    E2ePng screen;
    ASSERT_TRUE(e2e_read_png(dir.file("shot-001.png"), &screen));
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(screen.height, 350);

    // "a" and "1" are ignored by the view: each wait presents the same screen.
    const PtyRun run =
        run_on_pty(dir.path, {"--display=terminal", "--terminal-graphics=kitty", "--keys=a,1,a,q", "pic.gif"});
    ASSERT_EQ(run.exit_code, 0) << run.output.substr(0, 2000);
    const std::vector<KittyImage> commands = kitty_commands(run.output);
    std::vector<const KittyImage*> images;
    for (const KittyImage& c : commands) {
        if (c.keys.count("a") != 0 && c.keys.at("a") == "T") images.push_back(&c);
    }
    ASSERT_FALSE(images.empty()) << "no kitty image";
    const KittyImage& last = *images.back();
    EXPECT_EQ(last.keys.at("f"), "24");
    EXPECT_EQ(last.keys.at("o"), "z");
    EXPECT_EQ(last.keys.at("s"), "640");
    EXPECT_EQ(last.keys.at("v"), "350");
    EXPECT_EQ(last.keys.at("q"), "2");  // no replies to mistake for keys
    EXPECT_EQ(last.keys.at("C"), "1");
    // 4:3 on the 10 x 20 pixel cells, within a cell.
    const int columns = std::stoi(last.keys.at("c")), rows = std::stoi(last.keys.at("r"));
    EXPECT_LE(std::abs(columns * 10 * 3 - rows * 20 * 4), 4 * 20) << columns << " x " << rows;
    EXPECT_LE(rows, 25);

    EXPECT_EQ(pixels_unlike(last, screen), 0) << "pixels unlike the screen";

    // Far below the 1.2 MB of base64 RGBA for the same pixels.
    size_t graphics_bytes = 0;
    for (const KittyImage& c : commands) graphics_bytes += c.bytes;
    EXPECT_LT(last.bytes, 640u * 350 * 4 * 4 / 3 / 20) << last.bytes;
    EXPECT_LT(graphics_bytes, 640u * 350 * 4 * 4 / 3 / 5) << graphics_bytes << " in " << images.size() << " images";
    // The finished screen once, not again at each key.
    int sent = 0;
    for (const KittyImage* image : images) sent += image->payload == last.payload;
    EXPECT_EQ(sent, 1);
    // Then deleted before the text screen is drawn again.
    const size_t deleted = run.output.find("\x1b_Ga=d", last.end);
    EXPECT_NE(deleted, std::string::npos) << "the image was left on the screen";
}
// ---- Graphics through tmux ---------------------------------------------------------

// What reaches the terminal tmux runs in: a tmux client attached on a
// pseudo-terminal whose TERM is outer_term, kolvix started in the pane once
// the client is there, tmux's allow-passthrough on or off.
struct OuterRun {
    std::string output;  // every byte tmux wrote to the outer terminal
    std::string err;     // kolvix's standard error
};

OuterRun run_seen_outside_tmux(const E2eDir& dir, const std::string& outer_term, bool passthrough,
                               const std::string& arguments) {
    static int runs = 0;
    const std::string socket = "kolvix-outer-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    auto tmux = [&](const std::string& a) { return run_command("tmux -L " + socket + " -f /dev/null " + a + " 2>&1"); };
    const std::string inner = "cd " + shell_quoted(dir.path) + " && while [ ! -e go ]; do sleep 0.05; done; exec " +
                              shell_quoted(KOLVIX_BINARY) + " " + arguments + " 2>err.txt";
    std::remove(dir.file("go").c_str());
    tmux("new-session -d -s main -x 80 -y 25 " + shell_quoted("sh -c " + shell_quoted(inner)));
    tmux(std::string("set -g allow-passthrough ") + (passthrough ? "on" : "off"));
    OuterRun run;
    int master = -1;
    const pid_t pid = fork_on_pty(&master);
    if (pid == 0) {
        setenv("TERM", outer_term.c_str(), 1);
        execlp("tmux", "tmux", "-L", socket.c_str(), "attach", "-t", "main", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool started = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the pane, the session and the client have ended
            run.output.append(buffer, static_cast<size_t>(n));
        }
        if (!started && !tmux("list-clients").empty()) started = e2e_write_file(dir.file("go"), "");
    }
    tmux("kill-server");
    if (master >= 0) close(master);
    if (pid > 0) waitpid(pid, nullptr, 0);
    run.err = e2e_read_file(dir.file("err.txt"));
    return run;
}

bool have_terminfo(const char* name) {
    return std::system(("infocmp " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside tmux, kitty images and sixels are passed through to the terminal
// it runs in (auto finds which from that terminal's name); where tmux
// keeps them, one line says so and symbols stand in.
TEST(TerminalInsideTmux, GraphicsPassThroughToTheTerminalOutside) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (!have_terminfo("xterm-kitty") || !have_terminfo("mlterm"))
        GTEST_SKIP() << "no terminfo for xterm-kitty or mlterm (kitty-terminfo, ncurses-term; setup installs them)";
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), diagonal_picture()));
    const E2eRun headless =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "--snapshot=shot", "pic.gif"});
    E2ePng screen;
    ASSERT_TRUE(e2e_read_png(dir.file("shot-001.png"), &screen));

    // The kitty image tmux passed on, decoded, is the screen itself.
    for (const char* graphics : {"auto", "kitty"}) {
        SCOPED_TRACE(graphics);
        const OuterRun run = run_seen_outside_tmux(
            dir, "xterm-kitty", true,
            std::string("--display=terminal --terminal-graphics=") + graphics + " --keys=q pic.gif");
        EXPECT_EQ(run.err, "");
        const std::vector<KittyImage> commands = kitty_commands(run.output);
        const KittyImage* image = nullptr;
        for (const KittyImage& c : commands) {
            if (c.keys.count("a") != 0 && c.keys.at("a") == "T") image = &c;
        }
        ASSERT_NE(image, nullptr) << "no kitty image reached the terminal outside";
        EXPECT_EQ(pixels_unlike(*image, screen), 0);
    }

    // A terminal with sixels gets sixels: a device control string of sixel data.
    const OuterRun sixels = run_seen_outside_tmux(dir, "mlterm", true, "--display=terminal --keys=q pic.gif");
    EXPECT_EQ(sixels.err, "");
    const size_t sixel = sixels.output.find("\x1bP");
    ASSERT_NE(sixel, std::string::npos) << "no sixels reached the terminal outside";
    EXPECT_EQ(sixels.output.find_first_not_of("0123456789;", sixel + 2), sixels.output.find('q', sixel + 2));
    EXPECT_EQ(kitty_commands(sixels.output).size(), 0u);

    // tmux keeps them: a line says why, and symbols are drawn instead.
    for (const char* graphics : {"auto", "kitty"}) {
        SCOPED_TRACE(graphics);
        const OuterRun kept = run_seen_outside_tmux(
            dir, "xterm-kitty", false,
            std::string("--display=terminal --terminal-graphics=") + graphics + " --keys=q pic.gif");
        EXPECT_NE(kept.err.find("allow-passthrough"), std::string::npos) << kept.err;
        EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
        EXPECT_EQ(kitty_commands(kept.output).size(), 0u);
        EXPECT_NE(kept.output.find("\xe2\x96"), std::string::npos) << "no block symbols";  // U+2580 to U+259F
    }
}

}  // namespace
