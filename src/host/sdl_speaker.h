// The PC speaker through SDL's audio alone (no window needed): a square wave
// at the timer's frequency, faded in and out over a few milliseconds so that
// tones do not click. Used by the window and by the terminal's sound module.
#pragma once

// Initialises SDL's audio subsystem and opens the default sound device.
// False, with nothing said on the screen, when there is none; SDL's "dummy"
// driver, which plays nothing, counts as none.
bool sdl_speaker_open();
// The speaker changed: on or off, and its frequency while on.
void sdl_speaker_set(bool on, double frequency_hz);
// Lets a tone that has just stopped fade out, then closes the device and
// SDL's audio subsystem.
void sdl_speaker_close();
