#include "bench_inputs.h"

#include <dirent.h>
#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// giflib calls this for each piece of output. UserData is the vector handed to EGifOpen, so that
// vector has to outlive the GIF handle. Returning count reports the whole piece as written; a
// smaller number would count as a write error.
int write_to_vector(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// 4 x 4 ordered dither, as low-colour pictures were made.
const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A smooth background with two shaded discs, a ring and a flat panel; 0 to 1.
double picture_value(int x, int y, int w, int h) {
    const double pi = 3.14159265358979;
    const double fx = static_cast<double>(x) / w;
    const double fy = static_cast<double>(y) / h;
    double v = 0.55 * fx + 0.40 * fy + 0.05 * std::sin(fx * 2 * pi * 3) * std::cos(fy * 2 * pi * 2);
    // Radii are fractions of the shorter side, so the discs and the ring stay round and fit
    // whatever the aspect ratio.
    const double m = std::min(w, h);
    struct Disc {
        double cx, cy, r;
    };
    const Disc discs[2] = {{0.30 * w, 0.35 * h, 0.18 * m}, {0.70 * w, 0.60 * h, 0.22 * m}};
    for (int i = 0; i < 2; ++i) {
        const double dx = x - discs[i].cx, dy = y - discs[i].cy;
        const double d = std::sqrt(dx * dx + dy * dy) / discs[i].r;
        // The first disc falls from 0.95 at its centre to 0.45 at its rim, the second rises from
        // 0.15 to 0.65. Each shape overwrites v, so the order of these steps decides which one
        // lies on top.
        if (d < 1.0) v = (i == 0 ? 0.95 : 0.15) - 0.5 * d * d * (i == 0 ? 1 : -1);
    }
    const double rdx = x - 0.62 * w, rdy = y - 0.28 * h;
    const double rd = std::sqrt(rdx * rdx + rdy * rdy);
    // The extra pixel keeps the ring visible in small pictures: at 320 x 200 its radius is 24 and
    // its half width 3 + 1 = 4.
    if (std::fabs(rd - 0.12 * m) < 0.015 * m + 1) v = 0.02;
    if (fx > 0.08 && fx < 0.42 && fy > 0.70 && fy < 0.90) v = 0.66;
    if (v < 0) v = 0;
    if (v > 0.999) v = 0.999;
    return v;
}

// The picture in colours levels; up to 16 colours with the ordered dither.
std::vector<uint8_t> ordered_picture(int w, int h, int colours) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double level = picture_value(x, y, w, h) * (colours - 1);
            // The matrix gives offsets from -0.47 to +0.47 of a level, so rounding picks one of
            // the two neighbouring levels in proportion. A level of 3.25 becomes 4 where the
            // matrix holds 12 to 15, a quarter of the cells, and 3 elsewhere.
            if (colours <= 16) level += (bayer4[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
            int index = static_cast<int>(std::lround(level));
            if (index < 0) index = 0;
            if (index >= colours) index = colours - 1;
            pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(index);
        }
    }
    return pixels;
}

// A small deterministic generator, so every run measures the same files.
struct Random {
    // Must start out non-zero: the shifts and exclusive ors turn zero into zero, and the sequence
    // would never leave it.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Takes the upper 24 bits and divides by 2 to the 24th, which gives 0 up to but not including
    // 1.
    double unit() { return (next() >> 8) / 16777216.0; }
};

// Error diffusion (Floyd-Steinberg) of one channel value per pixel to
// levels values: the irregular texture of dithered scans.
std::vector<uint8_t> diffused_picture(int w, int h, int levels) {
    // The values are computed for the whole picture first, because quantising a pixel changes
    // neighbours that are still to come. levels must be at least 2, as the steps below divide by
    // levels - 1.
    std::vector<double> value(static_cast<size_t>(w) * h);
    Random random{12345};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            value[static_cast<size_t>(y) * w + x] = picture_value(x, y, w, h) + 0.04 * (random.unit() - 0.5);
    std::vector<uint8_t> pixels(value.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            int level = static_cast<int>(std::lround(value[i] * (levels - 1)));
            // Error received from neighbours can push a value below 0 or above 1, so the level is
            // clamped before it becomes an index.
            level = std::max(0, std::min(levels - 1, level));
            pixels[i] = static_cast<uint8_t>(level);
            // What rounding lost goes to pixels not yet visited. With two levels, 0.3 becomes
            // level 0 and leaves an error of 0.3, of which the right neighbour gets 0.13. Shares
            // that would fall outside the picture are dropped.
            const double error = value[i] - static_cast<double>(level) / (levels - 1);
            if (x + 1 < w) value[i + 1] += error * 7 / 16;
            if (y + 1 < h) {
                if (x > 0) value[i + w - 1] += error * 3 / 16;
                value[i + w] += error * 5 / 16;
                if (x + 1 < w) value[i + w + 1] += error * 1 / 16;
            }
        }
    }
    return pixels;
}

