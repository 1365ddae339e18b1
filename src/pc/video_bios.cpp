// The video BIOS (INT 10h) of the modelled EGA board with its extended
// modes, and the board ROM's register loader. Every mode set loads a
// parameter table through the ports, so the scan-out follows the registers.
#include <cstring>

#include "pc/machine_internal.h"

// Byte offsets into one parameter table. load_registers sends everything from VP_SEQ on to the
// ports, while set_mode also copies the first five bytes and the cursor lines into the BIOS data
// area, so both sides must agree on this layout.
constexpr int VIDEO_PARAMS_BYTES = 64;
constexpr int VP_COLUMNS = 0;
constexpr int VP_ROWS = 1;
constexpr int VP_CHAR_HEIGHT = 2;
// Two bytes, low byte first, which is why VP_SEQ starts at 5 and not at 4.
constexpr int VP_PAGE_LENGTH = 3;
// The first byte here belongs to sequencer register 1. Register 0 is the reset register, which the
// loader drives itself, so the table has no byte for it.
constexpr int VP_SEQ = 5;
constexpr int VP_MISC = 9;
constexpr int VP_CRTC = 10;
constexpr int VP_ATTR = 35;
constexpr int VP_GC = 55;
static_assert(VP_GC + EGA_GC_REGS == VIDEO_PARAMS_BYTES, "parameter table layout");

constexpr int MAX_VIDEO_PAGES = 8;
// Used both as the amount a text mode set clears and as the limit for text pages. In 80 columns a
// page is 0x1000 bytes, so eight pages fill it exactly.
constexpr uint32_t TEXT_MEMORY_BYTES = 0x8000;
static_assert((TEXT_MEMORY_BYTES & (TEXT_MEMORY_BYTES - 1)) == 0, "the text fill doubles up to it");

struct VideoMode {
    uint8_t number;
    // Also serves as the text/graphics switch in set_mode, so a text mode must have a non-zero
    // segment here.
    uint16_t text_segment;  // 0 for the planar graphics modes
    uint8_t params[VIDEO_PARAMS_BYTES];
};

// Parameter tables in the EGA BIOS layout: columns, rows - 1, character
// height, page length, sequencer 1-4, misc, CRTC 0-18h, attribute 0-13h,
// graphics controller 0-8.
// The register tables keep their rows as the parameter blocks lay them out.
// clang-format off
#define EGA_DEFAULT_PALETTE 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, \
                            0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F
// The page length 0x9600 is 80 bytes times 480 lines. The last line shows the same way in the CRTC
// bytes: 0xDF in register 12h with its bit 8 taken from the overflow byte 0x1F gives 0x1DF = 479.
// The 34 rows of 14 lines cover 476 of the 480.
#define PARAMS_640X480                                                                       \
    {0x50, 0x21, 0x0E, 0x00, 0x96, 0x01, 0x0F, 0x00, 0x06, 0xAB,                            \
     0x64, 0x4F, 0x53, 0x21, 0x53, 0x00, 0xF0, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,      \
     0x00, 0x00, 0xE0, 0x2C, 0xDF, 0x28, 0x0F, 0xE1, 0x0C, 0xE3, 0xFF,                        \
     EGA_DEFAULT_PALETTE, 0x01, 0x00, 0x0F, 0x00,                                             \
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}

// The page length 0x0800 leaves 48 bytes spare after 40 x 25 cells of two bytes (2000).
#define PARAMS_TEXT_40                                                                       \
    {0x28, 0x18, 0x0E, 0x00, 0x08, 0x0B, 0x03, 0x00, 0x03, 0xA7,                            \
     0x2D, 0x27, 0x2B, 0x2D, 0x28, 0x6D, 0x6C, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00, 0x00,      \
     0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x14, 0x0F, 0x5E, 0x0A, 0xA3, 0xFF,                        \
     EGA_DEFAULT_PALETTE, 0x08, 0x00, 0x0F, 0x00,                                             \
     0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF}
// The page length 0x1000 leaves 96 bytes spare after 80 x 25 cells of two bytes (4000).
#define PARAMS_TEXT_80                                                                       \
    {0x50, 0x18, 0x0E, 0x00, 0x10, 0x01, 0x03, 0x00, 0x03, 0xA7,                            \
     0x5B, 0x4F, 0x53, 0x37, 0x51, 0x5B, 0x6C, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00, 0x00,      \
     0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5E, 0x0A, 0xA3, 0xFF,                        \
     EGA_DEFAULT_PALETTE, 0x08, 0x00, 0x0F, 0x00,                                             \
     0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF}
