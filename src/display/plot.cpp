// Pixel placement: each decoded index becomes an x_scale by y_scale block at
// the current picture position, which then moves on in row or interlace
// order. The keyboard is polled once per image row so Esc can stop a picture.
#include "display/plot.h"

#include <cstring>

#include "display/ega.h"
#include "display/palette.h"
#include "display/placement.h"
#include "display/stage_simd.h"
#include "display/view.h"
#include "pc/pc.h"

const int16_t pass_start_rows[INTERLACE_PASSES] = {0, 4, 2, 1};
const int16_t pass_row_steps[INTERLACE_PASSES] = {8, 8, 4, 2};

PlotState plot_state;

static constexpr uint8_t KEY_ESC_CODE = 27;

int16_t poll_for_escape() {
    PcRegs r;
    r.ax = 0x0B00;
    pc_int(0x21, &r);
    if (pc_lo(r.ax) == 0) return DR_OK;
    r = PcRegs{};
    r.ax = 0x0800;
    pc_int(0x21, &r);
    const uint8_t key = pc_lo(r.ax);
    if (key == 0) {
        // An extended key: its scan code follows and is dropped with it.
        r = PcRegs{};
        r.ax = 0x0800;
        pc_int(0x21, &r);
        return DR_OK;
    }
    return key == KEY_ESC_CODE ? DR_ABORTED : DR_OK;
}

int16_t plot_row_end() {
    PlotState& s = plot_state;
    // End of an image row.
    const int16_t left = static_cast<int16_t>(id_left(image_descriptor));
    const int16_t top = static_cast<int16_t>(id_top(image_descriptor));
    s.current_column = left;
    if (id_flags(image_descriptor) & GIF_IMAGE_INTERLACED) {
        s.current_row = static_cast<int16_t>(s.current_row + pass_row_steps[s.interlace_pass]);
        // Empty passes are passed over. Rows beyond the last pass (data
        // longer than the image) stay in the last pass and go on downward
        // at its step, so the pass never runs past the tables.
        while (s.current_row > s.bottom_limit && s.interlace_pass < INTERLACE_PASSES - 1) {
            s.interlace_pass = static_cast<int16_t>(s.interlace_pass + 1);
            s.current_row = static_cast<int16_t>(top + pass_start_rows[s.interlace_pass]);
        }
    } else {
        // Rows beyond the image's height go on downward and wrap in video
        // memory like any other; Esc, read here, ends a file that never stops.
        s.current_row = static_cast<int16_t>(s.current_row + 1);
    }
    // An animation playing on in its view leaves the keys to the view.
    return view_state.open ? poll_view_keys() : poll_for_escape();
}

// ---- Bulk runs -------------------------------------------------------------

// What each index is on the screen in a bulk run: its register, or
// PC_PIXEL_SKIPPED where placement draws nothing (the transparent index,
// the background).
static uint8_t run_colours[256];

// The screen pixels of a run's drawn part, from the first pixel of its
// first byte: room for the widest screen, a block beyond it (blocks are at
// most a screen wide), a group, and the eight-byte stores of staging.
static uint8_t run_stage[2 * PC_PIXEL_STRING_MAX + PC_PIXEL_STRING_GROUP + 8];

// Indices through the table, a screen's width of them at a time.
static uint8_t run_translated[PC_PIXEL_STRING_MAX];

// Blocks at least this wide go to the EGA as their colours alone: most of
// their bytes are one block's whole.
constexpr int32_t PLOT_WHOLE_BYTES = 32;

// The indices below run_identity_below (at most 16) stage as themselves,
// but for the skipped ones (at most two, 0xFF for none), which staging can
// then find by comparison.
static int run_identity_below = 0;
static uint8_t run_skips[2] = {0xFF, 0xFF};

// What run_colours was made from: the register map, the skipped register
// and the transparent index. They seldom change from row to row.
static uint8_t run_made_from[256];
static int16_t run_made_skipped = -2, run_made_transparent = -2;
static bool run_colours_usable = false;

// Eight bytes as one value, the first in the low byte, on any host.
static void store8(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, sizeof v);
}

