/*
 * Turns SDL key codes into what a PC's BIOS would hand a program, a scan code and a character, or
 * into an action for the viewer itself. sdl_key_to_pc tries the viewer's shortcuts first, then the
 * special keys, the keypad and last the printable keys; the first match wins, so the order of
 * these steps matters. Among special and printable keys Alt goes before Ctrl, and Ctrl before
 * Shift. A key without a PC meaning gives a default SdlKeyResult. Typed text takes a separate
 * path, through sdl_text_to_cp437, and nothing is kept between calls.
 */
#include "platform/host/sdl_keys.h"

#include <SDL_keycode.h>

#include <cstring>

#include "platform/host/pc_keys.h"

// Keys whose scan code changes with Shift, Ctrl or Alt (the BIOS gives a
// separate code for each); char is the character of the plain key.
struct SpecialKey {
    // SDL sets bit 30 in the codes of keys that have no character, so this needs all 32 bits.
    int32_t keycode;
    uint8_t scan, ch;
    uint8_t shift_scan, shift_ch;
    uint8_t ctrl_scan, ctrl_ch;
    uint8_t alt_scan, alt_ch;
};

// A character of 0 leaves the program only the scan code to tell the key by: Shift-F1 gives 0x54
// and 0, Ctrl-Tab 0x94 and 0.
static const SpecialKey SPECIAL_KEYS[] = {
    {SDLK_ESCAPE, 0x01, 0x1B, 0x01, 0x1B, 0x01, 0x1B, 0x01, 0x00},
    {SDLK_BACKSPACE, 0x0E, 0x08, 0x0E, 0x08, 0x0E, 0x7F, 0x0E, 0x00},
    {SDLK_TAB, 0x0F, 0x09, 0x0F, 0x00, 0x94, 0x00, 0xA5, 0x00},
    {SDLK_RETURN, 0x1C, 0x0D, 0x1C, 0x0D, 0x1C, 0x0A, 0x1C, 0x00},
    {SDLK_SPACE, 0x39, 0x20, 0x39, 0x20, 0x39, 0x20, 0x39, 0x20},
    {SDLK_F1, 0x3B, 0, 0x54, 0, 0x5E, 0, 0x68, 0},
    {SDLK_F2, 0x3C, 0, 0x55, 0, 0x5F, 0, 0x69, 0},
    {SDLK_F3, 0x3D, 0, 0x56, 0, 0x60, 0, 0x6A, 0},
    {SDLK_F4, 0x3E, 0, 0x57, 0, 0x61, 0, 0x6B, 0},
    {SDLK_F5, 0x3F, 0, 0x58, 0, 0x62, 0, 0x6C, 0},
    {SDLK_F6, 0x40, 0, 0x59, 0, 0x63, 0, 0x6D, 0},
    {SDLK_F7, 0x41, 0, 0x5A, 0, 0x64, 0, 0x6E, 0},
    {SDLK_F8, 0x42, 0, 0x5B, 0, 0x65, 0, 0x6F, 0},
    {SDLK_F9, 0x43, 0, 0x5C, 0, 0x66, 0, 0x70, 0},
    {SDLK_F10, 0x44, 0, 0x5D, 0, 0x67, 0, 0x71, 0},
    {SDLK_F11, 0x85, 0, 0x87, 0, 0x89, 0, 0x8B, 0},
    {SDLK_F12, 0x86, 0, 0x88, 0, 0x8A, 0, 0x8C, 0},
    {SDLK_HOME, 0x47, 0, 0x47, 0, 0x77, 0, 0x97, 0},
    {SDLK_UP, 0x48, 0, 0x48, 0, 0x8D, 0, 0x98, 0},
    {SDLK_PAGEUP, 0x49, 0, 0x49, 0, 0x84, 0, 0x99, 0},
    {SDLK_LEFT, 0x4B, 0, 0x4B, 0, 0x73, 0, 0x9B, 0},
    {SDLK_RIGHT, 0x4D, 0, 0x4D, 0, 0x74, 0, 0x9D, 0},
    {SDLK_END, 0x4F, 0, 0x4F, 0, 0x75, 0, 0x9F, 0},
    {SDLK_DOWN, 0x50, 0, 0x50, 0, 0x91, 0, 0xA0, 0},
    {SDLK_PAGEDOWN, 0x51, 0, 0x51, 0, 0x76, 0, 0xA1, 0},
    {SDLK_INSERT, 0x52, 0, 0x52, 0, 0x92, 0, 0xA2, 0},
    {SDLK_DELETE, 0x53, 0, 0x53, 0, 0x93, 0, 0xA3, 0},
};

// The keypad: the digit (or sign) with Num Lock, the cursor key without.
// A key with no cursor function gives nothing then (keypad 5).
struct KeypadKey {
    int32_t keycode;
    uint8_t scan;
    uint8_t digit;
    bool has_cursor_function;
};

static const KeypadKey KEYPAD_KEYS[] = {
    {SDLK_KP_7, 0x47, '7', true}, {SDLK_KP_8, 0x48, '8', true},      {SDLK_KP_9, 0x49, '9', true},
    {SDLK_KP_4, 0x4B, '4', true}, {SDLK_KP_5, 0x4C, '5', false},     {SDLK_KP_6, 0x4D, '6', true},
    {SDLK_KP_1, 0x4F, '1', true}, {SDLK_KP_2, 0x50, '2', true},      {SDLK_KP_3, 0x51, '3', true},
    {SDLK_KP_0, 0x52, '0', true}, {SDLK_KP_PERIOD, 0x53, '.', true},
};

