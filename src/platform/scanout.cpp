// The screen as a person sees it: the EGA's picture built from its
// registers alone (CRT controller geometry and start address, attribute
// controller palette and mode), and text drawn with an 8 x 14 console font.
#include <cstdio>
#include <cstring>

#include "platform/font_file.h"
#include "platform/machine_internal.h"

// Turns the video registers and display memory into a frame description, RGB or colour-number
// pixels, or UTF-8 text. Each scanout call reads the geometry from the registers afresh, so a
// register change shows in the next call and nothing is cached between frames except the font and
// the bit-spreading tables, which are built on first use. Graphics go from plane bytes to colour
// numbers and then through the palette; text goes from memory cells through attributes and font
// rows. This table serves both sides of text: it matches font glyphs to character codes and
// supplies the characters for UTF-8 output.
static const uint16_t cp437_unicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes without a terminator and returns how many, so out needs room for
// three. No table entry exceeds FFFFh, so the four-byte form is never needed.
int cp437_to_utf8(uint8_t ch, char* out) {
    const uint16_t u = cp437_unicode[ch];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    // Code 82h maps to 00E9h, which gives C3h A9h.
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    // Code DBh maps to 2588h, which gives E2h 96h 88h.
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

// ---- Font -------------------------------------------------------------------------

constexpr int FONT_FILE_MAX = 1 << 20;
constexpr int FONT_GLYPHS_MAX = 4096;

// Holds the glyphs already cut or padded to the cell size, so drawing needs no knowledge of the
// font file's format. ensure_font must run before glyph is read.
struct TextFont {
    bool loaded;  // tried (successfully or not)
    bool present;
    uint8_t glyph[256][TEXT_CELL_HEIGHT];  // by code page 437 code, bit 7 leftmost
};
static TextFont font;

// A hollow rectangle over rows 2 to 11: 42h sets the two side pixels, 7Eh the top and bottom
// edges. It marks a character for which no glyph was found.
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

// Leaves rows untouched when the code is not in the list, so the caller can fall back to the box.
static bool builtin_glyph(int code, uint8_t* rows) {
    for (const BuiltinGlyph& g : builtin_glyphs) {
        if (g.code == code) {
            memcpy(rows, g.rows, TEXT_CELL_HEIGHT);
            return true;
        }
    }
    return false;
}

// These codes are drawn empty and never as a box, and text output writes them as a plain space;
// without this, FFh would come out as a no-break space.
static bool is_blank_code(int code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

// Reads a PSF1 or PSF2 font and picks, for each code page 437 code, the
// glyph whose Unicode list holds that code's character.
static bool load_font_file() {
    // Static because a megabyte is too much to put on the stack.
    static uint8_t data[FONT_FILE_MAX];
    const int size = font_file_read(data, FONT_FILE_MAX);
    // Both signatures are tested within the first four bytes, so a shorter file must be turned
    // away before they are read.
    if (size < 4) return false;

    uint32_t glyph_count = 0, glyph_bytes = 0, height = 0, row_bytes = 1, header = 0;
    bool unicode = false, psf2 = false;
    // PSF1 has a four-byte header and glyphs eight pixels wide, so the bytes per glyph equal the
    // height and row_bytes keeps its initial 1.
    if (data[0] == 0x36 && data[1] == 0x04) {
        glyph_count = (data[2] & 0x01) ? 512 : 256;
        unicode = (data[2] & 0x06) != 0;
        glyph_bytes = height = data[3];
        header = 4;
    } else if (size >= 32 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A && data[3] == 0x86) {
        auto word = [&](int at) {
            return static_cast<uint32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24));
        };
        // The header length comes from the file, so the glyphs are found even when the header is
        // longer than the 32 bytes read here. Row width is rounded up to whole bytes: 12 pixels
        // take 2.
        psf2 = true;
        header = word(8);
        unicode = (word(12) & 1) != 0;
        glyph_count = word(16);
        glyph_bytes = word(20);
        height = word(24);
        row_bytes = (word(28) + 7) / 8;
    } else {
        return false;
    }
    // The sum is made in 64 bits because glyph_bytes is any 32-bit value from the file and the
    // product could wrap. Once this passes, the glyph data lies inside the file and the 32-bit
    // offsets below cannot overflow.
    if (glyph_count == 0 || glyph_count > FONT_GLYPHS_MAX || height == 0 || row_bytes == 0 ||
        static_cast<uint64_t>(header) + static_cast<uint64_t>(glyph_count) * glyph_bytes > static_cast<uint64_t>(size))
        return false;

    // Glyph number for each character code; -1 means the font has none.
    int by_code[256];
    for (int c = 0; c < 256; ++c) by_code[c] = -1;
    // The first glyph that claims a character keeps it; later claims are ignored. Code 00h shares
    // the space character with 20h in the table and is left out of the match.
    auto assign = [&](uint32_t glyph, uint32_t value) {
        for (int c = 0; c < 256; ++c) {
            if (by_code[c] < 0 && cp437_unicode[c] == value && !(c < 0x20 && value == 0x20)) by_code[c] = static_cast<int>(glyph);
        }
    };
    // The Unicode lists follow the last glyph, one list per glyph in glyph order, so g advances
    // only when a list ends.
    uint32_t at = header + glyph_count * glyph_bytes;
    if (unicode) {
        for (uint32_t g = 0; g < glyph_count && at < static_cast<uint32_t>(size); ++g) {
            // After a sequence mark, the values up to the end of the list are combinations of
            // several characters. They do not stand for a single character and must not be
            // assigned.
            bool in_sequence = false;
            while (at < static_cast<uint32_t>(size)) {
                if (!psf2) {
                    if (at + 1 >= static_cast<uint32_t>(size)) {
                        // A lone last byte cannot form a 16-bit value; moving to the end stops the
                        // outer loop as well.
                        at = size;
                        break;
                    }
                    const uint32_t u = data[at] | (data[at + 1] << 8);
                    at += 2;
                    if (u == 0xFFFF) break;
                    if (u == 0xFFFE) in_sequence = true;
                    if (!in_sequence) assign(g, u);
                } else {
                    const uint8_t b = data[at];
                    // FFh and FEh never occur in UTF-8, so they can be tested before decoding as
                    // the end of the list and the start of a sequence.
                    if (b == 0xFF) {
                        ++at;
                        break;
                    }
                    if (b == 0xFE) {
                        in_sequence = true;
                        ++at;
                        continue;
                    }
                    // The lead byte gives the top bits and the number of bytes to follow, each
                    // adding six bits: E2h 96h 88h becomes 2h, 96h, then 2588h. The loop also
                    // stops at the end of the file.
                    uint32_t u = b;
                    int extra = 0;
                    if (b >= 0xF0) u = b & 0x07, extra = 3;
                    else if (b >= 0xE0) u = b & 0x0F, extra = 2;
                    else if (b >= 0xC0) u = b & 0x1F, extra = 1;
                    ++at;
                    for (int i = 0; i < extra && at < static_cast<uint32_t>(size); ++i) u = (u << 6) | (data[at++] & 0x3F);
                    if (!in_sequence) assign(g, u);
                }
            }
        }
    } else {
        // Without Unicode lists the glyphs are taken to be in code page order. Glyphs past 255 are
        // not used, and codes past the last glyph stay at -1.
        for (int c = 0; c < 256 && c < static_cast<int>(glyph_count); ++c) by_code[c] = c;
    }
    for (int c = 0; c < 256; ++c) {
        uint8_t* rows = font.glyph[c];
        memset(rows, 0, TEXT_CELL_HEIGHT);
        if (is_blank_code(c)) continue;
        // The font's own glyph comes first, then the built-in one, and the box last.
        if (by_code[c] < 0) {
            if (!builtin_glyph(c, rows)) box_glyph(rows);
            continue;
        }
        const uint8_t* g = data + header + static_cast<uint32_t>(by_code[c]) * glyph_bytes;
        // Takes the first byte of each row, so a wider font keeps its leftmost eight pixels. A
        // taller font loses its bottom rows; a shorter one leaves the cleared rows below it empty.
        for (uint32_t r = 0; r < height && r < TEXT_CELL_HEIGHT && (r + 1) * row_bytes <= glyph_bytes; ++r) rows[r] = g[r * row_bytes];
    }
    return true;
}

