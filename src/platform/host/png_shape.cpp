// The shape of a mode's pixels on a 4:3 monitor and the resampling of a
// screen to that shape: plain arithmetic, apart from the PNG writer so that
// a back-end without libpng (the web page) shows the same pixels.
#include <algorithm>
#include <vector>

#include "platform/host/png_file.h"

namespace {

int gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

PngShape png_pixel_shape(int mode_width, int mode_height) {
    if (mode_width <= 0 || mode_height <= 0) return PngShape();
    // The screen is 4 units across and 3 down: a pixel is 4/W wide and 3/H
    // high, so there are 3W pixels per unit across to 4H down.
    const int across = 3 * mode_width, down = 4 * mode_height;
    const int common = gcd(across, down);
    return PngShape{across / common, down / common};
}

int png_scaled_rows(int rows, int mode_width, int mode_height) {
    if (rows <= 0 || mode_width <= 0 || mode_height <= 0) return rows;
    const long long height = (3LL * mode_width + 2) / 4;
    return static_cast<int>((2LL * rows * height + mode_height) / (2LL * mode_height));
}

void png_resample_rows(const uint32_t* rgb, int width, int rows, uint32_t* out, int out_rows) {
    if (rows <= 0 || out_rows <= 0 || width <= 0) return;
    // Source row s spans [s * out_rows, (s + 1) * out_rows) and output row j
    // spans [j * rows, (j + 1) * rows): whole numbers, so the weights are exact.
    std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
    const long long source_span = out_rows, output_span = rows;
    for (int j = 0; j < out_rows; ++j) {
        const long long low = j * output_span, high = low + output_span;
        std::fill(sums.begin(), sums.end(), 0u);
        for (long long s = low / source_span; s < rows && s * source_span < high; ++s) {
            const long long from = s * source_span > low ? s * source_span : low;
            const long long to = (s + 1) * source_span < high ? (s + 1) * source_span : high;
            const uint32_t weight = static_cast<uint32_t>(to - from);
            const uint32_t* source = rgb + static_cast<size_t>(s) * width;
            for (int x = 0; x < width; ++x) {
                sums[x * 3 + 0] += weight * ((source[x] >> 16) & 0xFF);
                sums[x * 3 + 1] += weight * ((source[x] >> 8) & 0xFF);
                sums[x * 3 + 2] += weight * (source[x] & 0xFF);
            }
        }
        uint32_t* target = out + static_cast<size_t>(j) * width;
        const uint32_t half = static_cast<uint32_t>(output_span / 2), span = static_cast<uint32_t>(output_span);
        for (int x = 0; x < width; ++x) {
            target[x] = (((sums[x * 3 + 0] + half) / span) << 16) | (((sums[x * 3 + 1] + half) / span) << 8) |
                        ((sums[x * 3 + 2] + half) / span);
        }
    }
}
