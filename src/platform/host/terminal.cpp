// The terminal back-end: text screens as UTF-8 characters with ANSI colours
// and graphics screens through libchafa (sixel, kitty or Unicode symbols),
// in the alternate screen; keys from raw mode.
//
// The program's standard output must not be lost in the alternate screen:
// it prints its closing notice before the machine calls the shutdown hook.
// So while the back-end is active, descriptor 1 (and 2, when they are the
// terminal) point at an anonymous memory file, and the screen is drawn on a
// descriptor of its own for the terminal. Leaving (shutdown, atexit, a
// fatal signal) puts the terminal back, then restores descriptors 1 and 2
// and copies what was written meanwhile to them, in the normal screen. All
// of that is done with async-signal-safe calls, so a crash does it too.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/backend.h"
#include "platform/host/key_script.h"
#include "platform/host/screen_fit.h"
#include "platform/host/snapshot.h"
#include "platform/host/term_keys.h"
#include "platform/machine.h"

namespace {

constexpr double INPUT_INTERVAL_S = 0.005;  // how often a poll reads the keyboard
constexpr double TEXT_INTERVAL_S = 1.0 / 30.0;
constexpr double GRAPHICS_INTERVAL_S = 1.0 / 15.0;
// Converting a picture is costly: while one is drawn, the redraws may take at
// most this share of the time.
constexpr double GRAPHICS_MAX_SHARE = 0.08;
constexpr double IDLE_WAKE_S = 0.25;
constexpr int MAX_TEXT_COLUMNS = 132;
constexpr int MAX_TEXT_ROWS = 60;
constexpr int OUTPUT_BUFFER_BYTES = 64 * 1024;
constexpr int READ_CHUNK_BYTES = 256;
constexpr int DEFAULT_CELL_WIDTH = 10;  // pixels, when the terminal does not say
constexpr int DEFAULT_CELL_HEIGHT = 20;

const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

struct Capture {
    int saved_fd = -1;    // the real descriptor, kept while captured
    int capture_fd = -1;  // the memory file standing in for it
};

struct TerminalState {
    // Set up once by terminal_open; read by the signal handlers.
    int in_fd = -1;
    int out_fd = -1;
    termios saved_modes{};
    termios raw_modes{};
    Capture captures[2];  // standard output, standard error
    volatile sig_atomic_t session_active = 0;
    volatile sig_atomic_t modes_active = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t needs_redraw = 0;
    bool input_gone = false;

    int columns = 80;
    int rows = 24;
    int cell_width = DEFAULT_CELL_WIDTH;
    int cell_height = DEFAULT_CELL_HEIGHT;

    TermKeyDecoder decoder;
    double last_input_s = -1.0;

