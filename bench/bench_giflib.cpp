// giflib as a contender: the file read from memory, each image decoded row
// by row.
#include "bench_giflib.h"

#include <cstring>

namespace {

// Borrows the file's bytes without copying them, so they must outlive the decode; position never
// passes size.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    size_t n = static_cast<size_t>(wanted);
    // Comparing with what is left keeps the copy inside the buffer: size 10, position 8, wanted 5
    // gives 2. At the end it returns 0, which giflib takes as a failed read.
    if (n > r->size - r->position) n = r->size - r->position;
    std::memcpy(out, r->data + r->position, n);
    r->position += n;
    return static_cast<int>(n);
}

}  // namespace

bool giflib_decode(const BenchInput& in, std::vector<GifPixelType>& row, uint64_t* pixels, GiflibImageSeen image_seen,
                   void* context) {
    MemoryReader reader{in.file.data(), in.file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_memory, &error);
    if (!gif) return false;
    bool ok = true;
    std::vector<uint8_t> image;
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            ok = false;
            // Leaves only the record loop, so the close below still runs.
            break;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                ok = false;
                break;
            }
            const int w = gif->Image.Width, h = gif->Image.Height;
            // The row only grows, so a caller that passes it again saves the allocation. After
            // images 100 and 40 wide it still holds 100 entries, hence the copy of just w below.
            if (row.size() < static_cast<size_t>(w)) row.resize(static_cast<size_t>(w));
            image.clear();
            for (int y = 0; y < h && ok; ++y) {
                ok = DGifGetLine(gif, row.data(), w) != GIF_ERROR;
                if (image_seen) image.insert(image.end(), row.begin(), row.begin() + w);
            }
            *pixels += static_cast<uint64_t>(w) * h;
            if (ok && image_seen) image_seen(context, image);
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            // ext turns null at the block terminator; every sub-block must be read before the next
            // record type.
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) ok = false;
            while (ok && ext) ok = DGifGetExtensionNext(gif, &ext) != GIF_ERROR;
        }
    } while (ok && type != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &error);
    return ok;
}
