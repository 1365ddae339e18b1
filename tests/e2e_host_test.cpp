// The built program's host side: --version, --help, host option errors, the
// recorded tone, the display chosen by itself, code page 437 output and the
// configuration file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

E2eGif small_picture() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF};
    gif.pixels.assign(320 * 200, 0);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++)
            gif.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + y) % 5 == 0);
    }
    return gif;
}

std::string error_message(const std::string& message) { return "\nError exit message:\n\t" + message + "\n\n"; }

TEST(E2eHost, VersionAndHelp) {
    E2eDir dir;
    E2eRun version = e2e_run(KOLVIX_BINARY, dir.path, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    std::vector<std::string> lines = e2e_lines(version.out);
    ASSERT_EQ(lines.size(), 2u) << version.out;
    EXPECT_EQ(lines[0], "kolvix 4.0a");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(version.err, "");

    E2eRun help = e2e_run(KOLVIX_BINARY, dir.path, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: kolvix", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--keys="), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST(E2eHost, BadHostOptionsEndWithOneLineAndExitCode2) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe-001.png").c_str(), 0644), 0);
    // Output paths that cannot be written end here too, not at the first
    // wait or at the end: a directory, /proc, a missing directory, a FIFO, a
    // prefix too long for a file name.
    const std::string bad[] = {"--bogus",
                               "--keys=nosuchkey",
                               "--keys=a,,b",
                               "--display=tv",
                               "--start-mode=5",
                               "--dos-version=1",
                               "--scale=0",
                               "--snapshot=/nonexistent-dir/shot",
                               "--audio=/nonexistent-dir/a.wav",
                               "--audio=sub",
                               "--audio=/proc/kolvix.wav",
                               "--audio=fifo.wav",
                               "--snapshot=pipe",
                               "--snapshot=sub/",
                               "--snapshot=" + std::string(250, 'p')};
    for (const std::string& option : bad) {
        E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", option, "--snapshot=shot", "pic.gif"});
        EXPECT_EQ(run.exit_code, 2) << option;
        EXPECT_EQ(run.out, "") << option;  // the machine never started: no notice
        EXPECT_EQ(run.err.rfind("kolvix: ", 0), 0u) << option << ": " << run.err;
        EXPECT_EQ(e2e_lines(run.err).size(), 1u) << option << ": " << run.err;
        EXPECT_FALSE(e2e_file_exists(dir.file("shot-001.png"))) << option;
        EXPECT_FALSE(run.timed_out) << option;
    }
}

// The program still sees the argument as its own (an option it does not
// know); standard error says where host options go.
TEST(E2eHost, AHostOptionAfterTheProgramsIsReported) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "-v", "--scale=2", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    ASSERT_EQ(e2e_lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("\"--scale=2\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("host options go first"), std::string::npos) << run.err;

    E2eRun meant =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=q", "--", "-v", "--scale=2", "pic.gif"});
    EXPECT_EQ(meant.exit_code, 0);
    EXPECT_EQ(meant.err, "");

    // Only the name is recognised: the value of a misplaced output option is
    // never checked, so nothing is made or probed in the directory it names.
    ASSERT_EQ(mkdir(dir.file("kept").c_str(), 0755), 0);
    E2eRun late = e2e_run(KOLVIX_BINARY, dir.path,
                          {"--display=headless", "--keys=q", "pic.gif", "--render=made", "--snapshot=kept/shot"});
    EXPECT_EQ(late.exit_code, 1) << late.err;  // "--render=made" is a picture name the program cannot open
    EXPECT_EQ(e2e_lines(late.err).size(), 2u) << late.err;
    EXPECT_FALSE(e2e_file_exists(dir.file("made")));
    DIR* kept = opendir(dir.file("kept").c_str());
    ASSERT_NE(kept, nullptr);
    int entries = 0;
    while (dirent* entry = readdir(kept)) entries += entry->d_name[0] != '.';
    closedir(kept);
    EXPECT_EQ(entries, 0);
}

// ln -s victim shot-001.png: the snapshot and the recording replace the
// links; what they pointed at is never written.
TEST(E2eHost, OutputFilesAreNeverWrittenThroughALink) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_file(dir.file("victim"), "precious"));
    for (const char* name : {"shot-001.png", "tone.wav", "list-001.png", "list-001.txt"}) {
        ASSERT_EQ(symlink("victim", dir.file(name).c_str()), 0) << name;
    }
    E2eRun run = e2e_run(KOLVIX_BINARY, dir.path,
                         {"--display=headless", "--snapshot=shot", "--audio=tone.wav", "--keys=q", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The chooser's text screen: a PNG and a text file.
    run = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--snapshot=list", "--keys=esc"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious");
    for (const char* name : {"shot-001.png", "tone.wav", "list-001.png", "list-001.txt"}) {
        struct stat info;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    }
    E2ePng png;
    EXPECT_TRUE(e2e_read_png(dir.file("shot-001.png"), &png));
}

// The pHYs chunk of a snapshot: the 640 x 350 mode's tall pixels, or with
// --aspect the 4:3 screen in square pixels.
std::string phys_chunk(const std::string& png) {
    const size_t at = png.find("pHYs");
    return at == std::string::npos || at + 13 > png.size() ? "" : png.substr(at + 4, 9);
}

TEST(E2eHost, SnapshotsRecordThePixelShapeOrAreScaledToFourByThree) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    E2eRun plain = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--snapshot=plain", "--keys=q", "pic.gif"});
    E2eRun scaled = e2e_run(KOLVIX_BINARY, dir.path,
                            {"--display=headless", "--aspect", "--snapshot=scaled", "--keys=q", "pic.gif"});
    ASSERT_EQ(plain.exit_code, 0);
    ASSERT_EQ(scaled.exit_code, 0);
    E2ePng a, b;
    ASSERT_TRUE(e2e_read_png(dir.file("plain-001.png"), &a));
    ASSERT_TRUE(e2e_read_png(dir.file("scaled-001.png"), &b));
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 350);
    EXPECT_EQ(b.width, 640);
    EXPECT_EQ(b.height, 480);
    EXPECT_EQ(phys_chunk(e2e_read_file(dir.file("plain-001.png"))),
              std::string("\0\0\0\x30\0\0\0\x23\0", 9));  // 48 : 35
    EXPECT_EQ(phys_chunk(e2e_read_file(dir.file("scaled-001.png"))), std::string("\0\0\0\1\0\0\0\1\0", 9));
    // A text screen (the chooser's) is scaled alike.
    E2eRun list = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--aspect", "--snapshot=list", "--keys=esc"});
    ASSERT_EQ(list.exit_code, 0);
    ASSERT_TRUE(e2e_read_png(dir.file("list-001.png"), &b));
    EXPECT_EQ(b.width, 640);
    EXPECT_EQ(b.height, 480);
}

