// BIOS scan codes of the PC keyboard (US layout) shared by the window and
// terminal key mappings.
#pragma once

#include <cstdint>

constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_SPACE = 0x39;
constexpr uint8_t SCAN_F1 = 0x3B;  // F1..F10 are consecutive
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_F12 = 0x86;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_KP_MINUS = 0x4A;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_KP_5 = 0x4C;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_KP_PLUS = 0x4E;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_KP_STAR = 0x37;
constexpr uint8_t SCAN_SLASH = 0x35;

// Scan code of the key that gives this printable ASCII character (or its
// Ctrl code 0x01..0x1F) on a US keyboard; 0 when no key gives it.
uint8_t pc_scan_of_ascii(uint8_t ch);
// The character a US keyboard gives for this unshifted key with Shift held.
uint8_t pc_shifted_ascii(uint8_t ch);
// Scan code of function key n (1..12).
uint8_t pc_scan_of_function_key(int n);
// One character in UTF-8 (length bytes) as its code page 437 code; 0 when
// the code page does not hold it or it is not exactly one character.
uint8_t pc_cp437_of_utf8(const char* utf8, int length);
