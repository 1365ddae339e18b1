// The screen as a person sees it: the EGA's picture built from its
// registers alone (CRT controller geometry and start address, attribute
// controller palette and mode), and text drawn with an 8 x 14 console font.
#include <cstring>

#include "pc/console_font.h"
#include "pc/cp437.h"
#include "pc/machine_internal.h"

// ---- Geometry from the registers -------------------------------------------------

struct Geometry {
    // Width is in pixels and height in scan lines. Width is also the row pitch of the output
    // buffer, so each drawing routine steps rows by g.width.
    int width, height;
    bool graphics, blank;
    uint16_t start;
    // Counted in words: one row of memory or text is offset * 2 addresses after the one before.
    int offset;      // CRTC 0x13
    int scan_lines;  // per character row or per memory row
};

// Reads ega_hw afresh at each call and caches nothing, so a result holds only until the registers
// next change.
static Geometry geometry() {
    const EgaState& e = ega_hw;
    Geometry g;
    g.width = (e.crtc[0x01] + 1) * 8;
    const int overflow = e.crtc[0x07];
    // The last visible line is a ten-bit number: eight bits in register 0x12, with bits 8 and 9
    // kept in bits 1 and 6 of the overflow register. With 0x5D and overflow 0x02 it is 0x15D =
    // 349, so the height is 350.
    const int end = e.crtc[0x12] | (((overflow >> 1) & 1) << 8) | (((overflow >> 6) & 1) << 9);
    g.height = end + 1;
    // Registers can ask for more than the limits, so both sizes are cut here, before any loop or
    // buffer offset uses them.
    if (g.width > SCAN_MAX_WIDTH) g.width = SCAN_MAX_WIDTH;
    if (g.height > SCAN_MAX_HEIGHT) g.height = SCAN_MAX_HEIGHT;
    g.graphics = (e.attr[0x10] & 1) != 0;
    // Bit 5 of the attribute index register connects the palette to the display; while it is clear
    // the screen is blank.
    g.blank = (e.attr_index & 0x20) == 0;
    g.start = static_cast<uint16_t>((e.crtc[0x0C] << 8) | e.crtc[0x0D]);
    g.offset = e.crtc[0x13];
    // Five bits plus one give 1 to 32, never 0, so the divisions by scan_lines elsewhere need no
    // check.
    g.scan_lines = (e.crtc[0x09] & 0x1F) + 1;
    return g;
}

// Six-bit EGA colour: each channel adds 0xAA for its primary bit and 0x55 for its secondary one.
// Value 0x14 has primary red and secondary green, which gives 0xAA5500, brown.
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
    // Video is the low bit of the index and intensity the high one: 0x08 gives normal 0xAAAAAA,
    // 0x10 the dim 0x555555 and 0x18 white.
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
    // The mask includes the intensity bit, so only dark yellow is changed: 0x06 becomes 0xAA5500,
    // while 0x16 stays bright yellow, 0xFFFF55.
    if ((value & 0x17) == 0x06) g = 0x55;
    return (r << 16) | (g << 8) | b;
}

// Fills 16 entries, which the caller must provide, indexed by the raw colour number.
static void palette_rgb(uint32_t* lut) {
    const uint8_t enable = ega_hw.attr[0x12] & 0x0F;
    const bool mono = (ega_hw.attr[0x10] & 0x02) != 0;
    const bool lines_200 = (ega_hw.misc_output & 0x80) == 0;
    for (int i = 0; i < 16; ++i) {
        // The plane enable bits mask the number before the palette lookup. With enable 0x07,
        // colour 9 shows palette entry 1.
        const uint8_t value = ega_hw.attr[i & enable];
        // The monochrome bit is tested first, so the sync polarity matters for colour modes only.
        lut[i] = mono ? mono_rgb(value) : lines_200 ? rgbi_rgb(value) : ega_rgb(value);
    }
}

static uint32_t text_base() {
    // Graphics controller memory map 2 is B000h (the monochrome mode).
    return ((ega_hw.gc[EGA_GC_MISC] >> 2) & 3) == 2 ? 0xB0000 : 0xB8000;
}

constexpr uint32_t TEXT_WINDOW = 0x8000;

