// The Wuffs contender, compiled from the single-file release in place (it is
// never copied into the project); only its GIF and LZW modules.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"

#include "bench_wuffs.h"

#include <stdlib.h>

// Decodes every frame of an in-memory GIF into one indexed pixel buffer, keeping the decoder and
// both buffers from one call to the next. Creation allocates only the decoder; each decode
// initialises it again, reads the picture's size, grows the buffers to fit, then alternates frame
// header and frame data until the data ends. Since calls share this state, one object serves one
// decode at a time.
struct BenchWuffs {
    wuffs_gif__decoder* decoder;
    size_t decoder_size;
    uint8_t* pixbuf;  // the palette's 1024 bytes, then the indices
    size_t pixbuf_size;
    uint8_t* workbuf;
    size_t workbuf_size;
};

struct BenchWuffs* bench_wuffs_new(void) {
    // Zeroed buffers and sizes let the first reserve call free a null pointer, and let an object
    // that never decoded be freed.
    struct BenchWuffs* w = (struct BenchWuffs*)calloc(1, sizeof *w);
    if (!w) return NULL;
    w->decoder_size = sizeof__wuffs_gif__decoder();
    w->decoder = (wuffs_gif__decoder*)malloc(w->decoder_size);
    if (!w->decoder) {
        free(w);
        return NULL;
    }
    return w;
}

void bench_wuffs_free(struct BenchWuffs* w) {
    if (!w) return;
    free(w->decoder);
    free(w->pixbuf);
    free(w->workbuf);
    free(w);
}

// Grows *buffer to at least size bytes; contents are not kept.
static int reserve(uint8_t** buffer, size_t* have, size_t size) {
    // The size never shrinks on success, so a small picture after a large one reuses the large
    // buffer.
    if (*have >= size) return 1;
    // Freed first, not reallocated: nothing is copied, and the old and new blocks never exist
    // together. After a failed malloc the pointer is null and the size 0, so a later call can try
    // again.
    free(*buffer);
    *buffer = (uint8_t*)malloc(size ? size : 1);
    *have = *buffer ? size : 0;
    return *buffer != NULL;
}

// On failure *pixels still holds the area of the frames finished before it.
const char* bench_wuffs_decode(struct BenchWuffs* w, const uint8_t* data, size_t size, uint64_t* pixels,
                               BenchWuffsFrameSeen frame_seen, void* context) {
    *pixels = 0;
    // The internal tables are written before they are read; leaving them
    // uninitialised is the documented fast path.
    wuffs_base__status status = wuffs_gif__decoder__initialize(
        w->decoder, w->decoder_size, WUFFS_VERSION, WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (!wuffs_base__status__is_ok(&status)) return wuffs_base__status__message(&status);

    // The final true marks the input as complete, so a file cut short ends in an error, not a
    // request for more bytes.
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config ic;
    status = wuffs_gif__decoder__decode_image_config(w->decoder, &ic, &src);
    if (!wuffs_base__status__is_ok(&status)) return wuffs_base__status__message(&status);
    const uint32_t width = wuffs_base__pixel_config__width(&ic.pixcfg);
    const uint32_t height = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    const size_t area = (size_t)width * height;
    // A 640 x 480 picture needs 1024 + 307200 = 308224 bytes.
    if (!reserve(&w->pixbuf, &w->pixbuf_size, WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH + area))
        return "no memory for the pixel buffer";
    wuffs_base__pixel_buffer pb;
    status = wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg,
                                                      wuffs_base__make_slice_u8(w->pixbuf, w->pixbuf_size));
    if (!wuffs_base__status__is_ok(&status)) return wuffs_base__status__message(&status);
    const size_t work = (size_t)wuffs_gif__decoder__workbuf_len(w->decoder).max_incl;
    if (!reserve(&w->workbuf, &w->workbuf_size, work)) return "no memory for the work buffer";
    // Taken only after reserve, which may move the buffer.
    const uint8_t* indices = w->pixbuf + WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;

    for (;;) {
        wuffs_base__frame_config fc;
        status = wuffs_gif__decoder__decode_frame_config(w->decoder, &fc, &src);
        // End of data is a status that is not ok, so it must be tested before the error check.
        if (status.repr == wuffs_base__note__end_of_data) return NULL;
        if (!wuffs_base__status__is_ok(&status)) return wuffs_base__status__message(&status);
        status = wuffs_gif__decoder__decode_frame(w->decoder, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                  wuffs_base__make_slice_u8(w->workbuf, work), NULL);
        if (!wuffs_base__status__is_ok(&status)) return wuffs_base__status__message(&status);
        const wuffs_base__rect_ie_u32 r = wuffs_base__frame_config__bounds(&fc);
        *pixels += (uint64_t)wuffs_base__rect_ie_u32__width(&r) * wuffs_base__rect_ie_u32__height(&r);
        if (frame_seen) {
            // The pointer is to the picture's top left, not the frame's: pixel (x, y) is at y *
            // width + x. The next frame draws into the same buffer, so a callback must copy what
            // it keeps.
            const BenchWuffsFrame frame = {r.min_incl_x, r.min_incl_y, r.max_excl_x, r.max_excl_y, indices, width};
            frame_seen(context, &frame);
        }
    }
}
