/*
 * Stands in for the row sink: place_row copies each row and the placement state into rows, where a
 * test reads them after decoding.
 */
#include "support/row_recorder.h"

#include "display/plot.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"

std::vector<Row> rows;
int abort_at_row = -1;
bool attributes_at_rows = false;

int16_t place_row(const uint8_t* indices, int16_t count) {
    const PlotState& s = plot_state;
    rows.push_back({{indices, indices + count},
                    s.right_limit,
                    s.bottom_limit,
                    s.current_column,
                    s.current_row,
                    s.interlace_pass,
                    s.transparent_index,
                    {}});
    if (attributes_at_rows) rows.back().attributes = {ega_hw.attr[0], ega_hw.attr[1]};
    // Mark the pass so that the next image must reset it.
    plot_state.interlace_pass = 3;
    // Counted from 0: with 2, the third row is recorded and then answered with DR_ABORTED.
    if (abort_at_row >= 0 && static_cast<int>(rows.size()) > abort_at_row) return DR_ABORTED;
    return 0;
}
