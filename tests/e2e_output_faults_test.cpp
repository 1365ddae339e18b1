// Outputs on a disk that fails: the built program with a preloaded shim that
// makes the nth write, fsync, close or rename of an output file fail, for
// every n over a run (snapshots as PNG and text, the recording, renders).
// Each time, each output is either the old file as it was or the whole new
// one; no temporary file is left; every output not made has one line on
// standard error, and the run's exit code is 1 then, 0 otherwise.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

E2eGif stripes() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00};
    gif.pixels.resize(static_cast<size_t>(gif.width) * gif.height);
    for (size_t i = 0; i < gif.pixels.size(); ++i) gif.pixels[i] = static_cast<uint8_t>((i / 7 + i / 320) % 4);
    return gif;
}

// A run with the shim: fail_at 0 counts only.
E2eRun faulty_run(const E2eDir& dir, const std::vector<std::string>& arguments, int fail_at) {
    const std::string log = dir.file("faults.log");
    unlink(log.c_str());
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    const std::string saved_asan = asan;
    // The shim comes before the sanitizer's runtime in the list of libraries.
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    setenv("LD_PRELOAD", KOLVIX_FAULT_SHIM, 1);
    setenv("KOLVIX_FAULT_LOG", log.c_str(), 1);
    setenv("KOLVIX_FAULT_AT", std::to_string(fail_at).c_str(), 1);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    const E2eRun run = e2e_run(KOLVIX_BINARY, dir.path, arguments);
    unsetenv("LD_PRELOAD");
    unsetenv("KOLVIX_FAULT_LOG");
    unsetenv("KOLVIX_FAULT_AT");
    if (saved_asan.empty()) unsetenv("ASAN_OPTIONS");
    else setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
    return run;
}

// Names in folder beginning with ".kolvix-": temporary files left behind.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind(".kolvix-", 0) == 0) found.push_back(entry->d_name);
    }
    closedir(dir);
    return found;
}

// A WAV file whole: its RIFF and data lengths are the file's.
bool whole_wav(const std::string& bytes) {
    auto u32 = [&bytes](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        return v;
    };
    return bytes.size() >= 44 && bytes.compare(0, 4, "RIFF") == 0 && u32(4) + 8 == bytes.size() &&
           u32(40) + 44 == bytes.size();
}

struct Scenario {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> outputs;  // in the run's directory, each there before the run
    std::string folder;                // where temporary files would be left
    bool synced;                       // each output synced to the disk before it is put in place
};

TEST(OutputFaults, EveryFailedOperationLeavesTheOldFileAndSaysSo) {
    const char* shim = KOLVIX_FAULT_SHIM;
    if (access(shim, R_OK) != 0) GTEST_SKIP() << "no fault shim at " << shim;
    const Scenario scenarios[] = {
        {"snapshot and recording",
         {"--display=headless", "--keys=q", "--snapshot=shot", "--audio=tone.wav", "a.gif"},
         {"shot-001.png", "tone.wav"},
         "",
         true},
        {"text snapshot",
         {"--display=headless", "--keys=esc", "--snapshot=list", "pics/"},
         {"list-001.png", "list-001.txt"},
         "",
         true},
        // A batch does not wait for each file to reach the disk.
        {"render",
         {"--render=out", "--force", "--jobs=1", "a.gif", "pics/b.gif"},
         {"out/a.png", "out/b.png"},
         "out",
         false},
        {"one picture to one file", {"--output=one.png", "a.gif"}, {"one.png"}, "", true},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        E2eDir dir;
        ASSERT_TRUE(e2e_write_gif(dir.file("a.gif"), stripes()));
        ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_TRUE(e2e_write_gif(dir.file("pics/b.gif"), stripes()));
        const std::string folder = s.folder.empty() ? dir.path : dir.file(s.folder);

        // What a run that fails nowhere writes; the recording's length
        // follows the clock, so it is only checked whole.
        const E2eRun clean = faulty_run(dir, s.arguments, 0);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        std::vector<std::string> made;
        for (const std::string& output : s.outputs) made.push_back(e2e_read_file(dir.file(output)));
        auto is_new = [&](size_t i, const std::string& bytes) {
            return s.outputs[i].find(".wav") != std::string::npos ? whole_wav(bytes) : bytes == made[i];
        };

        bool reached_the_end = false;
        std::string kinds_failed;
        for (int n = 1; n <= 400 && !reached_the_end; ++n) {
            for (const std::string& output : s.outputs) ASSERT_TRUE(e2e_write_file(dir.file(output), "old"));
            const E2eRun run = faulty_run(dir, s.arguments, n);
            const std::string failed = e2e_read_file(dir.file("faults.log"));
            reached_the_end = failed.empty();
            kinds_failed += failed;
            const std::string what =
                "operation " + std::to_string(n) + (failed.empty() ? " (none failed)" : ": " + failed);
            EXPECT_FALSE(run.timed_out) << what;
            EXPECT_EQ(temporaries(folder), std::vector<std::string>()) << what;
            int old_files = 0;
            for (size_t i = 0; i < s.outputs.size(); ++i) {
                const std::string bytes = e2e_read_file(dir.file(s.outputs[i]));
                if (bytes == "old") {
                    old_files++;
                    int lines = 0;
                    for (const std::string& line : e2e_lines(run.err))
                        lines += line.rfind("kolvix: cannot write " + dir.file(s.outputs[i]), 0) == 0 ||
                                 line.rfind("kolvix: cannot write " + s.outputs[i] + ":", 0) == 0;
                    EXPECT_EQ(lines, 1) << what << s.outputs[i] << " not made; standard error:\n" << run.err;
                } else {
                    EXPECT_TRUE(is_new(i, bytes)) << what << s.outputs[i] << " is neither the old file nor the new";
                }
            }
            // A failure in making an output leaves that one old; a failed
            // close of the check that a directory takes files costs nothing.
            const bool output_failed = failed.find(" output") != std::string::npos;
            EXPECT_EQ(old_files, output_failed ? 1 : 0) << what << run.err;
            EXPECT_EQ(run.exit_code, old_files > 0 ? 1 : 0) << what << run.err;
            int messages = 0;
            for (const std::string& line : e2e_lines(run.err))
                messages += line.find("cannot write") != std::string::npos;
            EXPECT_EQ(messages, old_files) << what << run.err;
            // Nothing else is said; a batch adds its summary.
            const int summary = s.folder.empty() ? 0 : 1;
            EXPECT_EQ(static_cast<int>(e2e_lines(run.err).size()), old_files + summary) << what << run.err;
        }
        EXPECT_TRUE(reached_the_end) << "a run never got past its failures";
        // Every kind of operation was reached through the shim.
        for (const char* kind : {"write ", "fsync ", "close ", "rename"}) {
            const bool reached = kinds_failed.find(kind) != std::string::npos;
            EXPECT_EQ(reached, s.synced || std::string(kind) != "fsync ") << kind << "failed: " << kinds_failed;
        }
    }
}

}  // namespace
