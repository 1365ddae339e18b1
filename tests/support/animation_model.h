// GIF89a animations for tests: built byte by byte, and an independent model
// of the EGA's video memory after each image, worked out from the format's
// rules and the EGA's geometry alone (no code of the program's): each pixel
// a block of x_scale by y_scale screen pixels, cut at the right edge, at
// 16-bit video memory offsets; the background fill over the visible rows;
// disposal of each image before the next; maps of at most 16 entries, so
// that each index is its own palette register.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/gif_writer.h"

struct AnimFrame {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool interlaced = false;
    std::vector<uint8_t> pixels;     // width x height indices, top row first
    std::vector<uint8_t> local_rgb;  // a local colour map (3 bytes an entry), or none
    bool control = false;            // a graphic control extension before the image
    uint8_t disposal = 0;            // its method, 0 to 7
    uint16_t delay = 0;              // hundredths of a second
    int transparent = -1;            // its transparent index, -1 for none
};

struct AnimPlan {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> global_rgb;  // 3 bytes an entry, 2 to 16 entries (a power of two), or none
    uint8_t background = 0;
    int loop_count = -1;  // a NETSCAPE2.0 extension with this count; -1 for none
    std::vector<AnimFrame> frames;
};

// A frame whose pixels follow pattern(x, y).
AnimFrame anim_frame(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t (*pattern)(int x, int y));

// The GIF89a file: header, global map, loop extension, then per image its
// graphic control extension, descriptor, local map and raster data (in
// interlace order where it is interlaced), and the trailer.
GifBytes anim_bytes(const AnimPlan& plan);

// Where and how large the screen draws: the mode's width and visible rows
// and the scale factors.
struct AnimGeometry {
    int screen_width = 640;
    int screen_rows = 350;
    int x_scale = 1;
    int y_scale = 1;
};

// The default display type's geometry for a logical screen: the 640 x 350
// mode, whole enlargement factors, 200 rows doubled.
AnimGeometry anim_default_geometry(const AnimPlan& plan);

// Video memory as colour numbers: pixel p of byte offset o (p = 0 the
// leftmost) at [o * 8 + p], 65536 offsets.
using AnimMemory = std::vector<uint8_t>;
constexpr int ANIM_MEMORY_PIXELS = 65536 * 8;

// The memory after each image is drawn, image by image (the disposal of an
// image applied before the next one is drawn), from a mode set that cleared
// it; overwrite as the -o option.
std::vector<AnimMemory> anim_model(const AnimPlan& plan, const AnimGeometry& g, bool overwrite);

// The modelled EGA's planes now, in the same form.
AnimMemory anim_memory_now();
// The first pixel where two memories differ, as "x, y" for the stride, or
// "" when they are equal.
std::string anim_first_difference(const AnimMemory& got, const AnimMemory& want, int stride);
