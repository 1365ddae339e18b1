// Code page 437 as Unicode and the console font reader, over small PSF
// fonts built here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/console_font.h"
#include "pc/cp437.h"

namespace {

TEST(Cp437, CodesAsUtf8) {
    struct Case {
        uint8_t code;
        const char* utf8;
    };
    const Case cases[] = {
        {0x00, " "},
        {0x01, "\xE2\x98\xBA"},  // white smiling face
        {0x1F, "\xE2\x96\xBC"},  // black down-pointing triangle
        {0x20, " "},
        {0x41, "A"},
        {0x7E, "~"},
        {0x7F, "\xE2\x8C\x82"},  // house
        {0x80, "\xC3\x87"},      // C cedilla
        {0x9F, "\xC6\x92"},      // f with hook
        {0xB0, "\xE2\x96\x91"},  // light shade
        {0xDB, "\xE2\x96\x88"},  // full block
        {0xE1, "\xC3\x9F"},      // sharp s
        {0xFE, "\xE2\x96\xA0"},  // black square
        {0xFF, "\xC2\xA0"},      // no-break space
    };
    for (const Case& c : cases) {
        char out[4] = {};
        const int n = cp437_to_utf8(c.code, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.utf8) << static_cast<int>(c.code);
    }
}

// Every code's bytes are the shortest UTF-8 form of the character the table
// gives it, so a terminal reads back what the screen shows.
TEST(Cp437, EveryCodeDecodesBackToItsCharacter) {
    for (int code = 0; code < 256; ++code) {
        char out[4] = {};
        const int n = cp437_to_utf8(static_cast<uint8_t>(code), out);
        const uint32_t u = cp437_unicode(static_cast<uint8_t>(code));
        const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(out[i])); };
        uint32_t decoded = 0;
        if (n == 1) {
            decoded = b(0);
            EXPECT_LT(b(0), 0x80u);
        } else if (n == 2) {
            decoded = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
            EXPECT_EQ(b(0) & 0xE0, 0xC0u);
            EXPECT_EQ(b(1) & 0xC0, 0x80u);
            EXPECT_GE(u, 0x80u);
        } else {
            ASSERT_EQ(n, 3) << code;
            decoded = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            EXPECT_EQ(b(0) & 0xF0, 0xE0u);
            EXPECT_GE(u, 0x800u);
        }
        EXPECT_EQ(decoded, u) << code;
    }
}

// ---- PSF fonts -------------------------------------------------------------

void put16(std::vector<uint8_t>* v, uint32_t x) {
    v->push_back(static_cast<uint8_t>(x));
    v->push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t>* v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// The byte every row of glyph g holds in the fonts below: tells glyphs apart.
uint8_t row_byte(int g, int r) { return static_cast<uint8_t>(g * 7 + r + 1 + (g >> 8) * 0x55); }

// A PSF1 font of 256 glyphs, height rows each, with the Unicode lists given
// (one list of 16-bit values per glyph, each ended here), or none.
std::vector<uint8_t> psf1(int height, const std::vector<std::vector<uint16_t>>* unicode) {
    std::vector<uint8_t> v = {0x36, 0x04, static_cast<uint8_t>(unicode ? 0x02 : 0x00), static_cast<uint8_t>(height)};
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < height; ++r) v.push_back(row_byte(g, r));
    if (unicode) {
        for (int g = 0; g < 256; ++g) {
            if (g < static_cast<int>(unicode->size()))
                for (uint16_t u : (*unicode)[g]) put16(&v, u);
            put16(&v, 0xFFFF);
        }
    }
    return v;
}

