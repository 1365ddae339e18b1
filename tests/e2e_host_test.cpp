// The built program's host side: --version, --help, host option errors,
// output files and snapshots, the libraries each back-end loads, the
// recorded tone, the display chosen by itself and code page 437 output.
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
#include "support/host_pictures.h"

namespace {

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

}  // namespace
