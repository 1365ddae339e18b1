// The one rule for host text shown to a person: the messages of the machine
// and of the host both go through it.
#include "pc/host_text.h"

#include <cctype>
#include <cstdint>

// Length of the UTF-8 character at text[0] when it is well formed (no
// overlong form, no surrogate, at most U+10FFFF) and not a C1 control;
// 0 otherwise.
static size_t printable_utf8_length(const uint8_t* text, size_t bytes) {
    static const uint32_t LOWEST[5] = {0, 0, 0x80, 0x800, 0x10000};  // by length
    const uint8_t c = text[0];
    size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    if (length == 0 || bytes < length) return 0;
    uint32_t code = c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    if (code < LOWEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls act on terminals too
    return length;
}

static bool is_hex_digit(uint8_t c) { return isxdigit(c) != 0; }

// A host name must not act on the terminal nor break the UTF-8 stream: each
// control character and each byte that is not UTF-8 becomes \xNN, and a
// backslash that would read as the start of one is \x5C.
std::string host_text_escaped(const char* text, size_t bytes) {
    static const char HEX[] = "0123456789ABCDEF";
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    std::string out;
    out.reserve(bytes);
    for (size_t i = 0; i < bytes;) {
        const uint8_t c = s[i];
        bool escape = c < 0x20 || c == 0x7F;
        size_t length = 1;
        if (c >= 0x80) {
            length = printable_utf8_length(s + i, bytes - i);
            escape = length == 0;
            if (escape) length = 1;
        } else if (c == '\\') {
            escape = i + 3 < bytes && s[i + 1] == 'x' && is_hex_digit(s[i + 2]) && is_hex_digit(s[i + 3]);
        }
        if (escape) {
            const char form[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            out.append(form, 4);
        } else {
            out.append(text + i, length);
        }
        i += length;
    }
    return out;
}
