// The terminal back-end: text screens as UTF-8 characters with ANSI colours
// and graphics screens through libchafa (sixel, kitty or Unicode symbols),
// in the alternate screen; keys from raw mode. The speaker sounds through
// SDL's audio, from a module opened when it first sounds, or as the
// terminal's bell where there is no sound device.
//
// Entering and leaving the terminal, with the program's standard output
// kept from the alternate screen, is terminal_session.cpp's.
#include <chafa.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/host/audio_record.h"
#include "platform/host/backend.h"
#include "platform/host/key_script.h"
#include "platform/host/screen_fit.h"
#include "platform/host/snapshot.h"
#include "platform/host/term_keys.h"
#include "platform/host/term_mux.h"
#include "platform/host/terminal_session.h"
#include "platform/machine.h"

namespace {

constexpr double INPUT_INTERVAL_S = 0.005;  // how often a poll reads the keyboard
constexpr double TEXT_INTERVAL_S = 1.0 / 30.0;
constexpr double GRAPHICS_INTERVAL_S = 1.0 / 15.0;
// Converting a picture is costly: while one is drawn, the redraws may take at
// most this share of the time.
constexpr double GRAPHICS_MAX_SHARE = 0.08;
constexpr double IDLE_WAKE_S = 0.25;
// After the program paused (an animation between two images), what it draws
// next is shown once drawn, at its next pause, unless drawing takes longer.
constexpr double DRAWN_AFTER_PAUSE_S = 0.05;
constexpr int MAX_TEXT_COLUMNS = 132;
constexpr int MAX_TEXT_ROWS = 60;
constexpr int OUTPUT_BUFFER_BYTES = 64 * 1024;
constexpr int READ_CHUNK_BYTES = 256;
constexpr int DEFAULT_CELL_WIDTH = 10;  // pixels, when the terminal does not say
constexpr int DEFAULT_CELL_HEIGHT = 20;
constexpr int LINE_BYTES_MAX = 256;  // the one-line notes and picture names
// Setting up a tone leaves the speaker at the last tone's pitch for an
// instant; a pitch rings the bell only once it has lasted this long.
constexpr double BELL_MIN_SOUND_S = 0.001;

// Kitty images go out at the screen's own resolution as zlib-compressed RGB,
// in escape sequences of at most 4096 base64 characters each.
constexpr int KITTY_IMAGE_ID = 1;  // one image, replaced by each new frame
constexpr int KITTY_CHUNK_BYTES = 3072;
constexpr int KITTY_COMPRESSION_LEVEL = 6;
constexpr size_t KITTY_RGB_BYTES = static_cast<size_t>(SCAN_MAX_WIDTH) * SCAN_MAX_HEIGHT * 3;
// zlib's compressBound for the largest frame.
constexpr size_t KITTY_ZLIB_BYTES =
    KITTY_RGB_BYTES + (KITTY_RGB_BYTES >> 12) + (KITTY_RGB_BYTES >> 14) + (KITTY_RGB_BYTES >> 25) + 13;

// Which rows of a text screen the terminal shows, and where.
struct TextLayout {
    bool fits = false;
    int needed_rows = 0;  // the terminal rows the screen needs at least
    int left = 0;
    int top = 0;
    int row_count = 0;
    int rows[MAX_TEXT_ROWS] = {};  // the screen row shown on each terminal row from top
};

struct TerminalState {
    bool input_gone = false;

    int columns = 80;
    int rows = 24;
    int cell_width = DEFAULT_CELL_WIDTH;
    int cell_height = DEFAULT_CELL_HEIGHT;

    TermKeyDecoder decoder;
    double last_input_s = -1.0;
    double last_pause_end_s = -1.0;
    bool pause_changed = false;  // the screen changed since the last pause presented it

    // What the screen shows now, to redraw only what changed.
    bool shown_valid = false;
    bool shown_text = false;
    int shown_columns = 0;
    int shown_rows = 0;
    uint16_t shown_cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    int shown_cursor_column = -1;
    int shown_cursor_row = -1;
    bool shown_cursor_visible = false;
    TextLayout shown_layout;
    int shown_width = 0;
    int shown_height = 0;
    uint32_t shown_pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    double last_text_s = -1.0;
    double last_graphics_s = -1.0;
    double graphics_cost_s = 0.0;

    // The large buffers have no initialiser: static storage is zero already,
    // and an initialiser would make loading the module touch every page.
    uint32_t pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    uint8_t rgba[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT * 4];
    uint8_t kitty_rgb[KITTY_RGB_BYTES];
    uint8_t kitty_zlib[KITTY_ZLIB_BYTES];
    bool kitty_image_shown = false;
    char shown_line[LINE_BYTES_MAX] = {};  // graphics named in a line of text

