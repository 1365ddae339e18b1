// kolvix_bench: the project's decoder and whole picture path side by side
// with giflib, stb_image and (when it was found at configure time) Wuffs, on
// the same in-memory GIF files.
//
//   decode/kolvix/INPUT  block parser + LZW decoder to colour indices: the
//                        row sink only counts, and the parser's display
//                        calls (mode set, palette, background) are left
//                        out, as the other decoders have none
//   decode/giflib/INPUT  giflib decoding the file to indices, row by row
//   decode/stb/INPUT     stb_image decoding the file (its first image)
//   decode/wuffs/INPUT   Wuffs decoding every frame to indices
//   draw/kolvix/INPUT    block parser, LZW, palette and pixel placement into
//                        the modelled EGA through the real row sink
//   nearest/kolvix/INPUT the same with --colours=nearest: the rows held and
//                        counted, the registers chosen, each index nearest
//   dither/kolvix/INPUT  the same with --colours=dither
//   play/kolvix/INPUT    an animation (an input of several frames) drawn with
//                        --gif89a: its delays on virtual time, each frame's
//                        disposal made (restore to previous: the frame's
//                        rectangle saved before it is drawn, put back after)
//
// Options of its own, before Google Benchmark's:
//   --inputs=DIR         every .gif file of DIR joins the inputs
//   --write-inputs=DIR   writes the built-in inputs as DIR/NAME.gif and ends
//
// One executable holds both sinks: the decoder's rows reach the benchmark's
// row hook, which counts the indices and, for the draw family, passes them
// on to the program's place_row unchanged. The parser's display calls are
// hooked the same way.
//
// Before an input is timed, every decoder's indices are compared once with
// kolvix's; a difference fails kolvix's benchmarks of that input, a file a
// contender cannot decode fails only that contender's. Each timed run checks
// its result and its count of indices against that first one.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_break.h"
#include "bench_giflib.h"
#include "bench_inputs.h"
#include "bench_memory.h"
#include "display/mode_select.h"
#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "driver/program.h"
#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/machine.h"
#include "support/row_order.h"
#include "textscreen/text_screen.h"
#if KOLVIX_BENCH_WUFFS
#include "bench_wuffs.h"
#endif

// ---- The row sink and the display calls ---------------------------------------
// The decoder's rows and the parser's display calls come through the
// program's hook record (gif/gif_hooks.h): the hooks below count the
// indices and, for the draw family, pass everything on to the program's own.

namespace {

enum class Sink { COUNT, DRAW, CAPTURE };
Sink sink = Sink::COUNT;
uint64_t sink_indices = 0;

// One image as kolvix decoded it: its descriptor and its indices in the
// order the file holds them.
struct CapturedImage {
    ImageDescriptor descriptor;
    std::vector<uint8_t> indices;
};
std::vector<CapturedImage> captured;

int16_t bench_place_row(const uint8_t* indices, int16_t count) {
    sink_indices += static_cast<uint16_t>(count);
    switch (sink) {
    case Sink::COUNT: return 0;
    case Sink::DRAW: return place_row(indices, count);
    case Sink::CAPTURE:
        captured.back().indices.insert(captured.back().indices.end(), indices, indices + count);
        return 0;
    }
    return 0;
}

void bench_select_video_mode() {
    if (sink == Sink::DRAW) select_video_mode();
}

void bench_map_palette() {
    if (sink == Sink::DRAW) map_palette();
}

void bench_fill_background(int16_t colour_index) {
    if (sink == Sink::DRAW) fill_background(colour_index);
}

int16_t bench_decode_image(uint16_t row_length) {
    if (sink == Sink::CAPTURE) captured.push_back({image_descriptor, {}});
    return decode_lzw_image(row_length);
}

}  // namespace

