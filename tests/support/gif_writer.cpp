/*
 * Builds GIF byte streams by appending to a vector the caller owns, then hands them to the decoder
 * through a temporary file. The append functions do not look at what came before, so the caller
 * keeps the order: header, colour map, descriptor, image data, trailer. Raster codes pass through
 * gif_code_widths, gif_pack_codes and gif_put_sub_blocks in turn. The input functions share
 * open_file and the global input_buffer, so one stream is open at a time.
 */
#include "support/gif_writer.h"

#include "gif/gif_stream.h"

static void put16(GifBytes& gif, uint16_t v) {
    gif.push_back(static_cast<uint8_t>(v & 0xFF));
    gif.push_back(static_cast<uint8_t>(v >> 8));
}

GifBytes gif_header(uint16_t width, uint16_t height, uint8_t flags, uint8_t background) {
    GifBytes gif = {'G', 'I', 'F', '8', '7', 'a'};
    put16(gif, width);
    put16(gif, height);
    gif.push_back(flags);
    gif.push_back(background);
    gif.push_back(0);
    return gif;
}

// The length must match the map size declared in the flags: 0x80 announces 2 entries, so 6 bytes.
void gif_put_colour_map(GifBytes& gif, const std::vector<uint8_t>& rgb) {
    gif.insert(gif.end(), rgb.begin(), rgb.end());
}

void gif_put_image_descriptor(GifBytes& gif, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                              uint8_t flags) {
    gif.push_back(0x2C);
    put16(gif, left);
    put16(gif, top);
    put16(gif, width);
    put16(gif, height);
    gif.push_back(flags);
}

void gif_put_extension(GifBytes& gif, uint8_t function, const std::vector<GifBytes>& sub_blocks) {
    gif.push_back(0x21);
    gif.push_back(function);
    for (const GifBytes& b : sub_blocks) {
        gif.push_back(static_cast<uint8_t>(b.size()));
        gif.insert(gif.end(), b.begin(), b.end());
    }
    gif.push_back(0);
}

// Traced for size 2 and codes 4, 0, 1, 1, 0: widths start at 3 bits, 4 clears, 0 defines nothing,
// the two 1s take entries 6 and 7, so next_free reaches 8 and the last 0 is 4 bits wide.
std::vector<GifCode> gif_code_widths(int size, const std::vector<uint16_t>& codes) {
    const int clear = 1 << size, end = clear + 1, first_free = clear + 2;
    int width = size + 1, limit = 1 << width, next_free = first_free;
    bool after_clear = true, ended = false;
    std::vector<GifCode> out;
    for (uint16_t c : codes) {
        out.push_back({c, static_cast<uint8_t>(width)});
        if (ended) continue;
        if (c == clear) {
            width = size + 1;
            limit = 1 << width;
            next_free = first_free;
            after_clear = true;
        } else if (c == end) {
            ended = true;
        } else if (after_clear) {
            after_clear = false;
        } else {
            // At 12 bits next_free stops at 4096 and the width stays until a clear code.
            if (next_free < limit) ++next_free;
            if (next_free >= limit && width < 12) {
                limit <<= 1;
                ++width;
            }
        }
    }
    return out;
}

GifBytes gif_pack_codes(const std::vector<GifCode>& codes) {
    GifBytes out;
    uint32_t bits = 0;
    int count = 0;
    for (const GifCode& c : codes) {
        // The mask keeps an oversized value out of its neighbours' bits. At most 7 bits wait here,
        // so a 12-bit code makes 19 of the 32.
        bits |= static_cast<uint32_t>(c.value & ((1u << c.width) - 1)) << count;
        count += c.width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(static_cast<uint8_t>(bits & 0xFF));
    return out;
}

void gif_put_sub_blocks(GifBytes& gif, const GifBytes& data, const std::vector<int>& sizes, bool terminate) {
    size_t at = 0, which = 0;
    while (at < data.size()) {
        size_t n = static_cast<size_t>(sizes[which++ % sizes.size()]);
        // The last block is cut to what is left: 10 bytes with sizes {4, 3} give blocks of 4, 3
        // and 3.
        if (n > data.size() - at) n = data.size() - at;
        gif.push_back(static_cast<uint8_t>(n));
        gif.insert(gif.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
    if (terminate) gif.push_back(0);
}

void gif_put_image_data(GifBytes& gif, int size, const std::vector<uint16_t>& codes, const std::vector<int>& sizes) {
    gif.push_back(static_cast<uint8_t>(size));
    gif_put_sub_blocks(gif, gif_pack_codes(gif_code_widths(size, codes)), sizes);
}

// Pixels must be below 1 << size, or they could be taken for the clear or end code; size 2 with
// pixels 0, 1 gives 4, 0, 1, 5.
std::vector<uint16_t> gif_codes_for_pixels(int size, const std::vector<uint8_t>& pixels) {
    std::vector<uint16_t> codes = {static_cast<uint16_t>(1 << size)};
    for (uint8_t p : pixels) codes.push_back(p);
    codes.push_back(static_cast<uint16_t>((1 << size) + 1));
    return codes;
}

static FILE* open_file = nullptr;

void gif_close_input() {
    if (open_file != nullptr) std::fclose(open_file);
    open_file = nullptr;
    input_buffer.file = nullptr;
    reset_gif_input();
}

FILE* gif_open_input(const GifBytes& bytes) {
    gif_close_input();
    open_file = std::tmpfile();
    if (open_file == nullptr) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), open_file);
    std::rewind(open_file);
    input_buffer.file = open_file;
    reset_gif_input();
    return open_file;
}

FILE* gif_open_stream(const GifBytes& bytes) {
    FILE* f = gif_open_input(bytes);
    for (uint8_t& b : screen_descriptor.bytes) b = static_cast<uint8_t>(read_gif_byte());
    return f;
}
