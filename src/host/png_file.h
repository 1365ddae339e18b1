// PNG files of the screen. A PC monitor showed every mode at 4:3, so a mode's
// pixels are square only where width : height is 4 : 3. By default a file
// keeps the mode's pixels and records their shape (the pHYs chunk); scaled,
// its rows are resampled to the 4:3 height and its pixels are square.
#pragma once

#include <cstdint>
#include <cstdio>

struct PngShape {
    int numerator = 1;    // pixels per unit across
    int denominator = 1;  // pixels per unit down
};

// The pHYs figures of a mode width x height on a 4:3 monitor, in lowest
// terms: 640 x 350 gives 48 across to 35 down.
PngShape png_pixel_shape(int mode_width, int mode_height);

// Rows of an image of mode_width x mode_height pixels when scaled to 4:3:
// 640 x 350 becomes 640 x 480, 912 x 480 becomes 912 x 684, and rows below
// the screen (a tall render) scale alike.
int png_scaled_rows(int rows, int mode_width, int mode_height);

// Resamples rows of width pixels (0xRRGGBB) to out_rows rows, each output
// row the area-weighted mean of the source rows it covers, so every source
// row keeps its share whatever the ratio.
void png_resample_rows(const uint32_t* rgb, int width, int rows, uint32_t* out, int out_rows);

// A thumbnail of a mode_width x mode_height screen: its 4:3 shape, scaled
// down (never up) to fit size x size; a 640 x 350 screen at 128 gives 128 x 96.
void png_thumbnail_size(int mode_width, int mode_height, int size, int* width, int* height);

// Resamples width x rows pixels (0xRRGGBB) to out_width x out_rows, each
// output pixel the area-weighted mean of the source pixels it covers
// (rounded to the nearest); widths up to PNG_RESAMPLE_MAX_WIDTH.
constexpr int PNG_RESAMPLE_MAX_WIDTH = 8192;
void png_resample(const uint32_t* rgb, int width, int rows, uint32_t* out, int out_width, int out_rows);
// The same from colour numbers (0-15 each, colours[16] their 0xRRGGBB).
void png_resample_numbers(const uint8_t* numbers, const uint32_t* colours, int width, int rows, uint32_t* out,
                          int out_width, int out_rows);

// Writes width x rows pixels (0xRRGGBB) of a screen in a mode of
// mode_width x mode_height; with scaled, at the 4:3 shape. Up to 256
// colours (an unscaled screen has at most 16) make an indexed image.
bool png_write(FILE* file, const uint32_t* rgb, int width, int rows, int mode_height, bool scaled);

// A thumbnail of width x rows pixels (0xRRGGBB) at the 4:3 shape, written
// for speed rather than the smallest file.
bool png_write_thumbnail(FILE* file, const uint32_t* rgb, int width, int rows);

// The same from a screen of colour numbers (0-15 each, colours[16] their
// 0xRRGGBB), as scanout_rows_indexed gives it: the same pixels without an
// RGB copy of the screen, its palette the colours in use.
bool png_write_numbers(FILE* file, const uint8_t* numbers, const uint32_t* colours, int width, int rows,
                       int mode_height, bool scaled);