    TerminalGraphics graphics = TERM_GRAPHICS_AUTO;  // as chosen, then as detected
    TermMuxInfo mux;                                 // tmux or screen between this and the terminal
    ChafaTermInfo* term_info = nullptr;
    ChafaPixelMode pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
    bool true_colour = false;
    ChafaCanvas* canvas = nullptr;
    int canvas_columns = 0;
    int canvas_rows = 0;

    char out[OUTPUT_BUFFER_BYTES];
    int out_length = 0;
};

TerminalState term;

// The speaker: through the sound module when a device opened, else the bell.
struct TerminalSound {
    bool tried = false;                     // the sound module was looked for
    const SpeakerModule* device = nullptr;  // null: the bell
    double sounding_hz = 0.0;               // the speaker's pitch, 0 while off
    double since_s = 0.0;                   // when it took that pitch
    bool bell_rung = false;                 // for this pitch
};

TerminalSound sound;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// ---- Output ------------------------------------------------------------------

void out_flush() {
    term_write_all(term_session.out_fd, term.out, static_cast<size_t>(term.out_length));
    term.out_length = 0;
}

void out_bytes(const char* data, size_t bytes) {
    if (term.out_length + bytes > sizeof term.out) out_flush();
    if (bytes > sizeof term.out) {
        term_write_all(term_session.out_fd, data, bytes);
        return;
    }
    std::memcpy(term.out + term.out_length, data, bytes);
    term.out_length += static_cast<int>(bytes);
}

void out_text(const char* text) { out_bytes(text, std::strlen(text)); }

void out_format(const char* format, int a, int b) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b);
    if (n > 0) out_bytes(buffer, static_cast<size_t>(n));
}

void out_move(int row, int column) { out_format("\x1b[%d;%dH", row + 1, column + 1); }

// Graphics sequences, passed through a multiplexer to the terminal it runs
// in. Where the pane's place there is known the cursor goes with them: the
// terminal puts the picture at its own cursor, not at the pane's.
void out_graphics_emit(const char* data, size_t bytes) { out_bytes(data, bytes); }

void out_graphics(const char* data, size_t bytes, int row = -1, int column = -1) {
    if (term.mux.kind == TERM_MUX_NONE) {
        out_bytes(data, bytes);
        return;
    }
    char place[32] = "";
    if (row >= 0 && term.mux.pane_top >= 0) {
        std::snprintf(place, sizeof place, "\x1b[%d;%dH", term.mux.pane_top + row + 1, term.mux.pane_left + column + 1);
        term_mux_wrap(term.mux.kind, place, std::strlen(place), out_graphics_emit);
    }
    term_mux_wrap(term.mux.kind, data, bytes, out_graphics_emit);
}

// ---- Terminal size and capabilities -------------------------------------------

