#include "textscreen/text_screen.h"

#include "pc/pc.h"

TextScreen text_screen;
ColourScheme colour_scheme;

constexpr uint8_t VIDEO_BIOS = 0x10;
constexpr uint8_t MONOCHROME_TEXT_MODE = 7;
constexpr uint8_t MONOCHROME_GRAPHICS_MODE = 15;
constexpr uint16_t MONOCHROME_SEGMENT = 0xB000;
constexpr uint16_t COLOUR_SEGMENT = 0xB800;

// Reads the mode the BIOS has in force and brings video_base and columns up
// to date; the colour boards also get the recorded display page back.
static uint8_t query_video_mode() {
    PcRegs regs;
    regs.ax = 0x0F00;
    pc_int(VIDEO_BIOS, &regs);
    const uint8_t mode = pc_lo(regs.ax);
    text_screen.columns = pc_hi(regs.ax);
    if (mode == MONOCHROME_TEXT_MODE) {
        text_screen.video_base = MONOCHROME_SEGMENT;
    } else {
        text_screen.video_base = COLOUR_SEGMENT;
        select_display_page(text_screen.active_page);
    }
    return mode;
}

int16_t set_video_mode(int16_t mode) {
    const uint8_t number = static_cast<uint8_t>(mode & 0xFF);
    // Any value whose low byte is QUERY_MODE only asks; mode 99 is never set.
    if (number == QUERY_MODE) return query_video_mode();
    PcRegs regs;
    regs.ax = pc_word(0x00, number);
    pc_int(VIDEO_BIOS, &regs);
    query_video_mode();
    return mode;
}

void select_display_page(uint8_t page) {
    PcRegs regs;
    regs.ax = pc_word(0x05, page);
    pc_int(VIDEO_BIOS, &regs);
    text_screen.active_page = page;
}

void setup_colour_scheme() {
    if (text_screen.monochrome) {
        // Only black and light grey exist: everything else becomes one of them.
        for (int i = 1; i <= 6; ++i) colour_scheme.colour[i] = colour_scheme.colour[0];
        for (int i = 8; i <= 15; ++i) colour_scheme.colour[i] = colour_scheme.colour[7];
    } else {
        for (int i = 0; i < 16; ++i) colour_scheme.colour[i] = static_cast<uint8_t>(i);
    }
}

uint8_t init_text_screen() {
    text_screen.start_mode = query_video_mode();
    text_screen.monochrome =
        text_screen.start_mode == MONOCHROME_TEXT_MODE || text_screen.start_mode == MONOCHROME_GRAPHICS_MODE;
    setup_colour_scheme();
    text_screen.page_segment = text_screen.video_base;
    return text_screen.start_mode;
}

void reset_text_screen() {
    text_screen = TextScreen{};
    colour_scheme = ColourScheme{};
}
