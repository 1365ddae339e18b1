// The web page's key mapping: browser key presses (KeyboardEvent key and
// code) as the scan and character codes a PC keyboard gives.
#include <gtest/gtest.h>

#include "host/pc_keys.h"
#include "host/web_keys.h"

namespace {

struct WebCase {
    const char* key;
    const char* code;
    uint8_t modifiers;
    WebKeyAction action;
    uint8_t scan;
    uint8_t ch;
};

constexpr uint8_t SHIFT = PC_MOD_SHIFT;
constexpr uint8_t CTRL = PC_MOD_CTRL;
constexpr uint8_t ALT = PC_MOD_ALT;

const WebCase WEB_CASES[] = {
    {"q", "KeyQ", 0, WEB_KEY_PC, 0x10, 'q'},
    {"Q", "KeyQ", SHIFT, WEB_KEY_PC, 0x10, 'Q'},
    {"X", "KeyX", 0, WEB_KEY_PC, 0x2D, 'X'},  // Caps Lock: the browser gives the capital
    {"1", "Digit1", 0, WEB_KEY_PC, 0x02, '1'},
    {"!", "Digit1", SHIFT, WEB_KEY_PC, 0x02, '!'},
    {"?", "Slash", SHIFT, WEB_KEY_PC, 0x35, '?'},
    {"a", "KeyQ", 0, WEB_KEY_PC, 0x1E, 'a'},     // a French layout: the character's own key
    {"é", "Digit2", 0, WEB_KEY_PC, 0x03, 0x82},  // not ASCII: the scan of the key under the finger
    {"€", "KeyE", 0, WEB_KEY_IGNORED, 0, 0},     // not in code page 437
    {"a", "KeyA", CTRL, WEB_KEY_PC, 0x1E, 0x01},
    {"[", "BracketLeft", CTRL, WEB_KEY_PC, 0x1A, 0x1B},
    {"x", "KeyX", ALT, WEB_KEY_PC, 0x2D, 0},
    {"1", "Digit1", ALT, WEB_KEY_PC, 0x78, 0},
    {"Escape", "Escape", 0, WEB_KEY_PC, 0x01, 0x1B},
    {"Enter", "Enter", 0, WEB_KEY_PC, 0x1C, 0x0D},
    {"Enter", "Enter", CTRL, WEB_KEY_PC, 0x1C, 0x0A},
    {" ", "Space", 0, WEB_KEY_PC, 0x39, ' '},
    {"Backspace", "Backspace", 0, WEB_KEY_PC, 0x0E, 0x08},
    {"Tab", "Tab", SHIFT, WEB_KEY_PC, 0x0F, 0},
    {"ArrowUp", "ArrowUp", 0, WEB_KEY_PC, 0x48, 0},
    {"ArrowDown", "ArrowDown", 0, WEB_KEY_PC, 0x50, 0},
    {"ArrowLeft", "ArrowLeft", CTRL, WEB_KEY_PC, 0x73, 0},
    {"ArrowRight", "ArrowRight", 0, WEB_KEY_PC, 0x4D, 0},
    {"Home", "Home", 0, WEB_KEY_PC, 0x47, 0},
    {"End", "End", 0, WEB_KEY_PC, 0x4F, 0},
    {"PageUp", "PageUp", 0, WEB_KEY_PC, 0x49, 0},
    {"PageDown", "PageDown", 0, WEB_KEY_PC, 0x51, 0},
    {"Delete", "Delete", 0, WEB_KEY_PC, 0x53, 0},
    {"F1", "F1", 0, WEB_KEY_PC, 0x3B, 0},
    {"F10", "F10", 0, WEB_KEY_PC, 0x44, 0},
    {"F11", "F11", 0, WEB_KEY_PC, 0x85, 0},
    {"F12", "F12", 0, WEB_KEY_PC, 0x86, 0},
    {"F4", "F4", ALT, WEB_KEY_PC, 0x6B, 0},
    {"F13", "F13", 0, WEB_KEY_IGNORED, 0, 0},
    // The keypad: the digit the browser gives with Num Lock, the cursor key without.
    {"8", "Numpad8", 0, WEB_KEY_PC, 0x48, '8'},
    {"ArrowUp", "Numpad8", 0, WEB_KEY_PC, 0x48, 0},
    {"Clear", "Numpad5", 0, WEB_KEY_IGNORED, 0, 0},
    {"+", "NumpadAdd", 0, WEB_KEY_PC, 0x4E, '+'},
    {"Enter", "NumpadEnter", 0, WEB_KEY_PC, 0x1C, 0x0D},
    // The break, and keys the PC has no keystroke for.
    {"c", "KeyC", CTRL, WEB_KEY_BREAK, 0, 0},
    {"Cancel", "Pause", CTRL, WEB_KEY_BREAK, 0, 0},
    {"c", "KeyC", 0, WEB_KEY_PC, 0x2E, 'c'},
    {"Shift", "ShiftLeft", SHIFT, WEB_KEY_IGNORED, 0, 0},
    {"Unidentified", "", 0, WEB_KEY_IGNORED, 0, 0},
    {"", "", 0, WEB_KEY_IGNORED, 0, 0},
};

TEST(WebKeys, BrowserKeysGiveThePcKeystrokes) {
    for (const WebCase& c : WEB_CASES) {
        const WebKeyResult result = web_key_to_pc(c.key, c.code, c.modifiers);
        EXPECT_EQ(result.action, c.action) << c.key << " " << c.code << " modifiers " << int(c.modifiers);
        if (c.action != WEB_KEY_PC) continue;
        EXPECT_EQ(result.scan_code, c.scan) << c.key << " " << c.code << " modifiers " << int(c.modifiers);
        EXPECT_EQ(result.char_code, c.ch) << c.key << " " << c.code << " modifiers " << int(c.modifiers);
    }
}

TEST(WebKeys, NullTextsAreNoKey) { EXPECT_EQ(web_key_to_pc(nullptr, nullptr, 0).action, WEB_KEY_IGNORED); }

}  // namespace
