// A batch's workers with the built program: the progress line, a worker
// that dies, a signal to the batch, temporary files of dead writers, and a
// run that ends with a file open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/render_runs.h"

namespace {

// A 1 x 1 screen and one row of 32768 full-screen blocks: seconds to draw.
GifBytes slow_picture() {
    GifBytes gif = gif_header(1, 1, 0x80, 0);
    gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(gif, 0, 0, 32768, 1, 0x00);
    gif_put_image_data(gif, 2, gif_codes_for_pixels(2, std::vector<uint8_t>(32768, 1)));
    gif.push_back(0x3B);
    return gif;
}

// This host's name as temporary file names carry it.
std::string host_in_names() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    std::string out;
    for (size_t i = 0; name[i] != '\0' && i < 32; ++i)
        out += std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '.' ? name[i] : '_';
    return out;
}

std::vector<std::string> names_in(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// Processes whose parent is pid, from /proc.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = readdir(proc)) {
        const int child = std::atoi(entry->d_name);
        if (child <= 0) continue;
        const std::string stat = e2e_read_file("/proc/" + std::to_string(child) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(child);
    }
    closedir(proc);
    return children;
}

// A worker killed in the middle of the batch costs at most the picture it
// was on: the pictures it had been given go to the others, and a new

}  // namespace

// On a terminal, a progress line (count, rate, time left) is redrawn in place
// and cleared before the summary.
TEST(E2eRender, ProgressLineOnATerminal) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("one.gif"), bands(640, 480, 16)));
    const std::string picture = e2e_read_file(dir.file("one.gif"));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);  // standard error alone stays the terminal
        execl(KOLVIX_BINARY, KOLVIX_BINARY, "--render=out", "--jobs=1", "pics/", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\x1b[Kkolvix: 40 rendered, 0 skipped, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" pictures, "), std::string::npos) << "no progress shown: " << seen;
    EXPECT_NE(seen.find("\x1b[K"), std::string::npos);
}

// worker takes its place.
TEST(E2eRender, AWorkerThatDiesCostsAtMostItsPicture) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    constexpr int COUNT = 300;
    ASSERT_TRUE(e2e_write_gif(dir.file("one.gif"), bands(640, 480, 16)));
    const std::string picture = e2e_read_file(dir.file("one.gif"));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=2", "pics/"});
    ASSERT_GT(pid, 0);
    bool killed = false;
    for (int tries = 0; tries < 5000 && !killed; ++tries) {
        const std::vector<int> workers = children_of(pid);
        if (!workers.empty() && e2e_file_exists(dir.file("out/p0.png"))) killed = kill(workers[0], SIGKILL) == 0;
        if (!killed) usleep(1000);
    }
    const E2eRun run = e2e_collect(pid, dir.path);
    if (!killed) GTEST_SKIP() << "the batch ended before a worker could be killed";
    const std::string summary = lines_of(run.err).back();
    int rendered = -1, skipped = -1;
    ASSERT_EQ(std::sscanf(summary.c_str(), "kolvix: %d rendered, %d skipped", &rendered, &skipped), 2) << summary;
    EXPECT_EQ(rendered + skipped, COUNT) << run.err;
    EXPECT_LE(skipped, 1) << run.err;
    EXPECT_EQ(run.exit_code, skipped == 0 ? 0 : 1);
    if (skipped == 1) {
        EXPECT_NE(run.err.find(": ended by signal 9"), std::string::npos) << run.err;
    }
}
// TERM, INT or HUP to the batch alone ends the pictures under way with the
// break, starts no other, and counts them all as not rendered.
TEST(E2eRender, ASignalToTheBatchEndsEveryPictureAndStartsNoOther) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    constexpr int COUNT = 6;
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(write_bytes(dir.file("pics/s" + std::to_string(i) + ".gif"), slow_picture()));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=2", "pics/"});
        ASSERT_GT(pid, 0);
        for (int tries = 0; tries < 5000 && children_of(pid).size() < 2; ++tries) usleep(1000);
        usleep(50000);  // the pictures under way
        kill(pid, signal_number);
        const E2eRun run = e2e_collect(pid, dir.path, 30);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        ASSERT_FALSE(lines_of(run.err).empty());
        EXPECT_EQ(lines_of(run.err).back().rfind("kolvix: 0 rendered, 0 skipped, 6 not rendered (interrupted), ", 0),
                  0u)
            << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(names_in(dir.file("out"), ""), (std::vector<std::string>{".", ".."}));
        EXPECT_TRUE(children_of(pid).empty());
    }
}

