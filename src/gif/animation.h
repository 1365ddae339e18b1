// GIF89a animations, with the machine's GIF89a setting: a graphic control
// extension's delay and disposal method for the image after it, the loop
// count of a NETSCAPE2.0 (or ANIMEXTS1.0) application extension, and the
// steps around each image that play them: the wait for the image's turn,
// the disposal of the image before it, the save of what a "restore to
// previous" image covers. Once the first pass has been viewed, the passes
// that loop play on in the view.
#pragma once

#include <cstdint>

#include "display/disposal.h"

// What a graphic control extension says of the image after it.
struct GraphicControl {
    bool given = false;        // one came after the image before
    int16_t transparent = -1;  // the transparent index, -1 for none
    uint16_t delay = 0;        // hundredths of a second
    uint8_t disposal = 0;      // the method, bits 2-4 of its flags: 0 to 7
};

enum DisposalMethod : uint8_t {
    DISPOSE_NONE = 0,        // the image stays (methods 0 and 1, and 5 to 7)
    DISPOSE_BACKGROUND = 2,  // its rectangle in the background's register
    DISPOSE_PREVIOUS = 3,    // its rectangle as it was before (method 4 too, as browsers take it)
};

struct AnimationState {
    bool replaying = false;           // a pass after the first is being read
    int32_t loop_count = -1;          // the loop extension's: -1 none, 0 for ever, else the passes after the first
    bool damaged = false;             // an image of this pass was not decoded whole
    bool image_drawn = false;         // an image of this pass has been drawn
    uint8_t method = DISPOSE_NONE;    // of the image begun, as its graphic control gives it
    uint8_t disposal = DISPOSE_NONE;  // of the image drawn last, where it can be made
    ScreenRectangle rectangle;        // where that image was drawn
    uint8_t* saved = nullptr;         // what the rectangle held before it (from gif_obtain), or null
};

extern AnimationState animation;

// A loop extension's count, met in the stream.
void note_loop_count(uint16_t count);
// After the mode set of a pass: the state of a pass begun.
void begin_animation_pass();
// Before an image's colour map, with its graphic control: its turn waited
// for (DR_ABORTED when a key ended it) and the image before it disposed of.
int16_t before_image(const GraphicControl& control);
// Whether the image begun is disposed of to the background after it.
bool image_gives_way();
// With the image's bounds set, before it is drawn.
void prepare_image();
// The background fill made after prepare_image, before the image's rows
// (it waited for the rows to be counted): what the image covers is saved
// again.
void fill_made_before_image();
// After it was drawn, with the decoder's result.
void after_image(const GraphicControl& control, int16_t result);
// In the view of a picture whose first pass gave first_result: the passes
// its loop count asks for, each begun once the last image has had its
// time, where the machine lets animations loop and the file can be read
// again. True when a key ended the view meanwhile.
bool play_animation_loops(int16_t first_result);
// The saved rectangle's storage back.
void release_animation();
void reset_animation_state();
