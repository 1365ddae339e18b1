// The terminal's graphics screens: libchafa's sixels or Unicode symbols,
// kitty images of the screen's own pixels, or with none a line of text that
// names the screen; inside tmux or GNU screen the sequences are passed
// through to the terminal outside.
#include <chafa.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "host/screen_fit.h"
#include "host/term_mux.h"
#include "host/terminal_internal.h"
#include "pc/machine.h"

namespace terminal {
namespace {

// Kitty images go out at the screen's own resolution as zlib-compressed RGB,
// in escape sequences of at most 4096 base64 characters each.
constexpr int KITTY_IMAGE_ID = 1;  // one image, replaced by each new frame
constexpr int KITTY_CHUNK_BYTES = 3072;
constexpr int KITTY_COMPRESSION_LEVEL = 6;
constexpr size_t KITTY_RGB_BYTES = static_cast<size_t>(SCAN_MAX_WIDTH) * SCAN_MAX_HEIGHT * 3;
// zlib's compressBound for the largest frame.
constexpr size_t KITTY_ZLIB_BYTES =
    KITTY_RGB_BYTES + (KITTY_RGB_BYTES >> 12) + (KITTY_RGB_BYTES >> 14) + (KITTY_RGB_BYTES >> 25) + 13;

// The large buffers have no initialiser: static storage is zero already,
// and an initialiser would make loading the module touch every page.
struct GraphicsState {
    uint32_t pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    uint32_t shown_pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    uint8_t rgba[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT * 4];
    uint8_t kitty_rgb[KITTY_RGB_BYTES];
    uint8_t kitty_zlib[KITTY_ZLIB_BYTES];
    bool kitty_image_shown = false;
    char shown_line[LINE_BYTES_MAX] = {};  // graphics named in a line of text