    // What the screen shows now, to redraw only what changed.
    bool shown_valid = false;
    bool shown_text = false;
    int shown_columns = 0;
    int shown_rows = 0;
    uint16_t shown_cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    int shown_cursor_column = -1;
    int shown_cursor_row = -1;
    bool shown_cursor_visible = false;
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

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// ---- Output ------------------------------------------------------------------

void write_all(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;  // the terminal is gone
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
}

void out_flush() {
    write_all(term.out_fd, term.out, static_cast<size_t>(term.out_length));
    term.out_length = 0;
}

void out_bytes(const char* data, size_t bytes) {
    if (term.out_length + bytes > sizeof term.out) out_flush();
    if (bytes > sizeof term.out) {
        write_all(term.out_fd, data, bytes);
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

// ---- Entering and leaving (async-signal-safe) -------------------------------

void enter_modes() {
    if (term.modes_active) return;
    tcsetattr(term.in_fd, TCSADRAIN, &term.raw_modes);
    write_all(term.out_fd, ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1);
    term.modes_active = 1;
    term.needs_redraw = 1;
}

void leave_modes() {
    if (!term.modes_active) return;
    term.modes_active = 0;
    write_all(term.out_fd, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    tcsetattr(term.in_fd, TCSADRAIN, &term.saved_modes);
}

// Puts descriptor fd back and copies what was captured to it.
void release_capture(Capture* capture, int fd) {
    if (capture->saved_fd < 0) return;
    dup2(capture->saved_fd, fd);
    close(capture->saved_fd);
    capture->saved_fd = -1;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(capture->capture_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write_all(fd, buffer, static_cast<size_t>(n));
        offset += n;
    }
    close(capture->capture_fd);
    capture->capture_fd = -1;
}

void end_session() {
    if (!term.session_active) return;
    term.session_active = 0;
    leave_modes();
    release_capture(&term.captures[0], STDOUT_FILENO);
    release_capture(&term.captures[1], STDERR_FILENO);
}

// ---- Signals -------------------------------------------------------------------

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

// A crash or a quit: put the terminal back, then end as the signal would.
void on_fatal_signal(int signal_number) {
    end_session();
    install(signal_number, SIG_DFL, 0);
    raise(signal_number);
}

void on_suspend(int) {
    const int saved_errno = errno;
    leave_modes();
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until continued
    install(SIGTSTP, on_suspend, SA_RESTART);
    if (term.session_active) enter_modes();
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    // Stopped by someone else's SIGSTOP: the shell may have reset the modes.
    if (term.session_active) {
        tcsetattr(term.in_fd, TCSADRAIN, &term.raw_modes);
        term.needs_redraw = 1;
    }
    errno = saved_errno;
}

void on_resize(int) { term.resized = 1; }

void install_signal_handlers() {
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
    for (int signal_number : fatal) install(signal_number, on_fatal_signal, SA_RESETHAND);
    install(SIGTSTP, on_suspend, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    install(SIGWINCH, on_resize, SA_RESTART);
    std::atexit(end_session);
}

// ---- Terminal size and capabilities -------------------------------------------

void read_size() {
    winsize size;
    std::memset(&size, 0, sizeof size);
    if (ioctl(term.out_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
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

void detect_capabilities() {
    gchar** environment = g_get_environ();
    term.term_info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    g_strfreev(environment);
    ChafaTermInfo* info = term.term_info;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        term.pixel_mode = CHAFA_PIXEL_MODE_KITTY;
    } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        term.pixel_mode = CHAFA_PIXEL_MODE_SIXELS;
    } else {
        term.pixel_mode = CHAFA_PIXEL_MODE_SYMBOLS;
    }
    term.true_colour = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
    if (term.true_colour) term.canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) term.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_256;
    else term.canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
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

void draw_text(const ScanFrame& frame, bool force) {
    const int columns = frame.text_columns < MAX_TEXT_COLUMNS ? frame.text_columns : MAX_TEXT_COLUMNS;
    const int rows = frame.text_rows < MAX_TEXT_ROWS ? frame.text_rows : MAX_TEXT_ROWS;
    bool changed = force || !term.shown_text || columns != term.shown_columns || rows != term.shown_rows;
    uint16_t cells[MAX_TEXT_COLUMNS * MAX_TEXT_ROWS];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) cells[r * columns + c] = scanout_text_cell(c, r);
    }
    if (!changed) changed = std::memcmp(cells, term.shown_cells, sizeof(uint16_t) * columns * rows) != 0;
    const bool cursor_changed = frame.cursor_visible != term.shown_cursor_visible ||
                                frame.cursor_column != term.shown_cursor_column ||
                                frame.cursor_row != term.shown_cursor_row;
    if (!changed && !cursor_changed) return;

    // Centred in a larger terminal, its top left part in a smaller one.
    const int left = term.columns > columns ? (term.columns - columns) / 2 : 0;
    const int top = term.rows > rows ? (term.rows - rows) / 2 : 0;
    const int shown_columns = columns < term.columns ? columns : term.columns;
    const int shown_rows = rows < term.rows ? rows : term.rows;
    if (changed) {
        out_text("\x1b[?25l");
        if (force || !term.shown_text || columns != term.shown_columns || rows != term.shown_rows) {
            out_text("\x1b[0m\x1b[2J");
        }
        for (int r = 0; r < shown_rows; ++r) {
            out_move(top + r, left);
            int current_attribute = -1;
            for (int c = 0; c < shown_columns; ++c) {
                const uint16_t cell = cells[r * columns + c];
                const int attribute = cell >> 8;
                if (attribute != current_attribute) {
                    out_attribute(static_cast<uint8_t>(attribute), frame.monochrome);
                    current_attribute = attribute;
                }
                char utf8[4];
                int n = cp437_to_utf8(static_cast<uint8_t>(cell & 0xFF), utf8);
                if (n <= 0 || n > 3) {
                    utf8[0] = ' ';
                    n = 1;
                }
                out_bytes(utf8, static_cast<size_t>(n));
            }
        }
        out_text("\x1b[0m");
        std::memcpy(term.shown_cells, cells, sizeof(uint16_t) * columns * rows);
    }
    // The terminal's own cursor stands for the PC's and blinks by itself.
    if (frame.cursor_visible && frame.cursor_column < shown_columns && frame.cursor_row < shown_rows &&
        frame.cursor_column >= 0 && frame.cursor_row >= 0) {
        out_move(top + frame.cursor_row, left + frame.cursor_column);
        out_text("\x1b[?25h");
    } else {
        out_text("\x1b[?25l");
    }
    out_flush();
    term.shown_valid = true;
    term.shown_text = true;
    term.shown_columns = columns;
    term.shown_rows = rows;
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
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_canvas_config_set_symbol_map(config, symbols);
    term.canvas = chafa_canvas_new(config);
    chafa_symbol_map_unref(symbols);
    chafa_canvas_config_unref(config);
    term.canvas_columns = columns;
    term.canvas_rows = rows;
    return term.canvas != nullptr;
}

void draw_graphics(const ScanFrame& frame, bool force) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    const bool same_size = term.shown_valid && !term.shown_text && frame.width == term.shown_width &&
                           frame.height == term.shown_height;
    if (!force && same_size && std::memcmp(term.pixels, term.shown_pixels, count * sizeof(uint32_t)) == 0) return;

    // Symbols may use every row; an image could scroll the screen from the last.
    const int usable_rows = term.pixel_mode == CHAFA_PIXEL_MODE_SYMBOLS ? term.rows : term.rows - 1;
    const ScreenRect fit = fit_screen_in_cells(term.columns, usable_rows > 0 ? usable_rows : 1, term.cell_width,
                                               term.cell_height);
    if (!prepare_canvas(fit.width, fit.height)) return;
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

    out_text("\x1b[?25l");
    if (force || !same_size) out_text("\x1b[0m\x1b[2J");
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
        out_bytes(printed->str, printed->len);
    }
    out_text("\x1b[0m");
    out_flush();
    g_string_free(printed, TRUE);

    std::memcpy(term.shown_pixels, term.pixels, count * sizeof(uint32_t));
    term.shown_valid = true;
    term.shown_text = false;
    term.shown_width = frame.width;
    term.shown_height = frame.height;
}

// ---- Presenting and input ------------------------------------------------------

void check_flags() {
    if (term.resized) {
        term.resized = 0;
        read_size();
        drop_canvas();  // the cells may have changed size in pixels too
        term.needs_redraw = 1;
    }
}

// final: the program waits for a key, so the picture must be complete.
void present(double now, bool final_frame) {
    check_flags();
    const bool force = term.needs_redraw != 0;
    // The row-end polls come thousands of times a second: look at the
    // screen at most TEXT_INTERVAL_S apart.
    if (!final_frame && !force && now - term.last_text_s < TEXT_INTERVAL_S) return;
    term.last_text_s = now;
    term.needs_redraw = 0;
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (frame.text) {
        draw_text(frame, force);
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

void suspend_self() {
    out_flush();
    raise(SIGTSTP);
}

void deliver(const TermKey* keys, int count) {
    for (int i = 0; i < count; ++i) {
        if (keys[i].is_break) machine_raise_break();
        else if (keys[i].char_code == 0x1A) suspend_self();  // Ctrl-Z, as in every terminal program
        else kbd_push(keys[i].scan_code, keys[i].char_code);
    }
}

// Reads what the keyboard sent; false when the terminal has gone.
bool read_input(double now) {
    uint8_t bytes[READ_CHUNK_BYTES];
    TermKey keys[READ_CHUNK_BYTES * 2];
    const ssize_t n = read(term.in_fd, bytes, sizeof bytes);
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

void terminal_poll() {
    const double now = now_s();
    if (now - term.last_input_s >= INPUT_INTERVAL_S && !term.input_gone) {
        term.last_input_s = now;
        if (!read_input(now)) input_lost();
        TermKey keys[4];
        deliver(keys, term_keys_expire(&term.decoder, now, keys, 4));
    }
    present(now, false);
}

void terminal_key_wait() {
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
        double now = now_s();
        double wait_s = term_keys_timeout(&term.decoder, now);
        if (wait_s < 0.0 || wait_s > IDLE_WAKE_S) wait_s = IDLE_WAKE_S;
        pollfd p{term.in_fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(wait_s * 1000.0) + 1);
        now = now_s();
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            input_lost();
        } else if (ready > 0 && (p.revents & POLLIN)) {
            if (!read_input(now)) input_lost();
        }
        TermKey keys[4];
        deliver(keys, term_keys_expire(&term.decoder, now, keys, 4));
        if (term.resized || term.needs_redraw) present(now, true);
    }
}

void terminal_shutdown() {
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    end_session();
    drop_canvas();
    if (term.term_info) chafa_term_info_unref(term.term_info);
    term.term_info = nullptr;
    if (term.out_fd >= 0 && term.out_fd != term.in_fd) close(term.out_fd);
    if (term.in_fd > STDERR_FILENO) close(term.in_fd);
    term.in_fd = -1;
    term.out_fd = -1;
}

int new_memory_file() {
    int fd = memfd_create("kolvix-output", MFD_CLOEXEC);
    if (fd >= 0) return fd;
    char path[] = "/tmp/kolvix-output-XXXXXX";
    fd = mkstemp(path);
    if (fd >= 0) unlink(path);
    return fd;
}

// Points fd at a memory file while the terminal shows our screen.
void capture(Capture* capture, int fd) {
    if (!isatty(fd)) return;  // going elsewhere: nothing to hide it from
    const int memory = new_memory_file();
    if (memory < 0) return;
    const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        close(memory);
        return;
    }
    capture->saved_fd = saved;
    capture->capture_fd = memory;
    dup2(memory, fd);
}

bool open_tty() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        term.in_fd = tty;
        term.out_fd = tty;
        return true;
    }
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        term.in_fd = STDIN_FILENO;
        term.out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        return term.out_fd >= 0;
    }
    return false;
}

}  // namespace