// A PSF2 font of count glyphs, width x height pixels, with UTF-8 Unicode
// lists (raw bytes per glyph, each ended here).
std::vector<uint8_t> psf2(int count, int width, int height, const std::vector<std::string>& unicode) {
    const int row_bytes = (width + 7) / 8;
    std::vector<uint8_t> v = {0x72, 0xB5, 0x4A, 0x86};
    put32(&v, 0);   // version
    put32(&v, 32);  // header size
    put32(&v, unicode.empty() ? 0 : 1);
    put32(&v, static_cast<uint32_t>(count));
    put32(&v, static_cast<uint32_t>(row_bytes * height));
    put32(&v, static_cast<uint32_t>(height));
    put32(&v, static_cast<uint32_t>(width));
    for (int g = 0; g < count; ++g)
        for (int r = 0; r < height; ++r)
            for (int b = 0; b < row_bytes; ++b) v.push_back(b == 0 ? row_byte(g, r) : 0xEE);
    for (int g = 0; g < count && !unicode.empty(); ++g) {
        if (g < static_cast<int>(unicode.size()))
            for (char c : unicode[g]) v.push_back(static_cast<uint8_t>(c));
        v.push_back(0xFF);
    }
    return v;
}

struct Font {
    ConsoleFont font;
    bool ok;
};

Font read(const std::vector<uint8_t>& data) {
    Font f;
    memset(f.font.glyph, 0xA5, sizeof f.font.glyph);
    f.font.loaded = f.font.present = false;
    f.ok = console_font_from_psf(data.data(), static_cast<int>(data.size()), &f.font);
    return f;
}

void expect_glyph(const ConsoleFont& font, int code, int glyph, int height) {
    for (int r = 0; r < TEXT_CELL_HEIGHT; ++r) {
        const uint8_t expected = r < height ? row_byte(glyph, r) : 0;
        ASSERT_EQ(font.glyph[code][r], expected) << "code " << code << " row " << r;
    }
}

bool is_box(const ConsoleFont& font, int code) {
    const uint8_t* g = font.glyph[code];
    return g[0] == 0 && g[2] == 0x7E && g[5] == 0x42 && g[11] == 0x7E && g[13] == 0;
}

bool is_empty(const ConsoleFont& font, int code) {
    for (int r = 0; r < TEXT_CELL_HEIGHT; ++r)
        if (font.glyph[code][r] != 0) return false;
    return true;
}

TEST(ConsoleFont, Psf1WithoutUnicodeTableIsInCodeOrder) {
    const Font f = read(psf1(14, nullptr));
    ASSERT_TRUE(f.ok);
    expect_glyph(f.font, 0x41, 0x41, 14);
    expect_glyph(f.font, 0x01, 0x01, 14);
    expect_glyph(f.font, 0xFE, 0xFE, 14);
    for (int code : {0x00, 0x20, 0xFF}) EXPECT_TRUE(is_empty(f.font, code)) << code;
}

TEST(ConsoleFont, Psf1UnicodeTablePicksTheGlyphOfEachCharacter) {
    std::vector<std::vector<uint16_t>> unicode(256);
    unicode[5] = {0x0041};                          // 'A'
    unicode[6] = {0x0061, 0x263A};                  // 'a' and the smiling face (code 0x01)
    unicode[7] = {0x0041};                          // a second 'A': the first glyph listed wins
    unicode[8] = {0xFFFE, 0x0042};                  // 'B' only in a sequence: not a glyph of its own
    unicode[9] = {0x00C7, 0xFFFE, 0x0043, 0x0327};  // C cedilla, then a sequence
    const Font f = read(psf1(8, &unicode));
    ASSERT_TRUE(f.ok);
    expect_glyph(f.font, 0x41, 5, 8);  // rows below the font's height stay empty
    expect_glyph(f.font, 0x61, 6, 8);
    expect_glyph(f.font, 0x01, 6, 8);
    expect_glyph(f.font, 0x80, 9, 8);
    EXPECT_TRUE(is_box(f.font, 0x42));
    EXPECT_TRUE(is_box(f.font, 0x43));
    // Codes the font lacks that we draw ourselves: peseta and infinity.
    EXPECT_EQ(f.font.glyph[0x9E][1], 0xF8);
    EXPECT_EQ(f.font.glyph[0x9E][7], 0xDE);
    EXPECT_EQ(f.font.glyph[0xEC][6], 0xDB);
    for (int code : {0x00, 0x20, 0xFF}) EXPECT_TRUE(is_empty(f.font, code)) << code;
}

