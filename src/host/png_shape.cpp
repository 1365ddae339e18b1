// The shape of a mode's pixels on a 4:3 monitor and the resampling of a
// screen to that shape: plain arithmetic, apart from the PNG writer so that
// a back-end without libpng (the web page) shows the same pixels.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/png_file.h"

namespace {

int gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The source pixels each of out pixels along an axis of in pixels covers,
// and how much of each: source s spans [s * out, (s + 1) * out) and output
// i spans [i * in, (i + 1) * in), so the weights are whole numbers and
// each output's add up to in. Output i's are at [at[i], at[i + 1]).
void axis_taps(int in, int out, std::vector<int>* at, std::vector<int>* source, std::vector<uint32_t>* weight) {
    const long long source_span = out, output_span = in;
    for (int i = 0; i < out; ++i) {
        at->push_back(static_cast<int>(source->size()));
        const long long low = i * output_span, high = low + output_span;
        for (long long s = low / source_span; s < in && s * source_span < high; ++s) {
            source->push_back(static_cast<int>(s));
            weight->push_back(
                static_cast<uint32_t>(std::min((s + 1) * source_span, high) - std::max(s * source_span, low)));
        }
    }
    at->push_back(static_cast<int>(source->size()));
}

// The three channels of a pixel in lanes of 21 bits, so that one multiply
// weighs all three; a lane can sum PNG_RESAMPLE_MAX_WIDTH x 255.
constexpr int LANE_BITS = 21;
constexpr uint64_t LANE = (uint64_t{1} << LANE_BITS) - 1;
static_assert(uint64_t{PNG_RESAMPLE_MAX_WIDTH} * 255 <= LANE, "a lane holds a row's sum");

uint64_t spread(uint32_t pixel) {
    return (pixel & 0xFF) | uint64_t{pixel & 0xFF00} << (LANE_BITS - 8) |
           uint64_t{pixel & 0xFF0000} << (2 * LANE_BITS - 16);
}

// Across first, each source row into lanes (pixel(i) gives source pixel i
// spread), then down, channel by channel. The rows across are kept in a
// ring only as long as an output row needs them.
template <typename Pixel>
void resample(int width, int rows, uint32_t* out, int out_width, int out_rows, Pixel pixel) {
    if (width <= 0 || rows <= 0 || out_width <= 0 || out_rows <= 0 || width > PNG_RESAMPLE_MAX_WIDTH) return;
    std::vector<int> columns_at, column_source, rows_at, row_source;
    std::vector<uint32_t> column_weight, row_weight;
    axis_taps(width, out_width, &columns_at, &column_source, &column_weight);
    axis_taps(rows, out_rows, &rows_at, &row_source, &row_weight);
    int ring_rows = 1;
    for (int j = 0; j < out_rows; ++j) ring_rows = std::max(ring_rows, rows_at[j + 1] - rows_at[j] + 1);
    std::vector<uint64_t> ring(static_cast<size_t>(ring_rows) * out_width);
    std::vector<int> ring_holds(static_cast<size_t>(ring_rows), -1);
    auto across = [&](int y) {
        uint64_t* target = ring.data() + static_cast<size_t>(y % ring_rows) * out_width;
        if (ring_holds[static_cast<size_t>(y % ring_rows)] == y) return target;
        ring_holds[static_cast<size_t>(y % ring_rows)] = y;
        const size_t first = static_cast<size_t>(y) * width;
        for (int i = 0; i < out_width; ++i) {
            uint64_t sum = 0;
            for (int t = columns_at[i]; t < columns_at[i + 1]; ++t)
                sum += column_weight[t] * pixel(first + column_source[t]);
            target[i] = sum;
        }
        return target;
    };
    // Every output pixel's weights add up to width x rows.
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(rows), half = total / 2;
    std::vector<uint64_t> sums(static_cast<size_t>(out_width) * 3);
    for (int j = 0; j < out_rows; ++j) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int t = rows_at[j]; t < rows_at[j + 1]; ++t) {
            const uint64_t* row = across(row_source[t]);
            const uint64_t weight = row_weight[t];
            for (int i = 0; i < out_width; ++i) {
                sums[i * 3 + 0] += weight * (row[i] >> (2 * LANE_BITS));
                sums[i * 3 + 1] += weight * (row[i] >> LANE_BITS & LANE);
                sums[i * 3 + 2] += weight * (row[i] & LANE);
            }
        }
        uint32_t* target = out + static_cast<size_t>(j) * out_width;
        for (int i = 0; i < out_width; ++i) {
            target[i] = static_cast<uint32_t>((sums[i * 3] + half) / total << 16 |
                                              (sums[i * 3 + 1] + half) / total << 8 | (sums[i * 3 + 2] + half) / total);
        }
    }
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

void png_thumbnail_size(int mode_width, int mode_height, int size, int* width, int* height) {
    *width = mode_width;
    *height = png_scaled_rows(mode_height, mode_width, mode_height);
    if (*width <= size && *height <= size) return;
    // The longer side becomes size; the other keeps the shape, at least a pixel.
    if (*width >= *height) {
        *height = std::max(1, static_cast<int>((2LL * *height * size + *width) / (2LL * *width)));
        *width = size;
    } else {
        *width = std::max(1, static_cast<int>((2LL * *width * size + *height) / (2LL * *height)));
        *height = size;
    }
}

void png_resample(const uint32_t* rgb, int width, int rows, uint32_t* out, int out_width, int out_rows) {
    resample(width, rows, out, out_width, out_rows, [rgb](size_t i) { return spread(rgb[i]); });
}

void png_resample_numbers(const uint8_t* numbers, const uint32_t* colours, int width, int rows, uint32_t* out,
                          int out_width, int out_rows) {
    uint64_t lanes[16];
    for (int n = 0; n < 16; ++n) lanes[n] = spread(colours[n]);
    resample(width, rows, out, out_width, out_rows, [numbers, &lanes](size_t i) { return lanes[numbers[i] & 0x0F]; });
}