// The 200-line modes drive the display in its 200-line mode (positive
// vertical sync), where bit 4 of a palette value is intensity.
#define CGA_PALETTE 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, \
                    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17

// Searched from the top by number, so the order is free but a number may appear only once to be
// reachable. Numbers must stay below 0x80, because set_mode takes bit 7 of the request as the
// keep-memory flag before it searches.
static const VideoMode video_modes[] = {
    // 40 x 25 and 80 x 25 text with the 8 x 14 font (0 and 2 are the
    // colour-burst-off twins of 1 and 3).
    {0x00, 0xB800, PARAMS_TEXT_40},
    {0x01, 0xB800, PARAMS_TEXT_40},
    {0x02, 0xB800, PARAMS_TEXT_80},
    // 320 x 200 and 640 x 200 in 16 colours.
    {0x0D, 0,
     {0x28, 0x18, 0x08, 0x00, 0x20, 0x0B, 0x0F, 0x00, 0x06, 0x23,
      0x37, 0x27, 0x2D, 0x37, 0x30, 0x14, 0x04, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0xE1, 0x24, 0xC7, 0x14, 0x00, 0xE0, 0xF0, 0xE3, 0xFF,
      CGA_PALETTE, 0x01, 0x00, 0x0F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    {0x0E, 0,
     {0x50, 0x18, 0x08, 0x00, 0x40, 0x01, 0x0F, 0x00, 0x06, 0x23,
      0x70, 0x4F, 0x59, 0x2D, 0x5E, 0x06, 0x04, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0xE0, 0x23, 0xC7, 0x28, 0x00, 0xDF, 0xEF, 0xE3, 0xFF,
      CGA_PALETTE, 0x01, 0x00, 0x0F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    {0x03, 0xB800, PARAMS_TEXT_80},
    {0x07, 0xB000,
     {0x50, 0x18, 0x0E, 0x00, 0x10, 0x00, 0x03, 0x00, 0x03, 0xA6,
      0x60, 0x4F, 0x56, 0x3A, 0x51, 0x60, 0x70, 0x1F, 0x00, 0x0D, 0x0B, 0x0C, 0x00, 0x00,
      0x00, 0x00, 0x5E, 0x2E, 0x5D, 0x28, 0x0D, 0x5E, 0x6E, 0xA3, 0xFF,
      0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
      0x0E, 0x00, 0x0F, 0x08,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0A, 0x00, 0xFF}},
    {0x10, 0,
     {0x50, 0x18, 0x0E, 0x00, 0x80, 0x01, 0x0F, 0x00, 0x06, 0xA7,
      0x5B, 0x4F, 0x53, 0x37, 0x52, 0x00, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5F, 0x0A, 0xE3, 0xFF,
      EGA_DEFAULT_PALETTE, 0x01, 0x00, 0x0F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    // 640 x 350 monochrome graphics: planes 0 (video) and 2 (intensity),
    // kept planar here (the board's odd/even addressing is not modelled).
    {0x0F, 0,
     {0x50, 0x18, 0x0E, 0x00, 0x80, 0x01, 0x05, 0x00, 0x06, 0xA2,
      0x60, 0x4F, 0x56, 0x1A, 0x50, 0xE0, 0x70, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x5E, 0x2E, 0x5D, 0x28, 0x0D, 0x5E, 0x6E, 0xE3, 0xFF,
      0x00, 0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00,
      0x0B, 0x00, 0x05, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x05, 0xFF}},
    // The extended boards' 640 x 480 modes under their several numbers.
    {0x25, 0, PARAMS_640X480},
    {0x26, 0, PARAMS_640X480},
    {0x50, 0, PARAMS_640X480},
    {0x73, 0, PARAMS_640X480},
    // 800 x 600: 100 bytes per row; bit 9 of the vertical counts in overflow bits 5-7.
    {0x79, 0,
     {0x64, 0x29, 0x0E, 0x60, 0xEA, 0x01, 0x0F, 0x00, 0x06, 0xEF,
      0x7A, 0x63, 0x64, 0x1D, 0x6A, 0x1A, 0x70, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x58, 0x2A, 0x57, 0x32, 0x0F, 0x58, 0x6A, 0xE3, 0xFF,
      EGA_DEFAULT_PALETTE, 0x01, 0x00, 0x0F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    // 912 x 480: 114 bytes per row.
    {0x7B, 0,
     {0x72, 0x21, 0x0E, 0xC0, 0xD5, 0x01, 0x0F, 0x00, 0x06, 0xAF,
      0x8C, 0x71, 0x72, 0x2E, 0x76, 0x0A, 0xF0, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0xE0, 0x2C, 0xDF, 0x39, 0x0F, 0xE1, 0x0C, 0xE3, 0xFF,
      EGA_DEFAULT_PALETTE, 0x01, 0x00, 0x0F, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
};
// clang-format on

static const VideoMode* find_mode(uint8_t number) {
    for (const VideoMode& m : video_modes) {
        if (m.number == number) return &m;
    }
    // Null means the mode does not exist: set_mode then ignores the request, and video_bios_reset
    // falls back to mode 3.
    return nullptr;
}

// Read afresh at each use, so the services follow the last mode set between 0x3D4 and 0x3B4. It is
// valid only after set_mode has stored the port, which is why load_registers gets its port as an
// argument.
static uint16_t crtc_port() { return bda16(BDA_CRTC_PORT); }

// The index register sits at the port itself and the data register one above it, so the index has
// to go first.
static void crtc_write(uint16_t port, uint8_t index, uint8_t value) {
    pc_out8(port, index);
    pc_out8(static_cast<uint16_t>(port + 1), value);
}

// What the ROM loader does: every register group from the table, through
// the ports. The attribute controller is left with the palette address
// source clear, so the display stays blank until the caller turns it on.
static void load_registers(const uint8_t* table, uint16_t crtc) {
    pc_out8(0x3C4, 0);
    pc_out8(0x3C5, 0x01);  // synchronous reset while the clocks change
    // Sequencer register i + 1 takes table byte VP_SEQ + i, so register 4 comes from offset 8.
    for (int i = 0; i < 4; ++i) {
        pc_out8(0x3C4, static_cast<uint8_t>(i + 1));
        pc_out8(0x3C5, table[VP_SEQ + i]);
    }
    // Written while the sequencer is held in reset, since this register selects the clock. Its bit
    // 0 also decides whether the CRTC answers at 0x3D4 or 0x3B4, so it must come before the CRTC
    // writes below.
    pc_out8(0x3C2, table[VP_MISC]);
    pc_out8(0x3C4, 0);
    pc_out8(0x3C5, 0x03);
    for (int i = 0; i < EGA_CRTC_REGS; ++i) crtc_write(crtc, static_cast<uint8_t>(i), table[VP_CRTC + i]);
    (void)pc_in8(static_cast<uint16_t>(crtc + 6));  // input status 1: flip-flop to index
    // Index and data share port 0x3C0 and alternate, so every register needs exactly two writes;
    // one too many or too few would swap the roles of all that follow. The indexes have bit 5
    // clear, which is what blanks the display.
    for (int i = 0; i < EGA_ATTR_REGS; ++i) {
        pc_out8(0x3C0, static_cast<uint8_t>(i));
        pc_out8(0x3C0, table[VP_ATTR + i]);
    }
    for (int i = 0; i < EGA_GC_REGS; ++i) {
        pc_out8(0x3CE, static_cast<uint8_t>(i));
        pc_out8(0x3CF, table[VP_GC + i]);
    }
}

// Needs BDA_CRTC_PORT to match the loaded mode, because the status read that resets the flip-flop
// is at that port plus 6. Without the reset, 0x20 could land as data in a palette register.
static void display_on() {
    (void)pc_in8(static_cast<uint16_t>(crtc_port() + 6));
    pc_out8(0x3C0, 0x20);
}

// Takes the table in ES:DI and the CRTC port in DX. The BIOS data area is not updated, and the
// display is left blank for the caller to turn on. The port in DX should agree with bit 0 of the
// table's misc byte, as nothing here checks it.
void video_rom_loader(PcRegs* regs) {
    if (regs == nullptr || regs->es_di == nullptr) return;
    load_registers(static_cast<const uint8_t*>(regs->es_di), regs->dx);
}

// One entry point is modelled, the one whose offset video_bios_reset stores in the ROM. A call to
// any other address does nothing and leaves the registers as they were.
void pc_far_call(uint16_t segment, uint16_t offset, PcRegs* regs) {
    if (segment == 0xC000 && offset == ROM_LOADER_OFFSET) video_rom_loader(regs);
}

// Loads the registers first, then records the mode in the BIOS data area, then clears memory, and
// unblanks last, so that no half-set screen is shown. For example AL = 0x83 sets mode 3 and keeps
// what is in video memory.
static void set_mode(uint8_t al) {
    const uint8_t number = al & 0x7F;
    const bool keep_memory = (al & 0x80) != 0;
    const VideoMode* mode = find_mode(number);
    if (mode == nullptr) return;  // the board has no such mode: nothing changes
    const uint8_t* p = mode->params;
    // The table itself tells colour from monochrome: misc 0xA7 has bit 0 set and gives 0x3D4,
    // while 0xA6 of mode 7 gives 0x3B4.
    const uint16_t crtc = (p[VP_MISC] & 1) ? 0x3D4 : 0x3B4;
    load_registers(p, crtc);

    // Stored without the keep-memory bit, which goes to BDA_EGA_INFO below; function 0Fh joins the
    // two again.
    bda_set8(BDA_VIDEO_MODE, number);
    bda_set16(BDA_COLUMNS, p[VP_COLUMNS]);
    // For mode 7Bh the bytes 0xC0, 0xD5 give 0xD5C0 = 54720, which is 114 bytes times 480 lines.
    bda_set16(BDA_PAGE_LENGTH, static_cast<uint16_t>(p[VP_PAGE_LENGTH] | (p[VP_PAGE_LENGTH + 1] << 8)));
    bda_set16(BDA_PAGE_START, 0);
    // Two bytes for each of the eight pages, column then row, so every page's cursor returns to
    // the top left.
    for (int i = 0; i < 2 * MAX_VIDEO_PAGES; ++i) bda_set8(static_cast<uint16_t>(BDA_CURSOR_POS + i), 0);
    // The low byte holds the cursor's end line and the high byte its start line, the order in
    // which functions 01h and 03h exchange them through CX.
    bda_set8(BDA_CURSOR_SHAPE, p[VP_CRTC + 0x0B]);
    bda_set8(BDA_CURSOR_SHAPE + 1, p[VP_CRTC + 0x0A]);
    bda_set8(BDA_ACTIVE_PAGE, 0);
    bda_set16(BDA_CRTC_PORT, crtc);
    bda_set8(BDA_MODE_CONTROL, mode->text_segment ? 0x29 : 0x00);
    bda_set8(BDA_ROWS, p[VP_ROWS]);
    bda_set16(BDA_CHAR_HEIGHT, p[VP_CHAR_HEIGHT]);
    // Only bit 7 changes; the board description set at reset stays. From 0x60, a set that keeps
    // memory gives 0xE0 and a clearing one gives 0x60 again.
    bda_set8(BDA_EGA_INFO, static_cast<uint8_t>((bda8(BDA_EGA_INFO) & 0x7F) | (keep_memory ? 0x80 : 0)));
    uint16_t equipment = bda16(BDA_EQUIPMENT) & ~0x30;
    // Bits 4 and 5 of the equipment word name the display: both set for monochrome, bit 5 alone
    // for 80-column colour. The other equipment bits are kept.
    bda_set16(BDA_EQUIPMENT, static_cast<uint16_t>(equipment | (crtc == 0x3B4 ? 0x30 : 0x20)));

    if (!keep_memory) {
        if (mode->text_segment) {
            // Blanks, light grey on black: one cell, then the cells so far
            // copied after themselves, in a few block copies.
            uint8_t* const text = pc_memory + pc_linear(mode->text_segment, 0);
            text[0] = 0x20;
            text[1] = 0x07;
            // The filled part doubles from 2 bytes to 0x8000 in 14 copies, the last one moving
            // 0x4000. Source and target touch but never overlap, as memcpy requires.
            for (uint32_t filled = 2; filled < TEXT_MEMORY_BYTES; filled *= 2) memcpy(text + filled, text, filled);
        } else {
            // Only what a write has reached can be non-zero.
            ega_clear_planes(false);
        }
    }
    display_on();
}

// Asks the attribute controller's mode register, whose bit 0 means graphics, and not the stored
// mode number. A table loaded through the ROM loader therefore counts too.
static bool text_mode_active() { return (ega_hw.attr[0x10] & 1) == 0; }

static void update_hw_cursor() {
    const uint8_t page = bda8(BDA_ACTIVE_PAGE);
    const uint16_t columns = bda16(BDA_COLUMNS);
    const uint8_t column = bda8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page));
    const uint8_t row = bda8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page + 1));
    // The CRTC counts cells while the stored page start counts bytes, hence the halving. Page 1 of
    // an 80-column mode, row 2, column 5: 0x1000 / 2 + 2 * 80 + 5 = 2213 = 0x08A5, so register 0Eh
    // gets 0x08 and 0Fh gets 0xA5.
    const uint16_t where = static_cast<uint16_t>(bda16(BDA_PAGE_START) / 2 + row * columns + column);
    crtc_write(crtc_port(), 0x0E, static_cast<uint8_t>(where >> 8));
    crtc_write(crtc_port(), 0x0F, static_cast<uint8_t>(where));
}

static void select_page(uint8_t page) {
    const uint32_t length = bda16(BDA_PAGE_LENGTH);
    const bool text = text_mode_active();
    const uint32_t memory = text ? TEXT_MEMORY_BYTES : EGA_PLANE_BYTES;
    // The whole page must fit, not just its start; otherwise the request is dropped without a
    // change. With 0x1000-byte text pages, page 7 ends exactly at 0x8000 and is accepted.
    if (page >= MAX_VIDEO_PAGES || (page + 1u) * length > memory) return;
    const uint16_t start_byte = static_cast<uint16_t>(page * length);
    // The start address is in cells for text and in bytes for the planar modes: text page 2 starts
    // at byte 0x2000 but is programmed as 0x1000.
    const uint16_t start = text ? static_cast<uint16_t>(start_byte / 2) : start_byte;
    bda_set8(BDA_ACTIVE_PAGE, page);
    bda_set16(BDA_PAGE_START, start_byte);
    crtc_write(crtc_port(), 0x0C, static_cast<uint8_t>(start >> 8));
    crtc_write(crtc_port(), 0x0D, static_cast<uint8_t>(start));
    // Runs after the page and its start are stored, because it reads both back to place the cursor
    // on the new page.
    if (text) update_hw_cursor();
}

static void set_attribute_register(uint8_t index, uint8_t value) {
    (void)pc_in8(static_cast<uint16_t>(crtc_port() + 6));
    // Selecting a palette register with bit 5 clear blanks the display until the last write. That
    // write also leaves the flip-flop expecting data, so each call has to begin with the status
    // read above.
    pc_out8(0x3C0, index);
    pc_out8(0x3C0, value);
    pc_out8(0x3C0, 0x20);  // leave the display on
}

static void palette_service(PcRegs* regs) {
    const uint8_t bl = pc_lo(regs->bx);
    const uint8_t bh = pc_hi(regs->bx);
    switch (pc_lo(regs->ax)) {
    case 0x00:
        // Indexes from 16 up would reach the mode and border registers, so they are ignored here.
        if (bl < 16) set_attribute_register(bl, bh);
        break;
    case 0x01: set_attribute_register(0x11, bh); break;
    case 0x02:
        if (regs->es_di != nullptr) {
            const uint8_t* table = static_cast<const uint8_t*>(regs->es_di);
            // The caller's table is 17 bytes long: 16 palette values, then the border colour for
            // register 11h.
            for (int i = 0; i < 16; ++i) set_attribute_register(static_cast<uint8_t>(i), table[i]);
            set_attribute_register(0x11, table[16]);
        }
        break;
    case 0x03: {  // BL = 0: bright backgrounds, 1: blinking
        // Reads the register's present value so that only bit 3 changes. In mode 7, 0x0E becomes
        // 0x06 for BL = 0; any non-zero BL turns blinking on.
        const uint8_t control = static_cast<uint8_t>((ega_hw.attr[0x10] & ~0x08) | (bl ? 0x08 : 0));
        set_attribute_register(0x10, control);
        break;
    }
    default: break;
    }
}

void video_bios_int(PcRegs* regs) {
    switch (pc_hi(regs->ax)) {
    case 0x00: set_mode(pc_lo(regs->ax)); break;
    case 0x01: {
        const uint8_t start = pc_hi(regs->cx), end = pc_lo(regs->cx);
        bda_set8(BDA_CURSOR_SHAPE, end);
        bda_set8(BDA_CURSOR_SHAPE + 1, start);
        crtc_write(crtc_port(), 0x0A, start);
        crtc_write(crtc_port(), 0x0B, end);
        break;
    }
    case 0x02: {
        const uint8_t page = pc_hi(regs->bx);
        // A page that does not exist is ignored here, whereas function 03h below wraps it, so
        // asking for page 9 reads page 1.
        if (page >= MAX_VIDEO_PAGES) break;
        bda_set8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page), pc_lo(regs->dx));
        bda_set8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page + 1), pc_hi(regs->dx));
        // Positions of hidden pages are only remembered; select_page applies them when the page is
        // shown.
        if (page == bda8(BDA_ACTIVE_PAGE) && text_mode_active()) update_hw_cursor();
        break;
    }
    case 0x03: {
        const uint8_t page = pc_hi(regs->bx) & (MAX_VIDEO_PAGES - 1);
        regs->dx = pc_word(bda8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page + 1)),
                           bda8(static_cast<uint16_t>(BDA_CURSOR_POS + 2 * page)));
        regs->cx = pc_word(bda8(BDA_CURSOR_SHAPE + 1), bda8(BDA_CURSOR_SHAPE));
        break;
    }
    case 0x05: select_page(pc_lo(regs->ax)); break;
    case 0x0F: {
        const uint8_t mode = static_cast<uint8_t>(bda8(BDA_VIDEO_MODE) | (bda8(BDA_EGA_INFO) & 0x80));
        // AH returns the columns and AL the mode, with bit 7 telling that the last mode set kept
        // memory. Below, BH gets the active page and BL is handed back unchanged.
        regs->ax = pc_word(static_cast<uint8_t>(bda16(BDA_COLUMNS)), mode);
        regs->bx = pc_word(bda8(BDA_ACTIVE_PAGE), pc_lo(regs->bx));
        break;
    }
    case 0x10: palette_service(regs); break;
    case 0x12:
        if (pc_lo(regs->bx) == 0x10) {  // EGA information
            // BH is 1 on the monochrome port and 0 on the colour one; BL = 3 is the BIOS code for
            // 256 KiB.
            regs->bx = pc_word(bda16(BDA_CRTC_PORT) == 0x3B4 ? 1 : 0, 3);
            regs->cx = pc_word(0, bda8(BDA_EGA_SWITCHES) & 0x0F);
        }
        break;
    default: break;
    }
}