static void ensure_font() {
    if (font.loaded) return;
    // Set before the attempt, so a missing font is looked for and reported once, not at every
    // frame.
    font.loaded = true;
    font.present = load_font_file();
    if (!font.present) {
        fprintf(stderr, "kolvix: console font %s not found; text is drawn as boxes\n", font_file_path());
        for (int c = 0; c < 256; ++c) {
            if (is_blank_code(c)) {
                memset(font.glyph[c], 0, TEXT_CELL_HEIGHT);
            } else {
                box_glyph(font.glyph[c]);
            }
        }
    }
}

// ---- Geometry from the registers -------------------------------------------------

struct Geometry {
    int width, height;
    bool graphics, blank;
    uint16_t start;
    int offset;     // CRTC 0x13
    int scan_lines; // per character row or per memory row
};

// Works on a snapshot, so callers may replace start and height in their copy without touching the
// registers.
static Geometry geometry() {
    const EgaState& e = ega_hw;
    Geometry g;
    // The register holds the last character column: 4Fh gives 80 columns, or 640 pixels.
    g.width = (e.crtc[0x01] + 1) * 8;
    const int overflow = e.crtc[0x07];
    // The last scan line is split over two registers: 5Dh with overflow 1Fh gives 15Dh, or 349,
    // hence a height of 350.
    const int end = e.crtc[0x12] | (((overflow >> 1) & 1) << 8) | (((overflow >> 6) & 1) << 9);
    g.height = end + 1;
    // Programs can load any register value; the limits keep the picture within the largest size
    // the scanout allows.
    if (g.width > SCAN_MAX_WIDTH) g.width = SCAN_MAX_WIDTH;
    if (g.height > SCAN_MAX_HEIGHT) g.height = SCAN_MAX_HEIGHT;
    g.graphics = (e.attr[0x10] & 1) != 0;
    // Bit 5 of the attribute index connects the palette to the display. While it is clear, as when
    // a program loads the palette, the screen is blank.
    g.blank = (e.attr_index & 0x20) == 0;
    g.start = static_cast<uint16_t>((e.crtc[0x0C] << 8) | e.crtc[0x0D]);
    g.offset = e.crtc[0x13];
    // The register holds the lines minus one, so the result is 1 to 32 and is never zero where it
    // divides.
    g.scan_lines = (e.crtc[0x09] & 0x1F) + 1;
    return g;
}

