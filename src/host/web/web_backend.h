// The web page's back-end: the scan-out on the page's canvas, keys and the
// break from the page, the speaker through Web Audio. The page's script
// (web/page_runs.js) gives each run of the program the object Module.page that
// these calls reach.
#pragma once

#include <cstdint>

#include "host/host_options.h"

bool web_open(const HostOptions& options);

// Called by the page (exported): the screen as it is now, as RGBA bytes,
// at the mode's own resolution or, with --aspect, resampled to 4:3 as every
// PNG file of KOLVIX is. The record stays valid until the next call.
struct WebScreenImage {
    int32_t width;
    int32_t height;
    int32_t across;  // the pixel shape: across pixels per unit to down (pHYs)
    int32_t down;
    const uint8_t* rgba;
};
extern "C" const WebScreenImage* web_screen_image();