void read_size() {
    winsize size;
    std::memset(&size, 0, sizeof size);
    if (ioctl(term_session.out_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        term.columns = 80;
        term.rows = 24;
    } else {
        term.columns = size.ws_col;
        term.rows = size.ws_row;
    }
    if (size.ws_col > 0 && size.ws_row > 0 && size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
        term.cell_width = size.ws_xpixel / size.ws_col;
        term.cell_height = size.ws_ypixel / size.ws_row;
    } else {
        term.cell_width = DEFAULT_CELL_WIDTH;
        term.cell_height = DEFAULT_CELL_HEIGHT;
    }
}

bool have_graphics(ChafaTermInfo* info) {
    return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ||
           chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
}

// What libchafa knows of the terminal named term, in this environment.
ChafaTermInfo* detect_terminal(const char* term) {
    gchar** environment = g_get_environ();
    if (term) environment = g_environ_setenv(environment, "TERM", term, TRUE);
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    g_strfreev(environment);
    return info;
}

// Inside tmux or screen the graphics are those of the terminal they run in,
// passed through. Auto takes them where that terminal has them and the
// multiplexer lets them through; where it does not, or cannot be known,
// one line says so and symbols are used.
TerminalGraphics choose_through_multiplexer(TerminalGraphics choice) {
    const TermMuxInfo& mux = term.mux;
    const char* name = mux.kind == TERM_MUX_TMUX ? "tmux" : "GNU screen";
    const char* why = nullptr;
    char line[LINE_BYTES_MAX];
    if (mux.kind == TERM_MUX_TMUX && mux.passthrough == 0) {
        ChafaTermInfo* outer = mux.outer_term[0] != '\0' ? detect_terminal(mux.outer_term) : nullptr;
        const bool outer_has = outer && have_graphics(outer);
        if (outer) chafa_term_info_unref(outer);
        // Nothing is lost where the terminal outside has no graphics anyway.
        if (choice == TERM_GRAPHICS_AUTO && outer && !outer_has) return TERM_GRAPHICS_SYMBOLS;
        std::snprintf(line, sizeof line,
                      "tmux keeps graphics from its panes (\"set -g allow-passthrough on\" lets them through)");
        why = line;
    } else if (choice != TERM_GRAPHICS_AUTO) {
        return choice;  // asked for: passed through
    } else if (mux.outer_term[0] != '\0') {
        ChafaTermInfo* outer = detect_terminal(mux.outer_term);
        TerminalGraphics found = TERM_GRAPHICS_SYMBOLS;
        if (chafa_term_info_have_seq(outer, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) found = TERM_GRAPHICS_KITTY;
        else if (chafa_term_info_have_seq(outer, CHAFA_TERM_SEQ_BEGIN_SIXELS)) found = TERM_GRAPHICS_SIXEL;
        chafa_term_info_unref(outer);
        return found;
    } else {
        std::snprintf(line, sizeof line,
                      "inside %s the terminal's graphics are not known (--terminal-graphics=kitty or sixel "
                      "passes them through)",
                      name);
        why = line;
    }
    std::fprintf(stderr, "kolvix: %s; showing symbols\n", why);
    return TERM_GRAPHICS_SYMBOLS;
}

void detect_capabilities(TerminalGraphics choice) {
    term.term_info = detect_terminal(nullptr);
    ChafaTermInfo* info = term.term_info;
    term.mux = term_mux_detect();
    if (term.mux.kind != TERM_MUX_NONE && choice != TERM_GRAPHICS_SYMBOLS && choice != TERM_GRAPHICS_NONE) {
        choice = choose_through_multiplexer(choice);
    } else if (choice == TERM_GRAPHICS_AUTO) {
        if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
            choice = TERM_GRAPHICS_KITTY;
        } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
            choice = TERM_GRAPHICS_SIXEL;
        } else {
            choice = TERM_GRAPHICS_SYMBOLS;
        }
    }
    term.graphics = choice;
    term.pixel_mode = choice == TERM_GRAPHICS_SIXEL ? CHAFA_PIXEL_MODE_SIXELS : CHAFA_PIXEL_MODE_SYMBOLS;
    if (choice == TERM_GRAPHICS_SIXEL && !chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        // Asked for by the person, or the terminal outside a multiplexer has
        // them: this terminal's entry lacks the sequences, libchafa's defaults have them.
        ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        chafa_term_info_supplement(info, fallback);
        chafa_term_info_unref(fallback);
    }
    term.true_colour = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
    if (term.true_colour) term.canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        term.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_256;
    else term.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
}

// The length of the well-formed UTF-8 sequence at text, 0 when the bytes
// there are not UTF-8.
int utf8_length(const unsigned char* text) {
    const unsigned char c = text[0];
    if (c < 0x80) return c != 0 ? 1 : 0;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return length;
}

// Outside text (a file name) for a line on the terminal: a control
// character (C0, DEL or C1), which could drive the terminal, or a byte that
// is not UTF-8 shows as "?".
void copy_printable(char* out, size_t size, const char* text) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t n = 0;
    while (*in != '\0' && n + 1 < size) {
        const int length = utf8_length(in);
        const bool control = length == 1 ? in[0] < 0x20 || in[0] == 0x7F : length == 2 && in[0] == 0xC2 && in[1] < 0xA0;
        const size_t take = length > 0 ? static_cast<size_t>(length) : 1;
        if (length > 0 && !control) {
            if (n + take >= size) break;
            std::memcpy(out + n, in, take);
            n += take;
        } else {
            out[n++] = '?';
        }
        in += take;
    }
    out[n] = '\0';
}

// The bytes of text that fill at most columns cells (UTF-8 sequences whole).
size_t bytes_within(const char* text, int columns) {
    size_t n = 0;
    int cells = 0;
    while (text[n] != '\0') {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        if ((c & 0xC0) != 0x80) {
            if (cells == columns) break;
            ++cells;
        }
        ++n;
    }
    return n;
}

int cells_of(const char* text) {
    int cells = 0;
    for (; *text != '\0'; ++text) cells += (static_cast<unsigned char>(*text) & 0xC0) != 0x80;
    return cells;
}