// Two bits per gun: the primary adds AAh and the secondary 55h, so each gun has four levels. Value
// 14h, red primary with green secondary, gives AA5500h, brown.
static uint32_t ega_rgb(uint8_t colour) {
    auto channel = [&](int primary, int secondary) {
        return static_cast<uint32_t>(((colour & primary) ? 0xAA : 0) + ((colour & secondary) ? 0x55 : 0));
    };
    return (channel(0x04, 0x20) << 16) | (channel(0x02, 0x10) << 8) | channel(0x01, 0x08);
}

// A monochrome display takes bit 3 of a palette value as video and bit 4
// as intensity.
static uint32_t mono_rgb(uint8_t value) {
    static const uint32_t levels[4] = {0x000000, 0xAAAAAA, 0x555555, 0xFFFFFF};
    return levels[((value >> 3) & 1) | (((value >> 4) & 1) << 1)];
}

// A colour display in its 200-line mode (positive vertical sync, misc
// output bit 7 clear) reads red, green, blue and intensity (bit 4), and
// shows dark yellow as brown.
static uint32_t rgbi_rgb(uint8_t value) {
    const uint32_t i = (value & 0x10) ? 0x55 : 0;
    const uint32_t r = ((value & 0x04) ? 0xAA : 0) + i;
    uint32_t g = ((value & 0x02) ? 0xAA : 0) + i;
    const uint32_t b = ((value & 0x01) ? 0xAA : 0) + i;
    // The mask takes in the intensity bit, so only 06h turns brown; bright yellow, 16h, stays
    // FFFF55h.
    if ((value & 0x17) == 0x06) g = 0x55;
    return (r << 16) | (g << 8) | b;
}

