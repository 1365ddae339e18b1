// The model PC and the program made ready for one fuzz input, and the
// picture run on it. The hooks stand in for a person at the keyboard.
#include "fuzz/fuzz_machine.h"

#include <csetjmp>
#include <cstdio>

#include "display/frame_clock.h"
#include "display/palette.h"
#include "display/plot.h"
#include "display/view.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "driver/program.h"
#include "gif/animation.h"
#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "textscreen/text_screen.h"

namespace {

std::jmp_buf escape;

// The view ends at the first "q"; a view that keeps asking is a hang.
constexpr int MAX_KEY_WAITS = 8;
int waits_answered = 0;
uint8_t view_scan = 0;

int32_t pixels_left = 0;
bool esc_typed = false;
// Where placement stood at the last poll: a row end moves it on, a large
// block's poll leaves it.
int16_t polled_row = 0;
int16_t polled_pass = 0;
int32_t large_block_pixels = 0;  // since the last row end

FuzzDecoderWatch watch = {nullptr, nullptr};

// Inside decode_lzw_image, whose row buffer a break that ends the decoding
// leaves for reset_lzw_state to release, or placing rows: those held for
// the colour choice are placed after the decoder has returned, and
// reset_gif_stream releases them.
bool decoding = false;
bool placing = false;
int16_t (*inner_place_row)(const uint8_t*, int16_t) = nullptr;

int16_t watched_place_row(const uint8_t* indices, int16_t count) {
    placing = true;
    const int16_t result = inner_place_row(indices, count);
    placing = false;
    return result;
}

// Virtual time: each clock read moves on by one BIOS tick, so the view's
// tone costs a few reads instead of a tenth of a second. Only waits read
// the clock (an animation's delays, its loops, the tone), never drawing:
// after MAX_CLOCK_READS of them Esc is typed, as a person who has watched
// long enough presses it, at the same point however the drawing is done.
constexpr int32_t MAX_CLOCK_READS = 4096;
int32_t clock_reads = 0;
double virtual_seconds_now = 0;
double virtual_seconds() {
    if (++clock_reads == MAX_CLOCK_READS) kbd_push(0x01, 27);
    return virtual_seconds_now += 65536.0 / 1193182.0;
}

FuzzEnd ended_by = FUZZ_RETURNED;
[[noreturn]] void jump_out(int) {
    ended_by = FUZZ_EXITED;
    std::longjmp(escape, 1);
}
[[noreturn]] void break_out() {
    ended_by = FUZZ_BROKEN;
    std::longjmp(escape, 1);
}

// Large blocks poll the keyboard after every so many screen pixels.
constexpr int32_t LARGE_BLOCK_PIXELS_PER_POLL = 8192;
// Large blocks of one row drawn before the break: a few milliseconds, more
// than a row of blocks that each fill the screen.
constexpr int32_t BREAK_AFTER_LARGE_BLOCK_PIXELS = 1 << 18;

// A row's blocks, pixel for pixel, wherever they land: what placement
// costs, rows reaching beyond the screen and wrapping through 16-bit
// positions included.
int32_t row_pixels() {
    const PlotState& s = plot_state;
    const int64_t row = int64_t{id_width(image_descriptor)} * s.x_scale * s.y_scale;
    return row < 1 ? 1 : row > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row);
}

// Esc is typed at the row end where the budget runs out, and read there, so
// the picture ends at the same row however often the drawing polls between
// row ends. One row of large blocks can go on for seconds: past a limit the
// break comes, as a person would press Ctrl-Break.
void count_poll() {
    const PlotState& s = plot_state;
    if (s.current_row == polled_row && s.interlace_pass == polled_pass) {
        large_block_pixels += LARGE_BLOCK_PIXELS_PER_POLL;
        if (large_block_pixels >= BREAK_AFTER_LARGE_BLOCK_PIXELS && (decoding || placing)) machine_raise_break();
        return;
    }
    polled_row = s.current_row;
    polled_pass = s.interlace_pass;
    large_block_pixels = 0;
    const int32_t row = row_pixels();
    pixels_left = pixels_left > row ? pixels_left - row : 0;
    if (pixels_left == 0 && !esc_typed) esc_typed = kbd_push(0x01, 27);
}

void answer_key_wait() {
    const int wait = waits_answered++;
    if (wait == 0 && view_scan != 0) kbd_push(view_scan, 0);
    else if (wait < MAX_KEY_WAITS) kbd_push(0x10, 'q');
    else machine_raise_break();
}

