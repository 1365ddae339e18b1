/*
 * Turns an animation plan into GIF bytes and works out from the same plan which colour number each
 * pixel of display memory should hold after each frame. The emulated planes can be read into the
 * same form, one entry per pixel and eight per byte offset, so that model and machine compare
 * directly. The model and the machine must use the same scale and row stride for the comparison to
 * mean anything.
 */
#include "support/animation_model.h"

#include <string>

#include "pc/ega_state.h"

// Pixels are stored row by row, and pattern gets coordinates relative to the frame, not the
// screen. Fields not set here keep their defaults.
AnimFrame anim_frame(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t (*pattern)(int x, int y)) {
    AnimFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) f.pixels.push_back(pattern(x, y));
    return f;
}

// The size code of a map of rgb.size() / 3 entries: 2^(code + 1) entries.
static uint8_t map_code(const std::vector<uint8_t>& rgb) {
    // Rounds up to the next power of two: 15 bytes are 5 entries, and 6 and 12 are too small but
    // 24 is enough, so the code is 2. The field has three bits, so a map may have at most 256
    // entries.
    uint8_t code = 0;
    while ((2u << code) * 3 < rgb.size()) ++code;
    return code;
}

// GIF stores words low byte first: 0x1234 becomes 34 12.
static void put16(GifBytes& gif, uint16_t v) {
    gif.push_back(static_cast<uint8_t>(v));
    gif.push_back(static_cast<uint8_t>(v >> 8));
}

GifBytes anim_bytes(const AnimPlan& plan) {
    const bool global = !plan.global_rgb.empty();
    GifBytes gif = gif_header(plan.width, plan.height,
                              global ? static_cast<uint8_t>(0x80 | map_code(plan.global_rgb)) : 0, plan.background);
    // The extensions written below belong to the 89a version.
    gif[4] = '9';  // GIF89a
    if (global) gif_put_colour_map(gif, plan.global_rgb);
    // A negative count leaves the loop block out altogether, which differs from writing 0.
    if (plan.loop_count >= 0) {
        const GifBytes name = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        const GifBytes loops = {1, static_cast<uint8_t>(plan.loop_count), static_cast<uint8_t>(plan.loop_count >> 8)};
        gif_put_extension(gif, 0xFF, {name, loops});
    }
    static const int pass_start[4] = {0, 4, 2, 1}, pass_step[4] = {8, 8, 4, 2};
    for (const AnimFrame& f : plan.frames) {
        if (f.control) {
            GifBytes block;
            // Disposal sits in bits 2 to 4 and bit 0 says that the transparent index counts:
            // disposal 2 with transparency gives 9.
            block.push_back(static_cast<uint8_t>((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)));
            put16(block, f.delay);
            block.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
            gif_put_extension(gif, 0xF9, {block});
        }
        const bool local = !f.local_rgb.empty();
        uint8_t flags = f.interlaced ? 0x40 : 0;
        if (local) flags = static_cast<uint8_t>(flags | 0x80 | map_code(f.local_rgb));
        gif_put_image_descriptor(gif, f.left, f.top, f.width, f.height, flags);
        if (local) gif_put_colour_map(gif, f.local_rgb);
        // Rows in file order. An interlaced frame of 5 rows is stored as 0, 4, 2, 1, 3.
        std::vector<uint8_t> stored;
        for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass) {
            for (int y = f.interlaced ? pass_start[pass] : 0; y < f.height; y += f.interlaced ? pass_step[pass] : 1)
                stored.insert(stored.end(), f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
        }
        // Four bits per pixel, so the frames may only use colour numbers 0 to 15.
        gif_put_image_data(gif, 4, gif_codes_for_pixels(4, stored));
    }
    gif.push_back(0x3B);
    return gif;
}

AnimGeometry anim_default_geometry(const AnimPlan& plan) {
    AnimGeometry g;
    // Whole factors only: 320 gives 2, and 200 gives 3, which fills 600 of the 640 columns. The
    // test for zero prevents a division by zero.
    g.x_scale = plan.width > 0 && plan.width < 640 ? 640 / plan.width : 1;
    // A height of 200 is doubled as a special case, since 350 / 200 would give 1.
    g.y_scale = plan.height == 200 ? 2 : plan.height > 0 && plan.height < 350 ? 350 / plan.height : 1;
    return g;
}

