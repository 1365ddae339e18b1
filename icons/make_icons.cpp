// Draws KOLVIX's icon, a PC monitor showing a landscape, in the EGA's 16
// default colours with no smoothing, and writes it as kolvix-SIZE.png for
// each size the desktop and the web page ask for. Small sizes are drawn
// pixel for pixel; from 128 up the 64-pixel drawing is enlarged by whole
// factors, so every size keeps the EGA's blocky look.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The EGA's default palette, as its 16 registers show it after a mode set.
constexpr uint32_t EGA_RGB[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
enum : int8_t {
    CLEAR = -1,
    BLACK = 0,
    BLUE = 1,
    GREEN = 2,
    BROWN = 6,
    LIGHT_GREY = 7,
    DARK_GREY = 8,
    LIGHT_BLUE = 9,
    LIGHT_GREEN = 10,
    LIGHT_RED = 12,
    YELLOW = 14,
    WHITE = 15
};

constexpr int SIZES[] = {16, 32, 48, 64, 128, 192, 256, 512};
constexpr int LARGEST_DRAWN = 64;

struct Canvas {
    int size;
    std::vector<int8_t> pixels;  // EGA colour numbers, CLEAR where transparent
    int8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * size + x]; }
};

// Pixel bounds of a box given in fractions of the icon's side.
struct Box {
    int left, top, right, bottom;  // inclusive
};
Box box(int size, double l, double t, double r, double b) {
    return Box{static_cast<int>(std::lround(l * size)), static_cast<int>(std::lround(t * size)),
               static_cast<int>(std::lround(r * size)) - 1, static_cast<int>(std::lround(b * size)) - 1};
}

// A filled box with a one-pixel outline; the corners are cut where the icon
// is large enough for a rounded case to show.
void outlined(Canvas& c, const Box& b, int8_t fill, int8_t line, bool rounded) {
    for (int y = b.top; y <= b.bottom; ++y) {
        for (int x = b.left; x <= b.right; ++x) {
            const bool edge_x = x == b.left || x == b.right, edge_y = y == b.top || y == b.bottom;
            if (rounded && edge_x && edge_y) continue;
            const bool near_corner =
                rounded && (x == b.left + 1 || x == b.right - 1) && (y == b.top + 1 || y == b.bottom - 1);
            c.at(x, y) = edge_x || edge_y || near_corner ? line : fill;
        }
    }
}

// The landscape on the screen: a sky that turns light towards the horizon
// through a 2 x 2 ordered pattern (as an EGA picture would mix two blues),
// a sun, and two hills.
void landscape(Canvas& c, const Box& s) {
    const double w = s.right - s.left + 1, h = s.bottom - s.top + 1;
    static const double pattern[2][2] = {{0.125, 0.625}, {0.875, 0.375}};
    for (int y = s.top; y <= s.bottom; ++y) {
        for (int x = s.left; x <= s.right; ++x) {
            const double u = (x - s.left + 0.5) / w, v = (y - s.top + 0.5) / h;
            const double far_hill = 0.62 - 0.14 * std::sin(3.4 * u + 0.4);
            const double near_hill = 0.80 - 0.16 * std::sin(2.6 * u + 2.2);
            const double du = (u - 0.70) * w / h, dv = v - 0.30;
            int8_t colour;
            if (v > near_hill) colour = GREEN;
            else if (v > far_hill) colour = LIGHT_GREEN;
            else if (du * du + dv * dv < 0.028) colour = YELLOW;
            else colour = v * 1.3 > pattern[y & 1][x & 1] ? LIGHT_BLUE : BLUE;
            c.at(x, y) = colour;
        }
    }
}

Canvas draw(int size) {
    Canvas c{size, std::vector<int8_t>(static_cast<size_t>(size) * size, CLEAR)};
    const bool rounded = size >= 32;
    outlined(c, box(size, 0.0625, 0.0625, 0.9375, 0.75), LIGHT_GREY, BLACK, rounded);  // the case
    // A darker lower edge gives the case its depth.
    const Box lower = box(size, 0.0625, 0.6875, 0.9375, 0.75);
    for (int x = lower.left + 1; x < lower.right; ++x)
        if (c.at(x, lower.top) == LIGHT_GREY) c.at(x, lower.top) = DARK_GREY;
    const Box screen = box(size, 0.125, 0.125, 0.875, 0.625);
    // At 16 pixels a black frame round the screen would leave no case to see.
    if (size >= 32) {
        outlined(c, screen, BLACK, BLACK, false);
        landscape(c, Box{screen.left + 1, screen.top + 1, screen.right - 1, screen.bottom - 1});
    } else {
        landscape(c, screen);
    }
    // The power lamp.
    const Box lamp = box(size, 0.78125, 0.65625, 0.84375, 0.6875);
    for (int y = lamp.top; y <= lamp.bottom; ++y)
        for (int x = lamp.left; x <= lamp.right; ++x) c.at(x, y) = size >= 32 ? LIGHT_RED : DARK_GREY;
    outlined(c, box(size, 0.375, 0.75, 0.625, 0.8125), DARK_GREY, BLACK, false);         // the neck
    outlined(c, box(size, 0.1875, 0.8125, 0.8125, 0.9375), LIGHT_GREY, BLACK, rounded);  // the foot
    // The screen's reflection, where there is room for it.
    if (size >= 48) c.at(screen.left + 2, screen.top + 2) = WHITE;
    return c;
}

Canvas enlarged(const Canvas& small, int factor) {
    Canvas c{small.size * factor, std::vector<int8_t>(static_cast<size_t>(small.size * factor) * small.size * factor)};
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x)
            c.at(x, y) = small.pixels[static_cast<size_t>(y / factor) * small.size + x / factor];
    return c;
}

bool write_png(const std::string& path, Canvas& c) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(c.size) * 4);
    bool ok = png != nullptr && info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, c.size, c.size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                const int8_t colour = c.at(x, y);
                const uint32_t rgb = colour == CLEAR ? 0 : EGA_RGB[colour];
                uint8_t* p = &row[static_cast<size_t>(x) * 4];
                p[0] = static_cast<uint8_t>(rgb >> 16);
                p[1] = static_cast<uint8_t>(rgb >> 8);
                p[2] = static_cast<uint8_t>(rgb);
                p[3] = colour == CLEAR ? 0 : 255;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons DIRECTORY\n");
        return 2;
    }
    bool ok = true;
    for (int size : SIZES) {
        Canvas c = size <= LARGEST_DRAWN ? draw(size) : enlarged(draw(LARGEST_DRAWN), size / LARGEST_DRAWN);
        ok = write_png(std::string(argv[1]) + "/kolvix-" + std::to_string(size) + ".png", c) && ok;
    }
    return ok ? 0 : 1;
}
