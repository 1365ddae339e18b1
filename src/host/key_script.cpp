// The --keys script: its list read into keys, then typed. Ordinary keys wait
// for the program to wait; keys written "+KEY" go into the BIOS buffer as
// soon as the script key before them has been read, so that code which only
// tests the keyboard (a picture being drawn) sees them.
#include "host/key_script.h"

#include <cstdio>
#include <cstring>

#include "host/pc_keys.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"

namespace {

struct NamedKey {
    const char* name;
    uint8_t scan_code;
    uint8_t char_code;
};

// Keys given by name; the extended ones carry character code 0.
// clang-format off
const NamedKey NAMED_KEYS[] = {
    {"esc", SCAN_ESC, 27},     {"enter", SCAN_ENTER, 13}, {"space", SCAN_SPACE, 32},
    {"tab", SCAN_TAB, 9},      {"backspace", SCAN_BACKSPACE, 8}, {"comma", SCAN_COMMA, ','},
    {"up", SCAN_UP, 0},        {"down", SCAN_DOWN, 0},    {"left", SCAN_LEFT, 0},
    {"right", SCAN_RIGHT, 0},  {"home", SCAN_HOME, 0},    {"end", SCAN_END, 0},
    {"pgup", SCAN_PGUP, 0},    {"pgdn", SCAN_PGDN, 0},    {"f1", SCAN_F1, 0},
    {"f2", SCAN_F1 + 1, 0},    {"f3", SCAN_F1 + 2, 0},    {"f4", SCAN_F1 + 3, 0},
    {"f5", SCAN_F1 + 4, 0},    {"f6", SCAN_F1 + 5, 0},    {"f7", SCAN_F1 + 6, 0},
    {"f8", SCAN_F1 + 7, 0},    {"f9", SCAN_F1 + 8, 0},    {"f10", SCAN_F1 + 9, 0},
    {"f11", SCAN_F11, 0},      {"f12", SCAN_F12, 0},
};
// clang-format on

// A printable character as the US keyboard types it: its key's scan code.
bool key_of_character(char ch, ScriptKey* key) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c > 0x7E) return false;  // Ctrl codes are named keys, not characters
    const uint8_t scan = pc_scan_of_ascii(c);
    if (scan == 0) return false;
    key->scan_code = scan;
    key->char_code = c;
    return true;
}

struct KeyScript {
    const ScriptKey* keys = nullptr;
    int count = 0;
    int next = 0;         // index of the next key to type
    int outstanding = 0;  // script keys in the BIOS buffer, not yet read
};

KeyScript script;

// Types keys[next]: into the buffer, or the break. False when the buffer is full.
bool type_key() {
    const ScriptKey& key = script.keys[script.next];
    if (key.is_break) {
        script.next++;
        machine_raise_break();
        return true;
    }
    if (!kbd_push(key.scan_code, key.char_code)) return false;
    script.next++;
    script.outstanding++;
    return true;
}

}  // namespace

const char* script_key_name(int index) {
    constexpr int count = static_cast<int>(sizeof NAMED_KEYS / sizeof NAMED_KEYS[0]);
    return index >= 0 && index < count ? NAMED_KEYS[index].name : nullptr;
}

bool parse_script_key(const char* name, ScriptKey* key) {
    ScriptKey result;
    if (name[0] == '+' && name[1] != '\0') {
        result.ahead = true;
        name++;
    }
    bool found = false;
    if (std::strcmp(name, "break") == 0) {
        result.is_break = true;
        found = true;
    } else if (name[0] != '\0' && name[1] == '\0') {
        found = key_of_character(name[0], &result);
    } else {
        for (const NamedKey& named : NAMED_KEYS) {
            if (std::strcmp(name, named.name) == 0) {
                result.scan_code = named.scan_code;
                result.char_code = named.char_code;
                found = true;
                break;
            }
        }
    }
    if (found) *key = result;
    return found;
}

bool script_read_keys(const char* list, HostOptions* options, char* error, int error_size) {
    options->key_count = 0;
    const char* p = list;
    while (*p != '\0') {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        char name[32];
        if (length == 0 || length >= sizeof name) {
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: \"%.*s\"",
                          static_cast<int>(length < 20 ? length : 20), p);
            return false;
        }
        std::memcpy(name, p, length);
        name[length] = '\0';
        if (options->key_count >= HOST_MAX_SCRIPT_KEYS) {
            std::snprintf(error, static_cast<size_t>(error_size), "too many keys in --keys (at most %d)",
                          HOST_MAX_SCRIPT_KEYS);
            return false;
        }
        if (!parse_script_key(name, &options->keys[options->key_count])) {
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: \"%s\"", name);
            return false;
        }
        options->key_count++;
        if (!comma) break;
        p = comma + 1;
        if (*p == '\0') {
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: empty after the last \",\"");
            return false;
        }
    }
    return true;
}

void script_start(const HostOptions& options) {
    script = KeyScript();
    script.keys = options.keys;
    script.count = options.key_count;
    if (script.count > 0 && script.keys[0].ahead) type_key();
}

void script_key_taken() {
    if (script.outstanding == 0) return;  // a key the script did not type
    script.outstanding--;
    if (script.outstanding == 0 && script.next < script.count && script.keys[script.next].ahead) type_key();
}

bool script_type_next() {
    if (script.next >= script.count) return false;
    return type_key();
}

bool script_used_up() { return script.next >= script.count; }
