// BIOS scan codes of the PC keyboard (US layout): the one table of the keys
// that the program tests for, the machine's keyboard is fed with and the
// host back-ends map to.
#pragma once

#include <cstdint>

constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_COMMA = 0x33;
constexpr uint8_t SCAN_SLASH = 0x35;
constexpr uint8_t SCAN_KP_STAR = 0x37;
constexpr uint8_t SCAN_SPACE = 0x39;
constexpr uint8_t SCAN_F1 = 0x3B;  // F1..F10 are consecutive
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
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_F12 = 0x86;