// Fills 16 entries. A plane switched off in the enable register counts as 0 before the palette is
// read: with enable 07h, colour 12 shows palette entry 4. The monochrome bit is tested before the
// 200-line mode.
static void palette_rgb(uint32_t* lut) {
    const uint8_t enable = ega_hw.attr[0x12] & 0x0F;
    const bool mono = (ega_hw.attr[0x10] & 0x02) != 0;
    const bool lines_200 = (ega_hw.misc_output & 0x80) == 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t value = ega_hw.attr[i & enable];
        lut[i] = mono ? mono_rgb(value) : lines_200 ? rgbi_rgb(value) : ega_rgb(value);
    }
}

static uint32_t text_base() {
    // Graphics controller memory map 2 is B000h (the monochrome mode).
    return ((ega_hw.gc[EGA_GC_MISC] >> 2) & 3) == 2 ? 0xB0000 : 0xB8000;
}

constexpr uint32_t TEXT_WINDOW = 0x8000;

// Returns the character in the low byte and the attribute in the high one. Start and row length
// count cells, two bytes each: with start 0 and offset 40, row 1, column 5 is cell 85, at byte
// 170. The mask wraps the address within the 32 KB window; being even, it leaves room for the
// attribute byte.
static uint16_t cell_at(const Geometry& g, int column, int row) {
    const uint32_t word = static_cast<uint32_t>(g.start) + static_cast<uint32_t>(row * g.offset * 2 + column);
    const uint32_t at = text_base() + ((word * 2) & (TEXT_WINDOW - 1));
    return static_cast<uint16_t>(pc_memory[at] | (pc_memory[at + 1] << 8));
}

// ---- Graphics -------------------------------------------------------------------

// spread[b]: the eight bits of a plane byte as the low bits of eight
// nibbles, leftmost pixel (bit 7) in the lowest nibble.
static uint32_t spread[256];

static void build_spread() {
    // Entry 80h is 1 once built, so a zero there means the table is still empty.
    if (spread[0x80] != 0) return;
    for (int b = 0; b < 256; ++b) {
        uint32_t s = 0;
        for (int i = 0; i < 8; ++i) {
            if (b & (0x80 >> i)) s |= 1u << (4 * i);
        }
        spread[b] = s;
    }
}

// Each pixel's colour number (the four planes' bits) to out as put gives it:
// an RGB value through the palette, or the number itself.
template <typename Out, typename Put>
static void draw_planes(const Geometry& g, Out* out_base, Put put) {
    build_spread();
    // Panning moves the picture left by up to seven pixels, so x starts below zero and a further
    // byte may be needed on the right: 640 pixels with a pan of 3 take 81 bytes.
    const int pan = ega_hw.attr[0x13] & 7;
    const int stride = g.offset * 2;
    const int bytes = (g.width + pan + 7) / 8;
    for (int y = 0; y < g.height; ++y) {
        // Each memory row is repeated for scan_lines lines. The 16-bit address wraps from FFFFh to
        // 0, so a picture that starts near the end of the planes continues at their beginning.
        uint16_t address = static_cast<uint16_t>(g.start + (y / g.scan_lines) * stride);
        Out* out = out_base + static_cast<size_t>(y) * g.width;
        int x = -pan;
        for (int b = 0; b < bytes; ++b, address = static_cast<uint16_t>(address + 1)) {
            const uint32_t p = ega_hw.planes[address];
            // Plane 0 is in the low byte of p. Shifting each plane's spread bits by its number
            // puts them side by side, so every nibble becomes one pixel's colour number.
            const uint32_t nibbles = spread[p & 0xFF] | (spread[(p >> 8) & 0xFF] << 1) |
                                     (spread[(p >> 16) & 0xFF] << 2) | (spread[p >> 24] << 3);
            // A byte wholly inside the line needs no test per pixel; the loop below clips those
            // cut by the left or right edge.
            if (x >= 0 && x + 8 <= g.width) {
                for (int i = 0; i < 8; ++i) out[x + i] = put((nibbles >> (4 * i)) & 0x0F);
                x += 8;
                continue;
            }
            for (int i = 0; i < 8; ++i, ++x) {
                if (x >= 0 && x < g.width) out[x] = put((nibbles >> (4 * i)) & 0x0F);
            }
        }
    }
}

