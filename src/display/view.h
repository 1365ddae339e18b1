// Viewing a finished picture: the tone, then panning with the CRT
// controller's start address until an ending key. An animation that loops
// plays on inside the view: its waits and row ends hand the keys here.
#pragma once

#include <cstdint>

// The view of the picture on the screen; one per program, open from
// begin_view to the ending key.
struct ViewState {
    bool open = false;
    int32_t pan_limit = 0;  // largest display start, 0 or less when the picture fits
    int32_t position = 0;   // current display start, bytes from the start of video memory
    int32_t row_step = 0;   // one row stride
    int32_t page_step = 0;  // 50 rows
};

extern ViewState view_state;

// begin_view, then keys until an ending one.
void view_picture();
// The pan limit and the steps for the picture drawn, position 0, the tone.
void begin_view();
// Reads keys, waiting, until an ending one; closes the view.
void finish_view();
// Reads one key, waiting for it, and acts on it: true when it ends the view
// (which is then closed), a pan or nothing otherwise.
bool take_view_key();
// The keys already typed, without waiting: pans are made; DR_ABORTED when
// the next key ends the view (it is left to be read by take_view_key),
// else DR_OK. Lets a break through as any key test does.
int16_t poll_view_keys();
void set_display_start(uint16_t start);

void reset_view_state();