// Smooth noise in 0 to 1 over a lattice of random values, a few octaves:
// the texture of foliage, clouds and ground in a photograph.
double lattice(int x, int y) {
    // Hashes the point instead of drawing from a generator, so neighbouring cells get the same
    // value for a shared corner in whatever order they ask. The arithmetic is unsigned because it
    // is meant to wrap.
    uint32_t v = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return ((v ^ (v >> 16)) & 0xFFFF) / 65535.0;
}

double smooth_noise(double x, double y) {
    double sum = 0, weight = 0, amplitude = 1;
    for (int octave = 0; octave < 4; ++octave) {
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        const double fx = x - ix, fy = y - iy;
        // Eases the blend so that its slope is zero at the lattice lines, which hides the cell
        // edges: a fraction of 0.25 weighs 0.156.
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * sx;
        const double bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * sx;
        sum += amplitude * (top + (bottom - top) * sy);
        weight += amplitude;
        amplitude *= 0.5;
        // A factor slightly off 2 keeps the lattices of the octaves from lining up away from the
        // origin.
        x *= 2.03;
        y *= 2.03;
    }
    // The amplitudes 1, 0.5, 0.25 and 0.125 add up to 1.875; dividing by that sum brings the
    // result back to 0 to 1.
    return sum / weight;
}

// A photo-like scene (sky with clouds, hills, a lit sphere, textured ground,
// grain), error-diffused into a 3-3-2 palette.
std::vector<uint8_t> photo_picture(int w, int h) {
    const double pi = 3.14159265358979;
    struct Rgb {
        double r, g, b;
    };
    std::vector<Rgb> rgb(static_cast<size_t>(w) * h);
    Random random{987654321};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            // Noise below 0.45 leaves clear sky. The wider horizontal scale stretches the clouds
            // sideways, and the sums may pass 1, which the quantising below clamps.
            const double cloud = std::max(0.0, smooth_noise(x / 90.0, y / 40.0) - 0.45) * 1.6;
            Rgb c{0.35 + 0.3 * fy + cloud, 0.55 + 0.25 * fy + cloud, 0.95 - 0.2 * fy + 0.5 * cloud};  // sky
            const double hill = 0.55 + 0.08 * std::sin(fx * 2 * pi * 1.7) + 0.05 * std::sin(fx * 2 * pi * 4.3 + 1);
            if (fy > hill) {
                // Ground: greens and browns, coarse and fine texture.
                const double t = 0.6 * smooth_noise(x / 25.0, y / 25.0) + 0.4 * smooth_noise(x / 3.0, y / 3.0);
                c = {0.15 + 0.6 * t, 0.25 + 0.55 * t - 0.2 * (fy - hill), 0.05 + 0.3 * t};
            }
            // dy is turned into a fraction of the width, like dx, so the sphere is round: its
            // radius is 0.12 of the width, 192 pixels at 1600.
            const double dx = fx - 0.68, dy = (fy - 0.38) * h / w, d = std::sqrt(dx * dx + dy * dy) / 0.12;
            if (d < 1.0) {
                // A sphere lit from the upper left.
                const double light =
                    std::max(0.0, 1.0 - 0.9 * std::sqrt((dx + 0.05) * (dx + 0.05) + (dy + 0.04) * (dy + 0.04)) / 0.12);
                c = {0.9 * light + 0.1, 0.45 * light + 0.05, 0.2 * light + 0.05};
            }
            // Sensor noise, channel by channel.
            const double grain = 0.08;
            // Red, green and blue each take one number, in this order. Another order or number of
            // draws would change the pixels, and timings could no longer be compared with earlier
            // ones.
            const double r = c.r + grain * (random.unit() - 0.5), g = c.g + grain * (random.unit() - 0.5);
            rgb[static_cast<size_t>(y) * w + x] = {r, g, c.b + grain * (random.unit() - 0.5)};
        }
    }
    // These counts match the three, three and two bits packed below and the RGB332 palette in
    // encode().
    const int levels[3] = {8, 8, 4};
    std::vector<uint8_t> pixels(rgb.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            double* channel[3] = {&rgb[i].r, &rgb[i].g, &rgb[i].b};
            int q[3];
            for (int k = 0; k < 3; ++k) {
                const double v = *channel[k];
                q[k] = std::max(0, std::min(levels[k] - 1, static_cast<int>(std::lround(v * (levels[k] - 1)))));
                const double error = v - static_cast<double>(q[k]) / (levels[k] - 1);
                auto spread = [&](size_t j, double share) {
                    double* target[3] = {&rgb[j].r, &rgb[j].g, &rgb[j].b};
                    *target[k] += error * share;
                };
                // The edge tests matter because the pixels lie in one flat array: at the right
                // edge i + 1 is the first pixel of the next row, and at x = 0 i + w - 1 is the
                // last of this one.
                if (x + 1 < w) spread(i + 1, 7.0 / 16);
                if (y + 1 < h) {
                    if (x > 0) spread(i + w - 1, 3.0 / 16);
                    spread(i + w, 5.0 / 16);
                    if (x + 1 < w) spread(i + w + 1, 1.0 / 16);
                }
            }
            // Red fills the top three bits, green the middle three, blue the low two: levels 7, 0
            // and 3 give 224 + 0 + 3 = 227.
            pixels[i] = static_cast<uint8_t>(q[0] << 5 | q[1] << 2 | q[2]);
        }
    }
    return pixels;
}