static void draw_graphics(const Geometry& g, uint32_t* rgb) {
    uint32_t lut[16];
    palette_rgb(lut);
    draw_planes(g, rgb, [&lut](uint32_t colour) { return lut[colour]; });
}

// ---- Text -----------------------------------------------------------------------

constexpr uint32_t MONO_NORMAL = 0xAAAAAA;
constexpr uint32_t MONO_BRIGHT = 0xFFFFFF;

// Needs text_layout to have filled the frame first, as the row and column counts and the cursor
// come from it.
static void draw_text(const Geometry& g, ScanFrame* frame, uint32_t* rgb, bool cursor_on) {
    ensure_font();
    uint32_t lut[16];
    palette_rgb(lut);
    const uint8_t control = ega_hw.attr[0x10];
    const bool mono = (control & 0x02) != 0;
    const bool blink = (control & 0x08) != 0;
    const int underline_row = ega_hw.crtc[0x14] & 0x1F;
    const int cursor_start = ega_hw.crtc[0x0A] & 0x1F;
    const int cursor_end = ega_hw.crtc[0x0B] & 0x1F;
    for (int row = 0; row < frame->text_rows; ++row) {
        for (int column = 0; column < frame->text_columns; ++column) {
            const uint16_t cell = cell_at(g, column, row);
            const uint8_t ch = static_cast<uint8_t>(cell), a = static_cast<uint8_t>(cell >> 8);
            uint32_t fg, bg;
            bool underline = false;
            if (mono) {
                // Attribute bit 7 means blinking or a bright background, never both; the attribute
                // controller's mode bit decides which.
                const bool bright_bg = !blink && (a & 0x80);
                // Monochrome attributes pick a style, not two colours: 70h is reverse, 00h and 08h
                // are invisible, and a low digit of 1 or 9 underlines unless the cell is reversed.
                // The rest are normal or, with bit 3, bright.
                if ((a & 0x77) == 0x70) {
                    fg = 0;
                    bg = bright_bg ? MONO_BRIGHT : MONO_NORMAL;
                } else if ((a & 0x77) == 0) {
                    fg = bg = bright_bg ? MONO_NORMAL : 0;
                } else {
                    fg = (a & 0x08) ? MONO_BRIGHT : MONO_NORMAL;
                    bg = bright_bg ? MONO_NORMAL : 0;
                    underline = (a & 0x07) == 0x01;
                }
            } else {
                fg = lut[a & 0x0F];
                // Attribute 9Eh gives background 1 with blinking enabled and background 9 without.
                bg = lut[blink ? ((a >> 4) & 7) : (a >> 4)];
            }
            // Blinking characters show in the cursor's visible phase only.
            const bool hidden = blink && (a & 0x80) && !cursor_on;
            const bool cursor_here = cursor_on && frame->cursor_visible && row == frame->cursor_row &&
                                     column == frame->cursor_column;
            for (int line = 0; line < g.scan_lines && line < TEXT_CELL_HEIGHT; ++line) {
                const int y = row * g.scan_lines + line;
                if (y >= g.height) break;
                uint8_t bits = hidden ? 0 : font.glyph[ch][line];
                if (underline && line == underline_row && !hidden) bits = 0xFF;
                if (cursor_here) {
                    const bool in_cursor = cursor_start <= cursor_end
                                               ? (line >= cursor_start && line <= cursor_end)
                                               : (line >= cursor_start || line <= cursor_end);
                    if (in_cursor) bits = 0xFF;
                }
                uint32_t* out = rgb + static_cast<size_t>(y) * g.width + column * TEXT_CELL_WIDTH;
                for (int i = 0; i < TEXT_CELL_WIDTH; ++i) {
                    // The column count comes straight from the register while the width is
                    // limited, so columns may lie beyond the right edge.
                    if (column * TEXT_CELL_WIDTH + i >= g.width) break;
                    out[i] = (bits & (0x80 >> i)) ? fg : bg;
                }
            }
        }
    }
}

