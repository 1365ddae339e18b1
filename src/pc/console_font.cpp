// The console font: a PSF1 or PSF2 file read through font_file, each code
// page 437 code given the glyph its Unicode list names.
#include "pc/console_font.h"

#include <cstdio>
#include <cstring>

#include "pc/cp437.h"
#include "pc/font_file.h"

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

static bool builtin_glyph(int code, uint8_t* rows) {
    for (const BuiltinGlyph& g : builtin_glyphs) {
        if (g.code == code) {
            memcpy(rows, g.rows, TEXT_CELL_HEIGHT);
            return true;
        }
    }
    return false;
}

// ---- Reading a PSF font ----------------------------------------------------
// A PSF1 or PSF2 file is a header, the glyphs (each glyph_bytes, rows of
// row_bytes, bit 7 of a row's first byte leftmost) and, where the header
// says so, a Unicode table: for each glyph in turn the characters it draws.

// Where a font's glyphs and its table lie, from its header.
struct PsfLayout {
    bool psf2 = false;
    bool unicode = false;      // a Unicode table follows the glyphs
    uint32_t header = 0;       // bytes before the first glyph
    uint32_t glyph_count = 0;  // 1 to FONT_GLYPHS_MAX
    uint32_t glyph_bytes = 0;
    uint32_t height = 0;     // rows of a glyph
    uint32_t row_bytes = 1;  // bytes of a row
};

// PSF1: magic 36 04, a mode byte (bit 0: 512 glyphs, bits 1 and 2: a
// table), the height; rows of one byte.
static bool read_psf1_header(const uint8_t* data, PsfLayout* f) {
    if (data[0] != 0x36 || data[1] != 0x04) return false;
    f->glyph_count = (data[2] & 0x01) ? 512 : 256;
    f->unicode = (data[2] & 0x06) != 0;
    f->glyph_bytes = f->height = data[3];
    f->header = 4;
    return true;
}

// PSF2: magic 72 B5 4A 86, then 32-bit little-endian words: version,
// header size, flags (bit 0: a table), glyph count, bytes per glyph,
// height, width in pixels.
static bool read_psf2_header(const uint8_t* data, int size, PsfLayout* f) {
    if (size < 32 || data[0] != 0x72 || data[1] != 0xB5 || data[2] != 0x4A || data[3] != 0x86) return false;
    auto word = [&](int at) {
        return static_cast<uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24));
    };
    f->psf2 = true;
    f->header = word(8);
    f->unicode = (word(12) & 1) != 0;
    f->glyph_count = word(16);
    f->glyph_bytes = word(20);
    f->height = word(24);
    f->row_bytes = (word(28) + 7) / 8;
    return true;
}

// Either header, and glyphs that lie wholly within the data.
static bool read_psf_header(const uint8_t* data, int size, PsfLayout* f) {
    if (!read_psf1_header(data, f) && !read_psf2_header(data, size, f)) return false;
    return f->glyph_count > 0 && f->glyph_count <= FONT_GLYPHS_MAX && f->height > 0 && f->row_bytes > 0 &&
           static_cast<uint64_t>(f->header) + static_cast<uint64_t>(f->glyph_count) * f->glyph_bytes <=
               static_cast<uint64_t>(size);
}

// The glyph of each code page 437 code, -1 for none yet: the first glyph
// whose list holds the code's character. A space in a list does not stand
// for the control codes, which the code page shows as symbols.
struct GlyphChoice {
    int by_code[256];
};

static void choose_glyph(GlyphChoice* choice, uint32_t glyph, uint32_t character) {
    for (int c = 0; c < 256; ++c) {
        if (choice->by_code[c] < 0 && cp437_unicode(static_cast<uint8_t>(c)) == character &&
            !(c < 0x20 && character == 0x20))
            choice->by_code[c] = static_cast<int>(glyph);
    }
}

