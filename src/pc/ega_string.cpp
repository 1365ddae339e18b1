// Pixel strings: the bulk model of ega_fast.h behind the machine's
// interface, so that the program's placement writes video memory only
// through pc.h.
#include "pc/ega_fast.h"
#include "pc/pc.h"

// Each wrapper passes its arguments unchanged to one bulk function and returns that result, so the
// constants of both headers must agree, and a mismatch stops the build here.
static_assert(PC_PIXEL_SKIPPED == EGA_PIXEL_SKIPPED, "one value marks a pixel not written");
static_assert(PC_PLANE_BYTES == EGA_PLANE_BYTES, "a plane's bytes");
static_assert(PC_FAST_PORTABLE == EGA_FAST_PORTABLE && PC_FAST_SSE2 == EGA_FAST_SSE2 &&
                  PC_FAST_WITH_AVX2 == EGA_FAST_WITH_AVX2,
              "one scale of instruction levels");
static_assert(PC_PIXEL_STRING_MAX == EGA_ROW_PIXELS && PC_PIXEL_STRING_GROUP == EGA_ROW_GROUP,
              "the string's limits are the row writer's");

bool pc_pixel_strings_ready(int16_t loaded) { return ega_bulk_writes_ready(loaded); }

// The colours pointer is not const, unlike the block call's, so a caller must not count on its
// buffer being unchanged afterwards.
int pc_write_pixel_string(uint8_t* colours, int pixels, uint8_t colour_bits, uint16_t offset, uint16_t stride,
                          int rows) {
    return ega_write_pixel_row(colours, pixels, colour_bits, offset, stride, rows);
}

int pc_write_pixel_blocks(const uint8_t* colours, int count, int first, int width, int pixels, uint16_t offset,
                          uint16_t stride, int rows) {
    return ega_write_block_row(colours, count, first, width, pixels, offset, stride, rows);
}

int pc_fast_level_in_force = ega_host_fast_level();

void pc_set_fast_level(int level) {
    // Asks the host again instead of using the level in force, so a lowered level can be raised
    // later: with best 2, setting 0 and then 5 gives 0, then 2.
    const int best = ega_host_fast_level();
    pc_fast_level_in_force = level < best ? level : best;
}