// One line centred on the terminal's middle row, in a cleared screen.
void out_centred_line(const char* line) {
    out_text("\x1b[?25l\x1b[0m\x1b[2J");
    const size_t bytes = bytes_within(line, term.columns);
    const int cells = cells_of(line) < term.columns ? cells_of(line) : term.columns;
    out_move(term.rows / 2, (term.columns - cells) / 2);
    out_bytes(line, bytes);
    out_flush();
}

// ---- Text screens ------------------------------------------------------------

// The default EGA palette of the 16 attribute colours.
const uint32_t EGA_COLOURS[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// ANSI numbers colours red-green-blue from bit 0; the EGA blue-green-red.
int ansi_of_ega(int colour) { return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2); }

void out_colour(int colour, bool background) {
    if (term.true_colour) {
        const uint32_t rgb = EGA_COLOURS[colour & 15];
        char buffer[32];
        const int n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38,
                                    static_cast<unsigned>(rgb >> 16), static_cast<unsigned>((rgb >> 8) & 0xFF),
                                    static_cast<unsigned>(rgb & 0xFF));
        out_bytes(buffer, static_cast<size_t>(n));
        return;
    }
    const int base = (colour & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
    out_format("\x1b[%dm", base + ansi_of_ega(colour & 7), 0);
}

// An attribute as SGR: colour text with blinking (bit 7, the EGA's default),
// or the monochrome board's normal, bright, underlined and reverse.
void out_attribute(uint8_t attribute, bool monochrome) {
    out_text("\x1b[0m");
    if (monochrome) {
        const int foreground = attribute & 0x07;
        const int background = (attribute >> 4) & 0x07;
        if (foreground == 0 && background == 0) {
            out_colour(0, false);  // invisible
            out_colour(0, true);
            return;
        }
        if (background == 7 && foreground == 0) {
            out_colour(0, false);
            out_colour(7, true);
        } else {
            out_colour((attribute & 0x08) ? 15 : 7, false);
            out_colour(0, true);
            if (foreground == 1) out_text("\x1b[4m");
        }
        if (attribute & 0x80) out_text("\x1b[5m");
        return;
    }
    out_colour(attribute & 0x0F, false);
    out_colour((attribute >> 4) & 0x07, true);
    if (attribute & 0x80) out_text("\x1b[5m");
}

// A row that shows nothing: no character drawn and one background all along.
bool row_is_blank(const uint16_t* cells, int columns, bool monochrome) {
    const int background = (cells[0] >> 12) & 0x07;
    for (int c = 0; c < columns; ++c) {
        const int character = cells[c] & 0xFF;
        const int attribute = cells[c] >> 8;
        if (character != 0x00 && character != 0x20 && character != 0xFF) return false;
        if (((attribute >> 4) & 0x07) != background) return false;
        if (monochrome && (attribute & 0x07) == 1) return false;  // underlined
    }
    return true;
}

TextLayout layout_text(const uint16_t* cells, int columns, int rows, bool monochrome) {
    TextLayout layout;
    bool blank[MAX_TEXT_ROWS];
    int blank_rows = 0;
    for (int r = 0; r < rows; ++r) {
        blank[r] = row_is_blank(cells + r * columns, columns, monochrome);
        blank_rows += blank[r];
    }
    layout.needed_rows = rows - (blank_rows < TEXT_ROWS_MAY_GIVE_WAY ? blank_rows : TEXT_ROWS_MAY_GIVE_WAY);
    if (term.columns < columns) return layout;
    layout.row_count = fit_text_rows(blank, rows, term.rows, layout.rows);
    if (layout.row_count == 0) return layout;
    layout.fits = true;
    layout.left = (term.columns - columns) / 2;
    layout.top = (term.rows - layout.row_count) / 2;
    return layout;
}

bool same_layout(const TextLayout& a, const TextLayout& b) {
    return a.fits == b.fits && a.needed_rows == b.needed_rows && a.left == b.left && a.top == b.top &&
           a.row_count == b.row_count && std::memcmp(a.rows, b.rows, sizeof(int) * a.row_count) == 0;
}

// The image and its data go, so that the text screen shows alone.
void forget_kitty_image() {
    if (!term.kitty_image_shown) return;
    char command[64];
    const int n = std::snprintf(command, sizeof command, "\x1b_Ga=d,d=I,i=%d,q=%d\x1b\\", KITTY_IMAGE_ID, 2);
    out_graphics(command, static_cast<size_t>(n));
    term.kitty_image_shown = false;
}

