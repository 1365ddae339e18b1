// Output files: never written through a symlink, never half there, made
// with the umask's permissions; and the checks of output paths made before
// the machine starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/output_file.h"
#include "support/e2e_support.h"

namespace {

// Uses lstat, so a symlink that leads to a regular file doesn't count as one; stat would follow
// the link and hide the difference.
bool is_plain_file(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Nothing but the given names is left in the directory (no temporary file).
int entries(const std::string& dir) {
    // The shell creates the listing before ls runs, so ls counts it too and one is taken off. A
    // directory with two files lists three names and gives 2. No test may keep a file of its own
    // called listing, as it would be overwritten and removed.
    const std::string listing = dir + "/listing";
    // The single quotes protect spaces in the path, but a path that holds a single quote would end
    // them early. The -A flag shows dot files, so a hidden temporary file is counted as well.
    const std::string command = "ls -A '" + dir + "' > '" + listing + "'";
    if (std::system(command.c_str()) != 0) return -1;
    const int count = static_cast<int>(e2e_lines(e2e_read_file(listing)).size()) - 1;  // less the listing itself
    unlink(listing.c_str());
    return count;
}

// Opens, writes and commits in one step. False can come from either the open or the commit, and
// nothing is called after the commit, so a caller can read errno for the cause.
bool write_through(const std::string& path, const std::string& text, bool replace) {
    OutputFile output;
    FILE* file = output_open(&output, path.c_str());
    if (!file) return false;
    std::fputs(text.c_str(), file);
    return output_commit(&output, replace);
}

TEST(OutputFile, ASymlinkAtTheNameIsReplacedNotFollowed) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_file(dir.file("victim"), "precious"));
    // Link targets are relative to the link's own directory. A write that followed the links would
    // change victim and create nowhere, which the checks below would notice.
    ASSERT_EQ(symlink("victim", dir.file("shot.png").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.wav").c_str()), 0);
    ASSERT_TRUE(write_through(dir.file("shot.png"), "picture", true));
    ASSERT_TRUE(write_through(dir.file("dangling.wav"), "sound", true));
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious");
    EXPECT_FALSE(e2e_file_exists(dir.file("nowhere")));
    EXPECT_TRUE(is_plain_file(dir.file("shot.png")));
    EXPECT_EQ(e2e_read_file(dir.file("shot.png")), "picture");
    EXPECT_EQ(e2e_read_file(dir.file("dangling.wav")), "sound");
    // The three are victim, shot.png and dangling.wav.
    EXPECT_EQ(entries(dir.path), 3);
}

TEST(OutputFile, WithoutReplacingAFileThereIsKept) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_file(dir.file("old.png"), "old"));
    // Cleared first, so that EEXIST below can't be left over from an earlier call.
    errno = 0;
    EXPECT_FALSE(write_through(dir.file("old.png"), "new", false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(e2e_read_file(dir.file("old.png")), "old");
    EXPECT_TRUE(write_through(dir.file("new.png"), "new", false));
    EXPECT_EQ(e2e_read_file(dir.file("new.png")), "new");
    EXPECT_EQ(entries(dir.path), 2);

    // Abandoned, nothing is left; the name was never touched.
    OutputFile output;
    ASSERT_TRUE(output_open(&output, dir.file("never.png").c_str()));
    output_abandon(&output);
    EXPECT_FALSE(e2e_file_exists(dir.file("never.png")));
    EXPECT_EQ(entries(dir.path), 2);
}

TEST(OutputFile, NewFilesHaveTheUmasksPermissions) {
    E2eDir dir;
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early and pass 027 on to later tests.
    const mode_t saved = umask(027);
    const bool written = write_through(dir.file("a.png"), "x", true);
    umask(saved);
    ASSERT_TRUE(written);
    struct stat info;
    ASSERT_EQ(stat(dir.file("a.png").c_str(), &info), 0);
    // 0666 with the bits of 027 cleared is 0640. A temporary file left with mkstemp's usual 0600
    // would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(OutputFile, ExclusiveCreationTakesOnlyAFreeName) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_file(dir.file("victim"), "precious"));
    ASSERT_EQ(symlink("victim", dir.file("link.png").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.png").c_str()), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("taken.png"), "taken"));
    OutputFile output;
    // Here the refusal must come from the open itself, before there is anything to commit. The
    // same OutputFile is used again after each failed open, with no abandon between.
    for (const char* name : {"link.png", "dangling.png", "taken.png"}) {
        errno = 0;
        EXPECT_EQ(output_open_exclusive(&output, dir.file(name).c_str()), nullptr) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious");
    EXPECT_FALSE(e2e_file_exists(dir.file("nowhere")));
    FILE* file = output_open_exclusive(&output, dir.file("free.png").c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("shot", file);
    EXPECT_TRUE(output_commit(&output, false));
    EXPECT_EQ(e2e_read_file(dir.file("free.png")), "shot");
    // Abandoned, the name is free again.
    ASSERT_NE(output_open_exclusive(&output, dir.file("dropped.png").c_str()), nullptr);
    output_abandon(&output);
    EXPECT_FALSE(e2e_file_exists(dir.file("dropped.png")));
}

TEST(OutputCheck, UnwritablePathsAreRefusedWithAReason) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // Opening a FIFO for writing normally blocks until a reader comes, so a check that did so
    // would hang the test.
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("old.wav"), "old"));
    ASSERT_EQ(symlink("old.wav", dir.file("link.wav").c_str()), 0);
    // Longer than the 255 bytes that common Linux file systems allow for one name.
    const std::string long_name(300, 'n');
    // The /proc case refuses new files even to root, so it holds where permission bits alone would
    // not stop the write.
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {dir.file("new.wav"), true},
        {dir.file("old.wav"), true},   // replaced
        {dir.file("link.wav"), true},  // the link is replaced
        {"", false},
        {dir.file("sub"), false},
        {dir.file("sub/"), false},
        {dir.file("fifo.wav"), false},
        {dir.file("missing/a.wav"), false},
        {dir.file("old.wav/a.wav"), false},
        {"/proc/kolvix-test.wav", false},
        {dir.file(long_name), false},
        {dir.file(long_name + "/" + long_name), false},
    };
    for (const Case& c : cases) {
        // A fresh buffer for each case, so a reason from the case before can't pass for this one.
        char error[512] = "";
        EXPECT_EQ(output_check_file(c.path.c_str(), error, sizeof error), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_NE(error[0], '\0') << c.path;
            EXPECT_EQ(std::string(error).find('\n'), std::string::npos) << c.path;
        }
    }
    // The check leaves nothing behind.
    EXPECT_FALSE(e2e_file_exists(dir.file("new.wav")));
    // The four are sub, fifo.wav, old.wav and link.wav; entries() doesn't look inside sub.
    EXPECT_EQ(entries(dir.path), 4);

    // Numbered files: the prefix with its longest suffix must fit a name.
    char error[512];
    EXPECT_TRUE(output_check_prefix(dir.file("shot").c_str(), "-001.png", error, sizeof error));
    // The 250 letters would fit a name alone, but with the 8 of the suffix they make 258, over
    // 255.
    EXPECT_FALSE(output_check_prefix(dir.file(std::string(250, 's')).c_str(), "-001.png", error, sizeof error));
    EXPECT_FALSE(output_check_prefix(dir.file("sub/").c_str(), "-001.png", error, sizeof error));
}

TEST(OutputCheck, RenderDirectoryExistsOrCanBeMade) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_file(dir.file("file"), "x"));
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", dir.file("linked").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    // A link to itself never resolves: following it fails with ELOOP.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {dir.path, true},
        {dir.file("new"), true},
        {dir.file("new/"), true},
        {dir.file("file"), false},
        {dir.file("missing/new"), false},
        {"/proc/kolvix-test", false},
        {"", false},
        {dir.file("linked"), true},
        {dir.file("dangling"), false},  // mkdir would find the link there
        {dir.file("dangling/"), false},
        {dir.file("loop"), false},
        {dir.file("file/new"), false},
    };
    for (const Case& c : cases) {
        char error[512] = "";
        EXPECT_EQ(output_check_directory(c.path.c_str(), error, sizeof error), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_NE(error[0], '\0') << c.path;
        }
    }
    // Checking the dangling link must not create its target.
    EXPECT_FALSE(e2e_file_exists(dir.file("nowhere")));
    EXPECT_FALSE(e2e_file_exists(dir.file("new")));  // made only when the batch starts
}

}  // namespace
