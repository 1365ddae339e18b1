// Wuffs's GIF decoder as a contender: every frame of a file in memory
// decoded to colour indices (one byte per pixel) into a pixel buffer that
// stays allocated between decodes, as a program showing many pictures would
// keep it. Built only when the Wuffs release file is present at configure
// time (KOLVIX_BENCH_WUFFS).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct BenchWuffs;

// A decoded frame: its bounds in the picture (clipped to it) and the whole
// picture's indices, row by row.
typedef struct BenchWuffsFrame {
    uint32_t x0, y0, x1, y1;
    const uint8_t* pixels;
    size_t stride;
} BenchWuffsFrame;

typedef void (*BenchWuffsFrameSeen)(void* context, const BenchWuffsFrame* frame);

struct BenchWuffs* bench_wuffs_new(void);
void bench_wuffs_free(struct BenchWuffs* w);
// Decodes every frame of the file; NULL on success, else Wuffs's message.
// *pixels gets the sum of the frames' areas; frame_seen, when not NULL, is
// called after each frame.
const char* bench_wuffs_decode(struct BenchWuffs* w, const uint8_t* data, size_t size, uint64_t* pixels,
                               BenchWuffsFrameSeen frame_seen, void* context);

#ifdef __cplusplus
}
#endif
