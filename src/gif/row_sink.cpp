// The decoder's row sink: hands each index to pixel placement. Alone in its
// file so that a benchmark or a test can link its own sink instead.
#include "display/placement.h"
#include "gif/lzw.h"

// The indices in order, each drawn at the cursor and stepped past, with
// placement's state kept in the cursor: the inner loop holds no row end, so
// all that only a row end changes stays in registers there.
template <int X_SCALE, int Y_SCALE, bool TRANSPARENCY, bool DITHER>
static int16_t place_with(const uint8_t* indices, int16_t count) {
    const uint8_t* const end = indices + (count > 0 ? count : 0);
    PlotCursor c = plot_cursor();
    while (indices != end) {
        bool row_ended = false;
        // The run up to the row's end or the indices' end goes in bulk
        // where it is long enough and placement can take it so.
        if (c.column <= c.right_limit && c.right_limit < INT16_MAX) {
            const int32_t to_row_end = int32_t{c.right_limit} - c.column + 1;
            const int32_t run = end - indices < to_row_end ? static_cast<int32_t>(end - indices) : to_row_end;
            if (plot_run_pays(c, run) && plot_draw_run(c, indices, run)) {
                indices += run;
                plot_cursor_save(c);
                if (c.column <= c.right_limit) return 0;
                const int16_t result = plot_row_end();
                if (result != 0) return result;
                c = plot_cursor();
                continue;
            }
        }
        // Enlarged pictures: the run up to the row's end or the indices'
        // end, whichever is first, with no test between pixels (the column
        // cannot wrap). Measured no faster for unscaled ones.
        constexpr bool runs = X_SCALE == 2 && Y_SCALE == 2;
        if (runs && c.column <= c.right_limit && c.right_limit < INT16_MAX) {
            const int32_t to_row_end = int32_t{c.right_limit} - c.column + 1;
            const int32_t run = end - indices < to_row_end ? static_cast<int32_t>(end - indices) : to_row_end;
            const uint8_t* const run_end = indices + run;
            do {
                plot_draw_at<X_SCALE, Y_SCALE, TRANSPARENCY, DITHER>(c, *indices++);
                c.column = static_cast<int16_t>(c.column + 1);
            } while (indices != run_end);
            row_ended = c.column > c.right_limit;
        } else {
            do {
                plot_draw_at<X_SCALE, Y_SCALE, TRANSPARENCY, DITHER>(c, *indices++);
                row_ended = plot_step(c);
            } while (indices != end && !row_ended);
        }
        plot_cursor_save(c);
        if (!row_ended) return 0;
        const int16_t result = plot_row_end();
        if (result != 0) return result;
        c = plot_cursor();
    }
    return 0;
}

// The scale factors stay as mode selection set them for the whole picture,
// so the common ones get loops of their own.
template <bool TRANSPARENCY, bool DITHER>
static int16_t place_scaled(const uint8_t* indices, int16_t count) {
    const int16_t x_scale = plot_state.x_scale, y_scale = plot_state.y_scale;
    if (x_scale == 1 && y_scale == 1) return place_with<1, 1, TRANSPARENCY, DITHER>(indices, count);
    if (x_scale == 2 && y_scale == 2) return place_with<2, 2, TRANSPARENCY, DITHER>(indices, count);
    return place_with<0, 0, TRANSPARENCY, DITHER>(indices, count);
}

int16_t place_row(const uint8_t* indices, int16_t count) {
    // The transparent index is fixed for the whole image, and the colours
    // setting for the run; without them the loops hold no test for either.
    if (dither_active) {
        if (plot_state.transparent_index >= 0) return place_scaled<true, true>(indices, count);
        return place_scaled<false, true>(indices, count);
    }
    if (plot_state.transparent_index >= 0) return place_scaled<true, false>(indices, count);
    return place_scaled<false, false>(indices, count);
}
