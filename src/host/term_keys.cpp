#include "host/term_keys.h"

#include "host/pc_keys.h"

constexpr uint8_t ESC = 0x1B;
constexpr int MAX_PARAMETERS = 4;

struct KeyOut {
    TermKey* out;
    int capacity;
    int count;
};

static void emit(KeyOut* keys, uint8_t scan, uint8_t ch, bool is_break = false) {
    if (keys->count >= keys->capacity) return;
    TermKey& key = keys->out[keys->count++];
    key.scan_code = scan;
    key.char_code = ch;
    key.is_break = is_break;
}

static void emit_special(KeyOut* keys, PcSpecialKey key, uint8_t modifiers) {
    const PcKeystroke k = pc_special_keystroke(key, modifiers);
    if (k.scan_code != 0) emit(keys, k.scan_code, k.char_code);
}

static void emit_function_key(KeyOut* keys, int n, uint8_t modifiers) {
    if (n >= 1 && n <= 12) emit_special(keys, static_cast<PcSpecialKey>(PC_KEY_F1 + n - 1), modifiers);
}

// Collects a UTF-8 character; true when the byte belonged to one.
static bool take_utf8(TermKeyDecoder* decoder, KeyOut* keys, uint8_t byte) {
    if (decoder->utf8_length > 0 && (byte & 0xC0) == 0x80) {
        decoder->utf8[decoder->utf8_count++] = static_cast<char>(byte);
        if (decoder->utf8_count == decoder->utf8_length) {
            const uint8_t ch = pc_cp437_of_utf8(decoder->utf8, decoder->utf8_length);
            if (ch != 0 && !decoder->utf8_alt) emit(keys, 0, ch);
            decoder->utf8_length = 0;
        }
        return true;
    }
    decoder->utf8_length = 0;  // a character broken off is dropped
    if (byte < 0x80) return false;
    int length = 0;
    if (byte >= 0xC2 && byte <= 0xDF) length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF) length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4) length = 4;
    if (length > 0) {
        decoder->utf8[0] = static_cast<char>(byte);
        decoder->utf8_count = 1;
        decoder->utf8_length = length;
        decoder->utf8_alt = false;
    }
    return true;  // a stray byte is dropped
}

// A byte outside any sequence: a printable character or a control key.
static void emit_plain_byte(KeyOut* keys, uint8_t byte) {
    switch (byte) {
    case 0x03: emit(keys, 0, 0, true); return;
    case 0x08:
    case 0x7F: emit_special(keys, PC_KEY_BACKSPACE, 0); return;
    case 0x09: emit_special(keys, PC_KEY_TAB, 0); return;
    case 0x0A:
    case 0x0D: emit_special(keys, PC_KEY_ENTER, 0); return;
    case ESC: emit_special(keys, PC_KEY_ESC, 0); return;
    default: break;
    }
    // Other bytes (UTF-8 of characters beyond ASCII, NUL) give no PC key.
    const uint8_t scan = pc_scan_of_ascii(byte);
    if (scan != 0) emit(keys, scan, byte);
}

// Esc, then this byte (not "[", "O" or Esc) in time: Alt with its key, as
// the window gives it. Ctrl-C with Alt is still the break.
static void emit_alt_byte(TermKeyDecoder* decoder, KeyOut* keys, uint8_t byte) {
    switch (byte) {
    case 0x03: emit(keys, 0, 0, true); return;
    case 0x08:
    case 0x7F: emit_special(keys, PC_KEY_BACKSPACE, PC_MOD_ALT); return;
    case 0x09: emit_special(keys, PC_KEY_TAB, PC_MOD_ALT); return;
    case 0x0A:
    case 0x0D: emit_special(keys, PC_KEY_ENTER, PC_MOD_ALT); return;
    case ' ': emit_special(keys, PC_KEY_SPACE, PC_MOD_ALT); return;
    default: break;
    }
    if (byte >= 0x80) {
        // Alt with a character beyond ASCII: a key the PC keyboard lacks.
        if (take_utf8(decoder, keys, byte)) decoder->utf8_alt = true;
        return;
    }
    const uint8_t scan = pc_alt_scan_of_ascii(byte);
    if (scan != 0) emit(keys, scan, 0);
}