// Libraries a run loads, as the dynamic loader reports them (LD_DEBUG).
std::string loaded_libraries(const std::vector<std::string>& arguments) {
    E2eDir dir;
    const std::string log = dir.file("ld");
    std::string command = "cd '" + dir.path + "' && LD_DEBUG=libs LD_DEBUG_OUTPUT='" + log + "' '" KOLVIX_BINARY "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) < 0) return "";
    std::string all;
    const std::string listing = dir.file("list");
    if (std::system(("cat '" + log + "'.* > '" + listing + "' 2>/dev/null").c_str()) < 0) return "";
    return e2e_read_file(listing);
}

// The same for a run in a terminal (a pseudo-terminal of its own).
std::string loaded_libraries_in_a_terminal(const std::vector<std::string>& arguments) {
    E2eDir dir;
    const std::string log = dir.file("ld");
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return "";
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        setenv("LD_DEBUG", "libs", 1);
        setenv("LD_DEBUG_OUTPUT", log.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // a tone plays nowhere
        std::vector<char*> argv = {const_cast<char*>(KOLVIX_BINARY)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KOLVIX_BINARY, argv.data());
        _exit(127);
    }
    char buffer[4096];
    while (read(terminal, buffer, sizeof buffer) > 0) {
    }
    waitpid(pid, nullptr, 0);
    close(terminal);
    const std::string listing = dir.file("list");
    if (std::system(("cat '" + log + "'.* > '" + listing + "' 2>/dev/null").c_str()) < 0) return "";
    return e2e_read_file(listing);
}

