// kolvix_bench: the project's decoder and whole picture path side by side
// with giflib and stb_image, on the same in-memory GIF87a files.
//
//   decode/kolvix/INPUT  block parser + LZW decoder, the row sink only counts
//   decode/giflib/INPUT  giflib decoding the file to indices, row by row
//   decode/stb/INPUT     stb_image decoding the file
//   draw/kolvix/INPUT    block parser, LZW, palette and pixel placement into
//                        the modelled EGA through the real row sink
//
// One executable holds both sinks: it is linked with --wrap on place_row, so
// the decoder's calls reach bench_place_row below, which counts the indices
// and, for the draw family, passes them on to the real place_row unchanged.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_break.h"
#include "bench_inputs.h"
#include "bench_memory.h"
#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "driver/program.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "platform/machine.h"
#include "textscreen/text_screen.h"

// ---- The row sink -----------------------------------------------------------
// place_row is int16_t (const uint8_t*, int16_t): _Z9place_rowPKhs. The
// linker sends the decoder's calls to __wrap_ and keeps the real one as __real_.
extern "C" int16_t __real__Z9place_rowPKhs(const uint8_t* indices, int16_t count);

namespace {
bool sink_passes_on = false;  // false: count only (decode); true: draw
uint64_t sink_indices = 0;
}  // namespace

extern "C" int16_t __wrap__Z9place_rowPKhs(const uint8_t* indices, int16_t count) {
    sink_indices += static_cast<uint16_t>(count);
    if (!sink_passes_on) return 0;
    return __real__Z9place_rowPKhs(indices, count);
}

namespace {

[[noreturn]] void unexpected_exit(int code) {
    std::fprintf(stderr, "kolvix_bench: the program ended with exit code %d\n", code);
    std::abort();
}

void fresh_machine() {
    MachineConfig config;
    machine_set_exit_hook(unexpected_exit);
    machine_reset(config);
    reset_program_options();
    reset_plot_state();
    reset_palette_state();
    reset_text_screen();
}

// The picture sequence of show_picture up to the view: open, header, decode.
int16_t kolvix_picture(const BenchInput& in) {
    FILE* f = fmemopen(const_cast<uint8_t*>(in.file.data()), in.file.size(), "rb");
    if (!f) return -100;
    picture_stream = f;
    input_buffer.file = f;
    reset_gif_input();
    for (int i = 0; i < 13; ++i) screen_descriptor.bytes[i] = static_cast<uint8_t>(read_gif_byte());
    if (std::memcmp(screen_descriptor.bytes, "GIF87a", 6) != 0) {
        std::fclose(f);
        return -101;
    }
    const int16_t result = decode_gif_stream();
    std::fclose(f);
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    return result;
}

void run_kolvix(benchmark::State& state, const BenchInput* in, bool draw) {
    fresh_machine();
    sink_passes_on = draw;
    const uint64_t pixels = static_cast<uint64_t>(in->width) * in->height;
    for (auto _ : state) {
        sink_indices = 0;
        const int16_t result = kolvix_picture(*in);
        if (result != DR_OK || sink_indices != pixels) {
            char message[160];
            std::snprintf(message, sizeof message, "result %d, %llu of %llu indices", result,
                          static_cast<unsigned long long>(sink_indices), static_cast<unsigned long long>(pixels));
            state.SkipWithError(message);
            break;
        }
    }
    sink_passes_on = false;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
}

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    size_t n = static_cast<size_t>(wanted);
    if (n > r->size - r->position) n = r->size - r->position;
    std::memcpy(out, r->data + r->position, n);
    r->position += n;
    return static_cast<int>(n);
}

// giflib's own fastest path to indices: DGifGetLine into one reused row.
bool giflib_decode(const BenchInput& in, std::vector<GifPixelType>& row, uint64_t* checksum) {
    MemoryReader reader{in.file.data(), in.file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_memory, &error);
    if (!gif) return false;
    bool ok = true;
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            ok = false;
            break;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                ok = false;
                break;
            }
            const int w = gif->Image.Width, h = gif->Image.Height;
            if (row.size() < static_cast<size_t>(w)) row.resize(static_cast<size_t>(w));
            for (int y = 0; y < h && ok; ++y) {
                ok = DGifGetLine(gif, row.data(), w) != GIF_ERROR;
                *checksum += row[static_cast<size_t>(y % w)];
            }
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) ok = false;
            while (ok && ext) ok = DGifGetExtensionNext(gif, &ext) != GIF_ERROR;
        }
    } while (ok && type != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &error);
    return ok;
}

void run_giflib(benchmark::State& state, const BenchInput* in) {
    std::vector<GifPixelType> row;
    uint64_t checksum = 0;
    for (auto _ : state) {
        if (!giflib_decode(*in, row, &checksum)) {
            state.SkipWithError("giflib could not decode the input");
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * in->width * in->height);
}

void run_stb(benchmark::State& state, const BenchInput* in) {
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(in->file.data(), static_cast<int>(in->file.size()), &w, &h, &channels, 0);
        if (!pixels || w != in->width || h != in->height) {
            if (pixels) stbi_image_free(pixels);
            state.SkipWithError("stb_image could not decode the input");
            break;
        }
        benchmark::DoNotOptimize(pixels[0]);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * in->width * in->height);
}

// --write-inputs=DIR: write the inputs as DIR/NAME.gif (for runs of the
// built program over them) and end.
bool write_inputs(const char* dir) {
    for (const BenchInput& in : bench_inputs()) {
        const std::string path = std::string(dir) + "/" + in.name + ".gif";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(in.file.data(), 1, in.file.size(), f) != in.file.size()) {
            std::fprintf(stderr, "kolvix_bench: cannot write %s\n", path.c_str());
            if (f) std::fclose(f);
            return false;
        }
        std::fclose(f);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* write_flag = "--write-inputs=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], write_flag, std::strlen(write_flag)) == 0)
            return write_inputs(argv[i] + std::strlen(write_flag)) ? 0 : 1;

    for (const BenchInput& in : bench_inputs()) {
        const BenchInput* p = &in;
        benchmark::RegisterBenchmark(("decode/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, false); });
        benchmark::RegisterBenchmark(("decode/giflib/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_giflib(s, p); });
        benchmark::RegisterBenchmark(("decode/stb/" + in.name).c_str(), [p](benchmark::State& s) { run_stb(s, p); });
        benchmark::RegisterBenchmark(("draw/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, true); });
    }
    register_memory_benchmarks();
    register_break_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