static void text_layout(const Geometry& g, ScanFrame* frame) {
    frame->text_columns = ega_hw.crtc[0x01] + 1;
    frame->text_rows = g.height / g.scan_lines;
    frame->monochrome = (ega_hw.attr[0x10] & 0x02) != 0;
    const uint16_t position = static_cast<uint16_t>((ega_hw.crtc[0x0E] << 8) | ega_hw.crtc[0x0F]);
    // The cursor address is absolute, so the start is taken off in 16 bits. A cursor before the
    // start wraps to a large number: position 40 with start 80 gives 65496, row 818, which the
    // range test hides.
    const uint16_t relative = static_cast<uint16_t>(position - g.start);
    // An offset of zero would otherwise divide by zero.
    const int stride = g.offset * 2 > 0 ? g.offset * 2 : 1;
    frame->cursor_row = relative / stride;
    frame->cursor_column = relative % stride;
    frame->cursor_visible = (ega_hw.crtc[0x0A] & 0x20) == 0 && frame->cursor_row < frame->text_rows &&
                            frame->cursor_column < frame->text_columns;
}

// With a null rgb only the frame is filled in. Otherwise rgb receives width times height pixels,
// with no gap between lines. cursor_on is the blink phase for both the cursor and blinking
// characters.
void scanout(ScanFrame* frame, uint32_t* rgb, bool cursor_on) {
    const Geometry g = geometry();
    *frame = ScanFrame();
    frame->width = g.width;
    frame->height = g.height;
    frame->text = !g.graphics;
    frame->display_start = g.start;
    frame->row_bytes = g.offset * 2;
    frame->lines_per_row = g.scan_lines;
    if (frame->text) text_layout(g, frame);
    if (rgb == nullptr) return;
    if (g.blank) {
        memset(rgb, 0, sizeof(uint32_t) * static_cast<size_t>(g.width) * g.height);
        return;
    }
    if (g.graphics) {
        draw_graphics(g, rgb);
    } else {
        draw_text(g, frame, rgb, cursor_on);
    }
}

// Draws graphics memory from any start and to a height of the caller's choosing, beyond what the
// screen shows. rows counts scan lines, so with two lines per memory row, 400 rows cover 200. On
// failure neither frame nor rgb is changed.
bool scanout_rows(ScanFrame* frame, uint32_t* rgb, uint16_t start, int rows) {
    Geometry g = geometry();
    if (!g.graphics || rows < 1 || rows > SCAN_MAX_TALL_ROWS || rgb == nullptr) return false;
    g.start = start;
    g.height = rows;
    *frame = ScanFrame();
    frame->width = g.width;
    frame->height = rows;
    frame->display_start = start;
    frame->row_bytes = g.offset * 2;
    frame->lines_per_row = g.scan_lines;
    if (g.blank) {
        memset(rgb, 0, sizeof(uint32_t) * static_cast<size_t>(g.width) * rows);
    } else {
        draw_graphics(g, rgb);
    }
    return true;
}

// spread_bytes[b]: the eight bits of a plane byte as bit 0 of eight bytes,
// leftmost pixel (bit 7) in the lowest byte.
static uint64_t spread_bytes[256];