namespace {

[[noreturn]] void unexpected_exit(int code) {
    std::fprintf(stderr, "kolvix_bench: the program ended with exit code %d\n", code);
    std::abort();
}

void fresh_machine() {
    MachineConfig config;
    machine_set_exit_hook(unexpected_exit);
    machine_reset(config);
    reset_program();
    gif_hooks = {bench_select_video_mode, bench_map_palette, bench_fill_background, bench_decode_image,
                 bench_place_row};
}

constexpr int16_t NOT_OPENED = -100;
constexpr int16_t NOT_A_GIF = -101;

// The in-memory file as the program reads a picture: a FILE, opened once
// per run of a benchmark and rewound for each decode, so that the decoders
// all start from the file in memory at the cost of a rewind (the others get
// a memory reader each time, which costs next to nothing).
struct MemoryFile {
    FILE* file = nullptr;
    char stdio_buffer[BUFSIZ];
    explicit MemoryFile(const BenchInput& in) {
        file = fmemopen(const_cast<uint8_t*>(in.file.data()), in.file.size(), "rb");
        if (file) std::setvbuf(file, stdio_buffer, _IOFBF, sizeof stdio_buffer);
    }
    ~MemoryFile() {
        if (file) std::fclose(file);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};

// The picture sequence of show_picture up to the view: header, decode.
// GIF89a files are walked the same way (their extensions are skipped).
int16_t kolvix_picture(MemoryFile& in) {
    if (!in.file) return NOT_OPENED;
    std::rewind(in.file);
    picture_stream = in.file;
    input_buffer.file = in.file;
    reset_gif_input();
    for (int i = 0; i < 13; ++i) screen_descriptor.bytes[i] = static_cast<uint8_t>(read_gif_byte());
    int16_t result = NOT_A_GIF;
    if (std::memcmp(screen_descriptor.bytes, "GIF87a", 6) == 0 ||
        std::memcmp(screen_descriptor.bytes, "GIF89a", 6) == 0)
        result = decode_gif_stream();
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    return result;
}

// ---- The check, once per input ------------------------------------------------

struct InputCheck {
    std::string kolvix_problem;  // empty: kolvix's indices are to be trusted
    int16_t kolvix_result = 0;
    uint64_t kolvix_indices = 0;
    // The items of every decoder: the images' areas as giflib decodes them,
    // or where it cannot, the indices kolvix hands on.
    uint64_t pixels = 0;
    std::string giflib_problem;  // empty: giflib decodes it, to the same indices
    uint64_t giflib_pixels = 0;
    std::string wuffs_problem;
    uint64_t wuffs_pixels = 0;
};

uint16_t descriptor_width(const CapturedImage& c) { return id_width(c.descriptor); }
uint16_t descriptor_height(const CapturedImage& c) { return id_height(c.descriptor); }

// Notes for stderr, printed once per input.
void note(const BenchInput& in, const std::string& text) {
    std::fprintf(stderr, "kolvix_bench: %s: %s\n", in.name.c_str(), text.c_str());
}

struct GiflibComparison {
    const std::vector<CapturedImage>* kolvix = nullptr;
    size_t image = 0;
    std::string difference;
    std::string count_note;
};

void compare_giflib_image(void* context, const std::vector<uint8_t>& indices) {
    auto* c = static_cast<GiflibComparison*>(context);
    const size_t k = c->image++;
    if (!c->difference.empty() || !c->count_note.empty()) return;
    if (k >= c->kolvix->size()) {
        c->count_note = "kolvix hands on fewer images than giflib decodes";
        return;
    }
    const std::vector<uint8_t>& mine = (*c->kolvix)[k].indices;
    if (mine.size() != indices.size()) {
        c->count_note = "image " + std::to_string(k) + ": kolvix hands on " + std::to_string(mine.size()) +
                        " indices, giflib " + std::to_string(indices.size());
        return;
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != indices[i]) {
            c->difference = "image " + std::to_string(k) + ", index " + std::to_string(i) + " in file order: kolvix " +
                            std::to_string(mine[i]) + ", giflib " + std::to_string(indices[i]);
            return;
        }
    }
}

#if KOLVIX_BENCH_WUFFS
struct WuffsComparison {
    const std::vector<CapturedImage>* kolvix = nullptr;
    size_t frame = 0;
    std::string difference;
    std::string count_note;
};

void compare_wuffs_frame(void* context, const BenchWuffsFrame* f) {
    auto* c = static_cast<WuffsComparison*>(context);
    const size_t k = c->frame++;
    if (!c->difference.empty() || !c->count_note.empty()) return;
    if (k >= c->kolvix->size()) {
        c->count_note = "kolvix hands on fewer images than Wuffs decodes";
        return;
    }
    const CapturedImage& mine = (*c->kolvix)[k];
    const int w = descriptor_width(mine), h = descriptor_height(mine);
    if (mine.indices.size() != static_cast<size_t>(w) * h) {
        c->count_note = "image " + std::to_string(k) + ": kolvix hands on " + std::to_string(mine.indices.size()) +
                        " of its " + std::to_string(static_cast<size_t>(w) * h) + " indices";
        return;
    }
    // Wuffs places the image in the picture, clipped to it; kolvix's rows
    // are in file order.
    const uint32_t left = id_left(mine.descriptor), top = id_top(mine.descriptor);
    const std::vector<int> order = file_row_order(h, (id_flags(mine.descriptor) & GIF_IMAGE_INTERLACED) != 0);
    for (int r = 0; r < h; ++r) {
        const uint32_t y = top + static_cast<uint32_t>(order[static_cast<size_t>(r)]);
        if (y < f->y0 || y >= f->y1) continue;
        for (int x = 0; x < w; ++x) {
            const uint32_t px = left + static_cast<uint32_t>(x);
            if (px < f->x0 || px >= f->x1) continue;
            const uint8_t ours = mine.indices[static_cast<size_t>(r) * w + x];
            const uint8_t theirs = f->pixels[y * f->stride + px];
            if (ours != theirs) {
                c->difference = "image " + std::to_string(k) + " at (" + std::to_string(px) + ", " + std::to_string(y) +
                                "): kolvix " + std::to_string(ours) + ", Wuffs " + std::to_string(theirs);
                return;
            }
        }
    }
}
#endif

const InputCheck& check_input(const BenchInput& in) {
    static std::map<const BenchInput*, InputCheck> checks;
    auto found = checks.find(&in);
    if (found != checks.end()) return found->second;
    InputCheck& check = checks[&in];

    fresh_machine();
    captured.clear();
    sink = Sink::CAPTURE;
    sink_indices = 0;
    {
        MemoryFile file(in);
        check.kolvix_result = kolvix_picture(file);
    }
    sink = Sink::COUNT;
    check.kolvix_indices = sink_indices;
    for (const CapturedImage& c : captured)
        check.pixels += static_cast<uint64_t>(descriptor_width(c)) * descriptor_height(c);
    if (check.kolvix_result == NOT_A_GIF) check.kolvix_problem = "not a GIF87a or GIF89a file";
    else if (check.kolvix_result == NOT_OPENED) check.kolvix_problem = "cannot open it in memory";
    else if (in.built_in && (check.kolvix_result != DR_OK || check.kolvix_indices != check.pixels ||
                             check.pixels != static_cast<uint64_t>(in.width) * in.height * in.frames))
        check.kolvix_problem =
            "result " + std::to_string(check.kolvix_result) + ", " + std::to_string(check.kolvix_indices) + " indices";

    std::vector<GifPixelType> row;
    GiflibComparison gc;
    gc.kolvix = &captured;
    if (!giflib_decode(in, row, &check.giflib_pixels, compare_giflib_image, &gc)) {
        check.giflib_problem = "giflib cannot decode it";
        if (!in.built_in) check.pixels = check.kolvix_indices;
    } else {
        check.pixels = check.giflib_pixels;
        if (!gc.difference.empty() && check.kolvix_problem.empty())
            check.kolvix_problem = "indices differ from giflib's: " + gc.difference;
        if (!gc.count_note.empty()) note(in, gc.count_note);
    }
#if KOLVIX_BENCH_WUFFS
    BenchWuffs* wuffs = bench_wuffs_new();
    WuffsComparison wc;
    wc.kolvix = &captured;
    const char* message =
        wuffs ? bench_wuffs_decode(wuffs, in.file.data(), in.file.size(), &check.wuffs_pixels, compare_wuffs_frame, &wc)
              : "no memory";
    bench_wuffs_free(wuffs);
    if (message) {
        check.wuffs_problem = std::string("Wuffs cannot decode it: ") + message;
    } else {
        if (!wc.difference.empty() && check.kolvix_problem.empty())
            check.kolvix_problem = "indices differ from Wuffs's: " + wc.difference;
        if (!wc.count_note.empty()) note(in, wc.count_note);
    }
#endif
    if (!check.kolvix_problem.empty()) note(in, check.kolvix_problem);
    if (!check.giflib_problem.empty()) note(in, check.giflib_problem);
    if (!check.wuffs_problem.empty()) note(in, check.wuffs_problem);
    captured.clear();
    captured.shrink_to_fit();
    return check;
}

// ---- The timed runs ---------------------------------------------------------------

void run_kolvix(benchmark::State& state, const BenchInput* in, bool draw, int16_t colours = COLOURS_PLAIN,
                bool gif89a = false) {
    const InputCheck& check = check_input(*in);
    if (!check.kolvix_problem.empty()) {
        state.SkipWithError(check.kolvix_problem.c_str());
        return;
    }
    fresh_machine();
    program_options.colours = colours;
    program_options.gif89a = gif89a;
    // The delays pass without real time going by, as in a headless run.
    machine_set_virtual_time(gif89a);
    sink = draw ? Sink::DRAW : Sink::COUNT;
    MemoryFile file(*in);
    for (auto _ : state) {
        sink_indices = 0;
        const int16_t result = kolvix_picture(file);
        if (result != check.kolvix_result || sink_indices != check.kolvix_indices) {
            char message[160];
            std::snprintf(message, sizeof message, "result %d, %llu indices; at first %d, %llu", result,
                          static_cast<unsigned long long>(sink_indices), check.kolvix_result,
                          static_cast<unsigned long long>(check.kolvix_indices));
            state.SkipWithError(message);
            break;
        }
    }
    sink = Sink::COUNT;
    machine_set_virtual_time(false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * check.pixels));
}