// The modifier parameter of xterm's forms ("ESC [ 1 ; 5 C"): 1 + a bit
// mask of Shift 1, Alt 2, Ctrl 4 and Meta 8 (taken as Alt).
static uint8_t modifiers_of_parameter(int value) {
    if (value < 2) return 0;
    const int bits = value - 1;
    uint8_t modifiers = 0;
    if (bits & 1) modifiers |= PC_MOD_SHIFT;
    if (bits & (2 | 8)) modifiers |= PC_MOD_ALT;
    if (bits & 4) modifiers |= PC_MOD_CTRL;
    return modifiers;
}

// Keypad keys in application mode (ESC O p .. ESC O y and the signs).
static void emit_keypad(KeyOut* keys, uint8_t final_byte) {
    static const uint8_t DIGIT_SCANS[10] = {SCAN_INSERT, SCAN_END,   SCAN_DOWN, SCAN_PGDN, SCAN_LEFT,
                                            SCAN_KP_5,   SCAN_RIGHT, SCAN_HOME, SCAN_UP,   SCAN_PGUP};
    if (final_byte >= 'p' && final_byte <= 'y') {
        emit(keys, DIGIT_SCANS[final_byte - 'p'], static_cast<uint8_t>('0' + final_byte - 'p'));
        return;
    }
    switch (final_byte) {
    case 'j': emit(keys, SCAN_KP_STAR, '*'); return;
    case 'k': emit(keys, SCAN_KP_PLUS, '+'); return;
    case 'm': emit(keys, SCAN_KP_MINUS, '-'); return;
    case 'n': emit(keys, SCAN_DELETE, '.'); return;
    case 'o': emit(keys, SCAN_SLASH, '/'); return;
    case 'M': emit(keys, SCAN_ENTER, 0x0D); return;
    default: return;
    }
}

// Cursor keys, Home/End and F1-F4 by their final letter (CSI or SS3
// alike); false for a letter that is not one of them.
static bool emit_cursor_letter(KeyOut* keys, uint8_t final_byte, uint8_t modifiers) {
    switch (final_byte) {
    case 'A': emit_special(keys, PC_KEY_UP, modifiers); return true;
    case 'B': emit_special(keys, PC_KEY_DOWN, modifiers); return true;
    case 'C': emit_special(keys, PC_KEY_RIGHT, modifiers); return true;
    case 'D': emit_special(keys, PC_KEY_LEFT, modifiers); return true;
    case 'H': emit_special(keys, PC_KEY_HOME, modifiers); return true;
    case 'F': emit_special(keys, PC_KEY_END, modifiers); return true;
    case 'P': emit_function_key(keys, 1, modifiers); return true;
    case 'Q': emit_function_key(keys, 2, modifiers); return true;
    case 'R': emit_function_key(keys, 3, modifiers); return true;
    case 'S': emit_function_key(keys, 4, modifiers); return true;
    default: return false;
    }
}

// "ESC [ n ~" (xterm, Linux console, tmux/screen) and rxvt's "$", "^" and
// "@" endings. 25 to 34 are Shift with F3 to F10 on the Linux console and
// in rxvt (Shift with F1 and F2 read as F11 and F12 there).
static void emit_tilde_key(KeyOut* keys, int n, uint8_t modifiers) {
    switch (n) {
    case 1:
    case 7: emit_special(keys, PC_KEY_HOME, modifiers); return;
    case 2: emit_special(keys, PC_KEY_INSERT, modifiers); return;
    case 3: emit_special(keys, PC_KEY_DELETE, modifiers); return;
    case 4:
    case 8: emit_special(keys, PC_KEY_END, modifiers); return;
    case 5: emit_special(keys, PC_KEY_PGUP, modifiers); return;
    case 6: emit_special(keys, PC_KEY_PGDN, modifiers); return;
    default: break;
    }
    static const int SHIFTED_F3_TO_F10[] = {25, 26, 28, 29, 31, 32, 33, 34};
    if (n >= 11 && n <= 15) emit_function_key(keys, n - 10, modifiers);
    else if (n >= 17 && n <= 21) emit_function_key(keys, n - 11, modifiers);
    else if (n == 23 || n == 24) emit_function_key(keys, n - 12, modifiers);
    for (int i = 0; i < 8; ++i) {
        if (SHIFTED_F3_TO_F10[i] == n) emit_function_key(keys, 3 + i, static_cast<uint8_t>(modifiers | PC_MOD_SHIFT));
    }
}

