// PNG files of the screen: indexed when the colours allow (an EGA screen has
// at most 16), the pixel shape in pHYs, optionally resampled to 4:3.
#include "platform/host/png_file.h"

#include <libdeflate.h>

#include <cstring>
#include <vector>

namespace {

constexpr int PALETTE_MAX = 256;
constexpr int PNG_COMPRESSION_LEVEL = 1;
constexpr int COLOUR_SLOTS = 1024;  // open addressing, at most a quarter full
static_assert(COLOUR_SLOTS >= 4 * PALETTE_MAX, "the colour table must stay sparse");

// Colour indices of every pixel in order of first use; false when there
// are more than PALETTE_MAX colours.
bool index_colours(const uint32_t* rgb, size_t count, uint8_t* indices, uint32_t* palette, int* palette_size) {
    uint32_t keys[COLOUR_SLOTS];
    uint8_t values[COLOUR_SLOTS];
    std::memset(keys, 0xFF, sizeof keys);  // 0xFFFFFFFF is no 0xRRGGBB colour
    int size = 0;
    uint32_t last = 0xFFFFFFFFu;
    uint8_t last_index = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t colour = rgb[i] & 0xFFFFFF;
        if (colour != last) {
            uint32_t slot = (colour * 2654435761u) >> 22;  // 10 bits
            while (keys[slot] != colour && keys[slot] != 0xFFFFFFFFu) slot = (slot + 1) & (COLOUR_SLOTS - 1);
            if (keys[slot] != colour) {
                if (size == PALETTE_MAX) return false;
                keys[slot] = colour;
                values[slot] = static_cast<uint8_t>(size);
                palette[size++] = colour;
            }
            last = colour;
            last_index = values[slot];
        }
        indices[i] = last_index;
    }
    *palette_size = size;
    return true;
}

struct PngImage {
    const uint32_t* rgb;     // when indices is null
    const uint8_t* indices;  // one per pixel, or null
    const uint32_t* palette;
    int palette_size;
    int bit_depth;
    int width;
    int rows;
    PngShape shape;
    const uint8_t* entry_of = nullptr;  // indices that are colour numbers: the palette entry of each
};

int bit_depth_for(int palette_size) {
    return palette_size <= 2 ? 1 : palette_size <= 4 ? 2 : palette_size <= 16 ? 4 : 8;
}

// One row of colour indices at bit_depth bits each, the leftmost pixel in
// the high bits of its byte.
// One row of colour indices at bit_depth bits each, each index through
// lookup, the leftmost pixel in the high bits of its byte.
void pack_indices(const uint8_t* source, uint32_t width, int bit_depth, const uint8_t* lookup, uint8_t* row) {
    if (bit_depth == 8) {
        for (uint32_t x = 0; x < width; ++x) row[x] = lookup[source[x]];
        return;
    }
    const uint32_t per_byte = 8u / static_cast<uint32_t>(bit_depth);
    const uint32_t whole = width / per_byte;
    if (bit_depth == 4) {
        for (uint32_t b = 0; b < whole; ++b, source += 2) {
            row[b] = static_cast<uint8_t>((lookup[source[0]] << 4) | lookup[source[1]]);
        }
    } else {
        for (uint32_t b = 0; b < whole; ++b, source += per_byte) {
            unsigned value = 0;
            for (uint32_t k = 0; k < per_byte; ++k) value = (value << bit_depth) | lookup[source[k]];
            row[b] = static_cast<uint8_t>(value);
        }
    }
    const uint32_t rest = width - whole * per_byte;
    if (rest > 0) {
        unsigned value = 0;
        for (uint32_t k = 0; k < rest; ++k) value = (value << bit_depth) | lookup[source[k]];
        row[whole] = static_cast<uint8_t>(value << (bit_depth * static_cast<int>(per_byte - rest)));
    }
}

