// What the end-to-end tests of the host side share: a small picture, and
// the form of the program's error message on standard output.
#pragma once

#include <cstdint>
#include <string>

#include "support/e2e_support.h"
#include "support/error_message.h"

// 320 x 200 in two colours, a diagonal line every fifth pixel.
inline E2eGif small_picture() {
    E2eGif gif;
    gif.width = 320;
    gif.height = 200;
    gif.colours = {0x000000, 0xFFFFFF};
    gif.pixels.assign(320 * 200, 0);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++)
            gif.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + y) % 5 == 0);
    }
    return gif;
}
