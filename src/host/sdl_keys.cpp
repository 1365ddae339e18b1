/*
 * Turns one key press into a single result: a PC keystroke, a break, a viewer action or nothing.
 * The tests run in a fixed order and the first match returns: viewer keys and break, then the
 * named keys, function keys and keypad, and last the printable characters. That order matters,
 * because Enter, S and C would otherwise match a later stage as ordinary keys. Text input takes a
 * separate path that yields only a character, without a scan code. No state is kept, so the
 * modifiers must come with each call.
 */
#include "host/sdl_keys.h"

#include <SDL_keycode.h>

#include <cstring>

#include "host/pc_keys.h"

// The host keys of the keys whose keystroke changes with Shift, Ctrl or Alt.
struct SpecialKey {
    int32_t keycode;
    PcSpecialKey key;
};

static const SpecialKey SPECIAL_KEYS[] = {
    {SDLK_ESCAPE, PC_KEY_ESC},    {SDLK_BACKSPACE, PC_KEY_BACKSPACE},
    {SDLK_TAB, PC_KEY_TAB},       {SDLK_RETURN, PC_KEY_ENTER},
    {SDLK_SPACE, PC_KEY_SPACE},   {SDLK_HOME, PC_KEY_HOME},
    {SDLK_UP, PC_KEY_UP},         {SDLK_PAGEUP, PC_KEY_PGUP},
    {SDLK_LEFT, PC_KEY_LEFT},     {SDLK_RIGHT, PC_KEY_RIGHT},
    {SDLK_END, PC_KEY_END},       {SDLK_DOWN, PC_KEY_DOWN},
    {SDLK_PAGEDOWN, PC_KEY_PGDN}, {SDLK_INSERT, PC_KEY_INSERT},
    {SDLK_DELETE, PC_KEY_DELETE},
};

// F1..F12, in order.
static const int32_t FUNCTION_KEYCODES[12] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                              SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};

// The keypad: the digit (or sign) with Num Lock, the cursor key without.
// A key with no cursor function gives nothing then (keypad 5).
struct KeypadKey {
    int32_t keycode;
    // Sent in both Num Lock states; only the character tells the digit from the cursor key.
    uint8_t scan;
    uint8_t digit;
    bool has_cursor_function;
};

static const KeypadKey KEYPAD_KEYS[] = {
    {SDLK_KP_7, SCAN_HOME, '7', true},   {SDLK_KP_8, SCAN_UP, '8', true},          {SDLK_KP_9, SCAN_PGUP, '9', true},
    {SDLK_KP_4, SCAN_LEFT, '4', true},   {SDLK_KP_5, SCAN_KP_5, '5', false},       {SDLK_KP_6, SCAN_RIGHT, '6', true},
    {SDLK_KP_1, SCAN_END, '1', true},    {SDLK_KP_2, SCAN_DOWN, '2', true},        {SDLK_KP_3, SCAN_PGDN, '3', true},
    {SDLK_KP_0, SCAN_INSERT, '0', true}, {SDLK_KP_PERIOD, SCAN_DELETE, '.', true},
};

static SdlKeyResult pc_key(uint8_t scan, uint8_t ch) {
    SdlKeyResult result;
    result.action = SDL_KEY_PC;
    result.scan_code = scan;
    result.char_code = ch;
    return result;
}

// Scan and character codes stay 0, as these actions carry no keystroke.
static SdlKeyResult action_only(SdlKeyAction action) {
    SdlKeyResult result;
    result.action = action;
    return result;
}

