// The terminal's text screens: each cell as its code page 437 character in
// UTF-8 with the attribute's colours as ANSI sequences (RGB where the
// terminal takes it), the rows a screen can spare left out of a short
// terminal, and only a changed screen or cursor sent again.
#include <cstdio>
#include <cstring>

#include "host/screen_fit.h"
#include "host/terminal_internal.h"
#include "pc/cp437.h"
#include "pc/machine.h"

namespace terminal {
namespace {

constexpr int MAX_TEXT_COLUMNS = 132;
constexpr int MAX_TEXT_ROWS = 60;

// Which rows of a text screen the terminal shows, and where.
struct TextLayout {
    bool fits = false;
    int needed_rows = 0;  // the terminal rows the screen needs at least
    int left = 0;
    int top = 0;
    int row_count = 0;
    int rows[MAX_TEXT_ROWS] = {};  // the screen row shown on each terminal row from top
};

// The text screen shown now, to redraw only what changed.
struct TextShown {
    int columns = 0;
    int rows = 0;
    uint16_t cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    int cursor_column = -1;
    int cursor_row = -1;
    bool cursor_visible = false;
    TextLayout layout;
};

TextShown text_shown;

// The default EGA palette of the 16 attribute colours.
const uint32_t EGA_COLOURS[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// ANSI numbers colours red-green-blue from bit 0; the EGA blue-green-red.
int ansi_of_ega(int colour) { return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2); }

void out_colour(int colour, bool background) {
    if (term.true_colour) {
        const uint32_t rgb = EGA_COLOURS[colour & 15];
        char buffer[32];
        const int n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38,
                                    static_cast<unsigned>(rgb >> 16), static_cast<unsigned>((rgb >> 8) & 0xFF),
                                    static_cast<unsigned>(rgb & 0xFF));
        out_bytes(buffer, static_cast<size_t>(n));
        return;
    }
    const int base = (colour & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
    out_format("\x1b[%dm", base + ansi_of_ega(colour & 7), 0);
}

// An attribute as SGR: colour text with blinking (bit 7, the EGA's default),
// or the monochrome board's normal, bright, underlined and reverse.
void out_attribute(uint8_t attribute, bool monochrome) {
    out_text("\x1b[0m");
    if (monochrome) {
        const int foreground = attribute & 0x07;
        const int background = (attribute >> 4) & 0x07;
        if (foreground == 0 && background == 0) {
            out_colour(0, false);  // invisible
            out_colour(0, true);
            return;
        }
        if (background == 7 && foreground == 0) {
            out_colour(0, false);
            out_colour(7, true);
        } else {
            out_colour((attribute & 0x08) ? 15 : 7, false);
            out_colour(0, true);
            if (foreground == 1) out_text("\x1b[4m");
        }
        if (attribute & 0x80) out_text("\x1b[5m");
        return;
    }
    out_colour(attribute & 0x0F, false);
    out_colour((attribute >> 4) & 0x07, true);
    if (attribute & 0x80) out_text("\x1b[5m");
}

// A row that shows nothing: no character drawn and one background all along.
bool row_is_blank(const uint16_t* cells, int columns, bool monochrome) {
    const int background = (cells[0] >> 12) & 0x07;
    for (int c = 0; c < columns; ++c) {
        const int character = cells[c] & 0xFF;
        const int attribute = cells[c] >> 8;
        if (character != 0x00 && character != 0x20 && character != 0xFF) return false;
        if (((attribute >> 4) & 0x07) != background) return false;
        if (monochrome && (attribute & 0x07) == 1) return false;  // underlined
    }
    return true;
}

TextLayout layout_text(const uint16_t* cells, int columns, int rows, bool monochrome) {
    TextLayout layout;
    bool blank[MAX_TEXT_ROWS];
    int blank_rows = 0;
    for (int r = 0; r < rows; ++r) {
        blank[r] = row_is_blank(cells + r * columns, columns, monochrome);
        blank_rows += blank[r];
    }
    layout.needed_rows = rows - (blank_rows < TEXT_ROWS_MAY_GIVE_WAY ? blank_rows : TEXT_ROWS_MAY_GIVE_WAY);
    if (term.columns < columns) return layout;
    layout.row_count = fit_text_rows(blank, rows, term.rows, layout.rows);
    if (layout.row_count == 0) return layout;
    layout.fits = true;
    layout.left = (term.columns - columns) / 2;
    layout.top = (term.rows - layout.row_count) / 2;
    return layout;
}

bool same_layout(const TextLayout& a, const TextLayout& b) {
    return a.fits == b.fits && a.needed_rows == b.needed_rows && a.left == b.left && a.top == b.top &&
           a.row_count == b.row_count && std::memcmp(a.rows, b.rows, sizeof(int) * a.row_count) == 0;
}

}  // namespace

void text_draw(const ScanFrame& frame, bool force) {
    const int columns = frame.text_columns < MAX_TEXT_COLUMNS ? frame.text_columns : MAX_TEXT_COLUMNS;
    const int rows = frame.text_rows < MAX_TEXT_ROWS ? frame.text_rows : MAX_TEXT_ROWS;
    if (columns < 1 || rows < 1) return;
    uint16_t cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) cells[r * columns + c] = scanout_text_cell(c, r);
    }
    const TextLayout layout = layout_text(cells, columns, rows, frame.monochrome);
    const bool new_layout = force || !term.shown_text || columns != text_shown.columns || rows != text_shown.rows ||
                            !same_layout(layout, text_shown.layout);
    const bool changed = new_layout || std::memcmp(cells, text_shown.cells, sizeof(uint16_t) * columns * rows) != 0;
    // Where the cursor is on the terminal, if it is on a row shown.
    int cursor_line = -1;
    if (layout.fits && frame.cursor_visible && frame.cursor_column >= 0 && frame.cursor_column < columns) {
        for (int i = 0; i < layout.row_count; ++i) {
            if (layout.rows[i] == frame.cursor_row) cursor_line = i;
        }
    }
    const bool cursor_changed = frame.cursor_visible != text_shown.cursor_visible ||
                                frame.cursor_column != text_shown.cursor_column ||
                                frame.cursor_row != text_shown.cursor_row;
    if (!changed && !cursor_changed) return;

    if (changed) {
        out_text("\x1b[?25l");
        graphics_forget_image();
        if (!layout.fits) {
            // Too small to show the screen: say what it needs; growing it redraws.
            char note[LINE_BYTES_MAX];
            std::snprintf(note, sizeof note, "KOLVIX needs %d x %d (this terminal: %d x %d)", columns,
                          layout.needed_rows, term.columns, term.rows);
            out_centred_line(note);
        } else {
            if (new_layout) out_text("\x1b[0m\x1b[2J");
            for (int i = 0; i < layout.row_count; ++i) {
                const uint16_t* row = cells + layout.rows[i] * columns;
                out_move(layout.top + i, layout.left);
                int current_attribute = -1;
                for (int c = 0; c < columns; ++c) {
                    const int attribute = row[c] >> 8;
                    if (attribute != current_attribute) {
                        out_attribute(static_cast<uint8_t>(attribute), frame.monochrome);
                        current_attribute = attribute;
                    }
                    char utf8[4];
                    int n = cp437_to_utf8(static_cast<uint8_t>(row[c] & 0xFF), utf8);
                    if (n <= 0 || n > 3) {
                        utf8[0] = ' ';
                        n = 1;
                    }
                    out_bytes(utf8, static_cast<size_t>(n));
                }
            }
            out_text("\x1b[0m");
        }
        std::memcpy(text_shown.cells, cells, sizeof(uint16_t) * columns * rows);
    }
    // The terminal's own cursor stands for the PC's and blinks by itself.
    if (cursor_line >= 0) {
        out_move(layout.top + cursor_line, layout.left + frame.cursor_column);
        out_text("\x1b[?25h");
    } else {
        out_text("\x1b[?25l");
    }
    out_flush();
    term.shown_valid = true;
    term.shown_text = true;
    text_shown.columns = columns;
    text_shown.rows = rows;
    text_shown.layout = layout;
    text_shown.cursor_visible = frame.cursor_visible;
    text_shown.cursor_column = frame.cursor_column;
    text_shown.cursor_row = frame.cursor_row;
}

}  // namespace terminal