TEST(E2eHost, OnlyTheChosenBackEndsLibrariesAreLoaded) {
    E2eDir dir;
    const std::string version = loaded_libraries({"--version"});
    if (version.find("calling init") == std::string::npos) GTEST_SKIP() << "no LD_DEBUG in this C library";
    const std::string headless = loaded_libraries({"--display=headless", "--keys=q", "nosuch"});
    for (const std::string* log : {&version, &headless}) {
        EXPECT_EQ(log->find("libSDL2"), std::string::npos);
        EXPECT_EQ(log->find("libchafa"), std::string::npos);
        EXPECT_EQ(log->find("libglib"), std::string::npos);
        // The modules by their own file names: the checkout's path may hold "kolvix-" too.
        for (const char* module : {"kolvix-window.so", "kolvix-terminal.so", "kolvix-speaker.so"})
            EXPECT_EQ(log->find(module), std::string::npos) << module;
    }
    // In a terminal: its module and libchafa, still no SDL.
    const std::string terminal = loaded_libraries_in_a_terminal({"--display=terminal", "--keys=esc"});
    EXPECT_NE(terminal.find("kolvix-terminal.so"), std::string::npos) << terminal.substr(0, 2000);
    EXPECT_NE(terminal.find("libchafa"), std::string::npos);
    EXPECT_EQ(terminal.find("libSDL2"), std::string::npos);
    EXPECT_EQ(terminal.find("kolvix-speaker.so"), std::string::npos);
    // The speaker's module and SDL come only with the first tone.
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    const std::string tone = loaded_libraries_in_a_terminal({"--display=terminal", "--keys=q", dir.file("pic.gif")});
    EXPECT_NE(tone.find("kolvix-speaker.so"), std::string::npos) << tone.substr(0, 2000);
    EXPECT_NE(tone.find("libSDL2"), std::string::npos);
    EXPECT_EQ(tone.find("kolvix-window.so"), std::string::npos);
}

TEST(E2eHost, AudioRecordsTheEndOfPictureTone) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    E2eRun run =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--audio=tone.wav", "--keys=enter", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ASSERT_TRUE(e2e_read_wav(dir.file("tone.wav"), &samples, &rate));
    ASSERT_GT(rate, 8000u);
    std::vector<E2eTone> tones = e2e_find_tones(samples, rate);
    ASSERT_EQ(tones.size(), 1u);
    double ms = 1000.0 * static_cast<double>(tones[0].length) / rate;
    // Two clock ticks counted from anywhere within the first: 55 to 110 ms,
    // with a little room for the host's sleep.
    EXPECT_GE(ms, 54.0);
    EXPECT_LE(ms, 116.0);
    EXPECT_NEAR(tones[0].frequency_hz, 220.0, 1.0);  // 1 190 000 / 5409

    // Esc while drawing: no view, so no tone.
    E2eRun skipped =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--audio=none.wav", "--keys=+esc", "pic.gif"});
    EXPECT_EQ(skipped.exit_code, 0);
    ASSERT_TRUE(e2e_read_wav(dir.file("none.wav"), &samples, &rate));
    EXPECT_TRUE(e2e_find_tones(samples, rate).empty());
}

TEST(E2eHost, WithoutADisplayOrATerminalTheRunIsHeadless) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    // Standard input is /dev/null and DISPLAY is unset.
    E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, {"--keys=enter", "--snapshot=shot", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-001.png")));
}

TEST(E2eHost, StandardOutputIsUtf8UnlessCp437IsAsked) {
    E2eDir dir;
    E2eRun utf8 = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "nosuch"});
    EXPECT_EQ(e2e_check_notice(utf8.out, error_message("? file not found: nosuch.gif")), "");
    EXPECT_EQ(utf8.out.substr(0, 6), "\xE2\x94\x8C\xE2\x94\x80");  // U+250C U+2500

    E2eRun raw = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--cp437", "nosuch"});
    EXPECT_EQ(raw.exit_code, 1);
    EXPECT_EQ(e2e_check_notice(raw.out, error_message("? file not found: nosuch.gif"), true), "");
    EXPECT_EQ(raw.out.substr(0, 77), "\xDA" + std::string(74, '\xC4') + "\xBF\n");
}

