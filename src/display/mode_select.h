// Video mode selection: the graphics mode for a picture, the screen
// geometry and the whole-number scale factors.
#pragma once

#include <cstdint>

// N / d when d < N, else 1: a picture is never shrunk.
int16_t fit(uint16_t n, uint16_t d);
void select_video_mode();