// Gives one byte per pixel, 0 to 15, and the 16 colours apart, so a caller can recolour without
// drawing again. Refusals and the meaning of rows are as in scanout_rows.
bool scanout_rows_indexed(ScanFrame* frame, uint8_t* numbers, uint32_t* colours, uint16_t start, int rows) {
    Geometry g = geometry();
    if (!g.graphics || rows < 1 || rows > SCAN_MAX_TALL_ROWS || numbers == nullptr || colours == nullptr) return false;
    g.start = start;
    g.height = rows;
    *frame = ScanFrame();
    frame->width = g.width;
    frame->height = rows;
    frame->display_start = start;
    frame->row_bytes = g.offset * 2;
    frame->lines_per_row = g.scan_lines;
    palette_rgb(colours);
    if (g.blank) {
        // Blanked, the screen shows black whatever the planes hold.
        for (int i = 0; i < 16; ++i) colours[i] = 0;
    }
    const int pan = ega_hw.attr[0x13] & 7;
    // The fast path below writes whole bytes from the left edge, so it cannot shift or clip.
    if (pan != 0 || g.width % 8 != 0) {
        draw_planes(g, numbers, [](uint32_t colour) { return static_cast<uint8_t>(colour); });
        return true;
    }
    // Whole bytes: eight pixels' numbers at once.
    if (spread_bytes[1] == 0) {
        for (int b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) {
                if (b & (0x80 >> i)) v |= uint64_t{1} << (8 * i);
            }
            spread_bytes[b] = v;
        }
    }
    const int stride = g.offset * 2;
    const int bytes = g.width / 8;
    for (int y = 0; y < rows; ++y) {
        uint16_t address = static_cast<uint16_t>(g.start + (y / g.scan_lines) * stride);
        uint8_t* out = numbers + static_cast<size_t>(y) * g.width;
        for (int b = 0; b < bytes; ++b, address = static_cast<uint16_t>(address + 1), out += 8) {
            const uint32_t p = ega_hw.planes[address];
            // Each table byte holds only bit 0, so shifts up to 3 never reach the next pixel. 80h
            // in planes 0 and 2 makes the leftmost number 5.
            const uint64_t eight = spread_bytes[p & 0xFF] | (spread_bytes[(p >> 8) & 0xFF] << 1) |
                                   (spread_bytes[(p >> 16) & 0xFF] << 2) | (spread_bytes[p >> 24] << 3);
            // The lowest byte must land first, as it does on a little-endian host, for the
            // leftmost pixel to come first.
            memcpy(out, &eight, 8);
        }
    }
    return true;
}

// Returns 0 in graphics mode or outside the screen, which a cell holding zero also gives.
uint16_t scanout_text_cell(int column, int row) {
    const Geometry g = geometry();
    if (g.graphics || column < 0 || row < 0 || column > ega_hw.crtc[0x01] || row >= g.height / g.scan_lines) return 0;
    return cell_at(g, column, row);
}

// Returns the length without the terminator. A full 80 x 25 screen needs at most 6026 bytes: 240
// for the characters and 1 for the newline in each row, plus the terminator.
int scanout_text_utf8(char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    const Geometry g = geometry();
    if (g.graphics) return 0;
    const int columns = ega_hw.crtc[0x01] + 1, rows = g.height / g.scan_lines;
    int used = 0;
    for (int row = 0; row < rows; ++row) {
        // The extra column past the last writes the newline. No cell can produce one, since code
        // 0Ah maps to a picture character.
        for (int column = 0; column <= columns; ++column) {
            char piece[4];
            int n = 1;
            if (column == columns) {
                piece[0] = '\n';
            } else {
                const uint8_t ch = static_cast<uint8_t>(cell_at(g, column, row));
                if (is_blank_code(ch)) {
                    piece[0] = ' ';
                } else {
                    n = cp437_to_utf8(ch, piece);
                }
            }
            // Stops before a character that would not fit with its terminator, so the text is
            // never cut inside a UTF-8 sequence and is already terminated.
            if (used + n >= size) return used;
            memcpy(out + used, piece, n);
            used += n;
            out[used] = '\0';
        }
    }
    return used;
}