static SdlKeyResult pc_key(uint8_t scan, uint8_t ch) {
    SdlKeyResult result;
    result.action = SDL_KEY_PC;
    result.scan_code = scan;
    result.char_code = ch;
    return result;
}

static SdlKeyResult action_only(SdlKeyAction action) {
    SdlKeyResult result;
    result.action = action;
    return result;
}

// Alt with the top-row keys gives its own scan codes on the PC.
static uint8_t alt_top_row_scan(uint8_t ch) {
    // Alt-1 gives 0x78 and Alt-9 gives 0x80, so the 0 key carries on at 0x81.
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + ch - '1');
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    // 0 tells the caller to use the key's ordinary scan code.
    return 0;
}

SdlKeyResult sdl_key_to_pc(int32_t keycode, uint16_t modifiers) {
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool num_lock = (modifiers & KMOD_NUM) != 0;
    const bool caps_lock = (modifiers & KMOD_CAPS) != 0;

    // The viewer's own keys never reach the program.
    if (alt && (keycode == SDLK_RETURN || keycode == SDLK_KP_ENTER)) return action_only(SDL_KEY_FULLSCREEN);
    // Ctrl-Alt-S is no screenshot; it falls through to the Alt branch of the printable keys.
    if (keycode == SDLK_PRINTSCREEN || (alt && !ctrl && keycode == SDLK_s)) return action_only(SDL_KEY_SCREENSHOT);
    // Tested before the Ctrl branch below, so Ctrl-C arrives as a break and not as character 3.
    if (ctrl && (keycode == SDLK_c || keycode == SDLK_PAUSE || keycode == SDLK_CANCEL)) return action_only(SDL_KEY_BREAK);

    for (const SpecialKey& key : SPECIAL_KEYS) {
        if (key.keycode != keycode) continue;
        if (alt) return pc_key(key.alt_scan, key.alt_ch);
        if (ctrl) return pc_key(key.ctrl_scan, key.ctrl_ch);
        if (shift) return pc_key(key.shift_scan, key.shift_ch);
        return pc_key(key.scan, key.ch);
    }

    // Shift turns Num Lock round for the keypad, as on the PC.
    for (const KeypadKey& key : KEYPAD_KEYS) {
        if (key.keycode != keycode) continue;
        // Exactly one of the two selects the digit: with Num Lock on, keypad 7 gives '7', but with
        // Shift held as well it gives scan code 0x47 with character 0, the same as Home.
        if (num_lock != shift) return pc_key(key.scan, key.digit);
        if (!key.has_cursor_function) return SdlKeyResult{};
        return pc_key(key.scan, 0);
    }
    switch (keycode) {
    case SDLK_KP_DIVIDE: return pc_key(SCAN_SLASH, '/');
    case SDLK_KP_MULTIPLY: return pc_key(SCAN_KP_STAR, '*');
    case SDLK_KP_MINUS: return pc_key(SCAN_KP_MINUS, '-');
    case SDLK_KP_PLUS: return pc_key(SCAN_KP_PLUS, '+');
    // Alt with this key was taken above as full screen, so only Ctrl matters here, as in the
    // SDLK_RETURN row of SPECIAL_KEYS.
    case SDLK_KP_ENTER: return pc_key(SCAN_ENTER, ctrl ? 0x0A : 0x0D);
    default: break;
    }

    // Printable keys: SDL gives the unshifted character of the key.
    if (keycode <= 0x20 || keycode > 0x7E) return SdlKeyResult{};
    // The range check leaves 0x21 to 0x7E, so the cast loses nothing.
    const uint8_t plain = static_cast<uint8_t>(keycode);
    const uint8_t scan = pc_scan_of_ascii(plain);
    if (scan == 0) return SdlKeyResult{};
    const bool letter = plain >= 'a' && plain <= 'z';
    if (alt) {
        const uint8_t top = alt_top_row_scan(plain);
        // Alt-A gives the letter's own scan code and Alt-1 gives 0x78, both with character 0.
        return pc_key(top ? top : scan, 0);
    }
    if (ctrl) {
        // Control characters count from the letter: Ctrl-A is 1 and Ctrl-Z is 26 (0x1A).
        if (letter) return pc_key(scan, static_cast<uint8_t>(plain - 'a' + 1));
        switch (plain) {
        case '[': return pc_key(scan, 0x1B);
        case '\\': return pc_key(scan, 0x1C);
        case ']': return pc_key(scan, 0x1D);
        case '6': return pc_key(scan, 0x1E);
        case '-': return pc_key(scan, 0x1F);
        // The character is NUL, so only the scan code shows that a key came.
        case '2': return pc_key(scan, 0x00);
        default: return SdlKeyResult{};
        }
    }
    // Shift and Caps Lock cancel each other: either alone gives 'A', both together 'a'. Digits and
    // signs, handled below, ignore Caps Lock.
    if (letter) return pc_key(scan, static_cast<uint8_t>(shift != caps_lock ? plain - 'a' + 'A' : plain));
    return pc_key(scan, shift ? pc_shifted_ascii(plain) : plain);
}

uint8_t sdl_text_to_cp437(const char* utf8) {
    if (!utf8) return 0;
    const size_t length = std::strlen(utf8);
    // Code page 437's characters take at most three bytes in UTF-8, so anything longer gives 0
    // without a lookup.
    return length <= 3 ? pc_cp437_of_utf8(utf8, static_cast<int>(length)) : 0;
}
