#include "platform/host/pc_keys.h"

#include <cstring>

#include "platform/machine.h"

// Rows of the US keyboard: each string holds the keys of one row in scan
// code order, unshifted and shifted.
struct KeyRow {
    // Scan code of the first key; the others count up from it by one per character.
    uint8_t first_scan;
    // Must be as long as shifted, since an index found in one string is used in the other.
    const char* plain;
    const char* shifted;
};

static const KeyRow KEY_ROWS[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

uint8_t pc_scan_of_ascii(uint8_t ch) {
    if (ch == ' ') return SCAN_SPACE;
    // Codes such as 0x08, 0x09 and 0x0D count as Ctrl-H, Ctrl-I and Ctrl-M here, not as Backspace,
    // Tab and Enter. Code 0x03 becomes 'c', fourth in the row from 0x2B, so 0x2E.
    if (ch >= 0x01 && ch <= 0x1A) ch = static_cast<uint8_t>(ch + 'a' - 1);  // Ctrl-letters
    else if (ch == 0x1B) ch = '[';
    else if (ch == 0x1C) ch = '\\';
    else if (ch == 0x1D) ch = ']';
    else if (ch == 0x1E) ch = '6';
    else if (ch == 0x1F) ch = '-';
    // Also keeps out 0, which strchr would find at a string's terminator and turn into a bogus
    // scan code.
    if (ch < 0x21 || ch > 0x7E) return 0;
    for (const KeyRow& row : KEY_ROWS) {
        const char* at = std::strchr(row.plain, ch);
        // A shifted character is moved to the same index in plain: '%' is at index 4 of the first
        // row, giving 0x02 + 4 = 0x06.
        if (!at) at = std::strchr(row.shifted, ch) ? row.plain + (std::strchr(row.shifted, ch) - row.shifted) : nullptr;
        if (at) return static_cast<uint8_t>(row.first_scan + (at - row.plain));
    }
    return 0;
}

uint8_t pc_shifted_ascii(uint8_t ch) {
    if (ch == 0) return 0;
    for (const KeyRow& row : KEY_ROWS) {
        const char* at = std::strchr(row.plain, ch);
        if (at) return static_cast<uint8_t>(row.shifted[at - row.plain]);
    }
    // Space and characters that are already shifted are in no plain row and come back unchanged.
    return ch;
}

uint8_t pc_scan_of_function_key(int n) {
    if (n >= 1 && n <= 10) return static_cast<uint8_t>(SCAN_F1 + n - 1);
    if (n == 11) return SCAN_F11;
    if (n == 12) return SCAN_F12;
    return 0;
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
        // Lengths are compared first, so memcmp reads no more than length bytes of utf8 and a
        // shared prefix is no match.
        if (n == length && std::memcmp(bytes, utf8, static_cast<size_t>(n)) == 0) return static_cast<uint8_t>(ch);
    }
    return 0;
}