// The whole output is UTF-8 with no control character but the line ends
// and the tab of the message form.
std::string stray_control(const std::string& out) {
    for (uint32_t point : e2e_code_points(out)) {
        if (point == 0xFFFD) return "a byte that is not UTF-8";
        if ((point < 0x20 && point != '\n' && point != '\t') || (point >= 0x7F && point <= 0x9F))
            return "control character " + std::to_string(point);
    }
    return "";
}

// Names that hold terminal controls or bytes that are not UTF-8, from the
// command line or as a chooser directory: in the messages they read as
// \xNN escapes and cannot act on the terminal; --cp437 gives the bytes.
TEST(E2eHost, HostileNamesInMessagesCannotReachTheTerminal) {
    E2eDir dir;
    const std::string title = "\x1b]2;pwned\x07";
    const std::string latin1 = "caf\xe9";
    const std::string junk = std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13);
    ASSERT_TRUE(e2e_write_file(dir.file("\x1b[31mred.gif"), junk));
    ASSERT_EQ(mkdir(dir.file(title + "dir").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file(title + "dir/a.gif"), junk));
    ASSERT_EQ(mkdir(dir.file(latin1).c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // as shown in the UTF-8 output
        std::string raw;      // as --cp437 writes it
    } cases[] = {
        {{title}, "? file not found: \\x1B]2;pwned\\x07.gif", "? file not found: " + title + ".gif"},
        {{latin1}, "? file not found: caf\\xE9.gif", "? file not found: " + latin1 + ".gif"},
        {{"\x1b[31mred.gif"}, "\\x1B[31mred.gif: not a GIF87a file", "\x1b[31mred.gif: not a GIF87a file"},
        {{"--keys=enter", title + "dir/"},
         "\\x1B]2;pwned\\x07dir/a.gif: not a GIF87a file\n",
         title + "dir/a.gif: not a GIF87a file\n"},
        {{latin1 + "/"}, "No GIF files found: caf\\xE9/*.gif", "No GIF files found: " + latin1 + "/*.gif"},
    };
    for (const Case& c : cases) {
        const std::string what = testing::PrintToString(c.arguments);
        std::vector<std::string> arguments = {"--display=headless"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        E2eRun utf8 = e2e_run(KOLVIX_BINARY, dir.path, arguments);
        EXPECT_EQ(utf8.exit_code, 1) << what;
        EXPECT_EQ(e2e_check_notice(utf8.out, error_message(c.message)), "") << what << "\n" << utf8.out;
        EXPECT_EQ(stray_control(utf8.out), "") << what;

        arguments.insert(arguments.begin() + 1, "--cp437");
        E2eRun raw = e2e_run(KOLVIX_BINARY, dir.path, arguments);
        EXPECT_EQ(raw.exit_code, 1) << what;
        EXPECT_EQ(e2e_check_notice(raw.out, error_message(c.raw), true), "") << what;
    }
}

// What a host option was given (a value, a path, an unknown name) is shown
// in its error as the program shows names: no control reaches the terminal.
TEST(E2eHost, HostileValuesInHostOptionErrorsAreEscaped) {
    E2eDir dir;
    const std::string red = "\x1b[31m";
    const std::string cases[][2] = {
        {"--display=" + red, "kolvix: bad --display \"\\x1B[31m\" (auto, window, terminal or headless)"},
        {"--keys=" + red, "kolvix: bad key in --keys: \"\\x1B[31m\""},
        {"--" + red + "bogus", "kolvix: unknown option \"--\\x1B[31mbogus\" (see --help)"},
        {"--snapshot=" + red + "/shot", ""},
        {"--audio=" + red + "/a.wav", ""},
        {"--render=" + red + "/out", ""},
        {"--scaler=caf\xe9", "kolvix: bad --scaler \"caf\\xE9\" (sharp or nearest)"},
    };
    for (const auto& c : cases) {
        const E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, {c[0], "pic.gif"});
        EXPECT_EQ(run.exit_code, 2) << c[0];
        EXPECT_EQ(stray_control(run.err), "") << run.err;
        if (c[1].empty()) {
            EXPECT_NE(run.err.find("\\x1B[31m/"), std::string::npos) << run.err;  // the path, escaped
        } else {
            EXPECT_EQ(run.err, c[1] + "\n");
        }
    }
    // Named among the program's arguments, where it is not taken.
    const E2eRun late = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "nosuch", "--scale=" + red});
    EXPECT_EQ(stray_control(late.err), "") << late.err;
    EXPECT_NE(late.err.find("\"--scale=\\x1B[31m\" is not taken as a host option"), std::string::npos) << late.err;
}

