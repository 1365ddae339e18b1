// LZW decoder: variable-width codes from the data sub-blocks, expanded
// through a 4096-entry string table into rows of colour indices.
#pragma once

#include <cstdint>

constexpr int LZW_TABLE_SIZE = 4096;
constexpr int LZW_MAX_WIDTH = 12;
constexpr int LZW_SUB_BLOCK_SIZE = 255;

struct CodeReader {
    uint8_t sub_block[LZW_SUB_BLOCK_SIZE] = {};
    int position = 0;
    int16_t bytes_left = 0;
    uint8_t current_byte = 0;
    uint16_t bits_left = 0;
};

struct LzwTables {
    uint16_t prefix[LZW_TABLE_SIZE] = {};
    uint8_t suffix[LZW_TABLE_SIZE] = {};
    uint8_t stack[LZW_TABLE_SIZE] = {};
    int16_t clear_code = 0;
    int16_t end_code = 0;
    int16_t first_free = 0;
    int16_t next_free = 0;
    int16_t code_width = 0;
    int16_t limit = 0;
};

extern CodeReader code_reader;
extern LzwTables lzw_tables;
extern const uint16_t lzw_masks[LZW_MAX_WIDTH + 1];

int16_t decode_lzw_image(uint16_t row_length);
void init_lzw_codes(int16_t size);
int16_t read_lzw_code();

// The row sink: hands the indices to plot_pixel in order and returns the
// first non-zero result. Defined alone in row_sink.cpp so that a benchmark
// can link a counting sink in its place.
int16_t place_row(const uint8_t* indices, int16_t count);
