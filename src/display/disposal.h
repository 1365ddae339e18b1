// Disposal of an animation's image before the next is drawn: its rectangle
// on the screen filled with the background's register, or given back what
// it held before the image was drawn. The rectangle is the one placement
// draws the image in: its blocks at the scale factors, cut at the right
// edge, its rows at 16-bit offsets in video memory.
#pragma once

#include <cstdint>

// An image's rectangle in video memory: rows of bytes, each row one stride
// on from the last (offsets modulo 65536), the first and the last byte of
// a row only partly the image's.
struct ScreenRectangle {
    uint16_t first = 0;      // offset of the top row's first byte
    int32_t rows = 0;        // screen rows; 0 when nothing of the image is drawn
    int32_t row_bytes = 0;   // bytes of each row, at most a stride
    uint16_t stride = 0;     // bytes from one screen row to the next
    uint8_t first_mask = 0;  // the image's pixels in a row's first byte
    uint8_t last_mask = 0;   // and in its last (both in one when it is one byte)
};

// Rows of one rectangle at most: as many as video memory holds, and one
// more that reaches round to its start. A taller image has drawn over its
// own rows.
constexpr int32_t disposal_max_rows(uint16_t stride) { return stride == 0 ? 0 : (65536 + stride - 1) / stride; }

// The current image's rectangle: the image descriptor at plot_state's scale
// factors and screen width. Columns whose 16-bit screen position would wrap
// (beyond 32767) are not part of it.
ScreenRectangle image_screen_rectangle();
// Bytes save_rectangle writes: the rectangle's bytes in each of the four planes.
int32_t saved_rectangle_bytes(const ScreenRectangle& r);
// The four planes' bytes of the rectangle, read through the read map
// select register, into to.
void save_rectangle(const ScreenRectangle& r, uint8_t* to);
// What save_rectangle read, written back plane by plane through the map
// mask, the bit mask keeping the pixels beside the rectangle.
void restore_rectangle(const ScreenRectangle& r, const uint8_t* from);
// The rectangle's pixels in the register, through set/reset.
void fill_rectangle(const ScreenRectangle& r, uint8_t reg);
// The register the background fill painted, or where there was none (the
// mode set cleared the screen) the background index's register.
uint8_t background_register();
