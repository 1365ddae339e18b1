// The chooser of the built program when the directory is not as listed: a
// picture that goes away or comes while the list is shown, no picture at
// all, and listed files that only look like pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/chooser_runs.h"
#include "support/e2e_support.h"

namespace {

// A run whose directory is changed while the first list is on screen. The
// program runs traced and is held at the end of the system call that puts
// the first snapshot's text file in place (its second rename: the PNG, then
// the text), so the change comes after the search and before the next key
// is typed. No timing is involved.
struct ChangedRun {
    E2eRun run;
    std::string first_png;
    std::string first_txt;
    bool held = false;
};

// Lets the traced process run to the exit of its count-th rename; false
// when it ends first.
bool hold_after_renames(int pid, int count) {
#if defined(__x86_64__)
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;  // stopped at its exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int renames = 0, deliver = 0;
    bool entering = true;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
            return false;
        deliver = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);  // the process's own signals go on
            continue;
        }
        const bool exiting = !entering;
        entering = !entering;
        if (!exiting) continue;
        user_regs_struct registers;
        ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
        const long call = static_cast<long>(registers.orig_rax);
        if ((call == SYS_rename || call == SYS_renameat || call == SYS_renameat2) && ++renames == count) return true;
    }
#else
    (void)pid;
    (void)count;
    return false;
#endif
}

ChangedRun run_changing_at_first_list(const E2eDir& dir, const std::vector<std::string>& arguments,
                                      void (*change)(const E2eDir&)) {
    ChangedRun result;
    std::vector<std::string> all = {"--display=headless", "--snapshot=shot"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, all, true);
    EXPECT_GT(pid, 0);
    result.held = hold_after_renames(pid, 2);
    EXPECT_TRUE(result.held) << "never held at the first snapshot";
    result.first_png = e2e_read_file(shot(dir.path, 1, "png"));
    result.first_txt = e2e_read_file(shot(dir.path, 1, "txt"));
    EXPECT_FALSE(result.first_png.empty());
    change(dir);
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    result.run = e2e_collect(pid, dir.path);
    EXPECT_FALSE(result.run.timed_out);
    EXPECT_TRUE(e2e_write_file(dir.file("first.txt"), result.first_txt));
    return result;
}

TEST(E2eChooser, PictureRemovedWhileListedGivesTheListBack) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(e2e_write_gif(pics + "/" + std::string(1, static_cast<char>('a' + i)) + ".gif", picture(i)));
    const E2ePng c_view = reference_view(dir.path, "pics/c.gif");
    // Right, Enter: b.gif, gone. Then Right, Right, Enter: c.gif; Enter ends its view; Esc.
#if !defined(__x86_64__)
    GTEST_SKIP() << "holds the program with ptrace, written for x86-64";
#endif
    ChangedRun changed =
        run_changing_at_first_list(dir, {"--keys=right,enter,right,right,enter,enter,esc", "pics/"},
                                   [](const E2eDir& d) { EXPECT_EQ(unlink(d.file("pics/b.gif").c_str()), 0); });
    EXPECT_EQ(changed.run.exit_code, 0) << changed.run.err;
    EXPECT_EQ(e2e_check_notice(changed.run.out, ""), "") << "no message for a file that does not open";
    EXPECT_EQ(changed.run.err, "");
    EXPECT_EQ(read_listing(dir.file("first.txt")).names, (std::vector<std::string>{"a.gif", "b.gif", "c.gif"}));
    // 2: b highlighted. 3: the list again, first name highlighted, b still listed.
    EXPECT_EQ(e2e_read_file(shot(dir.path, 3, "txt")), changed.first_txt);
    EXPECT_EQ(e2e_read_file(shot(dir.path, 3, "png")), changed.first_png);
    // 4, 5: moving to c; 6: c's picture; 7: the list.
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 6, "txt")));
    EXPECT_TRUE(same_png(shot(dir.path, 6, "png"), c_view)) << "the next choice must open correctly";
    EXPECT_EQ(e2e_read_file(shot(dir.path, 7, "png")), changed.first_png);
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 8, "png")));
}

// A picture copied in while the list is up must not move an alias listed
// before onto another file: the listed alias still opens the file it named.
TEST(E2eChooser, AliasListedKeepsOpeningItsFileWhenAPictureIsAdded) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(pics + "/holiday by the sea.gif", picture(0)));
#if !defined(__x86_64__)
    GTEST_SKIP() << "holds the program with ptrace, written for x86-64";
