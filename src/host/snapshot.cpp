// --snapshot: numbered PNG files of the screen as a person sees it, at the
// mode's own resolution (or 4:3 with --aspect), and in text modes the
// characters as UTF-8 text. Window screenshots use the same writer.
#include "host/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/output_file.h"
#include "host/png_file.h"
#include "pc/machine.h"

namespace {

constexpr int MAX_SCREENSHOTS = 999;
const char SCREENSHOT_FORMAT[] = "kolvix-shot-%03d.png";

struct SnapshotState {
    std::string prefix;
    bool configured = false;
    int taken = 0;
};

SnapshotState state;
bool scaled_output = false;
uint32_t frame_pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
uint8_t frame_numbers[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
// Room for the widest text screen: 3 bytes a character and a line end a row.
constexpr int TEXT_SNAPSHOT_BYTES =
    (SCAN_MAX_WIDTH / TEXT_CELL_WIDTH * 3 + 1) * (SCAN_MAX_HEIGHT / TEXT_CELL_HEIGHT) + 1;

// The screen as it is now: graphics as colour numbers (frame_numbers and
// frame_colours), text as RGB (frame_pixels); false when nothing is shown.
uint32_t frame_colours[16];
bool scan_screen(ScanFrame* frame) {
    scanout(frame, nullptr, true);
    if (frame->width <= 0 || frame->height <= 0) return false;
    if (!frame->text)
        return scanout_rows_indexed(frame, frame_numbers, frame_colours, frame->display_start, frame->height);
    scanout(frame, frame_pixels, true);
    return true;
}

bool write_frame(FILE* file, const ScanFrame& frame) {
    if (frame.text) return png_write(file, frame_pixels, frame.width, frame.height, frame.height, scaled_output);
    return png_write_numbers(file, frame_numbers, frame_colours, frame.width, frame.height, frame.height,
                             scaled_output);
}

// Each writer ends with the file in place, or with nothing new and errno
// telling why.
bool write_png_file(const char* path, const ScanFrame& frame) {
    OutputFile output;
    FILE* file = output_open(&output, path);
    if (!file) return false;
    if (!write_frame(file, frame)) {
        const int saved = output.error ? output.error : errno;
        output_abandon(&output);
        errno = saved;
        return false;
    }
    return output_commit(&output, true);
}

// One line per text row as UTF-8; blanks at the ends of rows are left out.
bool write_text_rows(const char* path) {
    static char text[TEXT_SNAPSHOT_BYTES];
    int bytes = scanout_text_utf8(text, static_cast<int>(sizeof text));
    OutputFile output;
    FILE* file = output_open(&output, path);
    if (!file) return false;
    const char* line = text;
    const char* end = text + (bytes > 0 ? bytes : 0);
    while (line < end && !std::ferror(file)) {
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!line_end) line_end = end;
        const char* last = line_end;
        while (last > line && last[-1] == ' ') last--;
        std::fwrite(line, 1, static_cast<size_t>(last - line), file);
        std::fputc('\n', file);
        line = line_end + 1;
    }
    return output_commit(&output, true);  // which sees any write that failed
}

}  // namespace

void png_output_configure(bool scaled_to_aspect) { scaled_output = scaled_to_aspect; }
bool png_output_scaled() { return scaled_output; }

void snapshot_configure(const char* prefix) {
    state = SnapshotState();
    if (prefix) {
        state.prefix = prefix;
        state.configured = true;
    }
}

void snapshot_take() {
    if (!state.configured) return;
    state.taken++;
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", state.taken);
    const std::string png = state.prefix + number + ".png";
    const std::string txt = state.prefix + number + ".txt";
    ScanFrame frame;
    errno = 0;
    if (!scan_screen(&frame) || !write_png_file(png.c_str(), frame)) output_report_failure(png.c_str(), errno);
    if (frame.text && !write_text_rows(txt.c_str())) output_report_failure(txt.c_str(), errno);
}

void screenshot_take() {
    ScanFrame frame;
    if (!scan_screen(&frame)) return;
    char path[64];
    for (int n = 1; n <= MAX_SCREENSHOTS; ++n) {
        std::snprintf(path, sizeof path, SCREENSHOT_FORMAT, n);
        // Exclusive: a name already taken (by a file, a link, anything) is
        // passed over, and nothing is ever written through a link.
        OutputFile output;
        FILE* file = output_open_exclusive(&output, path);
        if (!file && errno == EEXIST) continue;
        bool written = file && write_frame(file, frame);
        if (file && !written) {
            const int saved = output.error ? output.error : errno;
            output_abandon(&output);
            errno = saved;
        } else if (file) {
            written = output_commit(&output, false);
        }
        if (written) {
            std::fprintf(stderr, "kolvix: screenshot written to %s\n", path);
        } else {
            output_report_failure(path, errno);
        }
        return;
    }
    std::fprintf(stderr, "kolvix: no free screenshot name in the current directory\n");
}
