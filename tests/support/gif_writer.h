// A small GIF87a writer for tests: byte streams built in memory, from the
// header to raw LZW codes packed least significant bit first and split into
// data sub-blocks of chosen sizes, plus a way to hand them to the reader.
//
//   std::vector<uint8_t> gif = gif_header(4, 2, 0x80, 0);   // 2-entry global map
//   gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
//   gif_put_image_descriptor(gif, 0, 0, 4, 2, 0x00);
//   gif_put_image_data(gif, 2, gif_codes_for_pixels(2, {0, 1, 1, 0, 1, 0, 0, 1}));
//   gif.push_back(0x3B);                                      // trailer
//   gif_open_input(gif);   // input_buffer.file now reads these bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

using GifBytes = std::vector<uint8_t>;

// "GIF87a", width, height (little endian), flags, background index, 0.
GifBytes gif_header(uint16_t width, uint16_t height, uint8_t flags, uint8_t background);
// Appends the red, green, blue bytes as they are.
void gif_put_colour_map(GifBytes& gif, const std::vector<uint8_t>& rgb);
// Appends ',' and the 9-byte image descriptor.
void gif_put_image_descriptor(GifBytes& gif, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                              uint8_t flags);
// Appends '!', the function code and the data sub-blocks (each at most 255
// bytes long) and the terminating zero-length sub-block.
void gif_put_extension(GifBytes& gif, uint8_t function, const std::vector<GifBytes>& sub_blocks);

// A code with its width in bits.
struct GifCode {
    uint16_t value;
    uint8_t width;
};

// The widths a decoder reads the codes at, for initial code size size: a
// clear code resets them; every data code but the first of the data and
// the first after a clear defines an entry and widens the codes at each
// power of two, up to 12 bits. Codes after the end code keep the width in
// force.
std::vector<GifCode> gif_code_widths(int size, const std::vector<uint16_t>& codes);
// Packs codes least significant bit first; the last byte is padded with 0.
GifBytes gif_pack_codes(const std::vector<GifCode>& codes);
// Splits data into sub-blocks whose lengths cycle through sizes (each 1 to
// 255), then appends the zero-length sub-block unless terminate is false.
void gif_put_sub_blocks(GifBytes& gif, const GifBytes& data, const std::vector<int>& sizes = {255},
                        bool terminate = true);
// The code size byte, then the codes (widths as gif_code_widths gives them)
// in sub-blocks as gif_put_sub_blocks cuts them.
void gif_put_image_data(GifBytes& gif, int size, const std::vector<uint16_t>& codes,
                        const std::vector<int>& sizes = {255});
// Clear code, every pixel as its own root code, end code: the simplest
// valid raster data for the pixels.
std::vector<uint16_t> gif_codes_for_pixels(int size, const std::vector<uint8_t>& pixels);

// Writes bytes to a temporary file, rewinds it, closes the previous one, sets
// input_buffer.file and empties the buffer with reset_gif_input.
FILE* gif_open_input(const GifBytes& bytes);
// As gif_open_input, then reads the 13-byte header into screen_descriptor
// with read_gif_byte, as the driver does before decode_gif_stream.
FILE* gif_open_stream(const GifBytes& bytes);
// Closes the file opened by gif_open_input and clears input_buffer.file.
void gif_close_input();
