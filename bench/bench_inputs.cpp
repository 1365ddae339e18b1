#include "bench_inputs.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

int write_to_vector(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// 4 x 4 ordered dither, as low-colour pictures were made.
const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A smooth background with two shaded discs, a ring and a flat panel.
uint8_t picture_index(int x, int y, int w, int h, int colours) {
    const double pi = 3.14159265358979;
    const double fx = static_cast<double>(x) / w;
    const double fy = static_cast<double>(y) / h;
    double v = 0.55 * fx + 0.40 * fy + 0.05 * std::sin(fx * 2 * pi * 3) * std::cos(fy * 2 * pi * 2);
    const double m = std::min(w, h);
    struct Disc {
        double cx, cy, r;
    };
    const Disc discs[2] = {{0.30 * w, 0.35 * h, 0.18 * m}, {0.70 * w, 0.60 * h, 0.22 * m}};
    for (int i = 0; i < 2; ++i) {
        const double dx = x - discs[i].cx, dy = y - discs[i].cy;
        const double d = std::sqrt(dx * dx + dy * dy) / discs[i].r;
        if (d < 1.0) v = (i == 0 ? 0.95 : 0.15) - 0.5 * d * d * (i == 0 ? 1 : -1);
    }
    const double rdx = x - 0.62 * w, rdy = y - 0.28 * h;
    const double rd = std::sqrt(rdx * rdx + rdy * rdy);
    if (std::fabs(rd - 0.12 * m) < 0.015 * m + 1) v = 0.02;
    if (fx > 0.08 && fx < 0.42 && fy > 0.70 && fy < 0.90) v = 0.66;
    if (v < 0) v = 0;
    if (v > 0.999) v = 0.999;
    double level = v * (colours - 1);
    if (colours <= 16) level += (bayer4[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
    int index = static_cast<int>(std::lround(level));
    if (index < 0) index = 0;
    if (index >= colours) index = colours - 1;
    return static_cast<uint8_t>(index);
}

int bits_for(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

[[noreturn]] void encode_failed(const char* what, int error) {
    std::fprintf(stderr, "kolvix_bench: giflib %s failed: %s\n", what, GifErrorString(error));
    std::exit(2);
}

std::vector<uint8_t> encode(int w, int h, int colours, bool interlaced) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    if (!gif) encode_failed("EGifOpen", error);
    const int bits = bits_for(colours);
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    for (int i = 0; i < map->ColorCount; ++i) {
        // A ramp through the hues, so palette mapping has real work to do.
        const double t = static_cast<double>(i) / (map->ColorCount - 1 > 0 ? map->ColorCount - 1 : 1);
        map->Colors[i].Red = static_cast<GifByteType>(255 * t);
        map->Colors[i].Green = static_cast<GifByteType>(255 * (0.5 + 0.5 * std::sin(t * 6.28)));
        map->Colors[i].Blue = static_cast<GifByteType>(255 * (1 - t));
    }
    EGifSetGifVersion(gif, false);
    if (EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_ERROR) encode_failed("EGifPutScreenDesc", gif->Error);
    if (EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr) == GIF_ERROR)
        encode_failed("EGifPutImageDesc", gif->Error);
    std::vector<GifPixelType> row(static_cast<size_t>(w));
    auto put_row = [&](int y) {
        for (int x = 0; x < w; ++x) row[x] = picture_index(x, y, w, h, colours);
        if (EGifPutLine(gif, row.data(), w) == GIF_ERROR) encode_failed("EGifPutLine", gif->Error);
    };
    if (interlaced) {
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < h; y += steps[pass]) put_row(y);
    } else {
        for (int y = 0; y < h; ++y) put_row(y);
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) == GIF_ERROR) encode_failed("EGifCloseFile", error);
    if (out.size() < 6 || std::string(out.begin(), out.begin() + 6) != "GIF87a") {
        std::fprintf(stderr, "kolvix_bench: giflib did not write a GIF87a file\n");
        std::exit(2);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> bench_encode_picture(int w, int h, int colours, bool interlaced) {
    return encode(w, h, colours, interlaced);
}

const std::vector<BenchInput>& bench_inputs() {
    static std::vector<BenchInput> inputs;
    if (!inputs.empty()) return inputs;
    struct Shape {
        const char* name;
        int w, h, colours;
        bool interlaced;
    };
    const Shape shapes[] = {
        {"320x200x256", 320, 200, 256, false},
        {"640x480x16", 640, 480, 16, false},
        {"640x480x256i", 640, 480, 256, true},
        {"2048x2048x256", 2048, 2048, 256, false},
        {"640x350x2", 640, 350, 2, false},
    };
    for (const Shape& s : shapes) {
        BenchInput in;
        in.name = s.name;
        in.width = s.w;
        in.height = s.h;
        in.colours = s.colours;
        in.interlaced = s.interlaced;
        in.file = encode(s.w, s.h, s.colours, s.interlaced);
        inputs.push_back(std::move(in));
    }
    return inputs;
}
