// Writes the sample pictures that `make run` shows: three GIF87a files drawn
// here, each exercising one road through the viewer (a 256-colour map reduced
// to 16 registers, an interlaced 640 x 480 picture, 2-colour line art), and
// one GIF89a file of two images, the second with a transparent index.
#include <gif_lib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width;
    int height;
    std::vector<uint8_t> pixels;  // colour indices, row by row
    std::vector<GifColorType> colours;

    void set(int x, int y, uint8_t index) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = index;
    }
};

Picture make_picture(int width, int height, int colour_count) {
    Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0),
                    std::vector<GifColorType>(static_cast<size_t>(colour_count))};
    for (GifColorType& c : picture.colours) c = GifColorType{0, 0, 0};
    return picture;
}

// Small deterministic generator, so every build writes the same files.
uint32_t random_state = 12345;
int random_below(int limit) {
    random_state = random_state * 1103515245u + 12345u;
    return static_cast<int>((random_state >> 16) % static_cast<uint32_t>(limit));
}

uint8_t channel(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Every sample is shown in the 640 x 350 mode (the city enlarged 2 x 2,
// which keeps the shape), whose pixels on a 4:3 monitor are this much
// narrower than they are tall: a round shape is that much fewer rows high
// than it is columns wide.
constexpr double PIXEL_ASPECT_350 = (4.0 / 640) / (3.0 / 350);

// Rows for a height of the given number of columns' width.
int rows_for(double columns) { return static_cast<int>(std::lround(columns * PIXEL_ASPECT_350)); }

bool write_gif(const std::string& path, const Picture& picture, bool interlaced) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        std::fprintf(stderr, "make_samples: cannot create %s: %s\n", path.c_str(), GifErrorString(error));
        return false;
    }
    EGifSetGifVersion(gif, false);  // GIF87a
    int bits = 1;
    while ((1 << bits) < static_cast<int>(picture.colours.size())) bits++;
    ColorMapObject* map = GifMakeMapObject(1 << bits, picture.colours.data());
    bool ok = map && EGifPutScreenDesc(gif, picture.width, picture.height, bits, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, interlaced, nullptr) == GIF_OK;
    // giflib writes rows in the order given, so an interlaced image gets them in pass order.
    static const int pass_start[4] = {0, 4, 2, 1};
    static const int pass_step[4] = {8, 8, 4, 2};
    for (int pass = 0; ok && pass < (interlaced ? 4 : 1); pass++) {
        int start = interlaced ? pass_start[pass] : 0;
        int step = interlaced ? pass_step[pass] : 1;
        for (int y = start; ok && y < picture.height; y += step) {
            GifPixelType* row = const_cast<GifPixelType*>(&picture.pixels[static_cast<size_t>(y) * picture.width]);
            ok = EGifPutLine(gif, row, picture.width) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
    chmod(path.c_str(), 0644);  // giflib creates files readable by the owner only
    return ok;
}

// 320 x 200, 256 colours: an evening sky from deep blue to orange over a
// skyline with lit windows, a moon, and the city mirrored in the river.
Picture draw_city() {
    Picture p = make_picture(320, 200, 256);
    const int horizon = 150;
    // The board has 16 registers, given to the colours in the order they first
    // occur in the map, so the few colours that must show come first.
    const int moon = 1, greys = 2, windows = 18, water = 34, sky = 66;
    p.colours[moon] = GifColorType{240, 240, 210};
    for (int i = 0; i < 16; i++)
        p.colours[greys + i] = GifColorType{channel(40 + i * 2), channel(40 + i * 2), channel(48 + i * 2)};
    for (int i = 0; i < 16; i++)
        p.colours[windows + i] = GifColorType{channel(210 + i * 2), channel(150 + i * 5), channel(40)};
    for (int i = 0; i < 32; i++)
        p.colours[water + i] = GifColorType{channel(10 + i), channel(30 + i * 2), channel(80 + i * 4)};
    // The sky runs through night blue, violet and red to orange at the horizon.
    static const double sky_keys[5][3] = {{0, 0, 90}, {30, 10, 160}, {120, 20, 140}, {230, 60, 50}, {255, 170, 40}};
    for (int i = 0; i < 128; i++) {
        double t = i / 127.0 * 4;
        int k = t >= 4 ? 3 : static_cast<int>(t);
        double f = t - k;
        double rgb[3];
        for (int c = 0; c < 3; c++) rgb[c] = sky_keys[k][c] + (sky_keys[k + 1][c] - sky_keys[k][c]) * f;
        p.colours[sky + i] = GifColorType{channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
    }
    p.colours[0] = p.colours[sky];  // the background
    for (int y = 0; y < horizon; y++) {
        uint8_t index = static_cast<uint8_t>(sky + y * 127 / (horizon - 1));
        for (int x = 0; x < p.width; x++) p.set(x, y, index);
    }
    const int moon_radius = 14;  // in columns; fewer rows
    for (int y = -moon_radius; y <= moon_radius; y++) {
        for (int x = -moon_radius; x <= moon_radius; x++) {
            const double row = y / PIXEL_ASPECT_350;
            if (x * x + row * row <= moon_radius * moon_radius) p.set(250 + x, 35 + y, moon);
        }
    }
    int x = 0;
    while (x < p.width) {
        int width = 14 + random_below(26);
        int top = horizon - 20 - random_below(65);
        uint8_t grey = static_cast<uint8_t>(greys + random_below(16));
        for (int bx = x; bx < x + width; bx++) {
            for (int y = top; y < horizon; y++) p.set(bx, y, grey);
        }
        if (random_below(3) == 0) {  // an antenna on some roofs
            for (int y = top - rows_for(12); y < top; y++) p.set(x + width / 2, y, grey);
        }
        // Square windows 3 columns wide, 6 apart both ways.
        const int window_rows = rows_for(3), window_step = rows_for(6);
        for (int wy = top + window_step - window_rows; wy + window_rows < horizon - 2; wy += window_step) {
            for (int wx = x + 3; wx + 3 < x + width - 2; wx += 6) {
                if (random_below(5) < 2) continue;
                uint8_t lit = static_cast<uint8_t>(windows + random_below(16));
                for (int dy = 0; dy < window_rows; dy++) {
                    for (int dx = 0; dx < 3; dx++) p.set(wx + dx, wy + dy, lit);
                }
            }
        }
        x += width + random_below(4);
    }
    for (int y = horizon; y < p.height; y++) {
        int mirrored = 2 * horizon - 1 - y;
        for (int px = 0; px < p.width; px++) {
            uint8_t above = p.pixels[static_cast<size_t>(mirrored) * p.width + px];
            int ripple = (px + y * 3) % 11 == 0;
            uint8_t river = static_cast<uint8_t>(water + (y - horizon) * 31 / (p.height - horizon));
            p.set(px, y, (above >= windows && above < water && !ripple) ? above : river);
        }
    }
    return p;
}

// 640 x 480, 16 colours, interlaced: a floor of square tiles, each with a
// diamond, and a ring across the middle.
Picture draw_tiles() {
    Picture p = make_picture(640, 480, 16);
    static const uint8_t ega[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                       {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                       {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                       {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    for (int i = 0; i < 16; i++) p.colours[i] = GifColorType{ega[i][0], ega[i][1], ega[i][2]};
    const int tile = 40, tile_rows = rows_for(tile);
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++) {
            int tx = x / tile, ty = y / tile_rows;
            // From the tile's centre, in columns' widths.
            double cx = x % tile - tile / 2.0, cy = (y % tile_rows - tile_rows / 2.0) / PIXEL_ASPECT_350;
            uint8_t base = static_cast<uint8_t>(1 + (tx + ty * 3) % 7);
            uint8_t colour = base;
            if (std::abs(cx) + std::abs(cy) < tile / 3) colour = static_cast<uint8_t>(base + 8);
            if (x % tile == 0 || y % tile_rows == 0) colour = 8;
            double r = std::hypot(x - 320.0, (y - 240.0) / PIXEL_ASPECT_350);
            if (r > 150 && r < 170) colour = 15;
            if (r > 170 && r < 176) colour = 0;
            p.set(x, y, colour);
        }
    }
    return p;
}

// 640 x 350, 2 colours: string art, straight lines between the edges that
// draw curves, framed by a border.
Picture draw_line_art() {
    Picture p = make_picture(640, 350, 2);
    p.colours[0] = GifColorType{0, 0, 0};
    p.colours[1] = GifColorType{255, 255, 255};
    auto line = [&p](int x0, int y0, int x1, int y1) {
        int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            p.set(x0, y0, 1);
            if (x0 == x1 && y0 == y1) break;
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    };
    const int steps = 32;
    for (int i = 0; i <= steps; i++) {
        int x = 20 + i * 600 / steps;
        int y = 20 + i * 310 / steps;
        line(20, y, x, 330);
        line(620, 330 - (y - 20), 620 - (x - 20), 20);
    }
    line(10, 10, 629, 10);
    line(629, 10, 629, 339);
    line(629, 339, 10, 339);
    line(10, 339, 10, 10);
    for (int a = 0; a < 720; a++) {
        double t = a * M_PI / 360;
        p.set(320 + static_cast<int>(60 * std::cos(t)), 175 + static_cast<int>(60 * PIXEL_ASPECT_350 * std::sin(t)), 1);
    }
    return p;
}

// 320 x 200, GIF89a: a garden under a sunny sky, then, over it, a window
// frame with leaded panes whose glass is the second image's transparent
// index, so that the garden shows through the panes.
bool write_window(const std::string& path) {
    Picture garden = make_picture(320, 200, 16);
    static const uint8_t garden_colours[16][3] = {{85, 170, 255}, {170, 255, 255}, {255, 255, 85}, {255, 255, 255},
                                                  {0, 170, 0},    {85, 255, 85},   {0, 85, 0},     {170, 85, 0},
                                                  {255, 85, 85},  {255, 85, 255},  {170, 0, 170},  {255, 170, 0},
                                                  {0, 0, 170},    {85, 85, 85},    {0, 0, 0},      {170, 170, 170}};
    for (int i = 0; i < 16; i++)
        garden.colours[i] = GifColorType{garden_colours[i][0], garden_colours[i][1], garden_colours[i][2]};
    const int horizon = 120;
    for (int y = 0; y < garden.height; y++) {
        for (int x = 0; x < garden.width; x++) {
            uint8_t c = y < horizon ? (y < 60 ? 0 : 1) : ((x / 16 + y / 8) % 2 ? 4 : 5);
            if (std::hypot(x - 250.0, y - 40.0) < 22) c = 2;  // the sun
            // Rolling hills, then flowers in the grass.
            if (y >= horizon - 25 + static_cast<int>(12 * std::sin(x / 30.0)) && y < horizon) c = 6;
            if (y > horizon + 10 && (x * 7 + y * 13) % 97 == 0) c = static_cast<uint8_t>(8 + (x + y) % 4);
            garden.set(x, y, c);
        }
    }
    for (int y = 130; y < 180; y++) garden.set(60 + (y % 3 == 0), y, 7);  // a tree trunk
    for (int y = -22; y <= 22; y++)
        for (int x = -22; x <= 22; x++)
            if (x * x + y * y < 22 * 22) garden.set(61 + x, 118 + y, 6);

    // The frame, in the same colours: wood around leaded panes whose glass
    // is index 14, the transparent one.
    const int left = 40, top = 20, frame_w = 240, frame_h = 160;
    const uint8_t wood = 7, lead = 13, glint = 3, glass = 14;
    Picture frame = make_picture(frame_w, frame_h, 16);
    for (int y = 0; y < frame_h; y++) {
        for (int x = 0; x < frame_w; x++) {
            uint8_t c = glass;
            if (x < 14 || y < 14 || x >= frame_w - 14 || y >= frame_h - 14) c = wood;
            else if (x % 38 < 3 || y % 44 < 3) c = lead;
            else if ((x + y) % 53 == 0 && x % 38 > 8) c = glint;
            frame.set(x, y, c);
        }
    }

    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        std::fprintf(stderr, "make_samples: cannot create %s: %s\n", path.c_str(), GifErrorString(error));
        return false;
    }
    EGifSetGifVersion(gif, true);  // GIF89a
    ColorMapObject* garden_map = GifMakeMapObject(16, garden.colours.data());
    GraphicsControlBlock see_through = {DISPOSAL_UNSPECIFIED, false, 0, glass};
    GifByteType control[4];
    EGifGCBToExtension(&see_through, control);
    bool ok = garden_map && EGifPutScreenDesc(gif, garden.width, garden.height, 4, 0, garden_map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, garden.width, garden.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < garden.height; y++)
        ok = EGifPutLine(gif, &garden.pixels[static_cast<size_t>(y) * garden.width], garden.width) == GIF_OK;
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
         EGifPutImageDesc(gif, left, top, frame_w, frame_h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < frame_h; y++)
        ok = EGifPutLine(gif, &frame.pixels[static_cast<size_t>(y) * frame_w], frame_w) == GIF_OK;
    GifFreeMapObject(garden_map);
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
    chmod(path.c_str(), 0644);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIRECTORY\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = write_gif(dir + "/city.gif", draw_city(), false);
    ok = write_gif(dir + "/tiles.gif", draw_tiles(), true) && ok;
    ok = write_gif(dir + "/lines.gif", draw_line_art(), false) && ok;
    ok = write_window(dir + "/window.gif") && ok;
    return ok ? 0 : 1;
}
