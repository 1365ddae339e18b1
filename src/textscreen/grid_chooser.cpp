/*
 * Lays out fixed-stride texts as a grid, row by row from the left, and lets the cursor keys move a
 * highlight until Enter or Esc ends the choice. Each turn of the loop redraws the item left
 * behind, highlights the current one, waits for a usable key and works out the next cell.
 * Positions are kept as row and column and turned into a byte offset into the caller's items for
 * drawing and for the result. The chosen text is therefore a pointer into the caller's own
 * storage, not a copy.
 */
#include "textscreen/grid_chooser.h"

#include "pc/scan_codes.h"
#include "textscreen/keyboard_tone.h"
#include "textscreen/text_output.h"

constexpr uint8_t CHAR_EXTENDED = 0;
constexpr uint8_t CHAR_ENTER = 13;
constexpr uint8_t CHAR_ESC = 27;

static const char empty_text[] = "";

struct GridCell {
    int16_t row;
    int16_t column;
};

// The width pads a short text with blanks on its left, so the colours fill the whole field; a text
// longer than the field is not cut.
static void draw_item(const char* items, int16_t offset, GridCell cell, int16_t first_row, int16_t column_width,
                      uint8_t foreground, uint8_t background) {
    write_formatted(static_cast<int16_t>(cell.column * column_width), static_cast<int16_t>(first_row + cell.row),
                    foreground, background, "%*s", static_cast<int>(column_width), items + offset);
}

const char* choose_from_grid(const char* items, int16_t stride, int16_t count, int16_t first_row, int16_t column_width,
                             int16_t screen_width, uint8_t normal_foreground, uint8_t normal_background,
                             uint8_t highlight_foreground, uint8_t highlight_background) {
    // Nothing to highlight or pick: an empty grid reads as Esc.
    if (count <= 0) return empty_text;
    int16_t grid_columns = column_width > 0 ? static_cast<int16_t>(screen_width / column_width) : 0;
    if (grid_columns < 1) grid_columns = 1;  // a field wider than the screen still gets one column
    // Rounded up, so 10 items in 3 columns take 4 rows, the last holding only item 9.
    const int16_t grid_rows = static_cast<int16_t>(count / grid_columns + (count % grid_columns != 0 ? 1 : 0));

    for (int16_t i = 0; i < count; ++i) {
        const GridCell cell{static_cast<int16_t>(i / grid_columns), static_cast<int16_t>(i % grid_columns)};
        draw_item(items, static_cast<int16_t>(i * stride), cell, first_row, column_width, normal_foreground,
                  normal_background);
    }

    GridCell current{0, 0};
    GridCell previous{0, 0};
    int16_t previous_offset = 0;
    for (;;) {
        // Normal colours go first: on the first pass, or after a key that moved nothing, both
        // draws hit the same cell and the highlight must win.
        draw_item(items, previous_offset, previous, first_row, column_width, normal_foreground, normal_background);
        previous = current;
        previous_offset = static_cast<int16_t>((current.row * grid_columns + current.column) * stride);
        draw_item(items, previous_offset, current, first_row, column_width, highlight_foreground, highlight_background);

        uint8_t scan_code = 0;
        uint8_t char_code = 0;
        // Keys that give an ordinary character are dropped silently; other extended keys get
        // through and sound the two tones below.
        do {
            read_key(&scan_code, &char_code);
        } while (char_code != CHAR_EXTENDED && char_code != CHAR_ESC && char_code != CHAR_ENTER);

        switch (scan_code) {
        case SCAN_ESC: return empty_text;
        case SCAN_HOME: current = {0, 0}; break;
        case SCAN_UP:
            if (--current.row < 0) current.row = static_cast<int16_t>(grid_rows - 1);
            break;
        case SCAN_LEFT:
            if (--current.column < 0) {
                current.column = static_cast<int16_t>(grid_columns - 1);
                if (--current.row < 0) current.row = static_cast<int16_t>(grid_rows - 1);
            }
            break;
        case SCAN_RIGHT:
            current.column = static_cast<int16_t>((current.column + 1) % grid_columns);
            if (current.column == 0) current.row = static_cast<int16_t>((current.row + 1) % grid_rows);
            // Stepping right off the last item goes back to the first: with 10 items in 3 columns,
            // item 9 leads to index 10, which is past the end.
            if (current.row * grid_columns + current.column >= count) current = {0, 0};
            break;
        case SCAN_END:
            current = {static_cast<int16_t>(grid_rows - 1), static_cast<int16_t>((count - 1) % grid_columns)};
            break;
        case SCAN_DOWN: current.row = static_cast<int16_t>((current.row + 1) % grid_rows); break;
        default:
            if (char_code != CHAR_ENTER) {
                play_tone(400.0, 0.1);
                play_tone(100.0, 0.1);
            }
            break;
        }
        // Up, Down or Left into the empty tail of the last row: the last item.
        if (current.row * grid_columns + current.column >= count)
            current = {static_cast<int16_t>(grid_rows - 1), static_cast<int16_t>((count - 1) % grid_columns)};
        // Enter moves nothing, and previous_offset was set when the highlight was drawn, so it
        // names the item shown as chosen.
        if (char_code == CHAR_ENTER) return items + previous_offset;
    }
}
