// Viewing a finished picture: a tone, then the display start moves through a
// picture taller than the screen until an ending key.
#include "display/view.h"

#include "display/plot.h"
#include "platform/pc.h"
#include "platform/scan_codes.h"
#include "shared/shared_types.h"
#include "textscreen/keyboard_tone.h"

// Sounds a tone, then reads DOS keys until an ending key, moving a byte offset through video
// memory. Pan keys clamp that offset between 0 and a limit from the picture's scaled height, then
// send it to the CRT controller. On return the last offset stays in force.
static constexpr uint16_t CRTC_INDEX = 0x3D4;
static constexpr uint16_t CRTC_DATA = 0x3D5;
static constexpr uint8_t CRTC_START_HIGH = 0x0C;
static constexpr uint8_t CRTC_START_LOW = 0x0D;
static constexpr int32_t PAGE_ROWS = 50;

void set_display_start(uint16_t start) {
    pc_out8(CRTC_INDEX, CRTC_START_HIGH);
    pc_out8(CRTC_DATA, pc_hi(start));
    pc_out8(CRTC_INDEX, CRTC_START_LOW);
    pc_out8(CRTC_DATA, pc_lo(start));
}

// DOS function 8 waits without echo; an extended key gives 0 first and its scan code on the next
// call.
static uint8_t read_console_key() {
    PcRegs r;
    r.ax = 0x0800;
    pc_int(0x21, &r);
    return pc_lo(r.ax);
}

static bool is_ending_key(uint8_t key) {
    switch (key) {
    case 'Q':
    case 'q':
    case 'X':
    case 'x':
    case ' ':
    case 13:
    case 27: return true;
    default: return false;
    }
}

void view_picture() {
    const PlotState& s = plot_state;
    const int32_t row_step = s.screen_width / 8;
    const int32_t page_step = PAGE_ROWS * row_step;
    const int32_t h = sd_height(screen_descriptor);
    // Offset that puts the last picture row at the screen bottom: 400 scaled rows on 350 at 80
    // bytes give 4000; zero or less means nothing to pan.
    const int32_t pan_limit = (h * s.y_scale - s.screen_height) * row_step;

    play_tone(220.0, 0.1);
    int32_t position = 0;
    for (;;) {
        const uint8_t key = read_console_key();
        if (key != 0) {
            if (is_ending_key(key)) return;
            continue;
        }
        // Read before the limit test: left pending, PgDn's scan code 0x51 would return as 'Q' and
        // end the view.
        const uint8_t scan = read_console_key();
        if (pan_limit <= 0) continue;
        switch (scan) {
        case SCAN_HOME: position = 0; break;
        case SCAN_UP: position = position - row_step < 0 ? 0 : position - row_step; break;
        case SCAN_PGUP: position = position - page_step < 0 ? 0 : position - page_step; break;
        case SCAN_END: position = pan_limit; break;
        case SCAN_DOWN: position = position + row_step > pan_limit ? pan_limit : position + row_step; break;
        case SCAN_PGDN: position = position + page_step > pan_limit ? pan_limit : position + page_step; break;
        default: continue;
        }
        set_display_start(static_cast<uint16_t>(position & 0xFFFF));
    }
}
