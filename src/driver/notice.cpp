#include "driver/notice.h"

#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "textscreen/text_screen.h"

// 74 horizontal box characters: the inside of an edge or separator line.
#define RULE \
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"

// The version comes from the build; its line keeps the box's width.
#define VERSION_LINE                                      \
    "\xB3"                                                \
    "                KOLVIX version " KOLVIX_VERSION_TEXT \
    "  --  22 December 2026                 "             \
    "\xB3"
static_assert(sizeof VERSION_LINE == NOTICE_WIDTH + 1, "the version line fills the notice's width");

// Code page 437 box drawing around the program's own notice.
const char notice_lines[NOTICE_LINES][NOTICE_WIDTH + 1] = {
    "\xDA" RULE "\xBF",
    VERSION_LINE,
    "\xB3"
    "  A full-screen viewer of GIF87a pictures for the 16-colour EGA display.  "
    "\xB3",
    "\xC3" RULE "\xB4",
    "\xB3"
    "  Each picture is decoded as it is read and drawn straight into planar    "
    "\xB3",
    "\xB3"
    "  video memory; its colours are reduced to the 16 palette registers.      "
    "\xB3",
    "\xB3"
    "  Small pictures are enlarged by whole factors, tall ones can be panned.  "
    "\xB3",
    "\xB3"
    "  Viewing: cursor keys, Home, End, PgUp, PgDn pan; Q, X, Space, Enter or  "
    "\xB3",
    "\xB3"
    "  Esc end the view. Esc while a picture is drawn skips to the next one.   "
    "\xB3",
    "\xB3"
    "  With no picture named, the directory's .gif files are offered in a      "
    "\xB3",
    "\xB3"
    "  list: arrow keys move, Enter shows the file, Esc quits.                 "
    "\xB3",
    "\xC3" RULE "\xB4",
    "\xB3"
    "  It runs on a modelled PC with an EGA board, here on Linux.              "
    "\xB3",
    "\xC0" RULE "\xD9",
};

#undef RULE

// The host line names where the machine runs (its setting): the table's line
// is the one on Linux.
static const char HOST_LINE_HEAD[] = "  It runs on a modelled PC with an EGA board, here ";

void form_notice_host_line(char line[NOTICE_WIDTH + 1]) {
    std::memset(line, ' ', NOTICE_WIDTH);
    line[0] = '\xB3';
    line[NOTICE_WIDTH - 1] = '\xB3';
    line[NOTICE_WIDTH] = '\0';
    const char* place = dos_host_place();
    char text[NOTICE_WIDTH + 1];
    const int length = std::snprintf(text, sizeof text, "%s%s.", HOST_LINE_HEAD, place);
    // A place too long for the frame is cut: the frame stays whole.
    const int inside = NOTICE_WIDTH - 2;
    if (length > 0) std::memcpy(line + 1, text, static_cast<size_t>(length < inside ? length : inside));
}

[[noreturn]] void exit_with_notice(int16_t exit_code, const char* message) {
    // A break from here on would print the notice a second time.
    dos_ignore_break();
    char host_line[NOTICE_WIDTH + 1];
    form_notice_host_line(host_line);
    // The lines in one write: each write is a call to the system.
    char text[NOTICE_LINES * (NOTICE_WIDTH + 1)];
    for (int i = 0; i < NOTICE_LINES; ++i) {
        char* const line = text + i * (NOTICE_WIDTH + 1);
        std::memcpy(line, i == NOTICE_HOST_LINE ? host_line : notice_lines[i], NOTICE_WIDTH);
        line[NOTICE_WIDTH] = '\n';
    }
    dos_write_stdout(text, sizeof text);
    if (message != nullptr) {
        // The message carries host file names as their own bytes: it is host
        // text, all but a line end of its own at its end, which gives one more
        // blank line.
        static const char head[] = "\nError exit message:\n\t";
        static const char tail[] = "\n\n";
        size_t length = std::strlen(message);
        const bool own_line_end = length > 0 && message[length - 1] == '\n';
        if (own_line_end) --length;
        dos_write_stdout(head, sizeof head - 1);
        dos_write_stdout_host(message, length);
        if (own_line_end) dos_write_stdout("\n", 1);
        dos_write_stdout(tail, sizeof tail - 1);
    }
    dos_exit(exit_code);
}

[[noreturn]] void on_break() {
    dos_ignore_break();
    set_video_mode(text_screen.start_mode);
    exit_with_notice(0, nullptr);
}
