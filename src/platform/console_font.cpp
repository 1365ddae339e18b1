// The console font: a PSF1 or PSF2 file read through font_file, each code
// page 437 code given the glyph its Unicode list names.
#include "platform/console_font.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/font_file.h"

// Turns a PSF file into 256 glyphs of fixed height, indexed by code page 437 code. ensure_font
// loads on first use and hands out the one static font from then on. The parser checks the header,
// maps each code to a glyph number, and only then writes rows. A code the file does not cover gets
// a built-in glyph or a box, and if the load fails every non-blank code becomes a box.
constexpr int FONT_FILE_MAX = 1 << 20;
constexpr int FONT_GLYPHS_MAX = 4096;

static ConsoleFont font;

static void box_glyph(uint8_t* rows) {
    for (int r = 0; r < TEXT_CELL_HEIGHT; ++r) rows[r] = 0;
    for (int r = 2; r <= 11; ++r) rows[r] = 0x42;
    rows[2] = rows[11] = 0x7E;
}

// Characters of code page 437 that the console font may lack, drawn here
// after the PC's own 8 x 14 glyphs.
struct BuiltinGlyph {
    uint8_t code;
    uint8_t rows[TEXT_CELL_HEIGHT];
};
static const BuiltinGlyph builtin_glyphs[] = {
    {0x9E, {0x00, 0xF8, 0xCC, 0xCC, 0xF8, 0xC4, 0xCC, 0xDE, 0xCC, 0xCC, 0xC6, 0x00, 0x00, 0x00}},  // peseta
    {0xA9, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x00, 0x00}},  // reversed not
    {0xEC, {0x00, 0x00, 0x00, 0x00, 0x00, 0x7E, 0xDB, 0xDB, 0xDB, 0x7E, 0x00, 0x00, 0x00, 0x00}},  // infinity
    {0xFC, {0x00, 0xD8, 0x6C, 0x6C, 0x6C, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // superscript n
};

// Leaves rows untouched when it returns false, so the caller can draw the box instead.
static bool builtin_glyph(int code, uint8_t* rows) {
    for (const BuiltinGlyph& g : builtin_glyphs) {
        if (g.code == code) {
            memcpy(rows, g.rows, TEXT_CELL_HEIGHT);
            return true;
        }
    }
    return false;
}

// Picks, for each code page 437 code, the glyph whose Unicode list holds
// that code's character.
bool console_font_from_psf(const uint8_t* data, int size, ConsoleFont* font) {
    // Four bytes cover the whole PSF1 header; the PSF2 branch checks for its own 32.
    if (data == nullptr || size < 4) return false;

    uint32_t glyph_count = 0, glyph_bytes = 0, height = 0, row_bytes = 1, header = 0;
    bool unicode = false, psf2 = false;
    if (data[0] == 0x36 && data[1] == 0x04) {
        glyph_count = (data[2] & 0x01) ? 512 : 256;
        unicode = (data[2] & 0x06) != 0;
        // PSF1 glyphs are one byte wide, so the height is also the size in bytes and row_bytes
        // stays 1.
        glyph_bytes = height = data[3];
        header = 4;
    } else if (size >= 32 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A && data[3] == 0x86) {
        auto word = [&](int at) {
            return static_cast<uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24));
        };
        psf2 = true;
        header = word(8);
        unicode = (word(12) & 1) != 0;
        glyph_count = word(16);
        glyph_bytes = word(20);
        height = word(24);
        // Width rounded up to whole bytes: 8 pixels give 1, 9 give 2. A width of 0 gives 0 and is
        // refused below.
        row_bytes = (word(28) + 7) / 8;
    } else {
        return false;
    }
    // Summed in 64 bits so that large header fields cannot wrap past the test. Once it holds, the
    // 32-bit glyph offsets below stay within size.
    if (glyph_count == 0 || glyph_count > FONT_GLYPHS_MAX || height == 0 || row_bytes == 0 ||
        static_cast<uint64_t>(header) + static_cast<uint64_t>(glyph_count) * glyph_bytes > static_cast<uint64_t>(size))
        return false;

    int by_code[256];
    for (int c = 0; c < 256; ++c) by_code[c] = -1;
    auto assign = [&](uint32_t glyph, uint32_t value) {
        for (int c = 0; c < 256; ++c) {
            // The first glyph to name a character keeps it, and one glyph may serve several codes.
            // Control codes never match a space.
            if (by_code[c] < 0 && cp437_unicode(static_cast<uint8_t>(c)) == value && !(c < 0x20 && value == 0x20))
                by_code[c] = static_cast<int>(glyph);
        }
    };
    uint32_t at = header + glyph_count * glyph_bytes;
    if (unicode) {
        for (uint32_t g = 0; g < glyph_count && at < static_cast<uint32_t>(size); ++g) {
            bool in_sequence = false;
            while (at < static_cast<uint32_t>(size)) {
                if (!psf2) {
                    // A lone last byte is no 16-bit value; moving to the end stops the outer loop
                    // too.
                    if (at + 1 >= static_cast<uint32_t>(size)) {
                        at = size;
                        break;
                    }
                    const uint32_t u = data[at] | (data[at + 1] << 8);
                    at += 2;
                    if (u == 0xFFFF) break;
                    // What follows the marker, up to the glyph's terminator, spells
                    // multi-character sequences, which no single code can match.
                    if (u == 0xFFFE) in_sequence = true;
                    if (!in_sequence) assign(g, u);
                } else {
                    const uint8_t b = data[at];
                    // 0xFF and 0xFE never occur in UTF-8, so they can be tested before decoding.
                    if (b == 0xFF) {
                        ++at;
                        break;
                    }
                    if (b == 0xFE) {
                        in_sequence = true;
                        ++at;
                        continue;
                    }
                    uint32_t u = b;
                    int extra = 0;
                    // The lead byte gives the top bits and the number of bytes to follow: E2 88 9E
                    // goes 0x2, 0x88, 0x221E.
                    if (b >= 0xF0) u = b & 0x07, extra = 3;
                    else if (b >= 0xE0) u = b & 0x0F, extra = 2;
                    else if (b >= 0xC0) u = b & 0x1F, extra = 1;
                    ++at;
                    for (int i = 0; i < extra && at < static_cast<uint32_t>(size); ++i)
                        u = (u << 6) | (data[at++] & 0x3F);
                    if (!in_sequence) assign(g, u);
                }
            }
        }
    } else {
        // Without a Unicode list the glyph number is the code; glyphs past 255 go unused.
        for (int c = 0; c < 256 && c < static_cast<int>(glyph_count); ++c) by_code[c] = c;
    }
    for (int c = 0; c < 256; ++c) {
        uint8_t* rows = font->glyph[c];
        // Cleared first, so a font of height 8 leaves the lower rows empty.
        memset(rows, 0, TEXT_CELL_HEIGHT);
        if (cp437_is_blank(static_cast<uint8_t>(c))) continue;
        if (by_code[c] < 0) {
            if (!builtin_glyph(c, rows)) box_glyph(rows);
            continue;
        }
        const uint8_t* g = data + header + static_cast<uint32_t>(by_code[c]) * glyph_bytes;
        // Takes the first byte of each row, so wider glyphs keep their left 8 pixels and taller
        // ones lose their bottom rows.
        for (uint32_t r = 0; r < height && r < TEXT_CELL_HEIGHT && (r + 1) * row_bytes <= glyph_bytes; ++r)
            rows[r] = g[r * row_bytes];
    }
    return true;
}

static bool load_font_file() {
    static uint8_t data[FONT_FILE_MAX];
    return console_font_from_psf(data, font_file_read(data, FONT_FILE_MAX), &font);
}

const ConsoleFont& ensure_font() {
    if (font.loaded) return font;
    // Set before the attempt, so a failed load is neither retried nor reported again.
    font.loaded = true;
    font.present = load_font_file();
    if (!font.present) {
        fprintf(stderr, "kolvix: console font %s not found; text is drawn as boxes\n", font_file_path());
        for (int c = 0; c < 256; ++c) {
            if (cp437_is_blank(static_cast<uint8_t>(c))) {
                memset(font.glyph[c], 0, TEXT_CELL_HEIGHT);
            } else {
                box_glyph(font.glyph[c]);
            }
        }
    }
    return font;
}
