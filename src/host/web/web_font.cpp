// The console font in the web build: Debian's font, decompressed when the
// page is built and embedded in its file system at this path.
#include <cstdio>

#include "pc/font_file.h"

static const char* const FONT_PATH = "/usr/share/consolefonts/Uni2-VGA14.psf";

const char* font_file_path() { return FONT_PATH; }

int font_file_read(uint8_t* data, int capacity) {
    FILE* f = std::fopen(FONT_PATH, "rb");
    if (f == nullptr) return -1;
    const size_t size = std::fread(data, 1, static_cast<size_t>(capacity), f);
    std::fclose(f);
    return static_cast<int>(size);
}