TEST(ConsoleFont, Psf2UsesUtf8ListsTheLeftByteOfWideRowsAndAtMostTheCellHeight) {
    std::vector<std::string> unicode(300);
    unicode[3] = "A";
    unicode[290] = "\xE2\x98\xBA";          // the smiling face, past the first 256 glyphs
    unicode[291] = "\xC3\x87";              // C cedilla
    unicode[292] = "\xFE\x42";              // 'B' only in a sequence
    unicode[293] = "\xF0\x9F\x98\x80\x44";  // a character outside code page 437, then 'D'
    const Font f = read(psf2(300, 12, 16, unicode));
    ASSERT_TRUE(f.ok);
    expect_glyph(f.font, 0x41, 3, 16);
    expect_glyph(f.font, 0x01, 290, 16);
    expect_glyph(f.font, 0x80, 291, 16);
    expect_glyph(f.font, 0x44, 293, 16);
    EXPECT_TRUE(is_box(f.font, 0x42));
}

TEST(ConsoleFont, DataThatIsNoWholeFontIsRefusedAndChangesNothing) {
    std::vector<uint8_t> truncated = psf1(14, nullptr);
    truncated.resize(4 + 255 * 14);
    std::vector<uint8_t> bad_magic = psf1(14, nullptr);
    bad_magic[1] = 0x05;
    std::vector<uint8_t> zero_height = psf1(14, nullptr);
    zero_height[3] = 0;
    std::vector<uint8_t> psf2_short = psf2(256, 8, 14, {});
    psf2_short.resize(31);
    std::vector<uint8_t> psf2_no_glyphs = psf2(0, 8, 14, {});
    std::vector<uint8_t> psf2_too_many = psf2(256, 8, 14, {});
    psf2_too_many[16] = 0x01;
    psf2_too_many[18] = 0x01;  // glyph count 0x10101
    std::vector<uint8_t> psf2_huge_glyphs = psf2(256, 8, 14, {});
    psf2_huge_glyphs[23] = 0x80;  // bytes per glyph 2^31 + 14: the table would wrap 32 bits
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {0x36, 0x04, 0x00}},
        {"glyphs cut short", truncated},
        {"not a PSF", bad_magic},
        {"height 0", zero_height},
        {"PSF2 header cut short", psf2_short},
        {"PSF2 without glyphs", psf2_no_glyphs},
        {"PSF2 with too many glyphs", psf2_too_many},
        {"PSF2 glyphs past the end", psf2_huge_glyphs},
    };
    for (const auto& c : cases) {
        const Font f = read(c.data);
        EXPECT_FALSE(f.ok) << c.what;
        EXPECT_EQ(f.font.glyph[0x41][0], 0xA5) << c.what;
        EXPECT_EQ(f.font.glyph[0x20][5], 0xA5) << c.what;
    }
    EXPECT_FALSE(console_font_from_psf(nullptr, 100, nullptr));
}

// A Unicode table cut off anywhere is read as far as it goes.
TEST(ConsoleFont, UnicodeTableCutShortIsReadAsFarAsItGoes) {
    std::vector<std::vector<uint16_t>> unicode(256);
    unicode[0] = {0x0041};
    unicode[1] = {0x0042};
    const std::vector<uint8_t> whole = psf1(14, &unicode);
    const size_t table = 4 + 256 * 14;
    for (size_t cut : {table + 1, table + 3, table + 5}) {
        const std::vector<uint8_t> data(whole.begin(), whole.begin() + static_cast<long>(cut));
        const Font f = read(data);
        ASSERT_TRUE(f.ok) << cut;
        if (cut >= table + 2) {
            expect_glyph(f.font, 0x41, 0, 14);
        } else {
            EXPECT_TRUE(is_box(f.font, 0x41)) << cut;
        }
        EXPECT_TRUE(is_box(f.font, 0x42)) << cut;
    }
    std::vector<std::string> utf8(256);
    utf8[0] = "\xE2\x98\xBA";
    std::vector<uint8_t> psf2_cut = psf2(256, 8, 14, utf8);
    psf2_cut.resize(32 + 256 * 14 + 2);  // inside the first character's bytes
    const Font f = read(psf2_cut);
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(is_box(f.font, 0x01));  // half a character is no character
}

}  // namespace
