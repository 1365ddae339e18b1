// The extended board's 640 x 480 mode: mode 0x10, then the board's ROM
// loader programs the registers from a 64-byte parameter table.
#pragma once

#include <cstdint>

constexpr int EXT_480_TABLE_SIZE = 64;
extern const uint8_t ext_480_parameter_table[EXT_480_TABLE_SIZE];

void set_extended_480_mode();
void enable_video_output();