TEST(E2eHost, ConfigurationFileOfDos2IsInTheCurrentDirectory) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_file(dir.file("kolvix.cfg"), "a comment line\n -m15 indented, ignored\n-m15\n"));
    std::string range = error_message("Requested mode must be between 16 and 255 inclusive.");
    E2eRun dos2 =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--dos-version=2", "--keys=enter", "pic.gif"});
    EXPECT_EQ(dos2.exit_code, 1);
    EXPECT_EQ(e2e_check_notice(dos2.out, range), "");
    // DOS 3 and later look beside the program file instead.
    E2eRun dos5 = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=enter", "pic.gif"});
    EXPECT_EQ(dos5.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(dos5.out, ""), "");
}

TEST(E2eHost, ConfigurationFileOfDos3IsBesideTheProgram) {
    E2eDir dir;
    // A copy of the program in a directory without "." in its path, so its
    // configuration file is that path with ".cfg".
    std::string copy = dir.file("kolvix");
    ASSERT_TRUE(e2e_write_file(copy, e2e_read_file(KOLVIX_BINARY)));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_file(dir.file("kolvix.cfg"), "-m300\n"));
    E2eRun run = e2e_run(copy, dir.path, {"--display=headless", "--dos-version=3", "pic.gif"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(e2e_check_notice(run.out, error_message("Requested mode must be between 16 and 255 inclusive.")), "");

    // An option line of the file takes effect: -f shows the picture unscaled.
    ASSERT_TRUE(e2e_write_file(dir.file("kolvix.cfg"), "-f\n"));
    E2eRun unscaled = e2e_run(copy, dir.path, {"--display=headless", "--snapshot=shot", "pic.gif"});
    EXPECT_EQ(unscaled.exit_code, 0);
    E2ePng png;
    ASSERT_TRUE(e2e_read_png(dir.file("shot-001.png"), &png));
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 350);
    // Unscaled, the picture's diagonals step one pixel per row and nothing lies right of column 320.
    E2eGif gif = small_picture();
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 640; x++) {
            uint32_t expected = x < 320 && gif.pixels[static_cast<size_t>(y) * 320 + x] ? 0xFFFFFF : 0x000000;
            ASSERT_EQ(png.at(x, y), expected) << x << "," << y;
        }
    }
}

// True once the process sleeps in the kernel (state S in /proc/PID/stat).
bool wait_until_sleeping(int pid) {
    for (int tries = 0; tries < 5000; tries++) {
        std::string stat = e2e_read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') return true;
        usleep(1000);
    }
    return false;
}

// A signal while the program waits on a file that blocks (a FIFO as the
// picture or as the configuration file, in its open or in a read): the break
// ends the wait and the program at once, its own way, though the writer
// stays.
TEST(E2eHost, SignalsBreakWaitsOnFilesThatBlock) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("full.gif"), small_picture()));
    std::string bytes = e2e_read_file(dir.file("full.gif"));
    std::string half = bytes.substr(0, bytes.size() / 2);
    // The first half alone is a picture that ends early: it is viewed.
    ASSERT_TRUE(e2e_write_file(dir.file("half.gif"), half));
    E2eRun control = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--snapshot=control", "half.gif"});
    EXPECT_EQ(control.exit_code, 0);
    EXPECT_TRUE(e2e_file_exists(dir.file("control-001.png")));

    struct Case {
        const char* what;
        const char* fifo;
        std::vector<std::string> arguments;
        std::string written;  // empty: the program waits in the open
    } cases[] = {
        {"picture, open", "pipe.gif", {"--display=headless", "--snapshot=shot", "pipe.gif"}, ""},
        {"picture, read", "pipe.gif", {"--display=headless", "--snapshot=shot", "pipe.gif"}, half},
        {"configuration file, open",
         "kolvix.cfg",
         {"--display=headless", "--dos-version=2", "--snapshot=shot", "half.gif"},
         ""},
        {"configuration file, read",
         "kolvix.cfg",
         {"--display=headless", "--dos-version=2", "--snapshot=shot", "half.gif"},
         "-f"},
    };
    for (const Case& c : cases) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal_number));
            ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
            int pid = e2e_spawn(KOLVIX_BINARY, dir.path, c.arguments);
            int writer = -1;
            if (!c.written.empty()) {
                // The open returns once the program has opened the FIFO.
                writer = open(dir.file(c.fifo).c_str(), O_WRONLY);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(write(writer, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
            }
            // In the open, or once it has used what there is, in the read of the rest.
            ASSERT_TRUE(wait_until_sleeping(pid));
            kill(pid, signal_number);
            // Only the break can end the program now: the FIFO neither opens nor ends.
            E2eRun run = e2e_collect(pid, dir.path, 10);
            if (writer >= 0) close(writer);
            ASSERT_FALSE(run.timed_out);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(e2e_check_notice(run.out, ""), "");
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(e2e_file_exists(dir.file("shot-001.png")));
            unlink(dir.file(c.fifo).c_str());
        }
    }
}