static uint16_t cell_at(const Geometry& g, int column, int row) {
    // Addresses here count character cells, not bytes. With an offset of 40, row 1 column 0 is 80
    // cells past the start, or 160 bytes.
    const uint32_t word = static_cast<uint32_t>(g.start) + static_cast<uint32_t>(row * g.offset * 2 + column);
    // Wraps within the 32 KiB window, so a scrolled start address stays inside it. The wrapped
    // offset is even, so the attribute byte at + 1 is inside too.
    const uint32_t at = text_base() + ((word * 2) & (TEXT_WINDOW - 1));
    return static_cast<uint16_t>(pc_memory[at] | (pc_memory[at + 1] << 8));
}

// ---- Graphics -------------------------------------------------------------------

// spread[b]: the eight bits of a plane byte as the low bits of eight
// nibbles, leftmost pixel (bit 7) in the lowest nibble.
static uint32_t spread[256];

static void build_spread() {
    // Entry 0x80 is 1 once the table is built, so it marks the work as done. Entry 0 could not
    // serve, as its proper value is 0.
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
    const int pan = ega_hw.attr[0x13] & 7;
    const int stride = g.offset * 2;
    // Panning can bring one more byte into view: 640 pixels with a pan of 3 need 81 bytes instead
    // of 80.
    const int bytes = (g.width + pan + 7) / 8;
    for (int y = 0; y < g.height; ++y) {
        // Scan lines of the same memory row share an address: with 2 lines per row, y = 5 shows
        // row 2. The 16-bit cast makes the address wrap at the end of plane memory.
        uint16_t address = static_cast<uint16_t>(g.start + (y / g.scan_lines) * stride);
        Out* out = out_base + static_cast<size_t>(y) * g.width;
        // Starting left of the edge drops the first pan pixels of the first byte.
        int x = -pan;
        for (int b = 0; b < bytes; ++b, address = static_cast<uint16_t>(address + 1)) {
            const uint32_t p = ega_hw.planes[address];
            // Each planes entry packs one byte from all four planes, plane 0 lowest. Shifting
            // plane n by n puts its bit at position n of each pixel's nibble.
            const uint32_t nibbles = spread[p & 0xFF] | (spread[(p >> 8) & 0xFF] << 1) |
                                     (spread[(p >> 16) & 0xFF] << 2) | (spread[p >> 24] << 3);
            // A byte wholly inside the row needs no test per pixel; the loop below handles bytes
            // cut by either edge.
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

// Relies on text_layout having filled in the frame's rows, columns and cursor, so it must run
// after it.
static void draw_text(const Geometry& g, ScanFrame* frame, uint32_t* rgb, bool cursor_on) {
    const ConsoleFont& font = ensure_font();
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
                // Bit 7 means either blinking or a bright background, as the mode register's blink
                // bit decides.
                const bool bright_bg = !blink && (a & 0x80);
                // Bit 3 is left out of the mask, so 0x78 is reverse video like 0x70, and 0x08
                // falls to the next case, like 0x00.
                if ((a & 0x77) == 0x70) {
                    fg = 0;
                    bg = bright_bg ? MONO_BRIGHT : MONO_NORMAL;
                } else if ((a & 0x77) == 0) {
                    // Equal colours make the character invisible, and a cursor on it as well.
                    fg = bg = bright_bg ? MONO_NORMAL : 0;
                } else {
                    fg = (a & 0x08) ? MONO_BRIGHT : MONO_NORMAL;
                    bg = bright_bg ? MONO_NORMAL : 0;
                    underline = (a & 0x07) == 0x01;
                }
            } else {
                fg = lut[a & 0x0F];
                // Blinking takes the top bit and leaves 8 backgrounds. Attribute 0x9E has
                // background 1 with blinking on and 9 with it off.
                bg = lut[blink ? ((a >> 4) & 7) : (a >> 4)];
            }
            // Blinking characters show in the cursor's visible phase only.
            const bool hidden = blink && (a & 0x80) && !cursor_on;
            const bool cursor_here =
                cursor_on && frame->cursor_visible && row == frame->cursor_row && column == frame->cursor_column;
            for (int line = 0; line < g.scan_lines && line < TEXT_CELL_HEIGHT; ++line) {
                const int y = row * g.scan_lines + line;
                if (y >= g.height) break;
                uint8_t bits = hidden ? 0 : font.glyph[ch][line];
                if (underline && line == underline_row && !hidden) bits = 0xFF;
                if (cursor_here) {
                    const bool in_cursor = cursor_start <= cursor_end ? (line >= cursor_start && line <= cursor_end)
                                                                      : (line >= cursor_start || line <= cursor_end);
                    if (in_cursor) bits = 0xFF;
                }
                uint32_t* out = rgb + static_cast<size_t>(y) * g.width + column * TEXT_CELL_WIDTH;
                for (int i = 0; i < TEXT_CELL_WIDTH; ++i) {
                    // The column count comes straight from the register while the width may have
                    // been cut, so without this test the cells past the edge would spill into the
                    // next row.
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
    // Taken modulo 64 K. With a stride of 80, start 160 and position 245 give 85: row 1, column 5.
    // A position before the start wraps to a large number, whose row normally lies past the last
    // one, so the cursor is hidden.
    const uint16_t relative = static_cast<uint16_t>(position - g.start);
    // An offset register of 0 would otherwise divide by zero.
    const int stride = g.offset * 2 > 0 ? g.offset * 2 : 1;
    frame->cursor_row = relative / stride;
    frame->cursor_column = relative % stride;
    frame->cursor_visible = (ega_hw.crtc[0x0A] & 0x20) == 0 && frame->cursor_row < frame->text_rows &&
                            frame->cursor_column < frame->text_columns;
}

// The frame is filled in on each call, even when the screen is blank; rgb needs room for width *
// height pixels.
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
    // A null rgb asks for the description alone, without drawing.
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

// ---- Whether the screen changed ---------------------------------------------------

// What the last look saw: every register the graphics scan-out reads, and
// the plane bytes it shows, at their own addresses.
struct ScanLook {
    bool valid;
    uint8_t crtc[EGA_CRTC_REGS];
    uint8_t attr[EGA_ATTR_REGS];
    uint8_t attr_index;
    uint8_t misc_output;
    // Only shown addresses are ever refreshed, so others may be stale. That does no harm: the
    // planes are compared only when the registers match, and then the same addresses are shown.
    uint32_t planes[EGA_PLANE_BYTES];
};
static ScanLook look;

// The shown bytes of plane memory, as (address, count) runs within 64 KiB.
template <typename Run>
static void for_shown_bytes(const Geometry& g, Run run) {
    // These sums must agree with draw_planes, or a change in a visible byte could go unnoticed.
    const int pan = ega_hw.attr[0x13] & 7;
    const int stride = g.offset * 2;
    const int bytes = (g.width + pan + 7) / 8;
    // Rounds up, so that a last memory row only partly on screen is included.
    const int rows = (g.height + g.scan_lines - 1) / g.scan_lines;
    for (int y = 0; y < rows; ++y) {
        const uint16_t address = static_cast<uint16_t>(g.start + y * stride);
        // A row running past the end of plane memory becomes two runs: 80 bytes from 0xFFF0 are 16
        // there and 64 from address 0.
        const int first = bytes < EGA_PLANE_BYTES - address ? bytes : EGA_PLANE_BYTES - address;
        if (!run(address, first)) return;
        if (first < bytes && !run(0, bytes - first)) return;
    }
}

// Asking also records the present picture, so a second call with nothing altered gives false. Text
// screens are not compared and always count as changed.
bool scanout_changed() {
    const Geometry g = geometry();
    const EgaState& e = ega_hw;
    bool same = look.valid && g.graphics && memcmp(look.crtc, e.crtc, sizeof look.crtc) == 0 &&
                memcmp(look.attr, e.attr, sizeof look.attr) == 0 && look.attr_index == e.attr_index &&
                look.misc_output == e.misc_output;
    if (same) {
        for_shown_bytes(g, [&](uint16_t address, int count) {
            same = memcmp(look.planes + address, e.planes + address, sizeof(uint32_t) * count) == 0;
            return same;
        });
    }
    if (same) return false;
    // Cleared by a text screen, so the first graphics screen after it is reported as changed.
    look.valid = g.graphics;
    memcpy(look.crtc, e.crtc, sizeof look.crtc);
    memcpy(look.attr, e.attr, sizeof look.attr);
    look.attr_index = e.attr_index;
    look.misc_output = e.misc_output;
    if (g.graphics) {
        for_shown_bytes(g, [&](uint16_t address, int count) {
            memcpy(look.planes + address, e.planes + address, sizeof(uint32_t) * count);
            return true;
        });
    }
    return true;
}

// A tall scan-out of rows rows from start: its geometry, and the frame that
// describes it.
static void tall_geometry(Geometry& g, ScanFrame* frame, uint16_t start, int rows) {
    g.start = start;
    g.height = rows;
    *frame = ScanFrame();
    frame->width = g.width;
    frame->height = rows;
    frame->display_start = start;
    frame->row_bytes = g.offset * 2;
    frame->lines_per_row = g.scan_lines;
}

bool scanout_rows(ScanFrame* frame, uint32_t* rgb, uint16_t start, int rows) {
    Geometry g = geometry();
    // On refusal neither the frame nor the buffer has been touched.
    if (!g.graphics || rows < 1 || rows > SCAN_MAX_TALL_ROWS || rgb == nullptr) return false;
    tall_geometry(g, frame, start, rows);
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

// Gives one byte per pixel, 0 to 15, and the 16 colours to look them up in. On a blank screen the
// numbers are still drawn and only the colours turn black.
bool scanout_rows_indexed(ScanFrame* frame, uint8_t* numbers, uint32_t* colours, uint16_t start, int rows) {
    Geometry g = geometry();
    if (!g.graphics || rows < 1 || rows > SCAN_MAX_TALL_ROWS || numbers == nullptr || colours == nullptr) return false;
    tall_geometry(g, frame, start, rows);
    palette_rgb(colours);
    if (g.blank) {
        // Blanked, the screen shows black whatever the planes hold.
        for (int i = 0; i < 16; ++i) colours[i] = 0;
    }
    const int pan = ega_hw.attr[0x13] & 7;
    // The fast path below writes eight pixels per byte from the left edge, so it needs no panning
    // and a width of whole bytes. The width is a multiple of 8 unless the limit cut it.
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
            // Each byte holds only bit 0, so shifts up to 3 cannot carry into the neighbouring
            // pixel.
            const uint64_t eight = spread_bytes[p & 0xFF] | (spread_bytes[(p >> 8) & 0xFF] << 1) |
                                   (spread_bytes[(p >> 16) & 0xFF] << 2) | (spread_bytes[p >> 24] << 3);
            // The leftmost pixel is in the lowest byte, which comes first in memory on a
            // little-endian host. Copying also avoids any need for out to be aligned.
            memcpy(out, &eight, 8);
        }
    }
    return true;
}

uint16_t scanout_text_cell(int column, int row) {
    const Geometry g = geometry();
    // Register 0x01 holds the last column, not the count, hence the > test. Outside the text
    // screen the answer is 0, which a real cell can hold too.
    if (g.graphics || column < 0 || row < 0 || column > ega_hw.crtc[0x01] || row >= g.height / g.scan_lines) return 0;
    return cell_at(g, column, row);
}

int scanout_text_utf8(char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    const Geometry g = geometry();
    if (g.graphics) return 0;
    const int columns = ega_hw.crtc[0x01] + 1, rows = g.height / g.scan_lines;
    int used = 0;
    for (int row = 0; row < rows; ++row) {
        // One step past the last column adds the newline that ends each row.
        for (int column = 0; column <= columns; ++column) {
            char piece[4];
            int n = 1;
            if (column == columns) {
                piece[0] = '\n';
            } else {
                const uint8_t ch = static_cast<uint8_t>(cell_at(g, column, row));
                if (cp437_is_blank(ch)) {
                    piece[0] = ' ';
                } else {
                    n = cp437_to_utf8(ch, piece);
                }
            }
            // Stops before a piece that would leave no room for the terminator, so no UTF-8
            // sequence is cut. With size 4 and 2 bytes used, a one-byte piece fits and a two-byte
            // one ends the text.
            if (used + n >= size) return used;
            memcpy(out + used, piece, n);
            used += n;
            out[used] = '\0';
        }
    }
    // The length in bytes, without the terminator.
    return used;
}
