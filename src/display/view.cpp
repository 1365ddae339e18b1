// Viewing a finished picture: a tone, then the display start moves through a
// picture taller than the screen until an ending key.
#include "display/view.h"

#include "display/plot.h"
#include "pc/pc.h"
#include "pc/scan_codes.h"
#include "shared/shared_types.h"
#include "textscreen/keyboard_tone.h"

// Pans by moving the CRT controller's start address, so nothing is redrawn. begin_view must come
// first: it derives the steps and limit from the plot state and opens the shared view_state, which
// take_view_key then updates key by key. finish_view blocks on that until an ending key, while
// poll_view_keys serves only keys already waiting.
static constexpr uint16_t CRTC_INDEX = 0x3D4;
static constexpr uint16_t CRTC_DATA = 0x3D5;
static constexpr uint8_t CRTC_START_HIGH = 0x0C;
static constexpr uint8_t CRTC_START_LOW = 0x0D;
static constexpr int32_t PAGE_ROWS = 50;

ViewState view_state;

// Each half needs its index written first, because the data port reaches whichever register was
// last selected.
void set_display_start(uint16_t start) {
    pc_out8(CRTC_INDEX, CRTC_START_HIGH);
    pc_out8(CRTC_DATA, pc_hi(start));
    pc_out8(CRTC_INDEX, CRTC_START_LOW);
    pc_out8(CRTC_DATA, pc_lo(start));
}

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

void begin_view() {
    ViewState& v = view_state;
    const PlotState& s = plot_state;
    v.row_step = s.screen_width / 8;
    v.page_step = PAGE_ROWS * v.row_step;
    const int32_t h = sd_height(screen_descriptor);
    // Rows beyond the screen, in bytes: 480 rows at scale 1 on a 640 by 350 screen give (480 -
    // 350) * 80 = 10400.
    v.pan_limit = (h * s.y_scale - s.screen_height) * v.row_step;
    v.position = 0;
    v.open = true;
    play_tone(220.0, 0.1);
}

bool take_view_key() {
    ViewState& v = view_state;
    const uint8_t key = read_console_key();
    if (key != 0) {
        if (!is_ending_key(key)) return false;
        v.open = false;
        return true;
    }
    // DOS delivers an extended key as zero and then its scan code. The second byte is taken even
    // when the picture cannot pan, or it would pass for the next key.
    const uint8_t scan = read_console_key();
    if (v.pan_limit <= 0) return false;
    int32_t position = v.position;
    switch (scan) {
    case SCAN_HOME: position = 0; break;
    case SCAN_UP: position = position - v.row_step < 0 ? 0 : position - v.row_step; break;
    case SCAN_PGUP: position = position - v.page_step < 0 ? 0 : position - v.page_step; break;
    case SCAN_END: position = v.pan_limit; break;
    case SCAN_DOWN: position = position + v.row_step > v.pan_limit ? v.pan_limit : position + v.row_step; break;
    case SCAN_PGDN: position = position + v.page_step > v.pan_limit ? v.pan_limit : position + v.page_step; break;
    default: return false;
    }
    v.position = position;
    set_display_start(static_cast<uint16_t>(position & 0xFFFF));
    return false;
}

int16_t poll_view_keys() {
    for (;;) {
        PcRegs r;
        r.ax = 0x0B00;
        pc_int(0x21, &r);
        if (pc_lo(r.ax) == 0) return DR_OK;
        // The keyboard BIOS shows the key without taking it: an ending key
        // stays for the view to read.
        r = PcRegs{};
        r.ax = 0x0100;
        pc_int(0x16, &r);
        if (!r.carry && is_ending_key(pc_lo(r.ax))) return DR_ABORTED;
        // Pans and keys without meaning are consumed here, so the loop advances and stops once DOS
        // reports none waiting.
        if (take_view_key()) return DR_ABORTED;
    }
}

void finish_view() {
    while (!take_view_key()) {
    }
}

void view_picture() {
    begin_view();
    finish_view();
}

void reset_view_state() { view_state = ViewState{}; }
