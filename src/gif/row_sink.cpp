// The decoder's row sink: hands each index to pixel placement. Alone in its
// file so that a benchmark or a test can link its own sink instead.
#include "display/plot.h"
#include "gif/lzw.h"

int16_t place_row(const uint8_t* indices, int16_t count) {
    // Rows of damaged data that ran past the end of video memory.
    if (plot_state.extra_rows_dropped) return 0;
    for (int16_t i = 0; i < count; ++i) {
        const int16_t result = plot_pixel(indices[i]);
        if (result != 0) return result;
    }
    return 0;
}