// The 350-line mode at scale 1 twice: small pictures, enlarged elsewhere,
// spend the pixel budget long before their end; at scale 1 they are drawn
// whole, later images and the view included.
const int16_t display_types[] = {DT_AUTO,    DT_AUTO,    DT_EGA_350, DT_EGA_350, DT_MODE_26, DT_MODE_25,
                                 DT_EXT_480, DT_MODE_73, DT_MODE_79, DT_MODE_7B, DT_MODE_50, DT_PRESET};
constexpr int DISPLAY_TYPES = sizeof display_types / sizeof display_types[0];

// Home, Up, PgUp, End, Down, PgDn; 0 for none.
const uint8_t view_scans[] = {0, 0, 71, 72, 73, 79, 80, 81};
constexpr int VIEW_SCANS = sizeof view_scans / sizeof view_scans[0];

// Only the head of a long file takes part: its mutations then keep their
// settings, and the hash costs nothing next to the run.
constexpr size_t HASHED_BYTES = 4096;

}  // namespace

FuzzSettings fuzz_settings_for(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(size);
    const size_t n = size < HASHED_BYTES ? size : HASHED_BYTES;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 16777619u;
    hash ^= hash >> 15;
    FuzzSettings s;
    s.display_type = display_types[hash % DISPLAY_TYPES];
    s.gif89a = ((hash >> 8) & 3) != 0;
    s.overwrite = static_cast<int16_t>((hash >> 10) & 1);
    s.view_scan = view_scans[(hash >> 11) % VIEW_SCANS];
    s.check_placement = (hash >> 14) % CHECK_PLACEMENT_ONE_IN == 0;
    s.animation_loops = ((hash >> 20) & 1) != 0;
    static const int16_t colour_choices[4] = {COLOURS_PLAIN, COLOURS_PLAIN, COLOURS_NEAREST, COLOURS_DITHER};
    s.colours = colour_choices[(hash >> 17) & 3];
    return s;
}

void fuzz_watch_decoder(const FuzzDecoderWatch& w) { watch = w; }

// decode_lzw_image, as the block parser calls it (its decode hook).
static int16_t watched_decode(uint16_t row_length) {
    if (watch.before) watch.before(row_length);
    decoding = true;
    // The parser has put placement at the image's first row.
    polled_row = plot_state.current_row;
    polled_pass = plot_state.interlace_pass;
    large_block_pixels = 0;
    const int16_t result = decode_lzw_image(row_length);
    decoding = false;
    if (watch.after) watch.after(row_length, result);
    return result;
}

FuzzEnd fuzz_show_picture(const uint8_t* data, size_t size, const FuzzSettings& settings, int32_t pixel_budget) {
    static bool hooks_set = false;
    if (!hooks_set) {
        HostHooks hooks{};
        hooks.key_wait = answer_key_wait;
        hooks.poll = count_poll;
        machine_set_hooks(hooks);
        machine_set_exit_hook(jump_out);
        machine_set_clock_source(virtual_seconds);
        gif_hooks.decode_image = watched_decode;
        hooks_set = true;
    }
    // The caller's row sink, watched; a break leaves the watch in place.
    if (gif_hooks.place_row != watched_place_row) {
        inner_place_row = gif_hooks.place_row;
        gif_hooks.place_row = watched_place_row;
    }
    MachineConfig config;
    config.gif89a = settings.gif89a;
    config.animation_loops = settings.animation_loops;
    config.colours = static_cast<uint8_t>(settings.colours);
    virtual_seconds_now = 0;
    machine_reset_quick(config);
    // Every module as a program just started has it, the decoder's tables
    // too: damaged data reads entries left by earlier images, and each input
    // must behave as it would run alone.
    reset_program();
    waits_answered = 0;
    clock_reads = 0;
    view_scan = settings.view_scan;
    pixels_left = pixel_budget;
    esc_typed = false;

    // What the program's start-up does before its first picture.
    init_text_screen();
    program_options.gif89a = dos_gif89a_enabled();
    program_options.animation_loops = dos_animation_loops_enabled();
    program_options.colours = dos_colour_choice();
    dos_install_break(break_out);
    program_options.display_type = settings.display_type;
    program_options.overwrite = settings.overwrite;

    // fmemopen refuses an empty buffer; an empty file reads the same from /dev/null.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!file) return FUZZ_EXITED;
    picture_stream = file;
    ended_by = FUZZ_RETURNED;
    if (setjmp(escape) == 0) {
        if (!show_picture()) {
            std::fclose(picture_stream);
            picture_stream = nullptr;
        }
    } else {
        // What show_picture, the parser and the decoder would have
        // released on their way out, as the end of the process would.
        if (picture_stream) std::fclose(picture_stream);
        picture_stream = nullptr;
        reset_gif_stream();
        reset_lzw_state();
        decoding = false;
        placing = false;
    }
    input_buffer.file = nullptr;
    dos_ignore_break();
    return ended_by;
}
