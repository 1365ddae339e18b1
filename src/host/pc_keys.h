// The PC keyboard (US layout) as the window and terminal key mappings and
// the scripted keys give it: keystrokes with their modifiers, and the
// character each key gives.
#pragma once

#include <cstdint>

#include "pc/scan_codes.h"

// Keys whose keystroke changes with Shift, Ctrl or Alt: the BIOS gives each
// combination its own scan code (Ctrl-Right 0x74, Alt-F4 0x6B) and mostly
// character 0. One table for the window and the terminal alike.
enum PcSpecialKey : uint8_t {
    PC_KEY_ESC,
    PC_KEY_BACKSPACE,
    PC_KEY_TAB,
    PC_KEY_ENTER,
    PC_KEY_SPACE,
    PC_KEY_F1,  // F1..F12 are consecutive
    PC_KEY_F12 = PC_KEY_F1 + 11,
    PC_KEY_HOME,
    PC_KEY_UP,
    PC_KEY_PGUP,
    PC_KEY_LEFT,
    PC_KEY_RIGHT,
    PC_KEY_END,
    PC_KEY_DOWN,
    PC_KEY_PGDN,
    PC_KEY_INSERT,
    PC_KEY_DELETE,
    PC_SPECIAL_KEY_COUNT
};

// Modifier bits; with several held, Alt counts before Ctrl, Ctrl before Shift.
constexpr uint8_t PC_MOD_SHIFT = 1;
constexpr uint8_t PC_MOD_CTRL = 2;
constexpr uint8_t PC_MOD_ALT = 4;

struct PcKeystroke {
    uint8_t scan_code;
    uint8_t char_code;
};

PcKeystroke pc_special_keystroke(PcSpecialKey key, uint8_t modifiers);
// Alt with the key of a printable character (either case, shifted or not)
// or of a Ctrl code: that key's Alt scan code (the top row has its own,
// 0x78..0x83), character 0; 0 when no key gives the character.
uint8_t pc_alt_scan_of_ascii(uint8_t ch);

// Scan code of the key that gives this printable ASCII character (or its
// Ctrl code 0x01..0x1F) on a US keyboard; 0 when no key gives it.
uint8_t pc_scan_of_ascii(uint8_t ch);
// The character a US keyboard gives for this unshifted key with Shift held.
uint8_t pc_shifted_ascii(uint8_t ch);
// The character Ctrl gives with this unshifted key: 01h-1Ah for letters,
// 1Bh-1Fh for [ \ ] 6 -, 00h for 2; -1 where a PC gives nothing.
int16_t pc_ctrl_ascii(uint8_t ch);
// One character in UTF-8 (length bytes) as its code page 437 code; 0 when
// the code page does not hold it or it is not exactly one character.
uint8_t pc_cp437_of_utf8(const char* utf8, int length);
