#include "host/screen_taps.h"

namespace {

constexpr int TAP_MAX_KEYS = 400;  // more than any walk across 80 x 25 cells needs

struct Highlight {
    int row = -1;
    int start = 0;
    int width = 0;
    uint8_t field_attribute = 0;  // the colours of the fields not highlighted
};

uint8_t attribute_of(uint16_t cell) { return static_cast<uint8_t>(cell >> 8); }

bool is_blank(uint16_t cell) {
    const uint8_t ch = static_cast<uint8_t>(cell);
    return ch == 0x00 || ch == 0x20 || ch == 0xFF;
}

// The one run of cells, anywhere on the screen, whose colours differ from
// the rest of its row and that holds some text; a row of one colour (a
// title) holds none. Two such runs or none: no highlight to follow.
bool find_highlight(const TapScreen& screen, Highlight* out) {
    int found = 0;
    for (int row = 0; row < screen.rows; ++row) {
        const uint16_t* cells = screen.cells + row * screen.columns;
        int counts[256] = {};
        for (int column = 0; column < screen.columns; ++column) ++counts[attribute_of(cells[column])];
        int most = 0;
        for (int a = 1; a < 256; ++a) {
            if (counts[a] > counts[most]) most = a;
        }
        for (int column = 0; column < screen.columns;) {
            const uint8_t attribute = attribute_of(cells[column]);
            int end = column;
            bool text = false;
            while (end < screen.columns && attribute_of(cells[end]) == attribute) text |= !is_blank(cells[end++]);
            if (attribute != most && text) {
                if (++found > 1) return false;
                *out = Highlight{row, column, end - column, static_cast<uint8_t>(most)};
            }
            column = end;
        }
    }
    return found == 1;
}

int floor_divide(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The field of the tapped cell holds an item of the list: some text, all in
// the fields' colours.
bool is_item_field(const TapScreen& screen, const Highlight& h, int row, int start) {
    if (row < 0 || row >= screen.rows || start < 0 || start + h.width > screen.columns) return false;
    bool text = false;
    for (int column = start; column < start + h.width; ++column) {
        const uint16_t cell = screen.cells[row * screen.columns + column];
        if (attribute_of(cell) != h.field_attribute) return false;
        text |= !is_blank(cell);
    }
    return text;
}

}  // namespace

void tap_begin(TapState* tap, int column, int row) {
    if (tap->pending && tap->column == column && tap->row == row) {
        tap->open = true;
        return;
    }
    *tap = TapState{};
    tap->pending = true;
    tap->column = column;
    tap->row = row;
}

bool tap_next_key(TapState* tap, const TapScreen& screen, PcSpecialKey* key) {
    if (!tap->pending) return false;
    const bool first = tap->first;
    tap->first = false;
    tap->pending = false;
    Highlight h;
    if (!screen.cells || screen.columns < 1 || screen.rows < 1 || !find_highlight(screen, &h)) return false;
    const int start = h.start + floor_divide(tap->column - h.start, h.width) * h.width;
    if (tap->row == h.row && start == h.start) {
        if (!first && !tap->open) return false;
        *key = PC_KEY_ENTER;
        return true;
    }
    if (!is_item_field(screen, h, tap->row, start)) return false;
    // A key that left the highlight where it was: this is not a list the
    // cursor keys walk.
    if (!first && h.row == tap->last_row && h.start == tap->last_column) return false;
    if (++tap->keys_given > TAP_MAX_KEYS) return false;
    // Rows first: where the last row is short, the list puts the highlight
    // on its last item, and the columns are walked from there.
    *key = tap->row < h.row ? PC_KEY_UP : tap->row > h.row ? PC_KEY_DOWN : start < h.start ? PC_KEY_LEFT : PC_KEY_RIGHT;
    tap->pending = true;
    tap->last_row = h.row;
    tap->last_column = h.start;
    return true;
}