// The numbers of a sequence's body ("1;5" gives 1 and 5; an empty one
// counts as absent). Returns how many there are.
static int read_parameters(const uint8_t* body, int length, int* values) {
    int count = 0;
    int value = 0;
    bool any = false;
    for (int i = 0; i <= length; ++i) {
        if (i == length || body[i] == ';') {
            if (count < MAX_PARAMETERS) values[count++] = any ? value : -1;
            value = 0;
            any = false;
        } else if (body[i] >= '0' && body[i] <= '9') {
            if (value < 1000) value = value * 10 + (body[i] - '0');
            any = true;
        }
    }
    if (count == 1 && values[0] < 0) count = 0;
    return count;
}

// A complete sequence in seq[0..count): ESC, the introducer, the body and
// its final byte; alt when a Meta prefix came before it.
static void emit_sequence(KeyOut* keys, const uint8_t* seq, int count, bool alt) {
    const uint8_t final_byte = seq[count - 1];
    const uint8_t meta = alt ? PC_MOD_ALT : 0;
    int parameters[MAX_PARAMETERS] = {};
    const int parameter_count = read_parameters(seq + 2, count - 3, parameters);
    if (seq[1] == 'O') {
        // SS3 may carry the modifier before its letter ("ESC O 5 C").
        uint8_t modifiers = meta;
        if (parameter_count > 0) modifiers |= modifiers_of_parameter(parameters[parameter_count - 1]);
        if (emit_cursor_letter(keys, final_byte, modifiers)) return;
        if (final_byte >= 'a' && final_byte <= 'd') {  // rxvt: Ctrl with the cursor keys
            emit_cursor_letter(keys, static_cast<uint8_t>(final_byte - 'a' + 'A'), modifiers | PC_MOD_CTRL);
            return;
        }
        emit_keypad(keys, final_byte);
        return;
    }
    // CSI: "ESC [ [ A".."E" is the Linux console's F1..F5.
    if (count == 4 && seq[2] == '[') {
        if (final_byte >= 'A' && final_byte <= 'E') emit_function_key(keys, final_byte - 'A' + 1, meta);
        return;
    }
    if (seq[2] >= '<' && seq[2] <= '?') return;  // private parameters: a terminal's report
    const int first = parameter_count > 0 ? parameters[0] : -1;
    uint8_t modifiers = meta;
    if (parameter_count > 1) modifiers |= modifiers_of_parameter(parameters[1]);
    switch (final_byte) {
    case '~': emit_tilde_key(keys, first, modifiers); return;
    case '$': emit_tilde_key(keys, first, modifiers | PC_MOD_SHIFT); return;
    case '^': emit_tilde_key(keys, first, modifiers | PC_MOD_CTRL); return;
    case '@': emit_tilde_key(keys, first, modifiers | PC_MOD_CTRL | PC_MOD_SHIFT); return;
    case 'Z': emit_special(keys, PC_KEY_TAB, modifiers | PC_MOD_SHIFT); return;  // back tab
    default: break;
    }
    // "ESC [ A", or with modifiers "ESC [ 1 ; 5 A"; another first number is
    // no key.
    if (first > 1) return;
    if (emit_cursor_letter(keys, final_byte, modifiers)) return;
    if (count == 3 && final_byte >= 'a' && final_byte <= 'd') {  // rxvt: Shift with the cursor keys
        emit_cursor_letter(keys, static_cast<uint8_t>(final_byte - 'a' + 'A'), modifiers | PC_MOD_SHIFT);
    }
}

// Whether the sequence in pending is complete after its latest byte.
static bool sequence_complete(const uint8_t* seq, int count) {
    if (count < 3) return false;
    const uint8_t last = seq[count - 1];
    if (seq[1] == 'O') return !(last >= '0' && last <= '9') && last != ';';  // SS3 may carry a modifier
    if (count == 3 && last == '[') return false;                             // Linux console F-keys: one more byte
    if (count == 4 && seq[2] == '[') return true;
    if (last == '$' && count > 3) return true;  // rxvt Shift with the editing keys
    return last >= 0x40 && last <= 0x7E;
}

static void start_sequence(TermKeyDecoder* decoder, double now_s) {
    decoder->pending[0] = ESC;
    decoder->pending_count = 1;
    decoder->pending_since_s = now_s;
    decoder->alt = false;
}