// frames w x h views of one wide photo-like scene, each a few columns
// further on: an animation whose every frame is new content.
std::vector<uint8_t> panned_frames(int w, int h, int frames) {
    constexpr int STEP = 4;
    const int scene_w = w + STEP * frames;
    const std::vector<uint8_t> scene = photo_picture(scene_w, h);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * frames);
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < h; ++y)
            std::memcpy(&pixels[(static_cast<size_t>(f) * h + y) * w],
                        &scene[static_cast<size_t>(y) * scene_w + f * STEP], static_cast<size_t>(w));
    return pixels;
}

// The smallest number of bits, at least 1, that can number the colours: 2 gives 1, 16 gives 4, 200
// gives 8.
int bits_for(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

[[noreturn]] void encode_failed(const char* what, int error) {
    std::fprintf(stderr, "kolvix_bench: giflib %s failed: %s\n", what, GifErrorString(error));
    std::exit(2);
}

enum class Palette { RAMP, RGB332 };

// pixels holds frames images of w x h one after another; each becomes an
// image of the file covering the whole screen. With a disposal method (0 to
// 7) each image has a graphic control extension giving it, no delay, and
// the file is GIF89a.
std::vector<uint8_t> encode(int w, int h, int colours, bool interlaced, const std::vector<uint8_t>& pixels,
                            Palette palette, int frames = 1, int disposal = -1) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    if (!gif) encode_failed("EGifOpen", error);
    const int bits = bits_for(colours);
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    for (int i = 0; i < map->ColorCount; ++i) {
        GifColorType& c = map->Colors[i];
        if (palette == Palette::RGB332) {
            c.Red = static_cast<GifByteType>((i >> 5) * 255 / 7);
            c.Green = static_cast<GifByteType>(((i >> 2) & 7) * 255 / 7);
            c.Blue = static_cast<GifByteType>((i & 3) * 255 / 3);
            continue;
        }
        // A ramp through the hues, so palette mapping has real work to do.
        const double t = static_cast<double>(i) / (map->ColorCount - 1 > 0 ? map->ColorCount - 1 : 1);
        c.Red = static_cast<GifByteType>(255 * t);
        c.Green = static_cast<GifByteType>(255 * (0.5 + 0.5 * std::sin(t * 6.28)));
        c.Blue = static_cast<GifByteType>(255 * (1 - t));
    }
    const bool gif89a = disposal >= 0;
    EGifSetGifVersion(gif, gif89a);
    if (EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_ERROR) encode_failed("EGifPutScreenDesc", gif->Error);
    std::vector<GifPixelType> row(static_cast<size_t>(w));
    for (int frame = 0; frame < frames; ++frame) {
        if (gif89a) {
            GraphicsControlBlock control;
            control.DisposalMode = disposal;
            control.UserInputFlag = false;
            control.DelayTime = 0;
            control.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType bytes[4];
            EGifGCBToExtension(&control, bytes);
            if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes) == GIF_ERROR)
                encode_failed("EGifPutExtension", gif->Error);
        }
        if (EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr) == GIF_ERROR)
            encode_failed("EGifPutImageDesc", gif->Error);
        const uint8_t* const image = pixels.data() + static_cast<size_t>(frame) * w * h;
        auto put_row = [&](int y) {
            std::memcpy(row.data(), image + static_cast<size_t>(y) * w, row.size());
            if (EGifPutLine(gif, row.data(), w) == GIF_ERROR) encode_failed("EGifPutLine", gif->Error);
        };
        if (interlaced) {
            const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = starts[pass]; y < h; y += steps[pass]) put_row(y);
        } else {
            for (int y = 0; y < h; ++y) put_row(y);
        }
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) == GIF_ERROR) encode_failed("EGifCloseFile", error);
    if (out.size() < 6 || std::string(out.begin(), out.begin() + 6) != (gif89a ? "GIF89a" : "GIF87a")) {
        std::fprintf(stderr, "kolvix_bench: giflib did not write a %s file\n", gif89a ? "GIF89a" : "GIF87a");
        std::exit(2);
    }
    return out;
}

