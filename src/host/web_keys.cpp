/*
 * Turns one browser key press into a scan code and character pair, the break, or nothing. The
 * tests run from the most specific to the most general and the first match returns: break, keypad
 * by code, named keys, function keys, then printable characters. The order matters, since a keypad
 * key and a main key can carry the same key text and differ only in code. Nothing is kept between
 * calls; the result depends on the arguments and constant tables alone.
 */
#include "host/web_keys.h"

#include <cstring>

#include "host/pc_keys.h"

namespace {

struct NamedKey {
    const char* key;
    PcSpecialKey pc_key;
};

// Space stands here as a named key, so the held modifiers shape it through pc_special_keystroke
// and it does not reach the printable path.
const NamedKey NAMED_KEYS[] = {
    {"Escape", PC_KEY_ESC},     {"Esc", PC_KEY_ESC},        {"Backspace", PC_KEY_BACKSPACE}, {"Tab", PC_KEY_TAB},
    {"Enter", PC_KEY_ENTER},    {" ", PC_KEY_SPACE},        {"Home", PC_KEY_HOME},           {"ArrowUp", PC_KEY_UP},
    {"PageUp", PC_KEY_PGUP},    {"ArrowLeft", PC_KEY_LEFT}, {"ArrowRight", PC_KEY_RIGHT},    {"End", PC_KEY_END},
    {"ArrowDown", PC_KEY_DOWN}, {"PageDown", PC_KEY_PGDN},  {"Insert", PC_KEY_INSERT},       {"Delete", PC_KEY_DELETE},
};

// The keypad by its code: the digit (or sign) when the browser gives one
// (Num Lock), else the cursor key; keypad 5 has no cursor function.
struct KeypadKey {
    const char* code;
    uint8_t scan;
    bool has_cursor_function;
};

const KeypadKey KEYPAD_KEYS[] = {
    {"Numpad7", 0x47, true},  {"Numpad8", 0x48, true}, {"Numpad9", 0x49, true},       {"Numpad4", 0x4B, true},
    {"Numpad5", 0x4C, false}, {"Numpad6", 0x4D, true}, {"Numpad1", 0x4F, true},       {"Numpad2", 0x50, true},
    {"Numpad3", 0x51, true},  {"Numpad0", 0x52, true}, {"NumpadDecimal", 0x53, true},
};

// The US character of a key named by its code ("KeyQ" q, "Digit1" 1,
// "Minus" -); 0 for codes of no printable key.
uint8_t us_character_of_code(const char* code) {
    // Each test stops at the first mismatch, so a short code is not read past its terminator.
    // "KeyQ" gives 'Q' - 'A' + 'a', which is 'q'.
    if (std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z' && code[4] == '\0') {
        return static_cast<uint8_t>(code[3] - 'A' + 'a');
    }
    if (std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9' && code[6] == '\0') {
        return static_cast<uint8_t>(code[5]);
    }
    static const struct {
        const char* code;
        char ch;
    } PUNCTUATION[] = {
        {"Minus", '-'},      {"Equal", '='},     {"BracketLeft", '['}, {"BracketRight", ']'},
        {"Backslash", '\\'}, {"Semicolon", ';'}, {"Quote", '\''},      {"Backquote", '`'},
        {"Comma", ','},      {"Period", '.'},    {"Slash", '/'},       {"Space", ' '},
    };
    for (const auto& p : PUNCTUATION) {
        if (std::strcmp(code, p.code) == 0) return static_cast<uint8_t>(p.ch);
    }
    return 0;
}

WebKeyResult pc_key(uint8_t scan, uint8_t ch) {
    WebKeyResult result;
    result.action = WEB_KEY_PC;
    result.scan_code = scan;
    result.char_code = ch;
    return result;
}

// Ctrl with a printable key: letters give 01h-1Ah, a few others their
// control codes; the rest give nothing on a PC.
WebKeyResult ctrl_key(uint8_t us) {
    const int16_t ch = pc_ctrl_ascii(us);
    // A negative value means no control code; zero is let through as a character.
    if (ch < 0) return WebKeyResult{};
    return pc_key(pc_scan_of_ascii(us), static_cast<uint8_t>(ch));
}

}  // namespace