SdlKeyResult sdl_key_to_pc(int32_t keycode, uint16_t modifiers) {
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool num_lock = (modifiers & KMOD_NUM) != 0;
    const bool caps_lock = (modifiers & KMOD_CAPS) != 0;

    // The viewer's own keys never reach the program.
    if (alt && (keycode == SDLK_RETURN || keycode == SDLK_KP_ENTER)) return action_only(SDL_KEY_FULLSCREEN);
    // With Ctrl held as well, Alt+S is not taken here and goes on to the Alt branch at the end as
    // a PC key.
    if (keycode == SDLK_PRINTSCREEN || (alt && !ctrl && keycode == SDLK_s)) return action_only(SDL_KEY_SCREENSHOT);
    // Alt is not tested, so Ctrl+Alt+C is a break too.
    if (ctrl && (keycode == SDLK_c || keycode == SDLK_PAUSE || keycode == SDLK_CANCEL))
        return action_only(SDL_KEY_BREAK);

    // Left and right modifiers are merged here, because the KMOD masks cover both sides. The lock
    // keys are left out, so they do not affect the named and function keys.
    const uint8_t held =
        static_cast<uint8_t>((shift ? PC_MOD_SHIFT : 0) | (ctrl ? PC_MOD_CTRL : 0) | (alt ? PC_MOD_ALT : 0));
    for (const SpecialKey& key : SPECIAL_KEYS) {
        if (key.keycode != keycode) continue;
        const PcKeystroke k = pc_special_keystroke(key.key, held);
        return pc_key(k.scan_code, k.char_code);
    }
    for (int n = 0; n < 12; ++n) {
        if (FUNCTION_KEYCODES[n] != keycode) continue;
        // Relies on PC_KEY_F1 to PC_KEY_F12 being consecutive and in the order of
        // FUNCTION_KEYCODES.
        const PcKeystroke k = pc_special_keystroke(static_cast<PcSpecialKey>(PC_KEY_F1 + n), held);
        return pc_key(k.scan_code, k.char_code);
    }

    // Shift turns Num Lock round for the keypad, as on the PC.
    for (const KeypadKey& key : KEYPAD_KEYS) {
        if (key.keycode != keycode) continue;
        // True when exactly one of the two is on: Num Lock with Shift gives keypad 7 as Home with
        // character 0, and Shift alone gives '7'. Ctrl and Alt make no difference here.
        if (num_lock != shift) return pc_key(key.scan, key.digit);
        if (!key.has_cursor_function) return SdlKeyResult{};
        return pc_key(key.scan, 0);
    }
    switch (keycode) {
    case SDLK_KP_DIVIDE: return pc_key(SCAN_SLASH, '/');
    case SDLK_KP_MULTIPLY: return pc_key(SCAN_KP_STAR, '*');
    case SDLK_KP_MINUS: return pc_key(SCAN_KP_MINUS, '-');
    case SDLK_KP_PLUS: return pc_key(SCAN_KP_PLUS, '+');
    // Ctrl gives a line feed instead of a carriage return. Alt with this key has already returned
    // as the fullscreen action.
    case SDLK_KP_ENTER: return pc_key(SCAN_ENTER, ctrl ? 0x0A : 0x0D);
    default: break;
    }

    // Printable keys: SDL gives the unshifted character of the key.
    if (keycode <= 0x20 || keycode > 0x7E) return SdlKeyResult{};
    const uint8_t plain = static_cast<uint8_t>(keycode);
    const uint8_t scan = pc_scan_of_ascii(plain);
    if (scan == 0) return SdlKeyResult{};
    const bool letter = plain >= 'a' && plain <= 'z';
    // Tested before Ctrl, so Ctrl+Alt with a letter counts as Alt. The character is 0, leaving the
    // scan code to identify the key.
    if (alt) return pc_key(pc_alt_scan_of_ascii(plain), 0);
    if (ctrl) {
        const int16_t ch = pc_ctrl_ascii(plain);
        // A negative value means the key has no Ctrl character, so the press is ignored.
        if (ch < 0) return SdlKeyResult{};
        return pc_key(scan, static_cast<uint8_t>(ch));
    }
    // Shift and Caps Lock cancel each other: either alone turns 'a' into 'A', both together leave
    // 'a'. Caps Lock does not touch digits and signs, which follow Shift alone below.
    if (letter) return pc_key(scan, static_cast<uint8_t>(shift != caps_lock ? plain - 'a' + 'A' : plain));
    return pc_key(scan, shift ? pc_shifted_ascii(plain) : plain);
}

uint8_t sdl_text_to_cp437(const char* utf8) {
    if (!utf8) return 0;
    const size_t length = std::strlen(utf8);
    // Characters of code page 437 need at most three bytes in UTF-8, so longer text gives 0
    // without a lookup.
    return length <= 3 ? pc_cp437_of_utf8(utf8, static_cast<int>(length)) : 0;
}
