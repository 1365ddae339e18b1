// A grid of short texts on a text screen, picked with the cursor keys.
#pragma once

#include <cstdint>

// Returns the chosen item (Enter) or an empty text (Esc).
const char* choose_from_grid(const char* items, int16_t stride, int16_t count, int16_t first_row, int16_t column_width,
                             int16_t screen_width, uint8_t normal_foreground, uint8_t normal_background,
                             uint8_t highlight_foreground, uint8_t highlight_background);