// A worker killed outright leaves its file half-written: the batch removes
// it. A later run removes what a batch killed outright left, never the
// files of a writer that may still be at work.
TEST(E2eRender, TemporaryFilesOfDeadWritersAreRemoved) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(write_bytes(dir.file("slow.gif"), slow_picture()));
    const std::string host = host_in_names();
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=1", "slow.gif"});
    ASSERT_GT(pid, 0);
    std::vector<int> workers;
    for (int tries = 0; tries < 5000 && (workers = children_of(pid)).empty(); ++tries) usleep(1000);
    ASSERT_EQ(workers.size(), 1u);
    // What the worker's half-written picture is named.
    const std::string half = ".kolvix-" + host + "-" + std::to_string(workers[0]) + "-Ab12Cd";
    ASSERT_TRUE(e2e_write_file(dir.file("out/" + half), "half a picture"));
    kill(workers[0], SIGKILL);
    const E2eRun run = e2e_collect(pid, dir.path, 30);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(has_line(run.err, "kolvix: slow.gif: ended by signal 9")) << run.err;
    EXPECT_EQ(names_in(dir.file("out"), ".kolvix-"), std::vector<std::string>());

    // A process that has ended, for a pid no one holds.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".kolvix-" + host + "-" + std::to_string(gone) + "-Aaaaaa";
    const std::string live = ".kolvix-" + host + "-" + std::to_string(getpid()) + "-Bbbbbb";
    const std::string fresh_foreign = ".kolvix-elsewhere-1-Cccccc", old_foreign = ".kolvix-elsewhere-1-Dddddd";
    for (const std::string& name : {dead, live, fresh_foreign, old_foreign, std::string(".kolvix-notes")})
        ASSERT_TRUE(e2e_write_file(dir.file("out/" + name), "x"));
    const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    const struct timespec days_ago[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
    for (const std::string& name : {dead, live, fresh_foreign})
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("out/" + name).c_str(), hour_ago, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("out/" + old_foreign).c_str(), days_ago, 0), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("quick.gif"), bands(64, 48, 4)));
    const E2eRun later = kolvix(dir, {"--render=out", "quick.gif"});
    EXPECT_EQ(later.exit_code, 0) << later.err;
    std::vector<std::string> left = {live, fresh_foreign, ".kolvix-notes"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir.file("out"), ".kolvix-"), left);
}

// A configuration file whose option ends every run (a mode out of range):
// each picture says so, however many there are; the file each run left
// open is closed after it, so the descriptors never run out.
TEST(E2eRender, ARunThatEndsWithAFileOpenLeavesNoneOpen) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("kolvix.cfg"), "-m300\n"));
    ASSERT_TRUE(e2e_write_gif(dir.file("pics/p0.gif"), bands(32, 24, 2)));
    const std::string picture = e2e_read_file(dir.file("pics/p0.gif"));
    constexpr int COUNT = 120;
    for (int i = 1; i < COUNT; ++i)
        ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    const std::string command = "cd '" + dir.path + "' && ulimit -n 48 && '" + KOLVIX_BINARY +
                                "' --render=out --dos-version=2 --jobs=1 pics/ 2>err.txt; echo $? > code.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string err = e2e_read_file(dir.file("err.txt"));
    EXPECT_EQ(e2e_read_file(dir.file("code.txt")), "1\n");
    int said = 0;
    for (const std::string& line : lines_of(err))
        said += line == "kolvix: Requested mode must be between 16 and 255 inclusive.";
    EXPECT_EQ(said, COUNT) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_EQ(lines_of(err).back().rfind("kolvix: 0 rendered, 120 skipped, ", 0), 0u);
}
