// Viewing a finished picture: the tone, then panning with the CRT
// controller's start address until an ending key.
#pragma once

#include <cstdint>

void view_picture();
void set_display_start(uint16_t start);
