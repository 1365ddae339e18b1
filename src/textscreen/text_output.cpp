/*
 * Writes characters and their colour attributes as byte pairs straight into text memory, and goes
 * through the video BIOS only for the cursor's shape. Positions become byte offsets from the
 * column count in text_screen, so that state must match the mode in force before anything is
 * drawn. Formatted output is built in one shared buffer and then takes the same path as plain
 * text.
 */
#include "textscreen/text_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "textscreen/text_screen.h"

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t BIOS_PAGE_LENGTH = 0x4C;
constexpr uint8_t VIDEO_BIOS = 0x10;
constexpr uint8_t BLANK = 0x20;
constexpr uint8_t CURSOR_OFF = 0x20;  // CH bit 5 switches the cursor off

static char formatted_text[FORMATTED_TEXT_SIZE];

// The background fills the high four bits: foreground 7 on background 1 gives 0x17. A foreground
// above 15 would spill into the background.
static uint8_t attribute_of(uint8_t foreground, uint8_t background) {
    return static_cast<uint8_t>((background * 16 + foreground) & 0xFF);
}

void clear_screen(uint8_t background) {
    const uint8_t attribute = attribute_of(7, background);
    const uint32_t page_length = pc_peek16(BIOS_DATA_SEGMENT, BIOS_PAGE_LENGTH);
    // Pages follow one another in memory and a segment step is 16 bytes, so with 4096-byte pages,
    // page 1 starts 256 segments above video_base.
    const uint16_t segment =
        static_cast<uint16_t>(text_screen.video_base + (page_length / 16) * text_screen.active_page);

    uint8_t blank_row[TEXT_LINE_CELLS * 2];
    for (int i = 0; i < TEXT_LINE_CELLS; ++i) {
        blank_row[2 * i] = BLANK;
        blank_row[2 * i + 1] = attribute;
    }
    // Rows wider than the 80-cell blank row are cleared in 80-cell pieces;
    // the page is one run of cells, so the result is the same.
    int row_cells = text_screen.columns < TEXT_LINE_CELLS ? text_screen.columns : TEXT_LINE_CELLS;
    const uint32_t row_bytes = static_cast<uint32_t>(row_cells) * 2;
    uint32_t offset = 0;
    // With a column count of 0 this loop would never advance; the cell loop below then clears the
    // whole page.
    if (row_bytes > 0) {
        for (; offset + row_bytes <= page_length; offset += row_bytes)
            pc_copy_to(segment, static_cast<uint16_t>(offset), blank_row, static_cast<uint16_t>(row_bytes));
    }
    // The tail below the last whole row, cell by cell, ending exactly at L.
    for (; offset < page_length; offset += 2) {
        const uint32_t bytes = page_length - offset < 2 ? page_length - offset : 2;
        pc_copy_to(segment, static_cast<uint16_t>(offset), blank_row, static_cast<uint16_t>(bytes));
    }
}

void write_text(int16_t column, int16_t row, uint8_t foreground, uint8_t background, const char* text) {
    const size_t length = std::strlen(text);
    if (column == CENTRED) {
        // A text wider than the line has no centred column; it starts at the left.
        column = length >= TEXT_LINE_CELLS ? 0 : static_cast<int16_t>((TEXT_LINE_CELLS - length) / 2);
    }
    // Text memory is one run of cells, so a text that passes the end of its row continues on the
    // next.
    const uint16_t offset = static_cast<uint16_t>(row * text_screen.columns * 2 + column * 2);
    const uint8_t attribute = attribute_of(foreground, background);

    uint8_t cells[(TEXT_LINE_CELLS + 1) * 2];
    // At most 80 cells are written, whatever the length of the text or the screen's width.
    const int count = length < TEXT_LINE_CELLS ? static_cast<int>(length) : TEXT_LINE_CELLS;
    for (int i = 0; i < count; ++i) {
        cells[2 * i] = static_cast<uint8_t>(text[i]);
        cells[2 * i + 1] = attribute;
    }
    cells[2 * count] = 0;
    cells[2 * count + 1] = 0;
    if (count > 0) pc_copy_to(text_screen.page_segment, offset, cells, static_cast<uint16_t>(count * 2));
}

void write_formatted(int16_t column, int16_t row, uint8_t foreground, uint8_t background, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Cut to 255 characters and a terminator; write_text then shows no more than the first 80.
    std::vsnprintf(formatted_text, sizeof formatted_text, format, arguments);
    va_end(arguments);
    write_text(column, row, foreground, background, formatted_text);
}

// The result holds the start line in its high byte and the end line in its low byte; split it that
// way to restore the shape with set_cursor_shape.
uint16_t get_cursor_shape() {
    PcRegs regs;
    regs.ax = 0x0300;
    regs.bx = pc_word(text_screen.active_page, 0);
    pc_int(VIDEO_BIOS, &regs);
    return regs.cx;
}

void set_cursor_shape(uint8_t start, uint8_t end) {
    PcRegs regs;
    regs.ax = 0x0100;
    regs.cx = (start == 0 && end == 0) ? pc_word(CURSOR_OFF, 0) : pc_word(start, end);
    pc_int(VIDEO_BIOS, &regs);
}
