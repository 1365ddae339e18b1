// Every picture of the peer corpus through the built program, headless, with
// a few "q" keys, and every GIF89a file once more with --gif89a: each run
// must end by itself within a few seconds with exit code 0 or 1, never by a
// signal, and without a sanitizer report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_support.h"

extern char** environ;

namespace {

constexpr int RUN_LIMIT_SECONDS = 10;

struct Outcome {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    double seconds = 0;
    std::string err;
};

// fork + exec with standard output and error in files of the scratch
// directory; killed after RUN_LIMIT_SECONDS. Safe to run from several threads.
Outcome run_kolvix(const std::string& dir, const std::string& name, bool gif89a, int slot) {
    Outcome o;
    const std::string out_path = dir + "/out-" + std::to_string(slot);
    const std::string err_path = dir + "/err-" + std::to_string(slot);
    std::vector<std::string> args = {KOLVIX_BINARY, "--display=headless", "--keys=q,q,q", name};
    if (gif89a) args.insert(args.begin() + 1, "--gif89a");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Only async-signal-safe calls between fork and exec: the environment
    // (without a display, so the program stays headless) is built here.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return o;
    o.started = true;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return o;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(RUN_LIMIT_SECONDS)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            o.timed_out = true;
            break;
        }
        usleep(2000);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.timed_out && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (!o.timed_out && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.err = e2e_read_file(err_path);
    return o;
}

struct CorpusFile {
    std::string path;  // under the corpus directory
    bool gif89a;       // its first six bytes are "GIF89a"
};

std::vector<CorpusFile> corpus_files(const std::string& corpus) {
    std::vector<CorpusFile> files;
    std::ifstream in(corpus + "/INDEX.tsv");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::stringstream s(line);
        std::string source, path, size, sha1, sig;
        if (std::getline(s, source, '\t') && std::getline(s, path, '\t') && std::getline(s, size, '\t') &&
            std::getline(s, sha1, '\t') && std::getline(s, sig, '\t'))
            files.push_back({source + "/" + path, sig == "GIF89a"});
    }
    return files;
}

bool sanitizer_report(const std::string& err) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

TEST(E2eCorpus, EveryPictureEndsByItselfWithZeroOrOne) {
    const std::string corpus = KOLVIX_CORPUS_DIR;
    const std::vector<CorpusFile> files = corpus_files(corpus);
    if (files.empty()) GTEST_SKIP() << "no peer corpus at " << corpus;

    // Each file is copied under a plain name, so the program's lower-casing
    // and ".gif" suffix do not change which file it opens.
    E2eDir dir;
    struct Run {
        std::string path, name;
        bool gif89a_file, with_option;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "c" + std::to_string(i) + ".gif";
        std::ifstream src(corpus + "/" + files[i].path, std::ios::binary);
        ASSERT_TRUE(src) << files[i].path;
        std::ofstream dst(dir.file(name), std::ios::binary);
        dst << src.rdbuf();
        runs.push_back({files[i].path, name, files[i].gif89a, false});
        if (files[i].gif89a) runs.push_back({files[i].path, name, true, true});
    }

    std::vector<Outcome> outcomes(runs.size());
    std::atomic<size_t> next{0};
    unsigned workers = std::thread::hardware_concurrency();
    if (workers < 2) workers = 2;
    if (workers > 16) workers = 16;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = next++; i < runs.size(); i = next++)
                outcomes[i] = run_kolvix(dir.path, runs[i].name, runs[i].with_option, static_cast<int>(t));
        });
    for (std::thread& t : threads) t.join();

    int ended_zero = 0, ended_one = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Outcome& o = outcomes[i];
        const std::string what = runs[i].path + (runs[i].with_option ? " with --gif89a" : "");
        ASSERT_TRUE(o.started) << "could not start " << KOLVIX_BINARY;
        EXPECT_FALSE(o.timed_out) << what << ": still running after " << RUN_LIMIT_SECONDS << " s";
        EXPECT_EQ(o.signal, 0) << what << ": ended by signal " << o.signal << "\n" << o.err;
        if (!o.timed_out && o.signal == 0) {
            EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 1) << what << ": exit code " << o.exit_code << "\n" << o.err;
            // A GIF89a file is refused with a line on standard error, and
            // shown with the option; either way it is the only line there,
            // but for the one that says a map had more EGA colours than
            // registers.
            if (runs[i].gif89a_file && !sanitizer_report(o.err)) {
                EXPECT_EQ(o.exit_code, runs[i].with_option ? 0 : 1) << what;
                const std::string line = "kolvix: " + runs[i].name + " is a GIF89a file; --gif89a shows it\n";
                const std::string colours = "kolvix: " + runs[i].name +
                                            " has more than 16 EGA colours; --colours=dither shows all its colours\n";
                if (runs[i].with_option) EXPECT_TRUE(o.err.empty() || o.err == colours) << what << ":\n" << o.err;
                else EXPECT_EQ(o.err, line) << what;
            }
        }
        EXPECT_FALSE(sanitizer_report(o.err)) << what << ":\n" << o.err;
        ended_zero += o.exit_code == 0;
        ended_one += o.exit_code == 1;
    }
    // Without the option the GIF89a files are refused with 1; the GIF87a
    // pictures, and the GIF89a ones with it, view and end with 0.
    EXPECT_GT(ended_zero, 0);
    EXPECT_GT(ended_one, 0);
}

}  // namespace
