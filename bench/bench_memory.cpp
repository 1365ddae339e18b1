// memory/headless/2048x2048: the peak resident size of a headless run of the
// built program over the 2048 x 2048 picture, against the same run over a
// 1 x 1 picture (the process's own baseline). The program decodes into the
// modelled video memory and keeps one row of indices, so a large picture
// should cost next to nothing above the baseline (the goal is 16 MiB).
#include "bench_memory.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"

// Starts a headless run of the built program over picture with --keys=q,
// its standard input and output on /dev/null; the child's pid, or -1.
pid_t start_headless_run(const char* picture) {
    std::string binary = KOLVIX_BINARY, display = "--display=headless", keys = "--keys=q", file = picture;
    char* argv[] = {&binary[0], &display[0], &keys[0], &file[0], nullptr};
    char* envp[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) _exit(127);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    return pid;
}

namespace {

// The smallest GIF87a: a 1 x 1 screen, two colours, one pixel of colour 0
// (code size 2: clear 4, 0, end 5 packed into 0x44 0x01).
const uint8_t tiny_picture[] = {'G',  'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,    0,    0, 0xFF, 0xFF,
                                0xFF, ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0, ';'};

bool write_file(const std::string& path, const uint8_t* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Peak resident size in KiB of one headless run, or -1; the run is a child
// of the calling process.
long run_and_measure(const char* picture) {
    const pid_t pid = start_headless_run(picture);
    if (pid < 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

const char* const PEAK_OPTION = "--peak-kib-of=";

// Peak resident size in KiB of one headless run, or -1. A process's peak
// counts the memory of the process it was forked from, so the run is
// started by a fresh copy of this benchmark, which is small before it has
// built any input, and which prints the figure.
long peak_kib(const std::string& picture) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::string self = "/proc/self/exe", option = PEAK_OPTION + picture;
    char* argv[] = {&self[0], &option[0], nullptr};
    char* envp[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 1);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    close(out[1]);
    char text[32] = {};
    size_t got = 0;
    ssize_t n;
    while (got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0)
        got += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtol(text, nullptr, 10);
}

void run_memory(benchmark::State& state, const BenchInput* input) {
    char dir_template[] = "/tmp/kolvix-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = dir_template;
    const std::string tiny = dir + "/tiny.gif", large = dir + "/large.gif";
    long baseline = -1, peak = -1;
    if (write_file(tiny, tiny_picture, sizeof tiny_picture) &&
        write_file(large, input->file.data(), input->file.size())) {
        for (auto _ : state) {
            baseline = peak_kib(tiny);
            peak = peak_kib(large);
        }
    }
    std::remove(tiny.c_str());
    std::remove(large.c_str());
    rmdir(dir.c_str());
    if (baseline < 0 || peak < 0) {
        state.SkipWithError("the program did not run to its end");
        return;
    }
    state.counters["baseline_MiB"] = baseline / 1024.0;
    state.counters["peak_MiB"] = peak / 1024.0;
    state.counters["above_baseline_MiB"] = (peak - baseline) / 1024.0;
}

}  // namespace

bool memory_helper(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], PEAK_OPTION, std::strlen(PEAK_OPTION)) != 0) return false;
    const long kib = run_and_measure(argv[1] + std::strlen(PEAK_OPTION));
    if (kib < 0) std::exit(1);
    std::printf("%ld\n", kib);
    std::exit(0);
}

void register_memory_benchmarks() {
    for (const BenchInput& in : bench_inputs()) {
        if (in.name != "2048x2048x256") continue;
        const BenchInput* p = &in;
        benchmark::RegisterBenchmark(("memory/headless/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_memory(s, p); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}
