// The console font of Debian's console-setup-linux, read through zlib.
#include "pc/font_file.h"

#include <zlib.h>

static const char* const FONT_PATH = "/usr/share/consolefonts/Uni2-VGA14.psf.gz";

const char* font_file_path() { return FONT_PATH; }

int font_file_read(uint8_t* data, int capacity) {
    gzFile f = gzopen(FONT_PATH, "rb");
    if (f == nullptr) return -1;
    const int size = gzread(f, data, static_cast<unsigned>(capacity));
    gzclose(f);
    return size;
}
