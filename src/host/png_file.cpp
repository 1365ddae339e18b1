// PNG files of the screen: indexed when the colours allow (an EGA screen has
// at most 16), the pixel shape in pHYs, optionally resampled to 4:3.
#include "host/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int PALETTE_MAX = 256;
// Screens are runs of few colours: zlib's level 2 packs them within a tenth
// of level 3's size and a batch of small pictures goes 8% faster (level 1
// is both slower and larger; libdeflate's levels, RLE and the Up filter
// lose on both).
constexpr int PNG_COMPRESSION_LEVEL = 2;
// A thumbnail is small and its resampled edges defeat the filters' search:
// the lightest setting, no filter, writes it in half the time at nearly the size.
constexpr int THUMBNAIL_COMPRESSION_LEVEL = 1;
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
    // Indices that are colour numbers (1 to 16 colours): for each pair key
    // the two numbers' palette entries, as pack_numbers takes them.
    const uint8_t* pair_bits = nullptr;
    bool thumbnail = false;
};

int bit_depth_for(int palette_size) {
    return palette_size <= 2 ? 1 : palette_size <= 4 ? 2 : palette_size <= 16 ? 4 : 8;
}

// One row of colour indices at bit_depth bits each, the leftmost pixel in
// the high bits of its byte.
void pack_indices(const uint8_t* source, uint32_t width, int bit_depth, png_byte* row) {
    if (bit_depth == 8) {
        std::memcpy(row, source, width);
        return;
    }
    const uint32_t per_byte = 8u / static_cast<uint32_t>(bit_depth);
    const uint32_t whole = width / per_byte;
    if (bit_depth == 4) {
        for (uint32_t b = 0; b < whole; ++b, source += 2) {
            row[b] = static_cast<png_byte>((source[0] << 4) | source[1]);
        }
    } else {
        for (uint32_t b = 0; b < whole; ++b, source += per_byte) {
            unsigned value = 0;
            for (uint32_t k = 0; k < per_byte; ++k) value = (value << bit_depth) | source[k];
            row[b] = static_cast<png_byte>(value);
        }
    }
    const uint32_t rest = width - whole * per_byte;
    if (rest > 0) {
        unsigned value = 0;
        for (uint32_t k = 0; k < rest; ++k) value = (value << bit_depth) | source[k];
        row[whole] = static_cast<png_byte>(value << (bit_depth * static_cast<int>(per_byte - rest)));
    }
}

// The colour numbers in use, one bit each. Screens are mostly runs: a row
// like the one before, or a word of eight numbers like the one before, adds
// nothing and is passed over.
uint32_t numbers_in_use(const uint8_t* numbers, size_t width, size_t rows) {
    uint32_t in_use = 0;
    for (size_t y = 0; y < rows; ++y, numbers += width) {
        if (y > 0 && std::memcmp(numbers, numbers - width, width) == 0) continue;
        size_t i = 0;
        uint64_t last = 0;
        bool have_last = false;
        for (; i + 8 <= width; i += 8) {
            uint64_t word;
            std::memcpy(&word, numbers + i, sizeof word);
            if (have_last && word == last) continue;
            last = word;
            have_last = true;
            for (int k = 0; k < 8; ++k) in_use |= 1u << (numbers[i + k] & 0x0F);
        }
        for (; i < width; ++i) in_use |= 1u << (numbers[i] & 0x0F);
        if (in_use == 0xFFFF) break;  // all sixteen: no more to find
    }
    return in_use;
}

// Two colour numbers as one key, the first in the high nibble.
inline uint32_t pair_key(const uint8_t* numbers) {
    return static_cast<uint32_t>((numbers[0] & 0x0F) << 4 | (numbers[1] & 0x0F));
}

// One row of colour numbers packed at bit_depth (1, 2 or 4) through
// pair_bits, which holds for each pair key the pair's two palette entries
// side by side (2 * bit_depth bits): one look-up every two pixels. The bits
// past the row's last pixel are 0.
void pack_numbers(const uint8_t* numbers, uint32_t width, int bit_depth, const uint8_t* pair_bits, png_byte* row) {
    const uint32_t pairs_per_byte = 4u / static_cast<uint32_t>(bit_depth);
    const uint32_t pixels_per_byte = 2 * pairs_per_byte;
    const uint32_t whole = width / pixels_per_byte;
    const int pair_shift = 2 * bit_depth;
    for (uint32_t b = 0; b < whole; ++b, numbers += pixels_per_byte) {
        unsigned value = 0;
        for (uint32_t k = 0; k < pairs_per_byte; ++k)
            value = (value << pair_shift) | pair_bits[pair_key(numbers + 2 * k)];
        row[b] = static_cast<png_byte>(value);
    }
    const uint32_t rest = width - whole * pixels_per_byte;
    if (rest == 0) return;
    uint8_t last[8] = {};
    std::memcpy(last, numbers, rest);
    unsigned value = 0;
    for (uint32_t k = 0; k < pairs_per_byte; ++k) value = (value << pair_shift) | pair_bits[pair_key(last + 2 * k)];
    // The padding numbers are 0 and map to an entry: clear their bits.
    const int used_bits = bit_depth * static_cast<int>(rest);
    row[whole] = static_cast<png_byte>(value & (0xFFu << (8 - used_bits)));
}