void video_bios_reset(uint8_t start_mode) {
    memset(pc_memory + PC_ROM_BASE, 0, PC_ROM_BYTES);
    pc_memory[PC_ROM_BASE + 0] = 0x55;  // option ROM signature
    pc_memory[PC_ROM_BASE + 1] = 0xAA;
    pc_memory[PC_ROM_BASE + 2] = PC_ROM_BYTES / 512;
    // The loader's offset is stored low byte first, where a program looks it up before its far
    // call.
    pc_memory[PC_ROM_BASE + ROM_LOADER_POINTER] = ROM_LOADER_OFFSET & 0xFF;
    pc_memory[PC_ROM_BASE + ROM_LOADER_POINTER + 1] = ROM_LOADER_OFFSET >> 8;
    pc_memory[PC_ROM_BASE + ROM_LOADER_OFFSET] = 0xCB;  // RETF
    // Must be set before set_mode below, which changes bit 7 of this byte and keeps the rest.
    bda_set8(BDA_EGA_INFO, 0x60);                       // 256 KiB on the board, this board active
    bda_set8(BDA_EGA_SWITCHES, 0xF9);                   // enhanced colour display
    // The lookup ignores bit 7 but the mode is passed on with it, so 0x87 starts mode 7 without
    // clearing its memory. An unknown number starts mode 3.
    const uint8_t mode = find_mode(start_mode & 0x7F) ? start_mode : 3;
    set_mode(mode);
}
