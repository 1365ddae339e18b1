// break/headless/wide-row: how long a break takes to end the built program
// while it draws one very long row, measured from SIGINT to the process's
// end. The picture is a 1 x 1 screen with an image 32768 pixels wide in one
// row, so every pixel is a full-screen block and the row takes seconds; the
// goal is that a break ends the run within 0.1 s all the same.
#include "bench_break.h"

#include "bench_memory.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ROW_PIXELS = 32768;
constexpr int RUNS = 5;

int write_to_vector(GifFileType* gif, const GifByteType* bytes, int count) {
    static_cast<std::vector<uint8_t>*>(gif->UserData)
        ->insert(static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), bytes, bytes + count);
    return count;
}

// giflib writes the row under a screen as wide as the image; the screen is
// then made 1 x 1 in the header.
std::vector<uint8_t> wide_row_picture() {
    std::vector<uint8_t> file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, write_to_vector, &error);
    if (gif == nullptr) return {};
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    std::vector<GifPixelType> row(ROW_PIXELS, 1);
    const bool ok = map && EGifPutScreenDesc(gif, ROW_PIXELS, 1, 1, 0, map) == GIF_OK &&
                    EGifPutImageDesc(gif, 0, 0, ROW_PIXELS, 1, false, nullptr) == GIF_OK &&
                    EGifPutLine(gif, row.data(), ROW_PIXELS) == GIF_OK;
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok || file.size() < 13) return {};
    file[6] = 1;
    file[7] = 0;
    file[8] = 1;
    file[9] = 0;
    return file;
}

// Seconds from SIGINT, sent once the row is well under way, to the end of
// the process; -1 when the run did not end with exit code 0 (a break ends
// the program with 0).
double break_seconds(const std::string& picture) {
    const pid_t pid = start_headless_run(picture.c_str());
    if (pid < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void run_break(benchmark::State& state) {
    char dir_template[] = "/tmp/kolvix-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(dir_template) + "/wide.gif";
    const std::vector<uint8_t> bytes = wide_row_picture();
    FILE* f = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0) f = nullptr;
    double worst = -1;
    if (written) {
        for (auto _ : state) {
            for (int i = 0; i < RUNS; ++i) {
                const double s = break_seconds(path);
                if (s < 0) {
                    worst = -1;
                    break;
                }
                if (s > worst) worst = s;
            }
        }
    }
    std::remove(path.c_str());
    rmdir(dir_template);
    if (worst < 0) {
        state.SkipWithError("the program did not end by the break");
        return;
    }
    state.counters["worst_break_ms"] = worst * 1000.0;
}

}  // namespace

void register_break_benchmarks() {
    benchmark::RegisterBenchmark("break/headless/wide-row", run_break)->Iterations(1)->Unit(benchmark::kMillisecond);
}