// libpng's errors end the image through the caller's setjmp, silently: the
// caller's one line says what failed (a write's errno, kept here, says why).
[[noreturn]] void on_png_error(png_structp png, png_const_charp) {
    *static_cast<volatile int*>(static_cast<int*>(png_get_error_ptr(png))) = errno ? errno : EIO;
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// The libpng half; it reports errors by longjmp, so nothing here owns memory
// beyond the row buffer, which is released by the caller.
bool write_image(FILE* file, const PngImage& image, png_byte* row) {
    volatile int failure = 0;  // set by on_png_error, read after its long jump
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<int*>(&failure), on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        errno = failure;
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, image.thumbnail ? THUMBNAIL_COMPRESSION_LEVEL : PNG_COMPRESSION_LEVEL);
    if (image.thumbnail) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    const png_uint_32 width = static_cast<png_uint_32>(image.width);
    const bool indexed = image.indices != nullptr;
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(image.rows), indexed ? image.bit_depth : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color colours[PALETTE_MAX];
        for (int i = 0; i < image.palette_size; ++i) {
            colours[i].red = static_cast<png_byte>(image.palette[i] >> 16);
            colours[i].green = static_cast<png_byte>(image.palette[i] >> 8);
            colours[i].blue = static_cast<png_byte>(image.palette[i]);
        }
        png_set_PLTE(png, info, colours, image.palette_size);
    }
    png_set_pHYs(png, info, static_cast<png_uint_32>(image.shape.numerator),
                 static_cast<png_uint_32>(image.shape.denominator), PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    // Every index is one of the palette's by construction: libpng's check
    // of each row would cost as much as packing it.
    png_set_check_for_invalid_index(png, 0);
#endif
    for (int y = 0; y < image.rows; ++y) {
        const size_t first = static_cast<size_t>(y) * width;
        if (image.pair_bits) {
            // A row like the one before (a screen's border, a band of one
            // colour) is packed alike already.
            if (y == 0 || std::memcmp(image.indices + first, image.indices + first - width, width) != 0)
                pack_numbers(image.indices + first, width, image.bit_depth, image.pair_bits, row);
        } else if (indexed) {
            pack_indices(image.indices + first, width, image.bit_depth, row);
        } else {
            const uint32_t* source = image.rgb + first;
            for (png_uint_32 x = 0; x < width; ++x) {
                row[x * 3 + 0] = static_cast<png_byte>(source[x] >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(source[x] >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(source[x]);
            }
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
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
    // The numbers in use, in ascending order, one palette entry per colour
    // (numbers that show alike share it).
    const uint32_t in_use = numbers_in_use(numbers, static_cast<size_t>(width), static_cast<size_t>(rows));
    uint8_t entry_of[16] = {};
    uint32_t palette[16];
    int palette_size = 0;
    for (int number = 0; number < 16; ++number) {
        if (!(in_use & (1u << number))) continue;
        const uint32_t colour = colours[number] & 0xFFFFFF;
        int entry = 0;
        while (entry < palette_size && palette[entry] != colour) ++entry;
        if (entry == palette_size) palette[palette_size++] = colour;
        entry_of[number] = static_cast<uint8_t>(entry);
    }
    PngImage image{nullptr,
                   numbers,
                   palette,
                   palette_size,
                   bit_depth_for(palette_size),
                   width,
                   rows,
                   png_pixel_shape(width, mode_height)};
    uint8_t pair_bits[256];
    for (uint32_t key = 0; key < 256; ++key)
        pair_bits[key] = static_cast<uint8_t>(entry_of[key >> 4] << image.bit_depth | entry_of[key & 0x0F]);
    image.pair_bits = pair_bits;
    std::vector<png_byte> row(static_cast<size_t>(width));
    return write_image(file, image, row.data());
}

namespace {

bool write_rgb(FILE* file, const uint32_t* rgb, int width, int rows, int mode_height, bool scaled, bool thumbnail) {
    if (!file || width <= 0 || rows <= 0 || mode_height <= 0) return false;
    PngImage image{rgb, nullptr, nullptr, 0, 8, width, rows, png_pixel_shape(width, mode_height)};
    image.thumbnail = thumbnail;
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
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    return write_image(file, image, row.data());
}

}  // namespace

bool png_write(FILE* file, const uint32_t* rgb, int width, int rows, int mode_height, bool scaled) {
    return write_rgb(file, rgb, width, rows, mode_height, scaled, false);
}

bool png_write_thumbnail(FILE* file, const uint32_t* rgb, int width, int rows) {
    return write_rgb(file, rgb, width, rows, rows, false, true);
}
