// The calls the block parser and the decoder make per picture and per image
// (and the row sink, per row), through one record, so that a benchmark or a
// fuzz harness can watch or replace them openly while the program's own stay
// the defaults. Never consulted per index or per code.
#pragma once

#include <cstdint>

struct GifHooks {
    void (*select_video_mode)();                                  // once per picture, first
    void (*map_palette)();                                        // after each colour map is read
    void (*fill_background)(int16_t colour_index);                // once per picture, where it is filled
    int16_t (*decode_image)(uint16_t row_length);                 // once per image: decode_lzw_image
    int16_t (*place_row)(const uint8_t* indices, int16_t count);  // the row sink, per row piece
};

extern GifHooks gif_hooks;

// Puts the program's own calls back.
void reset_gif_hooks();