// Eight indices through tables t0 to t3 in turn (one table for all, or one
// per column of the pattern), as one value: the lookups side by side,
// combined as a tree, as a chain of shifts through one value would make
// each wait for the last.
static inline uint64_t lookup8(const uint8_t* x, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                               const uint8_t* t3) {
    const uint64_t p01 = t0[x[0]] | uint64_t{t1[x[1]]} << 8, p23 = t2[x[2]] | uint64_t{t3[x[3]]} << 8;
    const uint64_t p45 = t0[x[4]] | uint64_t{t1[x[5]]} << 8, p67 = t2[x[6]] | uint64_t{t3[x[7]]} << 8;
    return (p01 | p23 << 16) | (p45 | p67 << 16) << 32;
}

// A block's x_scale staged pixels of one colour, in eight-byte stores: the
// last may run up to seven bytes past them, where the next block (or the
// stage's spare room) follows.
static inline void stage_block(uint8_t* out, uint8_t colour, int32_t x_scale) {
    const uint64_t eight = colour * 0x0101010101010101ull;
    for (int32_t k = 0; k < x_scale; k += 8) store8(out + k, eight);
}

// Dithered, the same for every cell of the pattern: the register each index
// is drawn in there, or PC_PIXEL_SKIPPED.
static uint8_t run_dithered[DITHER_CELLS * DITHER_TABLE];
static uint32_t run_dithered_generation = 0;
static int16_t run_dithered_skipped = -2, run_dithered_transparent = -2;
static bool run_dithered_made = false;

static void build_run_dithered(const PlotCursor& c) {
    if (run_dithered_made && run_dithered_generation == dither_generation && c.skipped == run_dithered_skipped &&
        c.transparent == run_dithered_transparent)
        return;
    run_dithered_made = true;
    run_dithered_generation = dither_generation;
    run_dithered_skipped = c.skipped;
    run_dithered_transparent = c.transparent;
    for (int i = 0; i < DITHER_CELLS * DITHER_TABLE; ++i) {
        const uint8_t reg = dither_registers[i];
        run_dithered[i] = reg == c.skipped ? PC_PIXEL_SKIPPED : reg;
    }
    if (c.transparent >= 0 && c.transparent < DITHER_TABLE)
        for (int cell = 0; cell < DITHER_CELLS; ++cell)
            run_dithered[cell * DITHER_TABLE + c.transparent] = PC_PIXEL_SKIPPED;
}

// The cursor row's four tables of run_dithered, by column mod 4.
static const uint8_t* dithered_row(const PlotCursor& c) { return run_dithered + (c.dither - dither_registers); }

