// --snapshot: numbered PNG files of the screen as a person sees it, at the
// mode's own resolution, and in text modes the characters as UTF-8 text.
#include "platform/host/snapshot.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine.h"

namespace {

// snapshot_configure replaces this whole, so the numbering restarts at 001 with each call.
struct SnapshotState {
    std::string prefix;
    // Kept apart from prefix because an empty prefix still counts as configured; the first file is
    // then -001.png.
    bool configured = false;
    int taken = 0;
};

SnapshotState state;
// Shared by snapshot_take and write_screen_png; each scans the screen into it afresh, so a frame
// lasts only until the next call of either.
uint32_t frame_pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
png_byte png_row[SCAN_MAX_WIDTH * 3];
// Room for the widest text screen: 3 bytes a character and a line end a row.
constexpr int TEXT_SNAPSHOT_BYTES = (SCAN_MAX_WIDTH / TEXT_CELL_WIDTH * 3 + 1) * (SCAN_MAX_HEIGHT / TEXT_CELL_HEIGHT) + 1;

// Takes 0xRRGGBB pixels packed without gaps between rows and writes 8-bit RGB. The width must not
// exceed SCAN_MAX_WIDTH, the room in png_row.
bool write_png(const char* path, const uint32_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    // libpng reports errors by longjmp; nothing here needs unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        const uint32_t* source = rgb + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; x++) {
            // The casts keep the low 8 bits of each shift: 0xAA5500 becomes the bytes AA, 55, 00.
            png_row[x * 3 + 0] = static_cast<png_byte>(source[x] >> 16);
            png_row[x * 3 + 1] = static_cast<png_byte>(source[x] >> 8);
            png_row[x * 3 + 2] = static_cast<png_byte>(source[x]);
        }
        png_write_row(png, png_row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    return std::fclose(file) == 0;
}

// One line per text row as UTF-8; blanks at the ends of rows are left out.
bool write_text_rows(const char* path) {
    static char text[TEXT_SNAPSHOT_BYTES];
    int bytes = scanout_text_utf8(text, static_cast<int>(sizeof text));
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const char* line = text;
    const char* end = text + (bytes > 0 ? bytes : 0);
    while (line < end) {
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        // A last row without a line end runs to end; line then steps past end, which stops the
        // loop.
        if (!line_end) line_end = end;
        const char* last = line_end;
        while (last > line && last[-1] == ' ') last--;
        std::fwrite(line, 1, static_cast<size_t>(last - line), file);
        // A blank row still gets its line end, so the file's lines keep the screen's row order and
        // spacing.
        std::fputc('\n', file);
        line = line_end + 1;
    }
    return std::fclose(file) == 0;
}

}  // namespace

void snapshot_configure(const char* prefix) {
    state = SnapshotState();
    if (prefix) {
        state.prefix = prefix;
        state.configured = true;
    }
}

void snapshot_take() {
    if (!state.configured) return;
    // Counted before writing, so a snapshot that fails still uses up its number.
    state.taken++;
    char number[16];
    // The three digits are a minimum: 7 gives -007 and 1000 gives -1000.
    std::snprintf(number, sizeof number, "-%03d", state.taken);
    std::string base = state.prefix + number;
    ScanFrame frame;
    scanout(&frame, frame_pixels, true);
    if (!write_png((base + ".png").c_str(), frame_pixels, frame.width, frame.height)) {
        std::fprintf(stderr, "kolvix: cannot write %s.png\n", base.c_str());
    }
    // Tried even when the PNG failed, as the text comes from its own scan and not from
    // frame_pixels.
    if (frame.text && !write_text_rows((base + ".txt").c_str())) {
        std::fprintf(stderr, "kolvix: cannot write %s.txt\n", base.c_str());
    }
}

// Needs no prefix and leaves the snapshot numbering as it is; the caller names the file and
// reports a failure.
bool write_screen_png(const char* path) {
    ScanFrame frame;
    scanout(&frame, frame_pixels, true);
    return write_png(path, frame_pixels, frame.width, frame.height);
}
