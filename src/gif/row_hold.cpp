#include "gif/row_hold.h"

#include <cstdlib>
#include <cstring>

#include "display/colour_choice.h"
#include "display/palette.h"
#include "display/plot.h"
#include "gif/animation.h"
#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "shared/shared_types.h"

// Rows held back. With nearest or dithered colours the registers of a map are chosen for
// the pixels drawn with it: the rows of the first image after each map are
// held back, their indices counted on the screen's columns, until the image
// ends or HOLD_BYTES of them are held; then the map is mapped, with those
// counts, and the rows go on to the row sink as the decoder gave them. One
// pixel in HOLD_SAMPLING is counted (every fourth of a row, a column further
// on each row): weights need no more, and counting costs about as much as
// decoding. Where the counts would not change the choice nothing is held.
constexpr int32_t HOLD_BYTES = 1 << 20;
constexpr int32_t HOLD_SAMPLING = 4;

RowHold hold;

static void release_held_rows() {
    std::free(hold.bytes);
    hold.bytes = nullptr;
    hold.holding = false;
}

static int16_t hold_row(const uint8_t* indices, int16_t count);

// What decode_gif_stream obtained of the held rows, released.
void release_row_hold() {
    release_held_rows();
    // Left in the hooks by a run that ended while rows were held.
    if (gif_hooks.place_row == hold_row) gif_hooks.place_row = hold.sink;
}

bool choosing_colours() { return program_options.colours != COLOURS_PLAIN; }

// The map's run, with the counts of the rows held (when `counted`), then the
// background fill where it waited for it.
void run_waiting_map(bool counted, bool image_next) {
    ColourCounts& c = colour_counts;
    c.known = counted;
    c.for_image = image_next;
    c.image_gives_way = image_next && image_gives_way();
    for (int i = 0; i < 256; ++i)
        c.pixels[i] = counted ? (hold.counted[0][i] + hold.counted[1][i] + hold.counted[2][i] + hold.counted[3][i]) *
                                    HOLD_SAMPLING
                              : 0;
    hold.map_waiting = false;
    gif_hooks.map_palette();
    if (hold.fill_waiting) {
        hold.fill_waiting = false;
        gif_hooks.fill_background(sd_background(screen_descriptor) & 0x0F);
        // The image's rows come after it: what it covers is the fill.
        fill_made_before_image();
    }
}

// The counts of an image's pixels on the screen's columns, and how much of
// it is drawn (not transparent): 0 to 1, or -1 where nothing was counted.
static float held_share_drawn() {
    uint64_t all = 0;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) all += hold.counted[k][i];
    if (all == 0) return -1.0f;
    const int16_t t = plot_state.transparent_index;
    uint64_t clear = 0;
    if (t >= 0 && t < 256) {
        for (int k = 0; k < 4; ++k) {
            clear += hold.counted[k][t];
            hold.counted[k][t] = 0;
        }
    }
    return static_cast<float>(all - clear) / static_cast<float>(all);
}

// Each image is laid over the earlier ones once, before the first run made
// at it (or before it is drawn), with the share of it that is drawn.
void cover_once(float drawn) {
    if (hold.covered || !choosing_colours()) return;
    hold.covered = true;
    // Before a run made at this image every run so far is an earlier one's.
    cover_with_image(drawn, hold.map_waiting);
}

// What is known of an image's share drawn before it is decoded: all of it,
// or some where it has a transparent index.
float share_drawn_unknown() { return plot_state.transparent_index >= 0 ? 0.5f : 1.0f; }

// The map's run with what is held, then the held rows to the row sink;
// rows that come after go straight there. The sink's first negative result.
static int16_t let_held_rows_go() {
    hold.holding = false;
    const float drawn = held_share_drawn();
    cover_once(drawn < 0 ? share_drawn_unknown() : drawn);
    run_waiting_map(drawn >= 0, true);
    gif_hooks.place_row = hold.sink;
    const int32_t piece = hold.row_length > 0 && hold.row_length < INT16_MAX ? hold.row_length : INT16_MAX;
    for (int32_t at = 0; at < hold.used; at += piece) {
        const int32_t n = hold.used - at < piece ? hold.used - at : piece;
        const int16_t r = hold.sink(hold.bytes + at, static_cast<int16_t>(n));
        if (r < 0) return r;
    }
    return DR_OK;
}