// One glyph's PSF1 list from at: 16-bit characters, FFFF at its end; after
// FFFE come sequences of characters, which no single code stands for.
// Returns where the next list starts (size when the table is cut short).
static uint32_t read_psf1_list(const uint8_t* data, uint32_t size, uint32_t at, uint32_t glyph, GlyphChoice* choice) {
    bool in_sequence = false;
    while (at < size) {
        if (at + 1 >= size) return size;
        const uint32_t u = data[at] | (data[at + 1] << 8);
        at += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) in_sequence = true;
        if (!in_sequence) choose_glyph(choice, glyph, u);
    }
    return at;
}

// One glyph's PSF2 list from at: characters in UTF-8, FF at its end; after
// FE come sequences. A character cut short by the end takes what is there.
static uint32_t read_psf2_list(const uint8_t* data, uint32_t size, uint32_t at, uint32_t glyph, GlyphChoice* choice) {
    bool in_sequence = false;
    while (at < size) {
        const uint8_t b = data[at++];
        if (b == 0xFF) break;
        if (b == 0xFE) {
            in_sequence = true;
            continue;
        }
        uint32_t u = b;
        int extra = 0;
        if (b >= 0xF0) u = b & 0x07, extra = 3;
        else if (b >= 0xE0) u = b & 0x0F, extra = 2;
        else if (b >= 0xC0) u = b & 0x1F, extra = 1;
        for (int i = 0; i < extra && at < size; ++i) u = (u << 6) | (data[at++] & 0x3F);
        if (!in_sequence) choose_glyph(choice, glyph, u);
    }
    return at;
}

// Each code's glyph: by the Unicode table where there is one, read as far
// as it goes; else the glyph of the same number.
static GlyphChoice choose_glyphs(const uint8_t* data, int size, const PsfLayout& f) {
    GlyphChoice choice;
    for (int& glyph : choice.by_code) glyph = -1;
    if (!f.unicode) {
        for (int c = 0; c < 256 && c < static_cast<int>(f.glyph_count); ++c) choice.by_code[c] = c;
        return choice;
    }
    const uint32_t end = static_cast<uint32_t>(size);
    uint32_t at = f.header + f.glyph_count * f.glyph_bytes;
    for (uint32_t g = 0; g < f.glyph_count && at < end; ++g)
        at = f.psf2 ? read_psf2_list(data, end, at, g, &choice) : read_psf1_list(data, end, at, g, &choice);
    return choice;
}

// Every code's rows: its glyph's (the left byte of wide rows, at most the
// cell's height), our own glyph or a box where the font has none; blank
// codes empty.
static void copy_glyphs(const uint8_t* data, const PsfLayout& f, const GlyphChoice& choice, ConsoleFont* font) {
    for (int c = 0; c < 256; ++c) {
        uint8_t* rows = font->glyph[c];
        memset(rows, 0, TEXT_CELL_HEIGHT);
        if (cp437_is_blank(static_cast<uint8_t>(c))) continue;
        if (choice.by_code[c] < 0) {
            if (!builtin_glyph(c, rows)) box_glyph(rows);
            continue;
        }
        const uint8_t* g = data + f.header + static_cast<uint32_t>(choice.by_code[c]) * f.glyph_bytes;
        for (uint32_t r = 0; r < f.height && r < TEXT_CELL_HEIGHT && (r + 1) * f.row_bytes <= f.glyph_bytes; ++r)
            rows[r] = g[r * f.row_bytes];
    }
}

bool console_font_from_psf(const uint8_t* data, int size, ConsoleFont* font) {
    PsfLayout layout;
    if (data == nullptr || size < 4 || !read_psf_header(data, size, &layout)) return false;
    copy_glyphs(data, layout, choose_glyphs(data, size, layout), font);
    return true;
}

static bool load_font_file() {
    static uint8_t data[FONT_FILE_MAX];
    return console_font_from_psf(data, font_file_read(data, FONT_FILE_MAX), &font);
}

const ConsoleFont& ensure_font() {
    if (font.loaded) return font;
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