// Filled by bench_add_input_dir() and emptied by the first bench_inputs().
std::vector<BenchInput> added_inputs;

// A benchmark name from a file name: letters, digits, '.', '-' and '_'.
std::string input_name(const std::string& file) {
    // Drops the four characters of the extension, which the caller has made sure are there. "my
    // pic(1).gif" becomes "my_pic_1_", so different files can end up with one name; bench_inputs()
    // sorts that out.
    std::string name;
    for (char c : file.substr(0, file.size() - 4))
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return name;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart. After a
    // failure bytes may hold part of the file.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

std::vector<uint8_t> bench_encode_picture(int w, int h, int colours, bool interlaced) {
    return encode(w, h, colours, interlaced, ordered_picture(w, h, colours), Palette::RAMP);
}

bool bench_add_input_dir(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) {
        std::fprintf(stderr, "kolvix_bench: cannot read the directory %s\n", dir);
        return false;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Skips hidden entries, "." and "..", and guarantees a non-empty name before the
        // extension.
        if (name.size() > 4 && name[0] != '.') {
            std::string ext = name.substr(name.size() - 4);
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".gif") files.push_back(name);
        }
    }
    closedir(d);
    // readdir promises no order; sorting keeps the benchmark order and the numbers given to equal
    // names the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "kolvix_bench: no .gif file in %s\n", dir);
        return false;
    }
    for (const std::string& file : files) {
        BenchInput in;
        in.name = input_name(file);
        in.built_in = false;
        const std::string path = std::string(dir) + "/" + file;
        // A failure here leaves the files read before it in added_inputs.
        if (!read_file(path, in.file)) {
            std::fprintf(stderr, "kolvix_bench: cannot read %s\n", path.c_str());
            return false;
        }
        // The screen size is stored low byte first: 64 and 1 mean 64 + 256 = 320. A shorter file
        // is still added, with size 0 x 0, and the signature is not looked at.
        if (in.file.size() >= 10) {
            in.width = in.file[6] | in.file[7] << 8;
            in.height = in.file[8] | in.file[9] << 8;
        }
        added_inputs.push_back(std::move(in));
    }
    return true;
}

