// Keyboard reading with scan and character codes, and speaker tones.
#pragma once

#include <cstdint>

void read_key(uint8_t* scan_code, uint8_t* char_code);
void play_tone(double frequency_hz, double duration_s);
