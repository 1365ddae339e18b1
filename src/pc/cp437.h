// Code page 437, the PC's character set, as Unicode: for the console
// font's lookup and for text handed to a Linux terminal or file as UTF-8.
#pragma once

#include <cstdint>

// The Unicode character code ch shows as, with the graphic forms of
// 0x01-0x1F and 0x7F; 0x00 gives a space.
uint16_t cp437_unicode(uint8_t ch);

// Code page 437 to UTF-8 for one character (at most 3 bytes, no terminator),
// with the graphic forms of 0x01-0x1F and 0x7F; 0x00 gives a space.
// Returns the number of bytes written.
int cp437_to_utf8(uint8_t ch, char* out);

// The codes a screen cell shows as nothing at all: 0x00, 0x20 and 0xFF.
bool cp437_is_blank(uint8_t ch);