const std::vector<BenchInput>& bench_inputs() {
    static std::vector<BenchInput> inputs;
    if (!inputs.empty()) return inputs;
    enum class Content { ORDERED, NOISE, FLAT, PHOTO, DIFFUSED, PANNED };
    struct Shape {
        const char* name;
        int w, h, colours;
        bool interlaced;
        Content content;
        int frames = 1;
        int disposal = -1;  // GIF89a frames with this disposal method; -1 GIF87a
    };
    const Shape shapes[] = {
        {"320x200x256", 320, 200, 256, false, Content::ORDERED},
        {"640x480x16", 640, 480, 16, false, Content::ORDERED},
        {"640x480x256i", 640, 480, 256, true, Content::ORDERED},
        {"2048x2048x256", 2048, 2048, 256, false, Content::ORDERED},
        {"640x350x2", 640, 350, 2, false, Content::ORDERED},
        // Short codes, and a clear code every 4096 or so.
        {"4096x4096x256noise", 4096, 4096, 256, false, Content::NOISE},
        // Runs as long as the table allows.
        {"2048x2048x256flat", 2048, 2048, 256, false, Content::FLAT},
        {"1600x1200x256photo", 1600, 1200, 256, false, Content::PHOTO},
        // Two colours change rarely enough that the table seldom fills:
        // strings are used long after the output that defined them.
        {"640x350x2fs", 640, 350, 2, false, Content::DIFFUSED},
        // Pictures where the work around the pixels counts: tiny ones, one
        // that is all rows and one that is all columns (most of them past
        // the screen's right edge), a small photo enlarged many times (the
        // size of ImageMagick's built-in rose), an animation of small
        // frames each enlarged, a wide photo cut at the screen's edge.
        {"16x16x256", 16, 16, 256, false, Content::ORDERED},
        {"8x8192x256", 8, 8192, 256, false, Content::ORDERED},
        {"8192x8x256", 8192, 8, 256, false, Content::ORDERED},
        {"70x46x256rose", 70, 46, 256, false, Content::PHOTO},
        {"160x120x256x30", 160, 120, 256, false, Content::PANNED, 30},
        {"1000x175x256photo", 1000, 175, 256, false, Content::PHOTO},
        // A GIF89a animation of full-screen frames, each left as it is or
        // put back ("restore to previous": each frame's screen saved and
        // restored) before the next.
        {"640x480x256x10d0", 640, 480, 256, false, Content::PANNED, 10, 0},
        {"640x480x256x10d3", 640, 480, 256, false, Content::PANNED, 10, 3},
    };
    for (const Shape& s : shapes) {
        std::vector<uint8_t> pixels;
        switch (s.content) {
        case Content::ORDERED: pixels = ordered_picture(s.w, s.h, s.colours); break;
        case Content::NOISE: {
            pixels.resize(static_cast<size_t>(s.w) * s.h);
            Random random{2463534242u};
            for (uint8_t& p : pixels) p = static_cast<uint8_t>(random.next() >> 24);
            break;
        }
        case Content::FLAT: pixels.assign(static_cast<size_t>(s.w) * s.h, 42); break;
        case Content::PHOTO: pixels = photo_picture(s.w, s.h); break;
        case Content::DIFFUSED: pixels = diffused_picture(s.w, s.h, s.colours); break;
        case Content::PANNED: pixels = panned_frames(s.w, s.h, s.frames); break;
        }
        BenchInput in;
        in.name = s.name;
        in.width = s.w;
        in.height = s.h;
        in.frames = s.frames;
        const bool photo = s.content == Content::PHOTO || s.content == Content::PANNED;
        in.file = encode(s.w, s.h, s.colours, s.interlaced, pixels, photo ? Palette::RGB332 : Palette::RAMP, s.frames,
                         s.disposal);
        inputs.push_back(std::move(in));
    }
    for (BenchInput& in : added_inputs) {
        // An added file keeps its own figures even where its name is taken.
        auto taken = [&](const std::string& name) {
            return std::any_of(inputs.begin(), inputs.end(), [&](const BenchInput& i) { return i.name == name; });
        };
        const std::string base = in.name;
        for (int n = 2; taken(in.name); ++n) in.name = base + "_" + std::to_string(n);
        inputs.push_back(std::move(in));
    }
    added_inputs.clear();
    return inputs;
}
