// Video mode selection: the mode for each picture from the display type and
// the picture's size, and the whole-number scale factors that fill it.
#include "display/mode_select.h"

#include "display/ext480.h"
#include "display/plot.h"
#include "display/view.h"
#include "shared/shared_types.h"
#include "textscreen/text_screen.h"

// Bytes of each plane that 16-bit offsets reach.
constexpr int32_t VIDEO_MEMORY_BYTES = 65536;

// A size of 0 says nothing about the picture, so it is not enlarged (and
// nothing is divided by 0).
int16_t fit(uint16_t n, uint16_t d) {
    if (d == 0 || d >= n) return 1;
    return static_cast<int16_t>(n / d);
}

// What the screen holds before any fill: the mode set cleared every row up
// to where offsets wrap to 0. A user's mode number may keep memory or name a
// mode the board lacks, and no mode set runs for the preset mode, so there
// nothing is known.
static void note_cleared_rows(PlotState& s, bool cleared) {
    s.fill_register = 0;
    s.fill_rows = cleared ? static_cast<int16_t>(VIDEO_MEMORY_BYTES / (s.screen_width / 8)) : 0;
}

void select_video_mode() {
    PlotState& s = plot_state;
    const uint16_t w = sd_width(screen_descriptor);
    const uint16_t h = sd_height(screen_descriptor);

    s.loaded_colour = -1;
    int16_t t = program_options.display_type;
    s.screen_width = 640;
    // 241 to 350 rows always fit the EGA's own 350-line mode best.
    if (h > 240 && h <= 350) {
        t = DT_AUTO;
    } else {
        s.screen_height = 480;
    }

    int16_t mode = 0x10;
    if (t == DT_EGA_350) {
        s.screen_height = 350;
        s.x_scale = 1;
        s.y_scale = 1;
        set_video_mode(mode);
        note_cleared_rows(s, true);
        return;
    }

    s.x_scale = fit(640, w);
    switch (t) {
    case DT_USER_MODE: mode = program_options.user_mode; break;
    case DT_MODE_26: mode = 0x26; break;
    case DT_MODE_25: mode = 0x25; break;
    case DT_MODE_73: mode = 0x73; break;
    case DT_MODE_50: mode = 0x50; break;
    case DT_MODE_79:
        mode = 0x79;
        s.screen_width = 800;
        s.screen_height = 600;
        s.x_scale = fit(800, w);
        break;
    case DT_MODE_7B:
        mode = 0x7B;
        s.screen_width = 912;
        s.x_scale = fit(912, w);
        break;
    case DT_EXT_480: set_extended_480_mode(); break;
    case DT_PRESET:
        // No mode set brings the display start back, so a pan left by the
        // previous picture's view is undone here: the picture is drawn
        // where its view starts counting.
        set_display_start(0);
        break;
    default:  // DT_AUTO, and any value the options cannot give
        t = DT_AUTO;
        s.screen_height = 350;
        break;
    }

    if (t != DT_EXT_480 && t != DT_PRESET) set_video_mode(mode);
    note_cleared_rows(s, t != DT_PRESET && t != DT_USER_MODE);

    s.y_scale = fit(static_cast<uint16_t>(s.screen_height), h);
    if (t == DT_AUTO && h == 200) s.y_scale = 2;
}
