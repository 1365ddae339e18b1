// The web page's keyboard: a browser key press (its KeyboardEvent key and
// code, and the modifiers held) as the keystroke a PC keyboard gives, or
// the break. The same table of keys as the window's and the terminal's.
#pragma once

#include <cstdint>

enum WebKeyAction : int {
    WEB_KEY_IGNORED = 0,  // no PC key (a modifier alone, a key the PC lacks)
    WEB_KEY_PC = 1,       // scan_code and char_code go into the BIOS buffer
    WEB_KEY_BREAK = 2,    // Ctrl-C or Ctrl-Break (Pause or Cancel)
};

struct WebKeyResult {
    WebKeyAction action = WEB_KEY_IGNORED;
    uint8_t scan_code = 0;
    uint8_t char_code = 0;
};

// key: KeyboardEvent.key ("ArrowUp", "F5", "q", "é"), code: KeyboardEvent.code
// ("KeyQ", "Numpad8"), both UTF-8; modifiers: PC_MOD_* bits (pc_keys.h).
// The browser gives key as the desktop's layout, Shift and Caps Lock make it
// (and the keypad's key as Num Lock makes it); code names the US key, which
// gives the scan code and what Ctrl and Alt make of it.
WebKeyResult web_key_to_pc(const char* key, const char* code, uint8_t modifiers);