void draw_text(const ScanFrame& frame, bool force) {
    const int columns = frame.text_columns < MAX_TEXT_COLUMNS ? frame.text_columns : MAX_TEXT_COLUMNS;
    const int rows = frame.text_rows < MAX_TEXT_ROWS ? frame.text_rows : MAX_TEXT_ROWS;
    if (columns < 1 || rows < 1) return;
    uint16_t cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) cells[r * columns + c] = scanout_text_cell(c, r);
    }
    const TextLayout layout = layout_text(cells, columns, rows, frame.monochrome);
    const bool new_layout = force || !term.shown_text || columns != term.shown_columns || rows != term.shown_rows ||
                            !same_layout(layout, term.shown_layout);
    const bool changed = new_layout || std::memcmp(cells, term.shown_cells, sizeof(uint16_t) * columns * rows) != 0;
    // Where the cursor is on the terminal, if it is on a row shown.
    int cursor_line = -1;
    if (layout.fits && frame.cursor_visible && frame.cursor_column >= 0 && frame.cursor_column < columns) {
        for (int i = 0; i < layout.row_count; ++i) {
            if (layout.rows[i] == frame.cursor_row) cursor_line = i;
        }
    }
    const bool cursor_changed = frame.cursor_visible != term.shown_cursor_visible ||
                                frame.cursor_column != term.shown_cursor_column ||
                                frame.cursor_row != term.shown_cursor_row;
    if (!changed && !cursor_changed) return;

    if (changed) {
        out_text("\x1b[?25l");
        forget_kitty_image();
        if (!layout.fits) {
            // Too small to show the screen: say what it needs; growing it redraws.
            char note[LINE_BYTES_MAX];
            std::snprintf(note, sizeof note, "KOLVIX needs %d x %d (this terminal: %d x %d)", columns,
                          layout.needed_rows, term.columns, term.rows);
            out_centred_line(note);
        } else {
            if (new_layout) out_text("\x1b[0m\x1b[2J");
            for (int i = 0; i < layout.row_count; ++i) {
                const uint16_t* row = cells + layout.rows[i] * columns;
                out_move(layout.top + i, layout.left);
                int current_attribute = -1;
                for (int c = 0; c < columns; ++c) {
                    const int attribute = row[c] >> 8;
                    if (attribute != current_attribute) {
                        out_attribute(static_cast<uint8_t>(attribute), frame.monochrome);
                        current_attribute = attribute;
                    }
                    char utf8[4];
                    int n = cp437_to_utf8(static_cast<uint8_t>(row[c] & 0xFF), utf8);
                    if (n <= 0 || n > 3) {
                        utf8[0] = ' ';
                        n = 1;
                    }
                    out_bytes(utf8, static_cast<size_t>(n));
                }
            }
            out_text("\x1b[0m");
        }
        std::memcpy(term.shown_cells, cells, sizeof(uint16_t) * columns * rows);
    }
    // The terminal's own cursor stands for the PC's and blinks by itself.
    if (cursor_line >= 0) {
        out_move(layout.top + cursor_line, layout.left + frame.cursor_column);
        out_text("\x1b[?25h");
    } else {
        out_text("\x1b[?25l");
    }
    out_flush();
    term.shown_valid = true;
    term.shown_text = true;
    term.shown_columns = columns;
    term.shown_rows = rows;
    term.shown_layout = layout;
    term.shown_cursor_visible = frame.cursor_visible;
    term.shown_cursor_column = frame.cursor_column;
    term.shown_cursor_row = frame.cursor_row;
}

// ---- Graphics screens --------------------------------------------------------

void drop_canvas() {
    if (term.canvas) chafa_canvas_unref(term.canvas);
    term.canvas = nullptr;
}

bool prepare_canvas(int columns, int rows) {
    if (term.canvas && columns == term.canvas_columns && rows == term.canvas_rows) return true;
    drop_canvas();
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_canvas_mode(config, term.canvas_mode);
    chafa_canvas_config_set_pixel_mode(config, term.pixel_mode);
    chafa_canvas_config_set_cell_geometry(config, term.cell_width, term.cell_height);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols,
                                 static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_canvas_config_set_symbol_map(config, symbols);
    term.canvas = chafa_canvas_new(config);
    chafa_symbol_map_unref(symbols);
    chafa_canvas_config_unref(config);
    term.canvas_columns = columns;
    term.canvas_rows = rows;
    return term.canvas != nullptr;
}

