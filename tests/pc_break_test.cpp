// The break at every point where a service delivers one: each run of the
// whole program (the configuration file, pictures, a missing one, the
// chooser) is ended there in turn, and must end the program's own way. The
// break leaves by a long jump in the tests and the batch; under the
// sanitizers, anything with a destructor skipped there shows as a leak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/program.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/e2e_support.h"
#include "support/test_machine.h"

namespace {

double virtual_now = 0;
double virtual_clock() { return virtual_now += 65536.0 / 1193182.0; }

// The program's command line, kept outside the run: the run may end by a
// long jump, so its own frame holds nothing that needs destroying.
constexpr int MAX_ARGUMENTS = 8;
char argument_text[MAX_ARGUMENTS][64];
char* arguments[MAX_ARGUMENTS + 1];
int argument_count = 0;

void set_arguments(std::initializer_list<const char*> list) {
    argument_count = 0;
    for (const char* a : list) {
        std::snprintf(argument_text[argument_count], sizeof argument_text[0], "%s", a);
        arguments[argument_count] = argument_text[argument_count];
        argument_count++;
    }
    arguments[argument_count] = nullptr;
}

void run_program(void*) { kolvix_main(argument_count, arguments); }

struct BreakEverywhere : ::testing::Test {
    E2eWorkingDir work;
    int saved_stdout = -1;

    void SetUp() override {
        ASSERT_TRUE(work.entered);
        E2eGif gif;
        gif.width = 64;
        gif.height = 48;
        gif.colours = {0x000000, 0xFFFFFF, 0xAA0000, 0x0000AA};
        gif.pixels.resize(64 * 48);
        for (size_t i = 0; i < gif.pixels.size(); ++i) gif.pixels[i] = static_cast<uint8_t>((i / 5 + i / 64) % 4);
        ASSERT_TRUE(e2e_write_gif(work.dir.file("first.gif"), gif));
        gif.interlaced = true;
        ASSERT_EQ(mkdir(work.dir.file("pics").c_str(), 0755), 0);
        ASSERT_TRUE(e2e_write_gif(work.dir.file("pics/laced.gif"), gif));
        ASSERT_TRUE(e2e_write_gif(work.dir.file("pics/a long name of a picture.gif"), gif));
        ASSERT_TRUE(e2e_write_file(work.dir.file("kolvix.cfg"), "-b40,120,210\nnot an option\n"));
        machine_set_clock_source(virtual_clock);
        // Hundreds of notices: not for the test's log.
        std::fflush(stdout);
        saved_stdout = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    void TearDown() override {
        std::fflush(stdout);
        if (saved_stdout >= 0) dup2(saved_stdout, STDOUT_FILENO);
        if (saved_stdout >= 0) close(saved_stdout);
        machine_set_clock_source(nullptr);
    }

    // Runs the program with the break at each point in turn, until a run
    // ends before its point comes; returns how many points there were.
    int sweep(std::initializer_list<TestKey> keys) {
        int points = 0;
        for (int at = 1; at < 100000; ++at) {
            test_machine_reset(3, 2);  // DOS 2: kolvix.cfg of the current directory
            reset_program();
            test_queue_keys(keys);
            machine_set_break_countdown(at);
            const int code = run_until_exit(run_program, nullptr);
            const bool reached = machine_break_countdown() == 0;
            machine_set_break_countdown(0);
            // What the run held (its picture, colour map, row buffer, the
            // files it read) given back, as the end of the process would.
            reset_program();
            machine_close_files();
            if (!reached) break;
            points = at;
            // The break ends the program with its notice and exit code 0,
            // wherever it comes; an error found before it ends with 1.
            EXPECT_TRUE(code == 0 || code == 1) << "break at point " << at << ": " << code;
        }
        return points;
    }
};

TEST_F(BreakEverywhere, PicturesFromTheCommandLine) {
    set_arguments({"kolvix", "first.gif", "pics/laced", "pics/alongn~1.gif", "missing"});
    EXPECT_GT(sweep({KEY_Q, KEY_DOWN, KEY_Q, KEY_Q}), 50);
}

TEST_F(BreakEverywhere, TheChooser) {
    set_arguments({"kolvix", "pics/"});
    EXPECT_GT(sweep({KEY_RIGHT, KEY_ENTER, KEY_Q, KEY_HOME, KEY_ENTER, KEY_Q, KEY_ESC}), 50);
}

// A break that comes while an open waits (a FIFO with no writer) ends the
// open there, inside the open's service.
volatile sig_atomic_t alarms = 0;
void on_alarm(int) {
    alarms = alarms + 1;
    machine_raise_break();
}
char fifo_path[512];
void open_fifo(void*) { dos_fopen(fifo_path, "rb"); }
[[noreturn]] void exit_on_break() { dos_exit(0); }

TEST(BreakInAService, AnOpenThatWaitsEndsByTheBreak) {
    E2eDir dir;
    // A path too long to be kept in place by a string object.
    const std::string path = dir.file("a picture that never comes, through a pipe.gif");
    ASSERT_LT(path.size(), sizeof fifo_path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    std::snprintf(fifo_path, sizeof fifo_path, "%s", path.c_str());
    test_machine_reset();
    dos_install_break(exit_on_break);
    struct sigaction action, saved;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // the open must end with EINTR
    sigaction(SIGALRM, &action, &saved);
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    timer.it_interval.tv_usec = 20000;  // again, should the first come before the open
    setitimer(ITIMER_REAL, &timer, nullptr);
    alarms = 0;
    const int code = run_until_exit(open_fifo, nullptr);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_GE(alarms, 1);
}

}  // namespace