void run_giflib(benchmark::State& state, const BenchInput* in) {
    const InputCheck& check = check_input(*in);
    if (!check.giflib_problem.empty()) {
        state.SkipWithError(check.giflib_problem.c_str());
        return;
    }
    std::vector<GifPixelType> row;
    for (auto _ : state) {
        uint64_t pixels = 0;
        if (!giflib_decode(*in, row, &pixels) || pixels != check.giflib_pixels) {
            state.SkipWithError("giflib's decoding changed");
            break;
        }
    }
    benchmark::DoNotOptimize(row.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * check.pixels));
}

void run_stb(benchmark::State& state, const BenchInput* in) {
    int64_t area = 0;
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(in->file.data(), static_cast<int>(in->file.size()), &w, &h, &channels, 0);
        if (!pixels) {
            state.SkipWithError("stb_image cannot decode it");
            break;
        }
        area = int64_t{w} * h;
        benchmark::DoNotOptimize(pixels[0]);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * area);
}

#if KOLVIX_BENCH_WUFFS
void run_wuffs(benchmark::State& state, const BenchInput* in) {
    const InputCheck& check = check_input(*in);
    if (!check.wuffs_problem.empty()) {
        state.SkipWithError(check.wuffs_problem.c_str());
        return;
    }
    // The decoder, pixel and work buffers are kept from run to run.
    BenchWuffs* wuffs = bench_wuffs_new();
    for (auto _ : state) {
        uint64_t pixels = 0;
        const char* message = bench_wuffs_decode(wuffs, in->file.data(), in->file.size(), &pixels, nullptr, nullptr);
        if (message || pixels != check.wuffs_pixels) {
            state.SkipWithError("Wuffs's decoding changed");
            break;
        }
    }
    bench_wuffs_free(wuffs);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * check.pixels));
}
#endif