// The dithered colours of n indices from picture column `column` on, each
// x_scale times: four lookups side by side, each in its column's table.
static void stage_dithered(uint8_t* out, const uint8_t* indices, int32_t n, int32_t x_scale, const uint8_t* t,
                           int32_t column) {
    const uint8_t* const t0 = t + ((column & 3) << 8);
    const uint8_t* const t1 = t + (((column + 1) & 3) << 8);
    const uint8_t* const t2 = t + (((column + 2) & 3) << 8);
    const uint8_t* const t3 = t + (((column + 3) & 3) << 8);
    int32_t k = 0;
#if STAGE_AVX2
    // Maps of few entries: byte shuffles, a few per thirty-two indices.
    if (x_scale <= 2 && n >= 32 && stage_avx2()) {
        const uint8_t largest = stage_largest_avx2(indices, n);
        if (largest < 64) {
            if (x_scale == 1) {
                stage_translate_by_position_avx2(out, indices, n, t, column & 3, largest);
            } else {
                stage_translate_by_position_avx2(run_translated, indices, n, t, column & 3, largest);
                for (int32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = run_translated[i];
            }
            return;
        }
    }
#endif
    if (x_scale == 1) {
        for (; k + 8 <= n; k += 8) store8(out + k, lookup8(indices + k, t0, t1, t2, t3));
    } else if (x_scale == 2) {
        // Through the first form into a row of its own, then each twice:
        // a loop the compiler does many at a time.
        stage_dithered(run_translated, indices, n, 1, t, column);
        for (int32_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = run_translated[i];
        return;
    }
    for (; k < n; ++k) stage_block(out + k * x_scale, t[(((column + k) & 3) << 8) | indices[k]], x_scale);
}

static bool build_run_colours(const PlotCursor& c) {
    if (c.skipped == run_made_skipped && c.transparent == run_made_transparent &&
        std::memcmp(run_made_from, register_map, sizeof run_made_from) == 0)
        return run_colours_usable;
    std::memcpy(run_made_from, register_map, sizeof run_made_from);
    run_made_skipped = c.skipped;
    run_made_transparent = c.transparent;
    uint8_t high = 0;
    const uint8_t skipped = c.skipped < 0 ? PC_PIXEL_SKIPPED : static_cast<uint8_t>(c.skipped);
    for (int i = 0; i < 256; ++i) {
        const uint8_t reg = register_map[i];
        high = static_cast<uint8_t>(high | reg);
        run_colours[i] = reg == skipped ? PC_PIXEL_SKIPPED : reg;
    }
    if (c.transparent >= 0 && c.transparent < 256) run_colours[c.transparent] = PC_PIXEL_SKIPPED;
    // Maps of up to 16 entries give each index its own register: then the
    // indices below 16 are their own colours but for at most two skipped.
    // Smaller maps leave the indices past their end at register 0.
    run_identity_below = 0;
    run_skips[0] = run_skips[1] = 0xFF;
    int skips = 0;
    for (int i = 0; i < 16; ++i, ++run_identity_below) {
        if (run_colours[i] == i) continue;
        if (run_colours[i] != PC_PIXEL_SKIPPED || skips == 2) break;
        run_skips[skips++] = static_cast<uint8_t>(i);
    }
    // A register that reads as "skipped" cannot be staged.
    run_colours_usable = (high & PC_PIXEL_SKIPPED) == 0;
    return run_colours_usable;
}

// Indices that are their own colours, the skipped ones marked; the largest
// index. Compiled twice, the second time for hosts with AVX2.
static inline __attribute__((always_inline)) uint8_t stage_own_colours_body(uint8_t* out, const uint8_t* indices,
                                                                            int32_t n) {
    const uint8_t a = run_skips[0], b = run_skips[1];
    uint8_t largest = 0;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t v = indices[k];
        largest = v > largest ? v : largest;
        out[k] = v == a || v == b ? PC_PIXEL_SKIPPED : v;
    }
    return largest;
}

static uint8_t stage_own_colours(uint8_t* out, const uint8_t* indices, int32_t n) {
    return stage_own_colours_body(out, indices, n);
}

#if STAGE_AVX2
#define PLOT_STAGE_AVX2 1
__attribute__((target("avx2"))) static uint8_t stage_own_colours_avx2(uint8_t* out, const uint8_t* indices, int32_t n) {
    return stage_own_colours_body(out, indices, n);
}
#else
#define PLOT_STAGE_AVX2 0
#endif

// Stages the drawn indices' blocks, one screen row of them, and gives the
// bits their colours may have. Eight staged pixels go out in one store: a
// store per pixel, right behind the loads of the indices, is what staging
// would otherwise wait on.
// Out of line, as its loops keep more in registers alone.
__attribute__((noinline)) static uint8_t stage_blocks(uint8_t* out, const uint8_t* indices, int32_t n,
                                                      int32_t x_scale) {
    const uint8_t* const t = run_colours;
    int32_t i = 0;
    // Only maps whose every entry is its own colour are worth the try:
    // with more entries, some index would send the row to the table.
    if (x_scale == 1 && run_identity_below > 0 && colour_map.entry_count <= run_identity_below) {
        // No table: a loop the compiler does many at a time. A larger index
        // sends the row through the table after all.
        uint8_t largest;
#if PLOT_STAGE_AVX2
        if (stage_avx2()) largest = stage_own_colours_avx2(out, indices, n);
        else
#endif
            largest = stage_own_colours(out, indices, n);
        if (largest < run_identity_below) return largest < 2 ? 0x01 : 0x0F;
    }
#if STAGE_AVX2
    if (x_scale <= 2 && stage_avx2()) {
        if (x_scale == 1) {
            stage_translate_avx2(out, indices, n, t);
        } else {
            stage_translate_avx2(run_translated, indices, n, t);
            for (int32_t k = 0; k < n; ++k) out[2 * k] = out[2 * k + 1] = run_translated[k];
        }
        return 0x0F;
    }
#endif
    if (x_scale == 1) {
        for (; i + 8 <= n; i += 8) store8(out + i, lookup8(indices + i, t, t, t, t));
        for (; i < n; ++i) out[i] = t[indices[i]];
    } else if (x_scale == 2) {
        for (; i + 4 <= n; i += 4) {
            const uint8_t* const x = indices + i;
            const uint64_t p01 = (t[x[0]] | uint64_t{t[x[1]]} << 16) * 0x0101u;
            const uint64_t p23 = (t[x[2]] | uint64_t{t[x[3]]} << 16) * 0x0101u;
            store8(out + 2 * i, p01 | p23 << 32);
        }
        for (; i < n; ++i) out[2 * i] = out[2 * i + 1] = t[indices[i]];
    } else {
        for (; i < n; ++i) stage_block(out + i * x_scale, t[indices[i]], x_scale);
    }
    return 0x0F;
}

// Whether any of n indices is drawn in a colour other than `colour`; a
// screen's width at a time through the table, then one test the compiler
// does many at a time.
static bool any_other_colour(const uint8_t* indices, int32_t n, uint8_t colour) {
    for (int32_t at = 0; at < n; at += PC_PIXEL_STRING_MAX) {
        const int32_t k = n - at < PC_PIXEL_STRING_MAX ? n - at : PC_PIXEL_STRING_MAX;
        uint8_t* const colours = run_translated;
#if STAGE_AVX2
        if (stage_avx2()) stage_translate_avx2(colours, indices + at, k, run_colours);
        else
#endif
            for (int32_t i = 0; i < k; ++i) colours[i] = run_colours[indices[at + i]];
        uint8_t differs = 0;
        for (int32_t i = 0; i < k; ++i)
            differs = static_cast<uint8_t>(differs | ((colours[i] != PC_PIXEL_SKIPPED) & (colours[i] != colour)));
        if (differs != 0) return true;
    }
    return false;
}

// The colour loads of n indices whose blocks begin beyond the right edge:
// only the last shows, and whether there was one at all (see below). The
// colour loaded afterwards.
static int16_t load_beyond_edge(const uint8_t* beyond, int32_t n, int16_t loaded) {
    int32_t last = n - 1;
    while (last >= 0 && run_colours[beyond[last]] == PC_PIXEL_SKIPPED) --last;
    if (last < 0) return loaded;
    const uint8_t colour = run_colours[beyond[last]];
    bool load = colour != loaded;
    // Often the indices are all one (a flat area, a run): those equal to the
    // last need no lookup, which a test the compiler does many at a time
    // passes over, a group at a time, up to the first group that holds
    // another. Only the rest are looked up.
    if (!load) {
        const uint8_t same = beyond[last];
        constexpr int32_t GROUP = 32;
        int32_t from = 0;
        for (; from + GROUP <= last; from += GROUP) {
            uint8_t differs = 0;
            for (int32_t i = 0; i < GROUP; ++i) differs = static_cast<uint8_t>(differs | (beyond[from + i] ^ same));
            if (differs != 0) break;
        }
        load = any_other_colour(beyond + from, last - from, colour);
    }
    if (!load) return loaded;
    ega_select_colour(colour);
    return colour;
}

// The run in two parts: indices whose blocks begin on the screen, drawn a
// byte at a time into all the block's rows; then those beyond the right
// edge, which draw nothing but still load their colours. Of the colour
// loads only the last shows afterwards; beyond the edge, where no pixel
// write follows to point the index register at the bit mask, whether there
// was a load at all shows too: there was one exactly when some index's
// register differs from the colour loaded before them. (Dithered, those
// beyond the edge do nothing at all.)
bool plot_draw_run(PlotCursor& c, const uint8_t* indices, int32_t count) {
    if (count <= 0) return count == 0;
    const int32_t x_scale = c.x_scale, y_scale = c.y_scale, screen_width = c.screen_width;
    if (x_scale < 1 || y_scale < 1 || x_scale > PC_PIXEL_STRING_MAX) return false;
    // Rows of whole bytes, one stride each, and a block's rows apart in
    // video memory: then no two pixels of the run share a position.
    if (screen_width <= 0 || screen_width > PC_PIXEL_STRING_MAX || screen_width % 8 != 0 ||
        c.stride != screen_width / 8)
        return false;
    if (y_scale * int32_t{c.stride} > PC_PLANE_BYTES) return false;
    // No block column reaches past 16 bits (where it would wrap to the left).
    const int32_t x_first = int32_t{c.column} * x_scale;
    if (x_first < 0 || (int32_t{c.column} + count) * x_scale > INT16_MAX + 1) return false;
    if (!pc_pixel_strings_ready(c.loaded_colour)) return false;
    const uint8_t* const dithered = c.dither != nullptr ? dithered_row(c) : nullptr;
    if (dithered != nullptr) build_run_dithered(c);
    else if (!build_run_colours(c)) return false;

    int32_t drawn = 0;
    if (x_first < screen_width) {
        drawn = (screen_width - x_first + x_scale - 1) / x_scale;
        if (drawn > count) drawn = count;
    }
    int16_t loaded = c.loaded_colour;
    if (drawn > 0) {
        const int32_t base = x_first & ~7;
        const int32_t lead = x_first - base;
        int32_t x_end = x_first + drawn * x_scale;
        if (x_end > screen_width) x_end = screen_width;
        const uint16_t offset = static_cast<uint16_t>(static_cast<uint16_t>(c.y0) * c.stride + (base >> 3));
        int last;
        uint8_t last_colour = 0;
        if (x_scale >= PLOT_WHOLE_BYTES) {
            // Blocks whose bytes are mostly one colour whole: each block's
            // colour alone, no pixel staged.
            uint8_t* const colours = run_translated;
            if (dithered != nullptr) {
                for (int32_t k = 0; k < drawn; ++k) colours[k] = dithered[(((c.column + k) & 3) << 8) | indices[k]];
            } else {
                for (int32_t k = 0; k < drawn; ++k) colours[k] = run_colours[indices[k]];
            }
            last = pc_write_pixel_blocks(colours, drawn, lead, x_scale, x_end - base, offset, c.stride, y_scale);
            // The last pixel written is the last block's written.
            for (int32_t k = drawn - 1; last >= 0 && k >= 0; --k) {
                if (colours[k] & PC_PIXEL_SKIPPED) continue;
                last_colour = colours[k];
                break;
            }
        } else {
            for (int32_t i = 0; i < lead; ++i) run_stage[i] = PC_PIXEL_SKIPPED;
            // Blocks cut at the right edge have their columns beyond it
            // staged too (and then dropped).
            uint8_t colour_bits = 0x0F;
            if (dithered != nullptr) stage_dithered(run_stage + lead, indices, drawn, x_scale, dithered, c.column);
            else colour_bits = stage_blocks(run_stage + lead, indices, drawn, x_scale);
            last = pc_write_pixel_string(run_stage, x_end - base, colour_bits, offset, c.stride, y_scale);
            if (last >= 0) last_colour = run_stage[last];
        }
        // Where some pixel is drawn, the colour of the last one drawn is
        // loaded at the end: by its own pixel or an earlier one of its
        // colour, or (with no load at all) before the run, which bulk
        // writes only take where loading it again changes nothing. The
        // index register then points at the bit mask, as the pixel's write
        // leaves it.
        if (last >= 0) {
            ega_select_colour(last_colour);
            loaded = last_colour;
            pc_out8(EGA_GC_INDEX, GC_BIT_MASK);
        }
    }
    // Dithered blocks beyond the edge are left out whole.
    if (drawn < count && dithered == nullptr) loaded = load_beyond_edge(indices + drawn, count - drawn, loaded);
    c.loaded_colour = loaded;
    c.column = static_cast<int16_t>(c.column + count);
    return true;
}

void fill_background(int16_t colour_index) {
    PlotState& s = plot_state;
    const uint8_t bg = register_map[colour_index & 0xFF];
    ega_select_colour(bg);
    s.loaded_colour = bg;
    s.fill_register = bg;
    s.fill_rows = s.screen_height;
    pc_out8(EGA_GC_INDEX, GC_BIT_MASK);
    pc_out8(EGA_GC_DATA, 0xFF);
    const uint16_t words = static_cast<uint16_t>((s.screen_width / 16) * s.screen_height);
    pc_fill16(EGA_GRAPHICS_SEGMENT, 0, 0xFFFF, words);
}

void reset_plot_state() {
    plot_state = PlotState{};
    reset_large_blocks();
}