WebKeyResult web_key_to_pc(const char* key, const char* code, uint8_t modifiers) {
    // With both strings empty no test below matches, and the length check ends in an ignored key.
    if (!key) key = "";
    if (!code) code = "";
    const bool ctrl = (modifiers & PC_MOD_CTRL) != 0;
    const bool alt = (modifiers & PC_MOD_ALT) != 0;
    // Ctrl-C goes by the key's position, so it breaks whatever character the layout puts there.
    // Pause without Ctrl falls through and is ignored.
    if (ctrl && (std::strcmp(code, "KeyC") == 0 || std::strcmp(key, "Pause") == 0 || std::strcmp(key, "Cancel") == 0)) {
        WebKeyResult result;
        result.action = WEB_KEY_BREAK;
        return result;
    }

    if (std::strncmp(code, "Numpad", 6) == 0) {
        for (const KeypadKey& pad : KEYPAD_KEYS) {
            if (std::strcmp(code, pad.code) != 0) continue;
            // "Numpad8" with key "8" gives scan 48h and '8'; with key "ArrowUp" it gives 48h and
            // character 0.
            if (std::strlen(key) == 1 && ((key[0] >= '0' && key[0] <= '9') || key[0] == '.')) {
                return pc_key(pad.scan, static_cast<uint8_t>(key[0]));
            }
            return pad.has_cursor_function ? pc_key(pad.scan, 0) : WebKeyResult{};
        }
        // A keypad code matched by none of these goes on to the tests by key.
        if (std::strcmp(code, "NumpadDivide") == 0) return pc_key(SCAN_SLASH, '/');
        if (std::strcmp(code, "NumpadMultiply") == 0) return pc_key(SCAN_KP_STAR, '*');
        if (std::strcmp(code, "NumpadSubtract") == 0) return pc_key(SCAN_KP_MINUS, '-');
        if (std::strcmp(code, "NumpadAdd") == 0) return pc_key(SCAN_KP_PLUS, '+');
        if (std::strcmp(code, "NumpadEnter") == 0) return pc_key(SCAN_ENTER, ctrl ? 0x0A : 0x0D);
    }

    const uint8_t held = modifiers & (PC_MOD_SHIFT | PC_MOD_CTRL | PC_MOD_ALT);
    for (const NamedKey& named : NAMED_KEYS) {
        if (std::strcmp(key, named.key) != 0) continue;
        const PcKeystroke k = pc_special_keystroke(named.pc_key, held);
        return pc_key(k.scan_code, k.char_code);
    }
    if (key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
        // "F5" gives 5 and "F12" gives 10 + 2; "F13" gives 0 and ends as ignored.
        const int n = key[2] == '\0'                                                        ? key[1] - '0'
                      : (key[1] == '1' && key[2] >= '0' && key[2] <= '2' && key[3] == '\0') ? 10 + key[2] - '0'
                                                                                            : 0;
        if (n >= 1 && n <= 12) {
            // Relies on the function keys having consecutive values from PC_KEY_F1.
            const PcKeystroke k = pc_special_keystroke(static_cast<PcSpecialKey>(PC_KEY_F1 + n - 1), held);
            return pc_key(k.scan_code, k.char_code);
        }
    }

    // A printable key: one character. Ctrl and Alt go by the US key under
    // the finger (the character the layout gives with them varies).
    const int length = static_cast<int>(std::strlen(key));
    // One ASCII byte, or two to four bytes opening with a UTF-8 lead byte. This rejects names such
    // as "Alt", whose first byte is plain ASCII.
    const bool one_character =
        length >= 1 && length <= 4 &&
        (length == 1 ? static_cast<uint8_t>(key[0]) < 0x80 : (static_cast<uint8_t>(key[0]) & 0xC0) == 0xC0);
    if (!one_character) return WebKeyResult{};
    uint8_t us = us_character_of_code(code);
    // When the code names no known key, an ASCII character stands in for it, in lower case as the
    // code lookup gives letters.
    if (us == 0 && length == 1 && key[0] > 0x20 && key[0] < 0x7F) {
        us = static_cast<uint8_t>(key[0] >= 'A' && key[0] <= 'Z' ? key[0] - 'A' + 'a' : key[0]);
    }
    // Alt is tested before Ctrl, so it wins when both are held.
    if (alt) {
        const uint8_t scan = us ? pc_alt_scan_of_ascii(us) : 0;
        return scan ? pc_key(scan, 0) : WebKeyResult{};
    }
    if (ctrl) return us ? ctrl_key(us) : WebKeyResult{};
    const uint8_t ch = pc_cp437_of_utf8(key, length);
    if (ch == 0) return WebKeyResult{};
    // An ASCII character takes the scan code of the US key that types it, wherever the layout has
    // it. Others take that of the key pressed: "é" on "Digit2" gets the scan code of '2'. If
    // neither gives one, the character still goes out with scan code 0.
    uint8_t scan = ch < 0x80 ? pc_scan_of_ascii(ch) : 0;
    if (scan == 0 && us != 0) scan = pc_scan_of_ascii(us);
    return pc_key(scan, ch);
}
