// The window's keyboard: an SDL key press (key code and modifier state) as
// the keystroke a PC keyboard gives, the break, or a key of the viewer itself.
#pragma once

#include <cstdint>

enum SdlKeyAction : int {
    SDL_KEY_IGNORED = 0,     // no PC key (a modifier alone, a key the PC lacks)
    SDL_KEY_PC = 1,          // scan_code and char_code go into the BIOS buffer
    SDL_KEY_BREAK = 2,       // Ctrl-C or Ctrl-Break
    SDL_KEY_FULLSCREEN = 3,  // Alt+Enter: the viewer's own key
    SDL_KEY_SCREENSHOT = 4,  // PrintScreen or Alt+S: the viewer's own key
};

struct SdlKeyResult {
    SdlKeyAction action = SDL_KEY_IGNORED;
    uint8_t scan_code = 0;
    uint8_t char_code = 0;
};

// keycode is an SDL_Keycode, modifiers an SDL_Keymod (KMOD_* bits).
SdlKeyResult sdl_key_to_pc(int32_t keycode, uint16_t modifiers);

// The character of a text-input event (UTF-8, as the desktop's keyboard
// layout gives it) in code page 437; 0 when it is not exactly one
// character that code page holds.
uint8_t sdl_text_to_cp437(const char* utf8);
