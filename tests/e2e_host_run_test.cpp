// How a run of the built program starts and ends: the configuration file,
// signals and the break, standard output that cannot be written, and the
// monochrome start mode.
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
