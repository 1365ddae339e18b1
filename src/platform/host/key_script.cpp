// The --keys script. Ordinary keys wait for the program to wait; keys written
// "+KEY" go into the BIOS buffer as soon as the script key before them has
// been read, so that code which only tests the keyboard (a picture being
// drawn) sees them.
#include "platform/host/key_script.h"

#include "platform/machine.h"

namespace {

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