// A break typed ahead comes before the program's handler exists; it waits
// for the handler, which ends the run its own way: the notice and exit code
// 0, where the run would have ended with an error message.
TEST(E2eHost, BreakBeforeStartUpEndsWithTheNotice) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    const std::vector<std::vector<std::string>> runs = {
        {"--keys=+break", "nosuch"},
        {"--keys=+break", "-m15", "pic.gif"},
        {"--keys=+break,enter", "pic.gif"},
        {"--keys=+break", "--cp437", "nosuch"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        std::vector<std::string> all = {"--display=headless", "--snapshot=shot"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, all);
        const std::string what = testing::PrintToString(arguments);
        EXPECT_EQ(run.exit_code, 0) << what;
        EXPECT_EQ(e2e_check_notice(run.out, "", arguments[1] == "--cp437"), "") << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_FALSE(e2e_file_exists(dir.file("shot-001.png"))) << what;
    }
}

// Standard output that cannot be written: said on standard error, exit
// code 1. A pipe closed early ends the program by SIGPIPE, as usual.
TEST(E2eHost, StandardOutputThatCannotBeWrittenFails) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    // A run, and the host's own texts: the same line for each.
    for (const char* arguments : {"--display=headless --keys=enter pic.gif", "--version", "--help"}) {
        const std::string command = "'" + std::string(KOLVIX_BINARY) + "' " + arguments;
        const std::string full = "cd '" + dir.path + "' && " + command + " >/dev/full 2>err.txt; echo $? > code.txt";
        ASSERT_EQ(std::system(full.c_str()), 0);
        EXPECT_EQ(e2e_read_file(dir.file("code.txt")), "1\n") << arguments;
        EXPECT_EQ(e2e_read_file(dir.file("err.txt")), "kolvix: cannot write standard output: No space left on device\n")
            << arguments;
    }

    // The reader is gone before the notice is written.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test runner does
        dup2(fds[1], 1);
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        execl(KOLVIX_BINARY, KOLVIX_BINARY, "--display=headless", "--keys=enter", "pic.gif",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

TEST(E2eHost, MonochromeStartModeShowsTheListWithoutColour) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    E2eRun mono =
        e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--start-mode=7", "--keys=esc", "--snapshot=mono"});
    E2eRun colour = e2e_run(KOLVIX_BINARY, dir.path, {"--display=headless", "--keys=esc", "--snapshot=colour"});
    EXPECT_EQ(mono.exit_code, 0);
    EXPECT_EQ(colour.exit_code, 0);
    EXPECT_EQ(e2e_read_file(dir.file("mono-001.txt")), e2e_read_file(dir.file("colour-001.txt")));
    E2ePng png;
    ASSERT_TRUE(e2e_read_png(dir.file("mono-001.png"), &png));
    bool lit = false;
    for (uint32_t c : png.rgb) {
        uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        ASSERT_TRUE(r == g && g == b) << std::hex << c;  // shades of grey only
        lit = lit || c != 0;
    }
    EXPECT_TRUE(lit);
}

}  // namespace