// Counts every HOLD_SAMPLING-th of n indices from the first, four tables in
// turn so that a run of one index does not wait on its own count.
static void count_held(const uint8_t* indices, int32_t n) {
    constexpr int32_t step = HOLD_SAMPLING;
    int32_t i = 0;
    for (; i + 3 * step < n; i += 4 * step) {
        ++hold.counted[0][indices[i]];
        ++hold.counted[1][indices[i + step]];
        ++hold.counted[2][indices[i + 2 * step]];
        ++hold.counted[3][indices[i + 3 * step]];
    }
    for (; i < n; i += step) ++hold.counted[0][indices[i]];
}

// The decoder's row sink while rows are held.
static int16_t hold_row(const uint8_t* indices, int16_t count) {
    if (!hold.holding) return hold.sink(indices, count);
    if (count <= 0) return DR_OK;
    if (hold.used + count > hold.capacity) {
        const int16_t r = let_held_rows_go();
        if (r < 0) return r;
        return hold.sink(indices, count);
    }
    const int32_t w = hold.row_length;
    for (int32_t at = 0; at < count;) {
        const int32_t take = count - at < w - hold.column ? count - at : w - hold.column;
        const int32_t shown = (take < hold.visible - hold.column ? take : hold.visible - hold.column);
        // Counted are the columns a multiple of HOLD_SAMPLING past the row's number.
        const int32_t first = (hold.rows + HOLD_SAMPLING - hold.column % HOLD_SAMPLING) % HOLD_SAMPLING;
        if (shown > first) count_held(indices + at + first, shown - first);
        at += take;
        hold.column += take;
        if (hold.column == w) {
            hold.column = 0;
            ++hold.rows;
        }
    }
    std::memcpy(hold.bytes + hold.used, indices, static_cast<size_t>(count));
    hold.used += count;
    return DR_OK;
}

// Decodes an image whose map waits for its run: its rows are held and
// counted, then let go (see above). Without storage for them the map is run
// on its colours alone and the image drawn as it comes.
int16_t decode_held_image(uint16_t width) {
    const PlotState& s = plot_state;
    // The image's rows, at least one, at most HOLD_BYTES.
    int64_t bytes = int64_t{width} * id_height(image_descriptor);
    if (bytes < width) bytes = width;
    hold.capacity = static_cast<int32_t>(bytes < HOLD_BYTES ? bytes : HOLD_BYTES);
    hold.bytes = width > 0 ? static_cast<uint8_t*>(gif_obtain(static_cast<size_t>(hold.capacity))) : nullptr;
    if (hold.bytes == nullptr) {
        cover_once(share_drawn_unknown());
        run_waiting_map(false, true);
        return gif_hooks.decode_image(width);
    }
    hold.holding = true;
    hold.used = 0;
    hold.row_length = width;
    hold.column = 0;
    hold.rows = 0;
    // Columns from the image's left up to the last that reaches the screen.
    const int32_t columns = (s.screen_width + s.x_scale - 1) / (s.x_scale > 0 ? s.x_scale : 1);
    const int32_t visible = columns - id_left(image_descriptor);
    hold.visible = visible < 0 ? 0 : visible > width ? width : visible;
    std::memset(hold.counted, 0, sizeof hold.counted);
    hold.sink = gif_hooks.place_row;
    gif_hooks.place_row = hold_row;
    int16_t result = gif_hooks.decode_image(width);
    if (hold.holding) {
        const int16_t r = let_held_rows_go();
        if (r < 0) result = r;
    }
    gif_hooks.place_row = hold.sink;
    release_held_rows();
    return result;
}
