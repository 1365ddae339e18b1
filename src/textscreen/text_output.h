// Text output straight into text memory: clearing, positioned or centred
// coloured text, formatted text, and the cursor's shape.
#pragma once

#include <cstdint>

constexpr int16_t CENTRED = 99;
constexpr int TEXT_LINE_CELLS = 80;
constexpr int FORMATTED_TEXT_SIZE = 256;

void clear_screen(uint8_t background);
void write_text(int16_t column, int16_t row, uint8_t foreground, uint8_t background, const char* text);
void write_formatted(int16_t column, int16_t row, uint8_t foreground, uint8_t background, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
uint16_t get_cursor_shape();
void set_cursor_shape(uint8_t start, uint8_t end);
