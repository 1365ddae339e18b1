// Text-screen state, the colour scheme and the one operation that changes
// the video mode.
#pragma once

#include <cstdint>

constexpr int16_t QUERY_MODE = 99;

struct TextScreen {
    uint16_t video_base = 0xB800;
    uint16_t page_segment = 0xB800;
    uint8_t columns = 80;
    uint8_t active_page = 0;
    bool monochrome = false;
    uint8_t start_mode = 0;
};

struct ColourScheme {
    uint8_t colour[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

extern TextScreen text_screen;
extern ColourScheme colour_scheme;

uint8_t init_text_screen();
int16_t set_video_mode(int16_t mode);
void select_display_page(uint8_t page);
void setup_colour_scheme();

void reset_text_screen();