// A PNG chunk: length, type, data and the CRC of type and data.
bool put_chunk(FILE* file, const char* type, const uint8_t* data, size_t length) {
    uint8_t head[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::memcpy(head + 4, type, 4);
    // (libdeflate_crc32 of no buffer gives the starting value, not the CRC.)
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (length > 0) crc = libdeflate_crc32(crc, data, length);
    const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    return std::fwrite(head, 1, sizeof head, file) == sizeof head &&
           (length == 0 || std::fwrite(data, 1, length, file) == length) &&
           std::fwrite(tail, 1, sizeof tail, file) == sizeof tail;
}

void put_u32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// What one thread keeps from file to file: the compressor (its tables are
// set up anew for each file) and the buffers, which only ever grow.
struct Encoder {
    libdeflate_compressor* compressor = nullptr;
    std::vector<uint8_t> raw;         // the rows, each after its filter byte
    std::vector<uint8_t> compressed;  // the zlib stream of IDAT
};
thread_local Encoder encoder;

// The image's rows into the encoder's buffer, each unfiltered (filter type
// 0: the screen's runs of few colours pack well as they are) after its
// filter byte; returns the bytes they take.
size_t fill_rows(const PngImage& image) {
    Encoder& e = encoder;
    const uint32_t width = static_cast<uint32_t>(image.width);
    const bool indexed = image.indices != nullptr;
    const size_t row_bytes = indexed ? (static_cast<size_t>(width) * image.bit_depth + 7) / 8 : size_t{width} * 3;
    const size_t raw_bytes = (row_bytes + 1) * static_cast<size_t>(image.rows);
    if (e.raw.size() < raw_bytes) e.raw.resize(raw_bytes);
    // Indices as they are, or colour numbers to their palette entries.
    uint8_t lookup[256];
    for (int n = 0; n < 256; ++n) lookup[n] = image.entry_of ? image.entry_of[n & 0x0F] : static_cast<uint8_t>(n);
    uint8_t* row = e.raw.data();
    for (int y = 0; y < image.rows; ++y, row += row_bytes + 1) {
        const size_t first = static_cast<size_t>(y) * width;
        row[0] = 0;  // filter type none
        if (indexed) {
            pack_indices(image.indices + first, width, image.bit_depth, lookup, row + 1);
        } else {
            const uint32_t* source = image.rgb + first;
            for (uint32_t x = 0; x < width; ++x) {
                row[1 + x * 3 + 0] = static_cast<uint8_t>(source[x] >> 16);
                row[1 + x * 3 + 1] = static_cast<uint8_t>(source[x] >> 8);
                row[1 + x * 3 + 2] = static_cast<uint8_t>(source[x]);
            }
        }
    }
    return raw_bytes;
}

// The PNG file of an image whose rows are the first raw_bytes of the
// encoder's buffer, deflated in one piece.
bool write_encoded(FILE* file, const PngImage& image, size_t raw_bytes) {
    Encoder& e = encoder;
    if (e.compressor == nullptr) e.compressor = libdeflate_alloc_compressor(PNG_COMPRESSION_LEVEL);
    if (e.compressor == nullptr) return false;
    const size_t bound = libdeflate_zlib_compress_bound(e.compressor, raw_bytes);
    if (e.compressed.size() < bound) e.compressed.resize(bound);
    const size_t compressed =
        libdeflate_zlib_compress(e.compressor, e.raw.data(), raw_bytes, e.compressed.data(), bound);
    if (compressed == 0) return false;

    const bool indexed = image.indices != nullptr;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t header[13];
    put_u32(header, static_cast<uint32_t>(image.width));
    put_u32(header + 4, static_cast<uint32_t>(image.rows));
    header[8] = static_cast<uint8_t>(indexed ? image.bit_depth : 8);
    header[9] = indexed ? 3 : 2;               // palette, or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, the standard filters, no interlace
    uint8_t colours[PALETTE_MAX * 3];
    if (indexed) {
        for (int i = 0; i < image.palette_size; ++i) {
            colours[i * 3 + 0] = static_cast<uint8_t>(image.palette[i] >> 16);
            colours[i * 3 + 1] = static_cast<uint8_t>(image.palette[i] >> 8);
            colours[i * 3 + 2] = static_cast<uint8_t>(image.palette[i]);
        }
    }
    uint8_t shape[9];
    put_u32(shape, static_cast<uint32_t>(image.shape.numerator));
    put_u32(shape + 4, static_cast<uint32_t>(image.shape.denominator));
    shape[8] = 0;  // a ratio, no unit
    return std::fwrite(signature, 1, sizeof signature, file) == sizeof signature &&
           put_chunk(file, "IHDR", header, sizeof header) &&
           (!indexed || put_chunk(file, "PLTE", colours, static_cast<size_t>(image.palette_size) * 3)) &&
           put_chunk(file, "pHYs", shape, sizeof shape) && put_chunk(file, "IDAT", e.compressed.data(), compressed) &&
           put_chunk(file, "IEND", nullptr, 0);
}

bool write_image(FILE* file, const PngImage& image) { return write_encoded(file, image, fill_rows(image)); }

// Eight colour numbers (bytes, the first lowest) as four bytes of the 4-bit
// image, two numbers to a byte, the first in the high half.
inline uint32_t pack_eight(uint64_t v) {
    uint64_t w = ((v << 4) & 0x00F000F000F000F0ull) | ((v >> 8) & 0x000F000F000F000Full);
    w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(w | (w >> 16));
}

// A row of colour numbers as the 4-bit image's row, marking each byte
// value made in seen; returns the numbers of a last byte that is only half
// filled (its low half is padding, no pixel).
uint32_t pack_numbers(const uint8_t* numbers, uint32_t width, uint8_t* row, uint8_t* seen) {
    uint32_t x = 0;
    uint64_t last = ~uint64_t{0};  // no eight numbers (each is below 16)
    for (; x + 8 <= width; x += 8, row += 4) {
        uint64_t v;
        std::memcpy(&v, numbers + x, sizeof v);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        const uint32_t packed = pack_eight(v);
        std::memcpy(row, &packed, sizeof packed);
        // Screens are runs: eight numbers as the last eight add nothing.
        if (v == last) continue;
        last = v;
        for (int k = 0; k < 4; ++k) seen[row[k]] = 1;
    }
    for (; x + 2 <= width; x += 2, ++row) {
        *row = static_cast<uint8_t>((numbers[x] & 0x0F) << 4 | (numbers[x + 1] & 0x0F));
        seen[*row] = 1;
    }
    if (x == width) return 0;
    *row = static_cast<uint8_t>((numbers[x] & 0x0F) << 4);
    return 1u << (numbers[x] & 0x0F);
}

}  // namespace