    TermMuxInfo mux;  // tmux or screen between this and the terminal
    ChafaTermInfo* term_info = nullptr;
    ChafaPixelMode pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
    ChafaCanvas* canvas = nullptr;
    int canvas_columns = 0;
    int canvas_rows = 0;
};

GraphicsState gfx;

// Graphics sequences, passed through a multiplexer to the terminal it runs
// in. Where the pane's place there is known the cursor goes with them: the
// terminal puts the picture at its own cursor, not at the pane's.
void out_graphics_emit(const char* data, size_t bytes) { out_bytes(data, bytes); }

void out_graphics(const char* data, size_t bytes, int row = -1, int column = -1) {
    if (gfx.mux.kind == TERM_MUX_NONE) {
        out_bytes(data, bytes);
        return;
    }
    char place[32] = "";
    if (row >= 0 && gfx.mux.pane_top >= 0) {
        std::snprintf(place, sizeof place, "\x1b[%d;%dH", gfx.mux.pane_top + row + 1, gfx.mux.pane_left + column + 1);
        term_mux_wrap(gfx.mux.kind, place, std::strlen(place), out_graphics_emit);
    }
    term_mux_wrap(gfx.mux.kind, data, bytes, out_graphics_emit);
}

bool have_graphics(ChafaTermInfo* info) {
    return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ||
           chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
}

// What libchafa knows of the terminal named term_name, in this environment.
ChafaTermInfo* detect_terminal(const char* term_name) {
    gchar** environment = g_get_environ();
    if (term_name) environment = g_environ_setenv(environment, "TERM", term_name, TRUE);
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    g_strfreev(environment);
    return info;
}

// Inside tmux or screen the graphics are those of the terminal they run in,
// passed through. Auto takes them where that terminal has them and the
// multiplexer lets them through; where it does not, or cannot be known,
// one line says so and symbols are used.
TerminalGraphics choose_through_multiplexer(TerminalGraphics choice) {
    const TermMuxInfo& mux = gfx.mux;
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

void drop_canvas() {
    if (gfx.canvas) chafa_canvas_unref(gfx.canvas);
    gfx.canvas = nullptr;
}

bool prepare_canvas(int columns, int rows) {
    if (gfx.canvas && columns == gfx.canvas_columns && rows == gfx.canvas_rows) return true;
    drop_canvas();
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_canvas_mode(config, gfx.canvas_mode);
    chafa_canvas_config_set_pixel_mode(config, gfx.pixel_mode);
    chafa_canvas_config_set_cell_geometry(config, term.cell_width, term.cell_height);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols,
                                 static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_canvas_config_set_symbol_map(config, symbols);
    gfx.canvas = chafa_canvas_new(config);
    chafa_symbol_map_unref(symbols);
    chafa_canvas_config_unref(config);
    gfx.canvas_columns = columns;
    gfx.canvas_rows = rows;
    return gfx.canvas != nullptr;
}

void print_with_chafa(const ScanFrame& frame, const ScreenRect& fit) {
    if (!prepare_canvas(fit.width, fit.height)) return;
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rgb = gfx.pixels[i];
        gfx.rgba[i * 4 + 0] = static_cast<uint8_t>(rgb >> 16);
        gfx.rgba[i * 4 + 1] = static_cast<uint8_t>(rgb >> 8);
        gfx.rgba[i * 4 + 2] = static_cast<uint8_t>(rgb);
        gfx.rgba[i * 4 + 3] = 0xFF;
    }
    chafa_canvas_draw_all_pixels(gfx.canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, gfx.rgba, frame.width, frame.height,
                                 frame.width * 4);
    GString* printed = chafa_canvas_print(gfx.canvas, gfx.term_info);
    if (gfx.pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS) {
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
        const uint32_t rgb = gfx.pixels[i];
        gfx.kitty_rgb[i * 3 + 0] = static_cast<uint8_t>(rgb >> 16);
        gfx.kitty_rgb[i * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
        gfx.kitty_rgb[i * 3 + 2] = static_cast<uint8_t>(rgb);
    }
    uLongf packed = sizeof gfx.kitty_zlib;
    if (compress2(gfx.kitty_zlib, &packed, gfx.kitty_rgb, static_cast<uLong>(count * 3), KITTY_COMPRESSION_LEVEL) !=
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
        length += base64(gfx.kitty_zlib + at, piece, command + length);
        std::memcpy(command + length, "\x1b\\", 2);
        out_graphics(command, length + 2, at == 0 ? fit.y : -1, fit.x);
    }
    gfx.kitty_image_shown = true;
}

}  // namespace

void graphics_detect(TerminalGraphics choice) {
    gfx.term_info = detect_terminal(nullptr);
    ChafaTermInfo* info = gfx.term_info;
    gfx.mux = term_mux_detect();
    if (gfx.mux.kind != TERM_MUX_NONE && choice != TERM_GRAPHICS_SYMBOLS && choice != TERM_GRAPHICS_NONE) {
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
    gfx.pixel_mode = choice == TERM_GRAPHICS_SIXEL ? CHAFA_PIXEL_MODE_SIXELS : CHAFA_PIXEL_MODE_SYMBOLS;
    if (choice == TERM_GRAPHICS_SIXEL && !chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        // Asked for by the person, or the terminal outside a multiplexer has
        // them: this terminal's entry lacks the sequences, libchafa's defaults have them.
        ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        chafa_term_info_supplement(info, fallback);
        chafa_term_info_unref(fallback);
    }
    term.true_colour = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
    if (term.true_colour) gfx.canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        gfx.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_256;
    else gfx.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
}

// The image and its data go, so that the text screen shows alone.
void graphics_forget_image() {
    if (!gfx.kitty_image_shown) return;
    char command[64];
    const int n = std::snprintf(command, sizeof command, "\x1b_Ga=d,d=I,i=%d,q=%d\x1b\\", KITTY_IMAGE_ID, 2);
    out_graphics(command, static_cast<size_t>(n));
    gfx.kitty_image_shown = false;
}

void graphics_draw(ScanFrame& frame, bool force) {
    scanout(&frame, gfx.pixels, false);
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    const bool same_size =
        term.shown_valid && !term.shown_text && frame.width == term.shown_width && frame.height == term.shown_height;
    // Only a changed screen goes out again.
    if (!force && same_size && std::memcmp(gfx.pixels, gfx.shown_pixels, count * sizeof(uint32_t)) == 0) return;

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

    std::memcpy(gfx.shown_pixels, gfx.pixels, count * sizeof(uint32_t));
    term.shown_valid = true;
    term.shown_text = false;
    term.shown_width = frame.width;
    term.shown_height = frame.height;
}

// No graphics in this terminal: a line names the screen and the picture.
void graphics_draw_line(const ScanFrame& frame, bool force) {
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
    if (!force && term.shown_valid && !term.shown_text && std::strcmp(line, gfx.shown_line) == 0) return;
    out_centred_line(line);
    std::memcpy(gfx.shown_line, line, sizeof line);
    term.shown_valid = true;
    term.shown_text = false;
    term.shown_width = frame.width;
    term.shown_height = frame.height;
}

void graphics_resized() {
    // The pane may have moved in the terminal around tmux.
    if (gfx.mux.kind == TERM_MUX_TMUX && gfx.mux.pane_top >= 0) gfx.mux = term_mux_detect();
    drop_canvas();  // the cells may have changed size in pixels too
}

void graphics_close() {
    drop_canvas();
    if (gfx.term_info) chafa_term_info_unref(gfx.term_info);
    gfx.term_info = nullptr;
}

}  // namespace terminal
