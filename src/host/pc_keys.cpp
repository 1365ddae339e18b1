/*
 * Translates between characters, keys and PC keystrokes without keeping any state. Character
 * lookups search a table of keyboard rows, where a position in a row gives both the scan code and
 * the shifted partner. Keys such as Esc, F1 or the arrows are read from a second table, by key and
 * modifier. The Alt lookup builds on the plain scan code lookup, and UTF-8 input is matched
 * against code page 437 by trying its upper half.
 */
#include "host/pc_keys.h"

#include <cstring>

#include "pc/cp437.h"
#include "pc/machine.h"

// Rows of the US keyboard: each string holds the keys of one row in scan
// code order, unshifted and shifted.
struct KeyRow {
    uint8_t first_scan;
    const char* plain;
    const char* shifted;
};

// Both strings of a row must have equal length, since an index found in one is used in the other.
// Scan codes that fall between rows, such as 0x0E, belong to no character here.
static const KeyRow KEY_ROWS[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Shift is ignored: "%" is at index 4 of the first shifted string, so it gives 0x02 + 4 = 0x06,
// the same as "5". Control codes map to the key held with Ctrl, so 0x0D gives the M key (0x32),
// not Enter. 0 means no key.
uint8_t pc_scan_of_ascii(uint8_t ch) {
    if (ch == ' ') return SCAN_SPACE;
    if (ch >= 0x01 && ch <= 0x1A) ch = static_cast<uint8_t>(ch + 'a' - 1);  // Ctrl-letters
    else if (ch == 0x1B) ch = '[';
    else if (ch == 0x1C) ch = '\\';
    else if (ch == 0x1D) ch = ']';
    else if (ch == 0x1E) ch = '6';
    else if (ch == 0x1F) ch = '-';
    // Also keeps 0 from reaching strchr, which would match the string's terminator.
    if (ch < 0x21 || ch > 0x7E) return 0;
    for (const KeyRow& row : KEY_ROWS) {
        const char* at = std::strchr(row.plain, ch);
        if (!at) at = std::strchr(row.shifted, ch) ? row.plain + (std::strchr(row.shifted, ch) - row.shifted) : nullptr;
        if (at) return static_cast<uint8_t>(row.first_scan + (at - row.plain));
    }
    return 0;
}

// Expects the unshifted character; capitals give -1. The result is signed and wider than a byte
// because 0 is a real answer, for Ctrl-2.
int16_t pc_ctrl_ascii(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<int16_t>(ch - 'a' + 1);
    switch (ch) {
    case '[': return 0x1B;
    case '\\': return 0x1C;
    case ']': return 0x1D;
    case '6': return 0x1E;
    case '-': return 0x1F;
    case '2': return 0x00;
    default: return -1;
    }
}

uint8_t pc_shifted_ascii(uint8_t ch) {
    if (ch == 0) return 0;
    for (const KeyRow& row : KEY_ROWS) {
        const char* at = std::strchr(row.plain, ch);
        if (at) return static_cast<uint8_t>(row.shifted[at - row.plain]);
    }
    // Space and characters that are already shifted have no entry in the plain strings and come
    // back unchanged.
    return ch;
}

// By PcSpecialKey: plain, Shift, Ctrl and Alt, each a scan and a character code.
static const PcKeystroke SPECIAL_KEYSTROKES[PC_SPECIAL_KEY_COUNT][4] = {
    {{0x01, 0x1B}, {0x01, 0x1B}, {0x01, 0x1B}, {0x01, 0x00}},  // Esc
    {{0x0E, 0x08}, {0x0E, 0x08}, {0x0E, 0x7F}, {0x0E, 0x00}},  // Backspace
    {{0x0F, 0x09}, {0x0F, 0x00}, {0x94, 0x00}, {0xA5, 0x00}},  // Tab
    {{0x1C, 0x0D}, {0x1C, 0x0D}, {0x1C, 0x0A}, {0x1C, 0x00}},  // Enter
    {{0x39, 0x20}, {0x39, 0x20}, {0x39, 0x20}, {0x39, 0x20}},  // Space
    {{0x3B, 0}, {0x54, 0}, {0x5E, 0}, {0x68, 0}},              // F1
    {{0x3C, 0}, {0x55, 0}, {0x5F, 0}, {0x69, 0}},
    {{0x3D, 0}, {0x56, 0}, {0x60, 0}, {0x6A, 0}},
    {{0x3E, 0}, {0x57, 0}, {0x61, 0}, {0x6B, 0}},
    {{0x3F, 0}, {0x58, 0}, {0x62, 0}, {0x6C, 0}},
    {{0x40, 0}, {0x59, 0}, {0x63, 0}, {0x6D, 0}},
    {{0x41, 0}, {0x5A, 0}, {0x64, 0}, {0x6E, 0}},
    {{0x42, 0}, {0x5B, 0}, {0x65, 0}, {0x6F, 0}},
    {{0x43, 0}, {0x5C, 0}, {0x66, 0}, {0x70, 0}},
    {{0x44, 0}, {0x5D, 0}, {0x67, 0}, {0x71, 0}},  // F10
    {{0x85, 0}, {0x87, 0}, {0x89, 0}, {0x8B, 0}},  // F11
    {{0x86, 0}, {0x88, 0}, {0x8A, 0}, {0x8C, 0}},  // F12
    {{0x47, 0}, {0x47, 0}, {0x77, 0}, {0x97, 0}},  // Home
    {{0x48, 0}, {0x48, 0}, {0x8D, 0}, {0x98, 0}},  // Up
    {{0x49, 0}, {0x49, 0}, {0x84, 0}, {0x99, 0}},  // PgUp
    {{0x4B, 0}, {0x4B, 0}, {0x73, 0}, {0x9B, 0}},  // Left
    {{0x4D, 0}, {0x4D, 0}, {0x74, 0}, {0x9D, 0}},  // Right
    {{0x4F, 0}, {0x4F, 0}, {0x75, 0}, {0x9F, 0}},  // End
    {{0x50, 0}, {0x50, 0}, {0x91, 0}, {0xA0, 0}},  // Down
    {{0x51, 0}, {0x51, 0}, {0x76, 0}, {0xA1, 0}},  // PgDn
    {{0x52, 0}, {0x52, 0}, {0x92, 0}, {0xA2, 0}},  // Insert
    {{0x53, 0}, {0x53, 0}, {0x93, 0}, {0xA3, 0}},  // Delete
};

PcKeystroke pc_special_keystroke(PcSpecialKey key, uint8_t modifiers) {
    if (key >= PC_SPECIAL_KEY_COUNT) return PcKeystroke{0, 0};
    // With several modifiers held, Alt wins over Ctrl, and Ctrl over Shift.
    const int column = (modifiers & PC_MOD_ALT)     ? 3
                       : (modifiers & PC_MOD_CTRL)  ? 2
                       : (modifiers & PC_MOD_SHIFT) ? 1
                                                    : 0;
    return SPECIAL_KEYSTROKES[key][column];
}

// The top row moves to 0x78..0x83: "1" (0x02) gives 0x78 and "=" (0x0D) gives 0x83. Other keys
// keep their scan code, and 0 stays 0 for an unknown character.
uint8_t pc_alt_scan_of_ascii(uint8_t ch) {
    const uint8_t scan = pc_scan_of_ascii(ch);
    // The top row, 1 to 0, "-" and "=" (scan codes 0x02..0x0D).
    if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint8_t>(0x78 + scan - 0x02);
    return scan;
}

uint8_t pc_cp437_of_utf8(const char* utf8, int length) {
    if (length == 1) {
        const uint8_t ch = static_cast<uint8_t>(utf8[0]);
        return ch >= 0x20 && ch < 0x7F ? ch : 0;
    }
    if (length < 2 || length > 3) return 0;  // the code page lies in the first 64 K code points
    // The code page's upper half, compared in its UTF-8 form.
    for (int ch = 0x80; ch <= 0xFF; ++ch) {
        char bytes[4] = {};
        const int n = cp437_to_utf8(static_cast<uint8_t>(ch), bytes);
        // Lengths are compared first, so memcmp never reads past the caller's bytes.
        if (n == length && std::memcmp(bytes, utf8, static_cast<size_t>(n)) == 0) return static_cast<uint8_t>(ch);
    }
    return 0;
}