void print_with_chafa(const ScanFrame& frame, const ScreenRect& fit) {
    if (!prepare_canvas(fit.width, fit.height)) return;
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rgb = term.pixels[i];
        term.rgba[i * 4 + 0] = static_cast<uint8_t>(rgb >> 16);
        term.rgba[i * 4 + 1] = static_cast<uint8_t>(rgb >> 8);
        term.rgba[i * 4 + 2] = static_cast<uint8_t>(rgb);
        term.rgba[i * 4 + 3] = 0xFF;
    }
    chafa_canvas_draw_all_pixels(term.canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, term.rgba, frame.width, frame.height,
                                 frame.width * 4);
    GString* printed = chafa_canvas_print(term.canvas, term.term_info);
    if (term.pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS) {
        // Row by row, each placed, so that the picture stays centred.
        const char* line = printed->str;
        const char* end = printed->str + printed->len;
        for (int row = 0; line < end && row < fit.height; ++row) {
            const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
            if (!next) next = end;
            out_move(fit.y + row, fit.x);
            out_bytes(line, static_cast<size_t>(next - line));
            line = next < end ? next + 1 : end;
        }
    } else {
        out_move(fit.y, fit.x);
        out_graphics(printed->str, printed->len, fit.y, fit.x);
    }
    g_string_free(printed, TRUE);
}

const char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of bytes (a multiple of 3 but for the last piece) into out.
size_t base64(const uint8_t* bytes, size_t count, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out[n++] = BASE64_DIGITS[(triple >> 18) & 63];
        out[n++] = BASE64_DIGITS[(triple >> 12) & 63];
        out[n++] = i + 1 < count ? BASE64_DIGITS[(triple >> 6) & 63] : '=';
        out[n++] = i + 2 < count ? BASE64_DIGITS[triple & 63] : '=';
    }
    return n;
}

// The screen at its own resolution as one kitty image over the cells of
// fit, replacing the one before: zlib-compressed RGB, a small fraction of
// the RGBA pixels scaled to the cells that libchafa would send.
void send_kitty_image(const ScanFrame& frame, const ScreenRect& fit) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rgb = term.pixels[i];
        term.kitty_rgb[i * 3 + 0] = static_cast<uint8_t>(rgb >> 16);
        term.kitty_rgb[i * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
        term.kitty_rgb[i * 3 + 2] = static_cast<uint8_t>(rgb);
    }
    uLongf packed = sizeof term.kitty_zlib;
    if (compress2(term.kitty_zlib, &packed, term.kitty_rgb, static_cast<uLong>(count * 3), KITTY_COMPRESSION_LEVEL) !=
        Z_OK) {
        return;
    }
    out_move(fit.y, fit.x);
    char head[160];
    char command[sizeof head + KITTY_CHUNK_BYTES / 3 * 4 + 2];
    for (size_t at = 0; at < packed; at += KITTY_CHUNK_BYTES) {
        const size_t piece = packed - at < KITTY_CHUNK_BYTES ? packed - at : KITTY_CHUNK_BYTES;
        const int more = at + piece < packed ? 1 : 0;
        int n;
        if (at == 0) {
            n = std::snprintf(head, sizeof head, "\x1b_Ga=T,i=%d,f=24,o=z,s=%d,v=%d,c=%d,r=%d,C=1,q=2,m=%d;",
                              KITTY_IMAGE_ID, frame.width, frame.height, fit.width, fit.height, more);
        } else {
            n = std::snprintf(head, sizeof head, "\x1b_Gm=%d,q=2;", more);
        }
        // One command at a time, so that a multiplexer passes each through whole.
        size_t length = static_cast<size_t>(n);
        std::memcpy(command, head, length);
        length += base64(term.kitty_zlib + at, piece, command + length);
        std::memcpy(command + length, "\x1b\\", 2);
        out_graphics(command, length + 2, at == 0 ? fit.y : -1, fit.x);
    }
    term.kitty_image_shown = true;
}

void draw_graphics(const ScanFrame& frame, bool force) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    const bool same_size =
        term.shown_valid && !term.shown_text && frame.width == term.shown_width && frame.height == term.shown_height;
    // Only a changed screen goes out again.
    if (!force && same_size && std::memcmp(term.pixels, term.shown_pixels, count * sizeof(uint32_t)) == 0) return;

    // Symbols may use every row, and so may a kitty image that leaves the
    // cursor where it was; sixels could scroll the screen from the last row.
    const int usable_rows = term.graphics == TERM_GRAPHICS_SIXEL ? term.rows - 1 : term.rows;
    const ScreenRect fit =
        fit_screen_in_cells(term.columns, usable_rows > 0 ? usable_rows : 1, term.cell_width, term.cell_height);
    out_text("\x1b[?25l");
    if (force || !same_size) out_text("\x1b[0m\x1b[2J");
    if (term.graphics == TERM_GRAPHICS_KITTY) {
        send_kitty_image(frame, fit);
    } else {
        print_with_chafa(frame, fit);
    }
    out_text("\x1b[0m");
    out_flush();

    std::memcpy(term.shown_pixels, term.pixels, count * sizeof(uint32_t));
    term.shown_valid = true;
    term.shown_text = false;
    term.shown_width = frame.width;
    term.shown_height = frame.height;
}

