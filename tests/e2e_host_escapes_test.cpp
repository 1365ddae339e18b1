// Hostile names and values in the built program's messages, on standard
// output and in host option errors, cannot reach the terminal.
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

}  // namespace