bool terminal_open(const HostOptions& options) {
    if (!open_tty() || tcgetattr(term.in_fd, &term.saved_modes) != 0) {
        std::fprintf(stderr, "kolvix: no terminal to show the screen in\n");
        if (term.in_fd > STDERR_FILENO) close(term.in_fd);
        term.in_fd = -1;
        term.out_fd = -1;
        return false;
    }
    term.raw_modes = term.saved_modes;
    term.raw_modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    term.raw_modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    term.raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    term.raw_modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    term.raw_modes.c_cflag |= CS8;
    term.raw_modes.c_cc[VMIN] = 0;  // reads never wait; poll() does the waiting
    term.raw_modes.c_cc[VTIME] = 0;
    term_keys_reset(&term.decoder);
    read_size();
    detect_capabilities();

    std::fflush(stdout);
    std::fflush(stderr);
    capture(&term.captures[0], STDOUT_FILENO);
    capture(&term.captures[1], STDERR_FILENO);
    term.session_active = 1;
    install_signal_handlers();
    enter_modes();

    snapshot_configure(options.snapshot_prefix);
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = terminal_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = terminal_poll;
    hooks.speaker = nullptr;
    hooks.shutdown = terminal_shutdown;
    machine_set_hooks(hooks);
    present(now_s(), true);
    return true;
}
