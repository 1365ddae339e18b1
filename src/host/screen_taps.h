// A tap (or a click) on a text screen as the keys a person would press for
// it: on a list whose highlight is one run of cells in colours of its own
// among fields of the same width (the chooser), the cursor keys bring the
// highlight to the field tapped, one key at a time and looking at the
// screen after each; a tap on the highlight itself is Enter. Read from the
// screen alone, nothing of the program behind it.
#pragma once

#include <cstdint>

#include "host/pc_keys.h"

// The text screen as scanout_text_cell gives it: columns x rows cells,
// row by row, each the character in the low byte and its attribute above.
struct TapScreen {
    const uint16_t* cells;
    int columns;
    int rows;
};

// One tap followed until the highlight is on its field (or it cannot be).
struct TapState {
    bool pending = false;
    int column = 0;  // the cell tapped
    int row = 0;
    bool first = true;   // no key given for it yet
    bool open = false;   // a second tap on the same cell: Enter once there
    int keys_given = 0;  // bounded, so that a screen of another shape cannot keep it going
    int last_row = -1;   // where the highlight was when the last key was given
    int last_column = -1;
};

// A tap at the cell (column, row); a tap on the cell still being reached
// opens the field once the highlight gets there.
void tap_begin(TapState* tap, int column, int row);

// The key that answers the pending tap on this screen, or false when there
// is none (the highlight is there, the tap is on no field of the list, or
// the last key did not move the highlight): the tap is then over.
bool tap_next_key(TapState* tap, const TapScreen& screen, PcSpecialKey* key);