#endif
    const std::vector<E2ePng> references = reference_views(dir, 2);
    // Enter picks the only name, Enter ends the view, Esc.
    ChangedRun changed = run_changing_at_first_list(dir, {"--keys=enter,enter,esc", "pics/"}, [](const E2eDir& d) {
        // Sorts before the listed file and shares the first letters of its alias.
        EXPECT_TRUE(e2e_write_gif(d.file("pics/holiday at home.gif"), picture(1)));
    });
    EXPECT_EQ(changed.run.exit_code, 0) << changed.run.err;
    const std::vector<std::string> listed = read_listing(dir.file("first.txt")).names;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 2, "txt"))) << listed[0] << ": the list came back, not the picture";
    EXPECT_TRUE(same_png(shot(dir.path, 2, "png"), references[0]))
        << listed[0] << " was listed for \"holiday by the sea.gif\" but opened "
        << (same_png(shot(dir.path, 2, "png"), references[1]) ? "\"holiday at home.gif\"" : "something else");
}

TEST(E2eChooser, NoPictureOrPresetEndsWithItsMessage) {
    E2eDir dir;
    const std::string docs = dir.file("docs");
    ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(docs + "/readme.txt", "text\n"));
    ASSERT_TRUE(e2e_write_gif(docs + "/x.gif.bak", picture(0)));
    ASSERT_TRUE(e2e_write_gif(docs + "/.hidden.gif", picture(0)));
    ASSERT_EQ(mkdir((docs + "/sub.gif").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere.gif", (docs + "/dangling.gif").c_str()), 0);
    ASSERT_EQ(mkfifo((docs + "/pipe.gif").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("pics/one.gif"), picture(0)));
    struct Case {
        std::string directory;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {dir.path, {"docs/"}, "No GIF files found: docs/*.gif"},
        {dir.path, {"DOCS\\"}, "No GIF files found: DOCS\\*.gif"},
        {docs, {}, "No GIF files found: *.gif"},
        {dir.path, {"nosuch/"}, "No GIF files found: nosuch/*.gif"},
        {dir.path, {"-n", "pics/"}, "Cannot use menu with PRESET option"},
        {dir.path, {"-N", "docs/"}, "Cannot use menu with PRESET option"},
        {dir.path + "/pics", {"/n"}, "Cannot use menu with PRESET option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--keys=esc", "--snapshot=" + dir.path + "/shot"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        E2eRun run = run_in(c.directory, arguments);
        EXPECT_FALSE(run.timed_out) << c.message;
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_EQ(e2e_check_notice(run.out, error_message(c.message)), "") << c.message;
        EXPECT_EQ(run.err, "") << c.message;
        // Nothing was ever shown and waited on.
        EXPECT_FALSE(e2e_file_exists(shot(dir.path, 1, "png"))) << c.message;
    }
}

TEST(E2eChooser, ListedFileThatIsNotGif87aEndsWithItsPath) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    // Named so that each sorts first in its own run: one file per case.
    struct Case {
        std::string host_name;
        std::string bytes;
        std::string argument;
    } cases[] = {
        {"bad.gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "pics/"},
        {"Bad.Gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "PICS\\"},
        {"a long name that is bad.gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "Pics/"},
        {"empty.gif", "", "pics/"},
        {"short.gif", "GIF87", "pics/"},
        {"lower.gif", std::string("gif87a\x28\x00\x18\x00\x80\x00\x00", 13), "pics/"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(e2e_write_file(pics + "/" + c.host_name, c.bytes));
        remove_shots(dir.path);
        E2eRun run = run_in(dir.path, {"--keys=enter,esc", "--snapshot=shot", c.argument});
        std::vector<std::string> names = read_listing(shot(dir.path, 1, "txt")).names;
        ASSERT_EQ(names.size(), 1u) << c.host_name;
        EXPECT_TRUE(is_dos_name(names[0])) << names[0];
        EXPECT_EQ(run.exit_code, 1) << c.host_name;
        // The path as formed: the argument as typed, then the listed name.
        EXPECT_EQ(e2e_check_notice(run.out, error_message(c.argument + names[0] + ": not a GIF87a file\n")), "")
            << c.host_name << "\n"
            << run.out;
        // Standard error says so of a GIF89a file only, naming it as the message does.
        const bool gif89a = c.bytes.compare(0, 6, "GIF89a") == 0;
        EXPECT_EQ(run.err, gif89a ? "kolvix: " + c.argument + names[0] + " is a GIF89a file; --gif89a shows it\n" : "")
            << c.host_name;
        EXPECT_FALSE(e2e_file_exists(shot(dir.path, 2, "png"))) << c.host_name;
        ASSERT_EQ(unlink((pics + "/" + c.host_name).c_str()), 0);
    }
}

}  // namespace