namespace {

// One screen pixel, at the 16-bit offset its row and column give.
size_t at(int x, int y, int stride) {
    // The cast wraps at 64K: with a stride of 80, row 820 gives 65600 and lands at offset 64.
    const uint16_t offset = static_cast<uint16_t>(static_cast<uint32_t>(y) * stride + (x >> 3));
    return size_t{offset} * 8 + (x & 7);
}

// Calls put(x, y) for each screen pixel of picture pixel (column, row).
template <typename Put>
void block(const AnimGeometry& g, int column, int row, Put put) {
    for (int dx = 0; dx < g.x_scale; ++dx) {
        const int x = column * g.x_scale + dx;
        // Without this, pixels beyond the right edge would appear at the start of the next row.
        // Rows have no such limit and wrap in at() instead.
        if (x >= g.screen_width) break;
        for (int dy = 0; dy < g.y_scale; ++dy) put(x, row * g.y_scale + dy);
    }
}

}  // namespace

// Returns one full copy of memory per frame. With overwrite set, the first image also draws its
// background-coloured pixels.
std::vector<AnimMemory> anim_model(const AnimPlan& plan, const AnimGeometry& g, bool overwrite) {
    const int stride = g.screen_width / 8;
    AnimMemory memory(ANIM_MEMORY_PIXELS, 0);
    const uint8_t fill = plan.background & 0x0F;
    if (plan.background != 0) {
        // Only the visible rows get the background; the memory below them stays 0.
        for (int y = 0; y < g.screen_rows; ++y)
            for (int x = 0; x < g.screen_width; ++x) memory[at(x, y, stride)] = fill;
    }
    std::vector<AnimMemory> after;
    AnimMemory before;  // what a "restore to previous" image covered
    const AnimFrame* last = nullptr;
    for (size_t k = 0; k < plan.frames.size(); ++k) {
        const AnimFrame& f = plan.frames[k];
        // A frame is disposed of just before the next one is drawn, so each stored copy still
        // shows its own frame, and the last is never disposed of.
        if (last != nullptr && last->control) {
            // Method 4 is treated like 3; 0 and 1 leave the image in place.
            const int method = last->disposal == 4 ? 3 : last->disposal;
            for (int row = last->top; row < last->top + last->height; ++row) {
                for (int column = last->left; column < last->left + last->width; ++column) {
                    block(g, column, row, [&](int x, int y) {
                        const size_t i = at(x, y, stride);
                        // The whole rectangle is filled, including pixels the frame left
                        // transparent.
                        if (method == 2) memory[i] = fill;
                        if (method == 3) memory[i] = before[i];
                    });
                }
            }
        }
        // Taken after the disposal and before drawing, so it holds exactly what this frame will
        // cover.
        before = memory;
        for (int iy = 0; iy < f.height; ++iy) {
            for (int ix = 0; ix < f.width; ++ix) {
                const uint8_t index = f.pixels[static_cast<size_t>(iy) * f.width + ix];
                // A negative transparent value never equals an index, so nothing is skipped then.
                if (f.control && index == f.transparent) continue;
                // The first image lies over the background, the later ones
                // over the images before them.
                if (k == 0 && !overwrite && index == plan.background) continue;
                block(g, f.left + ix, f.top + iy, [&](int x, int y) { memory[at(x, y, stride)] = index; });
            }
        }
        after.push_back(memory);
        last = &f;
    }
    return after;
}

AnimMemory anim_memory_now() {
    AnimMemory memory(ANIM_MEMORY_PIXELS);
    // Each cell packs the four planes, plane 0 in the lowest byte, and bit 7 is the leftmost
    // pixel. A cell of 0x00800080 has that bit in planes 0 and 2, so its first pixel is 5.
    for (uint32_t offset = 0; offset < 65536; ++offset) {
        const uint32_t cell = ega_hw.planes[offset];
        for (int p = 0; p < 8; ++p) {
            const int bit = 7 - p;
            uint8_t number = 0;
            for (int plane = 0; plane < 4; ++plane)
                number |= static_cast<uint8_t>(((cell >> (8 * plane + bit)) & 1) << plane);
            memory[offset * 8 + p] = number;
        }
    }
    return memory;
}

// Empty means equal. Otherwise it gives "x, y: got for want", with stride in bytes: at 80, entry
// 6410 is offset 801, bit 2, so "10, 10".
std::string anim_first_difference(const AnimMemory& got, const AnimMemory& want, int stride) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] == want[i]) continue;
        const size_t offset = i / 8;
        return std::to_string(offset % stride * 8 + i % 8) + ", " + std::to_string(offset / stride) + ": " +
               std::to_string(got[i]) + " for " + std::to_string(want[i]);
    }
    return got.size() == want.size() ? "" : "sizes differ";
}
