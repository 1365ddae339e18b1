// Peak memory of a headless run: a 2048 x 2048 picture may cost at most
// 16 MiB more than a tiny one (the process's own baseline), since the
// decoder holds one row and the picture goes straight into video memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

struct PeakRun {
    int exit_code = -1;
    long max_rss_kib = -1;
};

// The peak resident size of the run, from wait4. A forked child counts the
// pages it shares with this process, so the caller keeps this process small.
PeakRun run_and_measure(const E2eDir& dir, const std::string& name) {
    PeakRun result;
    std::string binary = KOLVIX_BINARY, display = "--display=headless", keys = "--keys=q,q,q", file = name;
    char* argv[] = {&binary[0], &display[0], &keys[0], &file[0], nullptr};
    char* envp[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || chdir(dir.path.c_str()) != 0) _exit(127);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    if (pid < 0) return result;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.max_rss_kib = usage.ru_maxrss;
    return result;
}

bool write_picture(const std::string& path, int width, int height) {
    E2eGif gif;
    gif.width = width;
    gif.height = height;
    for (int i = 0; i < 256; ++i) gif.colours.push_back(static_cast<uint32_t>(i * 0x010101));
    gif.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            gif.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(((x >> 3) + (y >> 2)) ^ (x * y >> 9));
    return e2e_write_gif(path, gif);
}

TEST(E2ePeakMemory, LargePictureStaysWithinSixteenMebibytesOfTheBaseline) {
    E2eDir dir;
    ASSERT_TRUE(write_picture(dir.file("tiny.gif"), 8, 8));
    ASSERT_TRUE(write_picture(dir.file("large.gif"), 2048, 2048));
    const PeakRun tiny = run_and_measure(dir, "tiny.gif");
    const PeakRun large = run_and_measure(dir, "large.gif");
    ASSERT_EQ(tiny.exit_code, 0);
    ASSERT_EQ(large.exit_code, 0);
    ASSERT_GT(tiny.max_rss_kib, 0);
    EXPECT_LT(large.max_rss_kib - tiny.max_rss_kib, 16 * 1024)
        << "baseline " << tiny.max_rss_kib << " KiB, 2048 x 2048 picture " << large.max_rss_kib << " KiB";
}

}  // namespace
