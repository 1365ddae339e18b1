#include "platform/host/term_keys.h"

#include "platform/host/pc_keys.h"

constexpr uint8_t ESC = 0x1B;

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

// Collects a UTF-8 character; true when the byte belonged to one.
static bool take_utf8(TermKeyDecoder* decoder, KeyOut* keys, uint8_t byte) {
    if (decoder->utf8_length > 0 && (byte & 0xC0) == 0x80) {
        decoder->utf8[decoder->utf8_count++] = static_cast<char>(byte);
        if (decoder->utf8_count == decoder->utf8_length) {
            const uint8_t ch = pc_cp437_of_utf8(decoder->utf8, decoder->utf8_length);
            if (ch != 0) emit(keys, 0, ch);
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
    }
    return true;  // a stray byte is dropped
}

// A byte outside any sequence: a printable character or a control key.
static void emit_plain_byte(KeyOut* keys, uint8_t byte) {
    switch (byte) {
    case 0x03: emit(keys, 0, 0, true); return;
    case 0x08:
    case 0x7F: emit(keys, SCAN_BACKSPACE, 0x08); return;
    case 0x09: emit(keys, SCAN_TAB, 0x09); return;
    case 0x0A:
    case 0x0D: emit(keys, SCAN_ENTER, 0x0D); return;
    case ESC: emit(keys, SCAN_ESC, ESC); return;
    default: break;
    }
    // Other bytes (UTF-8 of characters beyond ASCII, NUL) give no PC key.
    const uint8_t scan = pc_scan_of_ascii(byte);
    if (scan != 0) emit(keys, scan, byte);
}

static void emit_function_key(KeyOut* keys, int n) {
    const uint8_t scan = pc_scan_of_function_key(n);
    if (scan != 0) emit(keys, scan, 0);
}

// Keypad keys in application mode (ESC O p .. ESC O y and the signs).
static void emit_keypad(KeyOut* keys, uint8_t final_byte) {
    static const uint8_t DIGIT_SCANS[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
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

// Cursor keys and Home/End by their final letter (CSI or SS3 alike);
// false for a letter that is not one of them.
static bool emit_cursor_letter(KeyOut* keys, uint8_t final_byte) {
    switch (final_byte) {
    case 'A': emit(keys, SCAN_UP, 0); return true;
    case 'B': emit(keys, SCAN_DOWN, 0); return true;
    case 'C': emit(keys, SCAN_RIGHT, 0); return true;
    case 'D': emit(keys, SCAN_LEFT, 0); return true;
    case 'H': emit(keys, SCAN_HOME, 0); return true;
    case 'F': emit(keys, SCAN_END, 0); return true;
    case 'P': emit_function_key(keys, 1); return true;
    case 'Q': emit_function_key(keys, 2); return true;
    case 'R': emit_function_key(keys, 3); return true;
    case 'S': emit_function_key(keys, 4); return true;
    default: return false;
    }
}

// "ESC [ n ~" (xterm, Linux console, tmux/screen) and rxvt's "$", "^" and
// "@" endings (the same keys with Shift, Ctrl or both).
static void emit_tilde_key(KeyOut* keys, int n) {
    switch (n) {
    case 1:
    case 7: emit(keys, SCAN_HOME, 0); return;
    case 2: emit(keys, SCAN_INSERT, 0); return;
    case 3: emit(keys, SCAN_DELETE, 0); return;
    case 4:
    case 8: emit(keys, SCAN_END, 0); return;
    case 5: emit(keys, SCAN_PGUP, 0); return;
    case 6: emit(keys, SCAN_PGDN, 0); return;
    default: break;
    }
    if (n >= 11 && n <= 15) emit_function_key(keys, n - 10);
    else if (n >= 17 && n <= 21) emit_function_key(keys, n - 11);
    else if (n == 23 || n == 24) emit_function_key(keys, n - 12);
}

// A complete sequence in pending[0..count): ESC, the introducer, the body.
static void emit_sequence(KeyOut* keys, const uint8_t* seq, int count) {
    const uint8_t final_byte = seq[count - 1];
    if (seq[1] == 'O') {
        if (emit_cursor_letter(keys, final_byte)) return;
        if (final_byte >= 'a' && final_byte <= 'd') {  // rxvt: Ctrl with the cursor keys
            emit_cursor_letter(keys, static_cast<uint8_t>(final_byte - 'a' + 'A'));
            return;
        }
        emit_keypad(keys, final_byte);
        return;
    }
    // CSI: "ESC [ [ A".."E" is the Linux console's F1..F5.
    if (count == 4 && seq[2] == '[') {
        if (final_byte >= 'A' && final_byte <= 'E') emit_function_key(keys, final_byte - 'A' + 1);
        return;
    }
    int first_number = 0;
    bool has_number = false;
    for (int i = 2; i < count - 1 && seq[i] >= '0' && seq[i] <= '9'; ++i) {
        first_number = first_number * 10 + (seq[i] - '0');
        if (first_number > 1000) first_number = 1000;
        has_number = true;
    }
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        if (has_number) emit_tilde_key(keys, first_number);
        return;
    }
    if (final_byte == 'Z') {  // back tab: Shift-Tab
        emit(keys, SCAN_TAB, 0);
        return;
    }
    // "ESC [ A" or with modifiers "ESC [ 1 ; 5 A": the key without them.
    if (seq[2] >= '<' && seq[2] <= '?') return;  // private parameters: a terminal's report
    if (first_number > 1) return;
    if (emit_cursor_letter(keys, final_byte)) return;
    if (count == 3 && final_byte >= 'a' && final_byte <= 'd') {  // rxvt: Shift with the cursor keys
        emit_cursor_letter(keys, static_cast<uint8_t>(final_byte - 'a' + 'A'));
    }
}

// Whether the sequence in pending is complete after its latest byte.
static bool sequence_complete(const uint8_t* seq, int count) {
    if (count < 3) return false;
    const uint8_t last = seq[count - 1];
    if (seq[1] == 'O') return !(last >= '0' && last <= '9') && last != ';';  // SS3 may carry a modifier digit
    if (count == 3 && last == '[') return false;  // Linux console F-keys: one more byte
    if (count == 4 && seq[2] == '[') return true;
    if (last == '$' && count > 3) return true;  // rxvt Shift with the editing keys
    return last >= 0x40 && last <= 0x7E;
}

static void start_sequence(TermKeyDecoder* decoder, double now_s) {
    decoder->pending[0] = ESC;
    decoder->pending_count = 1;
    decoder->pending_since_s = now_s;
}

static void expire(TermKeyDecoder* decoder, double now_s, KeyOut* keys) {
    if (decoder->pending_count == 0) return;
    const double waited = now_s - decoder->pending_since_s;
    if (decoder->pending_count == 1 && !decoder->discarding) {
        if (waited >= TERM_ESC_TIMEOUT_S) {
            emit(keys, SCAN_ESC, ESC);
            decoder->pending_count = 0;
        }
    } else if (waited >= TERM_SEQUENCE_TIMEOUT_S) {
        decoder->pending_count = 0;
        decoder->discarding = false;
    }
}

void term_keys_reset(TermKeyDecoder* decoder) { *decoder = TermKeyDecoder{}; }

int term_keys_feed(TermKeyDecoder* decoder, const uint8_t* bytes, int count, double now_s, TermKey* out,
                   int capacity) {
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
            // Esc followed by anything else: the Esc key, then that byte afresh.
            emit(&keys, SCAN_ESC, ESC);
            decoder->pending_count = 0;
            if (byte == ESC) start_sequence(decoder, now_s);
            else emit_plain_byte(&keys, byte);
            continue;
        }
        if (decoder->discarding) {
            // The rest of an overlong sequence, up to its final byte.
            if (byte >= 0x20 && byte < 0x40) continue;
            decoder->discarding = false;
            decoder->pending_count = 0;
            if (byte == ESC || byte < 0x20) --i;  // starts afresh
            continue;
        }
        if (byte == ESC || byte < 0x20) {
            // A sequence broken off: drop it; the byte starts afresh.
            decoder->pending_count = 0;
            if (byte == ESC) start_sequence(decoder, now_s);
            else emit_plain_byte(&keys, byte);
            continue;
        }
        decoder->pending[decoder->pending_count++] = byte;
        if (sequence_complete(decoder->pending, decoder->pending_count)) {
            emit_sequence(&keys, decoder->pending, decoder->pending_count);
            decoder->pending_count = 0;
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