// No graphics in this terminal: a line names the screen and the picture.
void draw_graphics_line(const ScanFrame& frame, bool force) {
    char name[LINE_BYTES_MAX / 2];
    const char* path = machine_last_opened_file();
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    copy_printable(name, sizeof name, base);
    const uint8_t mode = machine_video_mode();
    const bool text_mode = mode <= 3 || mode == 7;  // a board loaded directly leaves the number as it was
    char line[LINE_BYTES_MAX];
    int n = std::snprintf(line, sizeof line, "%s%s%d x %d graphics", name, name[0] != '\0' ? ": " : "", frame.width,
                          frame.height);
    if (!text_mode && n > 0 && n < static_cast<int>(sizeof line)) {
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " (mode %02Xh)", mode);
    }
    if (!force && term.shown_valid && !term.shown_text && std::strcmp(line, term.shown_line) == 0) return;
    out_centred_line(line);
    std::memcpy(term.shown_line, line, sizeof line);
    term.shown_valid = true;
    term.shown_text = false;
    term.shown_width = frame.width;
    term.shown_height = frame.height;
}

// ---- Presenting and input ------------------------------------------------------

void check_flags() {
    if (term_session.resized) {
        term_session.resized = 0;
        read_size();
        // The pane may have moved in the terminal around tmux.
        if (term.mux.kind == TERM_MUX_TMUX && term.mux.pane_top >= 0) term.mux = term_mux_detect();
        drop_canvas();  // the cells may have changed size in pixels too
        term_session.needs_redraw = 1;
    }
}

// final: the program waits for a key, so the picture must be complete.
void present(double now, bool final_frame) {
    check_flags();
    if (!term_session.modes_active) return;  // the terminal is not ours now (stopped, or in the background)
    const bool force = term_session.needs_redraw != 0;
    // The row-end polls come thousands of times a second: look at the
    // screen at most TEXT_INTERVAL_S apart.
    if (!final_frame && !force && now - term.last_text_s < TEXT_INTERVAL_S) return;
    term.last_text_s = now;
    term_session.needs_redraw = 0;
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (frame.text) {
        draw_text(frame, force);
        return;
    }
    if (term.graphics == TERM_GRAPHICS_NONE) {
        draw_graphics_line(frame, force);
        return;
    }
    if (!final_frame && !force) {
        double interval = term.graphics_cost_s / GRAPHICS_MAX_SHARE;
        if (interval < GRAPHICS_INTERVAL_S) interval = GRAPHICS_INTERVAL_S;
        if (now - term.last_graphics_s < interval) return;
    }
    if (frame.width < 1 || frame.height < 1 || frame.width > SCAN_MAX_WIDTH || frame.height > SCAN_MAX_HEIGHT) return;
    scanout(&frame, term.pixels, false);
    draw_graphics(frame, force);
    const double after = now_s();
    term.graphics_cost_s = after - now;
    term.last_graphics_s = after;
}

// Ctrl-Z, read in raw mode: stop as the terminal's own suspend key would
// stop the foreground job, the whole process group at once, so that a
// shell or make that started this one gives its prompt back.
void suspend_group() {
    out_flush();
    term_session_suspend_group();
}

void deliver(const TermKey* keys, int count) {
    for (int i = 0; i < count; ++i) {
        if (keys[i].is_break) machine_raise_break();
        else if (keys[i].scan_code == 0x2C && keys[i].char_code == 0x1A) suspend_group();  // Ctrl-Z
        else kbd_push(keys[i].scan_code, keys[i].char_code);
    }
}