static void expire(TermKeyDecoder* decoder, double now_s, KeyOut* keys) {
    if (decoder->pending_count == 0) return;
    const double waited = now_s - decoder->pending_since_s;
    if (decoder->pending_count == 1 && !decoder->discarding) {
        if (waited >= TERM_ESC_TIMEOUT_S) {
            // Esc alone, or two of them.
            if (decoder->alt) emit_special(keys, PC_KEY_ESC, 0);
            emit_special(keys, PC_KEY_ESC, 0);
            decoder->pending_count = 0;
            decoder->alt = false;
        }
    } else if (waited >= TERM_SEQUENCE_TIMEOUT_S) {
        // "Esc [" or "Esc O" with nothing after: Alt with that key.
        if (decoder->pending_count == 2 && !decoder->discarding) {
            if (decoder->alt) emit_special(keys, PC_KEY_ESC, 0);
            emit(keys, pc_alt_scan_of_ascii(decoder->pending[1]), 0);
        }
        decoder->pending_count = 0;
        decoder->discarding = false;
        decoder->alt = false;
    }
}

void term_keys_reset(TermKeyDecoder* decoder) { *decoder = TermKeyDecoder{}; }

int term_keys_feed(TermKeyDecoder* decoder, const uint8_t* bytes, int count, double now_s, TermKey* out, int capacity) {
    KeyOut keys{out, capacity, 0};
    // Bytes that come after the timeout do not belong to the pending Esc.
    expire(decoder, now_s, &keys);
    for (int i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (decoder->pending_count == 0) {
            if (take_utf8(decoder, &keys, byte)) continue;
            if (byte == ESC) start_sequence(decoder, now_s);
            else emit_plain_byte(&keys, byte);
            continue;
        }
        if (decoder->pending_count == 1) {
            if (byte == '[' || byte == 'O') {
                decoder->pending[decoder->pending_count++] = byte;
                continue;
            }
            if (byte == ESC) {
                // Esc Esc: Meta with a sequence to come, or two Esc keys.
                if (decoder->alt) emit_special(&keys, PC_KEY_ESC, 0);
                decoder->alt = true;
                decoder->pending_since_s = now_s;
                continue;
            }
            // The Meta prefix: Alt with this byte's key (after an Esc key of
            // its own when two Escs came first).
            if (decoder->alt) emit_special(&keys, PC_KEY_ESC, 0);
            decoder->pending_count = 0;
            decoder->alt = false;
            emit_alt_byte(decoder, &keys, byte);
            continue;
        }
        if (decoder->discarding) {
            // The rest of an overlong sequence, up to its final byte.
            if (byte >= 0x20 && byte < 0x40) continue;
            decoder->discarding = false;
            decoder->pending_count = 0;
            decoder->alt = false;
            if (byte == ESC || byte < 0x20) --i;  // starts afresh
            continue;
        }
        if (byte == ESC || byte < 0x20) {
            // A sequence broken off: drop it; the byte starts afresh.
            decoder->pending_count = 0;
            decoder->alt = false;
            if (byte == ESC) start_sequence(decoder, now_s);
            else emit_plain_byte(&keys, byte);
            continue;
        }
        decoder->pending[decoder->pending_count++] = byte;
        if (sequence_complete(decoder->pending, decoder->pending_count)) {
            emit_sequence(&keys, decoder->pending, decoder->pending_count, decoder->alt);
            decoder->pending_count = 0;
            decoder->alt = false;
        } else if (decoder->pending_count == TERM_MAX_SEQUENCE) {
            decoder->discarding = true;  // longer than any key's sequence
        }
    }
    return keys.count;
}

int term_keys_expire(TermKeyDecoder* decoder, double now_s, TermKey* out, int capacity) {
    KeyOut keys{out, capacity, 0};
    expire(decoder, now_s, &keys);
    return keys.count;
}

double term_keys_timeout(const TermKeyDecoder* decoder, double now_s) {
    if (decoder->pending_count == 0) return -1.0;
    const double limit = decoder->pending_count == 1 ? TERM_ESC_TIMEOUT_S : TERM_SEQUENCE_TIMEOUT_S;
    const double left = decoder->pending_since_s + limit - now_s;
    return left > 0.0 ? left : 0.0;
}