bool png_write_numbers(FILE* file, const uint8_t* numbers, const uint32_t* colours, int width, int rows,
                       int mode_height, bool scaled) {
    if (!file || !numbers || !colours || width <= 0 || rows <= 0 || mode_height <= 0) return false;
    const size_t count = static_cast<size_t>(width) * rows;
    if (scaled) {
        std::vector<uint32_t> rgb(count);
        for (size_t i = 0; i < count; ++i) rgb[i] = colours[numbers[i] & 0x0F];
        return png_write(file, rgb.data(), width, rows, mode_height, true);
    }
    // The screen two numbers to a byte first, noting the bytes made: the
    // numbers in use follow from those.
    Encoder& e = encoder;
    const size_t row4 = (static_cast<size_t>(width) + 1) / 2;
    if (e.raw.size() < (row4 + 1) * rows) e.raw.resize((row4 + 1) * rows);
    uint8_t seen[256] = {};
    uint32_t in_use = 0;
    for (int y = 0; y < rows; ++y) {
        uint8_t* const row = e.raw.data() + (row4 + 1) * y;
        row[0] = 0;  // filter type none
        in_use |= pack_numbers(numbers + static_cast<size_t>(width) * y, static_cast<uint32_t>(width), row + 1, seen);
    }
    for (int b = 0; b < 256; ++b)
        if (seen[b]) in_use |= 1u << (b >> 4) | 1u << (b & 0x0F);
    // The numbers in use, in ascending order, one palette entry per colour
    // (numbers that show alike share it).
    uint8_t entry_of[16] = {};
    uint32_t palette[16];
    int palette_size = 0;
    bool as_numbers = true;  // every number in use is its own entry
    for (int number = 0; number < 16; ++number) {
        if (!(in_use & (1u << number))) continue;
        const uint32_t colour = colours[number] & 0xFFFFFF;
        int entry = 0;
        while (entry < palette_size && palette[entry] != colour) ++entry;
        if (entry == palette_size) palette[palette_size++] = colour;
        entry_of[number] = static_cast<uint8_t>(entry);
        as_numbers = as_numbers && entry == number;
    }
    PngImage image{nullptr,
                   numbers,
                   palette,
                   palette_size,
                   bit_depth_for(palette_size),
                   width,
                   rows,
                   png_pixel_shape(width, mode_height)};
    // The 4-bit rows to the entries, at the depth they need, each row moved
    // down to its place (rows only shrink, so none is overwritten unread).
    const int depth = image.bit_depth;
    const size_t row_bytes = (static_cast<size_t>(width) * depth + 7) / 8;
    if (depth < 4 || !as_numbers) {
        // A byte of two numbers as the same two entries at the new depth,
        // in its low bits.
        uint8_t pair[256];
        for (int b = 0; b < 256; ++b) pair[b] = static_cast<uint8_t>(entry_of[b >> 4] << depth | entry_of[b & 0x0F]);
        const size_t from_per_byte = static_cast<size_t>(4 / depth);  // bytes of two numbers in each new byte
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = e.raw.data() + (row4 + 1) * y + 1;
            uint8_t* to = e.raw.data() + (row_bytes + 1) * y;
            *to++ = 0;
            // Whole new bytes, then the last one from what is left.
            const size_t whole = row4 / from_per_byte;
            if (depth == 4) {
                for (size_t k = 0; k < row4; ++k) to[k] = pair[from[k]];
            } else if (depth == 2) {
                for (size_t k = 0; k < whole; ++k, from += 2)
                    to[k] = static_cast<uint8_t>(pair[from[0]] << 4 | pair[from[1]]);
            } else {
                for (size_t k = 0; k < whole; ++k, from += 4)
                    to[k] = static_cast<uint8_t>(pair[from[0]] << 6 | pair[from[1]] << 4 | pair[from[2]] << 2 |
                                                 pair[from[3]]);
            }
            if (depth < 4 && whole < row_bytes) {
                unsigned value = 0;
                for (size_t k = 0; k < from_per_byte; ++k)
                    value = value << (2 * depth) | (whole * from_per_byte + k < row4 ? pair[from[k]] : 0u);
                to[whole] = static_cast<uint8_t>(value);
            }
        }
    }
    return write_encoded(file, image, (row_bytes + 1) * static_cast<size_t>(rows));
}

bool png_write(FILE* file, const uint32_t* rgb, int width, int rows, int mode_height, bool scaled) {
    if (!file || width <= 0 || rows <= 0 || mode_height <= 0) return false;
    PngImage image{rgb, nullptr, nullptr, 0, 8, width, rows, png_pixel_shape(width, mode_height)};
    std::vector<uint32_t> resampled;
    if (scaled) {
        image.shape = PngShape();
        image.rows = png_scaled_rows(rows, width, mode_height);
        if (image.rows != rows) {
            resampled.resize(static_cast<size_t>(width) * image.rows);
            png_resample_rows(rgb, width, rows, resampled.data(), image.rows);
            image.rgb = resampled.data();
        }
    }
    const size_t count = static_cast<size_t>(width) * image.rows;
    std::vector<uint8_t> indices(count);
    uint32_t palette[PALETTE_MAX];
    if (index_colours(image.rgb, count, indices.data(), palette, &image.palette_size)) {
        image.indices = indices.data();
        image.palette = palette;
        image.bit_depth = bit_depth_for(image.palette_size);
    }
    return write_image(file, image);
}
