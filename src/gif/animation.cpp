// Playing an animation. Each image waits for its turn on the frame clock
// (the delays add up from the first image), then the image before it is
// disposed of and it is drawn. A loop starts again from the stream's start:
// the file is read again from just after the header, so that the same
// steps as in the first pass (the mode set, the global map, the fill) give
// the same palette, registers and screen.
#include "gif/animation.h"

#include <cstdlib>

#include "display/frame_clock.h"
#include "display/plot.h"
#include "display/view.h"
#include "gif/gif_stream.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

AnimationState animation;

// Delays of 0 and 1 hundredth are taken as 10, as browsers take them.
static constexpr uint16_t DELAY_SHORTEST = 2;
static constexpr uint16_t DELAY_INSTEAD = 10;
static constexpr uint8_t DISPOSAL_PREVIOUS_TOO = 4;
static constexpr int32_t STREAM_AFTER_HEADER = sizeof(ScreenDescriptor::bytes);

static const char GIF89A_SIGNATURE[] = "GIF89a";

void release_animation() {
    std::free(animation.saved);
    animation.saved = nullptr;
}

void reset_animation_state() {
    release_animation();
    animation = AnimationState{};
}

void note_loop_count(uint16_t count) {
    if (!animation.replaying) animation.loop_count = count;
}

void begin_animation_pass() {
    AnimationState& a = animation;
    release_animation();
    a.image_drawn = false;
    a.damaged = false;
    a.disposal = DISPOSE_NONE;
    a.method = DISPOSE_NONE;
    plot_state.over_earlier_image = false;
    if (!a.replaying) {
        a.loop_count = -1;
        return;
    }
    // The mode set has put the display start back at 0; the view's pan stays.
    if (view_state.open) set_display_start(static_cast<uint16_t>(view_state.position & 0xFFFF));
}

static void dispose_previous() {
    AnimationState& a = animation;
    if (a.disposal == DISPOSE_BACKGROUND) fill_rectangle(a.rectangle, background_register());
    if (a.disposal == DISPOSE_PREVIOUS && a.saved != nullptr) restore_rectangle(a.rectangle, a.saved);
    release_animation();
    a.disposal = DISPOSE_NONE;
}

// Method 4 as 3, as browsers take it; 5 to 7 as none.
static uint8_t disposal_method(const GraphicControl& control) {
    if (!control.given) return DISPOSE_NONE;
    if (control.disposal == DISPOSE_BACKGROUND || control.disposal == DISPOSE_PREVIOUS) return control.disposal;
    return control.disposal == DISPOSAL_PREVIOUS_TOO ? uint8_t{DISPOSE_PREVIOUS} : uint8_t{DISPOSE_NONE};
}

bool image_gives_way() { return program_options.gif89a && animation.method == DISPOSE_BACKGROUND; }

int16_t before_image(const GraphicControl& control) {
    if (!program_options.gif89a) return DR_OK;
    AnimationState& a = animation;
    a.method = disposal_method(control);
    if (!a.image_drawn) {
        if (!a.replaying) start_frame_clock();
        return DR_OK;
    }
    const int16_t result = wait_for_frame();
    if (result != DR_OK) return result;
    dispose_previous();
    return DR_OK;
}

static bool gif89a_file() {
    for (int i = 0; i < 6; ++i)
        if (screen_descriptor.bytes[i] != static_cast<uint8_t>(GIF89A_SIGNATURE[i])) return false;
    return true;
}

void prepare_image() {
    if (!program_options.gif89a) return;
    AnimationState& a = animation;
    // Frames of a GIF89a file lie over each other: a pixel of the
    // background's colour there is that colour, not a hole.
    plot_state.over_earlier_image = a.image_drawn && gif89a_file();
    const uint8_t method = a.method;
    if (method == DISPOSE_NONE) return;
    a.rectangle = image_screen_rectangle();
    if (a.rectangle.rows == 0) return;
    if (method == DISPOSE_PREVIOUS) {
        // Without room for what it covers, the image stays.
        a.saved = static_cast<uint8_t*>(gif_obtain(static_cast<size_t>(saved_rectangle_bytes(a.rectangle))));
        if (a.saved == nullptr) return;
        save_rectangle(a.rectangle, a.saved);
    }
    a.disposal = method;
}

void fill_made_before_image() {
    const AnimationState& a = animation;
    if (a.disposal == DISPOSE_PREVIOUS && a.saved != nullptr) save_rectangle(a.rectangle, a.saved);
}

void after_image(const GraphicControl& control, int16_t result) {
    if (!program_options.gif89a) return;
    AnimationState& a = animation;
    a.image_drawn = true;
    if (result != DR_OK && result != DR_ABORTED) a.damaged = true;
    if (control.given) add_frame_delay(control.delay < DELAY_SHORTEST ? DELAY_INSTEAD : control.delay);
}

// The view was ended by a key left waiting: it is read, as the view reads it.
static bool end_view_on_key() {
    while (!take_view_key()) {
    }
    return true;
}

bool play_animation_loops(int16_t first_result) {
    AnimationState& a = animation;
    if (!program_options.gif89a || !program_options.animation_loops) return false;
    if (a.loop_count < 0 || first_result != DR_OK || a.damaged || input_buffer.file == nullptr) return false;
    for (int32_t passes_left = a.loop_count; a.loop_count == 0 || passes_left > 0; --passes_left) {
        // The last image has its time, then the screen starts again.
        int16_t result = wait_for_frame();
        if (result == DR_ABORTED) return end_view_on_key();
        if (dos_fseek(input_buffer.file, STREAM_AFTER_HEADER) != 0) return false;
        reset_gif_input();
        a.replaying = true;
        result = decode_gif_stream();
        a.replaying = false;
        if (result == DR_ABORTED) return end_view_on_key();
        if (result != DR_OK || a.damaged) return false;
        if (a.loop_count == 0) passes_left = 1;  // for ever: the count never runs out
    }
    return false;
}