// Reads what the keyboard sent; false when the terminal has gone.
bool read_input(double now) {
    uint8_t bytes[READ_CHUNK_BYTES];
    TermKey keys[READ_CHUNK_BYTES * 2];
    const ssize_t n = read(term_session.in_fd, bytes, sizeof bytes);
    if (n > 0) {
        deliver(keys, term_keys_feed(&term.decoder, bytes, static_cast<int>(n), now, keys, READ_CHUNK_BYTES * 2));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return n < 0 ? false : true;
}

void input_lost() {
    // Nobody can type any more: end the program its own way.
    term.input_gone = true;
    machine_raise_break();
}

// The bell once for each pitch the speaker holds for a moment.
void check_bell(double now) {
    if (sound.device || sound.sounding_hz <= 0.0 || sound.bell_rung || now - sound.since_s < BELL_MIN_SOUND_S) return;
    sound.bell_rung = true;
    out_text("\a");
    out_flush();
}

void open_sound() {
    sound.tried = true;
    char error[PATH_MAX + 200];
    const SpeakerModule* module = speaker_module(error, sizeof error);
    // No module, no SDL or no sound device: the bell stands in, without a word.
    if (module && module->open()) sound.device = module;
}

void terminal_speaker(bool on, double frequency_hz) {
    audio_record_speaker(on, frequency_hz);
    if (on && !sound.tried) open_sound();
    if (sound.device) {
        sound.device->set(on, frequency_hz);
        return;
    }
    const double now = now_s();
    check_bell(now);
    sound.sounding_hz = on ? frequency_hz : 0.0;
    sound.since_s = now;
    sound.bell_rung = false;
}

void terminal_poll() {
    const double now = now_s();
    check_bell(now);
    if (now - term.last_input_s >= INPUT_INTERVAL_S && !term.input_gone) {
        term.last_input_s = now;
        if (!read_input(now)) input_lost();
        TermKey keys[4];
        deliver(keys, term_keys_expire(&term.decoder, now, keys, 4));
    }
    if (now - term.last_pause_end_s < DRAWN_AFTER_PAUSE_S) return;
    present(now, false);
}

// Waits at most seconds for the keyboard (less where an Esc alone is due)
// and delivers what it sent.
void wait_for_input(double seconds) {
    double now = now_s();
    double wait_s = term_keys_timeout(&term.decoder, now);
    if (wait_s < 0.0 || wait_s > seconds) wait_s = seconds;
    pollfd p{term_session.in_fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait_s * 1000.0) + 1);
    now = now_s();
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        input_lost();
    } else if (ready > 0 && (p.revents & POLLIN)) {
        if (!read_input(now)) input_lost();
    }
    TermKey keys[4];
    deliver(keys, term_keys_expire(&term.decoder, now, keys, 4));
}

void terminal_idle(double seconds) {
    const double now = now_s();
    check_bell(now);
    // The image just drawn, as often as drawing graphics stays a small share
    // of the time; a change held back shows at a later call.
    if (scanout_changed()) term.pause_changed = true;
    double interval = term.graphics_cost_s / GRAPHICS_MAX_SHARE;
    if (interval < GRAPHICS_INTERVAL_S) interval = GRAPHICS_INTERVAL_S;
    if ((term.pause_changed && now - term.last_graphics_s >= interval) || term_session.resized ||
        term_session.needs_redraw) {
        term.pause_changed = false;
        present(now, true);
    }
    if (term.input_gone) {
        usleep(static_cast<useconds_t>(seconds * 1e6));
    } else {
        wait_for_input(seconds);
    }
    term.last_pause_end_s = now_s();
}

void terminal_key_wait() {
    check_bell(now_s());
    snapshot_take();
    // The --keys list is typed first; then the person at the keyboard.
    if (!script_used_up()) {
        present(now_s(), true);
        script_type_next();
        return;
    }
    if (term.input_gone) {
        machine_raise_break();
        usleep(10000);
        return;
    }
    present(now_s(), true);
    while (kbd_count() == 0 && !machine_break_pending()) {
        wait_for_input(IDLE_WAKE_S);
        if (term_session.resized || term_session.needs_redraw) present(now_s(), true);
    }
}

void terminal_shutdown() {
    audio_record_finish();
    forget_kitty_image();
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    term_session_end();
    if (sound.device) sound.device->close();
    sound.device = nullptr;
    drop_canvas();
    if (term.term_info) chafa_term_info_unref(term.term_info);
    term.term_info = nullptr;
    term_session_close();
}

}  // namespace

bool terminal_open(const HostOptions& options) {
    if (!term_session_open()) {
        std::fprintf(stderr, "kolvix: no terminal to show the screen in\n");
        return false;
    }
    term_keys_reset(&term.decoder);
    read_size();
    detect_capabilities(options.terminal_graphics);
    term_session_start();

    audio_record_start(options.audio_path);
    snapshot_configure(options.snapshot_prefix);
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = terminal_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = terminal_poll;
    hooks.speaker = terminal_speaker;
    hooks.shutdown = terminal_shutdown;
    hooks.idle = terminal_idle;
    machine_set_hooks(hooks);
    present(now_s(), true);
    return true;
}