// --write-inputs=DIR: write the built-in inputs as DIR/NAME.gif (for runs of
// the built program over them) and end.
bool write_inputs(const char* dir) {
    for (const BenchInput& in : bench_inputs()) {
        if (!in.built_in) continue;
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

// The value of --NAME=VALUE, taken out of argv; null when it is not there.
const char* take_option(int& argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, n) == 0) {
            const char* value = argv[i] + n;
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            return value;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    memory_helper(argc, argv);
    if (const char* dir = take_option(argc, argv, "--write-inputs=")) return write_inputs(dir) ? 0 : 1;
    while (const char* dir = take_option(argc, argv, "--inputs="))
        if (!bench_add_input_dir(dir)) return 1;

    for (const BenchInput& in : bench_inputs()) {
        const BenchInput* p = &in;
        benchmark::RegisterBenchmark(("decode/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, false); });
        benchmark::RegisterBenchmark(("decode/giflib/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_giflib(s, p); });
        benchmark::RegisterBenchmark(("decode/stb/" + in.name).c_str(), [p](benchmark::State& s) { run_stb(s, p); });
#if KOLVIX_BENCH_WUFFS
        benchmark::RegisterBenchmark(("decode/wuffs/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_wuffs(s, p); });
#endif
        benchmark::RegisterBenchmark(("draw/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, true); });
        benchmark::RegisterBenchmark(("nearest/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, true, COLOURS_NEAREST); });
        benchmark::RegisterBenchmark(("dither/kolvix/" + in.name).c_str(),
                                     [p](benchmark::State& s) { run_kolvix(s, p, true, COLOURS_DITHER); });
        if (in.frames > 1)
            benchmark::RegisterBenchmark(("play/kolvix/" + in.name).c_str(),
                                         [p](benchmark::State& s) { run_kolvix(s, p, true, COLOURS_PLAIN, true); });
    }
    register_memory_benchmarks();
    register_break_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
