// The terminal back-end: text screens as UTF-8 characters with ANSI colours
// and graphics screens through libchafa (sixel, kitty or Unicode symbols),
// in the alternate screen; keys from raw mode. The speaker sounds through
// SDL's audio, from a module opened when it first sounds, or as the
// terminal's bell where there is no sound device.
//
// Entering and leaving the terminal, with the program's standard output
// kept from the alternate screen, is terminal_session.cpp's; drawing text
// screens terminal_text.cpp's, and graphics screens terminal_graphics.cpp's.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits.h>

#include "host/audio_record.h"
#include "host/backend.h"
#include "host/key_script.h"
#include "host/snapshot.h"
#include "host/term_keys.h"
#include "host/terminal_internal.h"
#include "host/terminal_session.h"
#include "pc/machine.h"

namespace terminal {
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
constexpr int READ_CHUNK_BYTES = 256;
// Setting up a tone leaves the speaker at the last tone's pitch for an
// instant; a pitch rings the bell only once it has lasted this long.
constexpr double BELL_MIN_SOUND_S = 0.001;

struct TerminalState {
    bool input_gone = false;
    TermKeyDecoder decoder;
    double last_input_s = -1.0;
    double last_pause_end_s = -1.0;
    bool pause_changed = false;  // the screen changed since the last pause presented it

    double last_text_s = -1.0;
    double last_graphics_s = -1.0;
    double graphics_cost_s = 0.0;
};

TerminalState state;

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

}  // namespace

TerminalShared term;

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

namespace {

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

}  // namespace

void out_centred_line(const char* line) {
    out_text("\x1b[?25l\x1b[0m\x1b[2J");
    const size_t bytes = bytes_within(line, term.columns);
    const int cells = cells_of(line) < term.columns ? cells_of(line) : term.columns;
    out_move(term.rows / 2, (term.columns - cells) / 2);
    out_bytes(line, bytes);
    out_flush();
}

namespace {

// ---- Terminal size -------------------------------------------------------------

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

// ---- Presenting and input ------------------------------------------------------

void check_flags() {
    if (term_session.resized) {
        term_session.resized = 0;
        read_size();
        graphics_resized();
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
    if (!final_frame && !force && now - state.last_text_s < TEXT_INTERVAL_S) return;
    state.last_text_s = now;
    term_session.needs_redraw = 0;
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (frame.text) {
        text_draw(frame, force);
        return;
    }
    if (term.graphics == TERM_GRAPHICS_NONE) {
        graphics_draw_line(frame, force);
        return;
    }
    if (!final_frame && !force) {
        double interval = state.graphics_cost_s / GRAPHICS_MAX_SHARE;
        if (interval < GRAPHICS_INTERVAL_S) interval = GRAPHICS_INTERVAL_S;
        if (now - state.last_graphics_s < interval) return;
    }
    if (frame.width < 1 || frame.height < 1 || frame.width > SCAN_MAX_WIDTH || frame.height > SCAN_MAX_HEIGHT) return;
    graphics_draw(frame, force);
    const double after = now_s();
    state.graphics_cost_s = after - now;
    state.last_graphics_s = after;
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
        deliver(keys, term_keys_feed(&state.decoder, bytes, static_cast<int>(n), now, keys, READ_CHUNK_BYTES * 2));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return n < 0 ? false : true;
}

void input_lost() {
    // Nobody can type any more: end the program its own way.
    state.input_gone = true;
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
    if (now - state.last_input_s >= INPUT_INTERVAL_S && !state.input_gone) {
        state.last_input_s = now;
        if (!read_input(now)) input_lost();
        TermKey keys[4];
        deliver(keys, term_keys_expire(&state.decoder, now, keys, 4));
    }
    if (now - state.last_pause_end_s < DRAWN_AFTER_PAUSE_S) return;
    present(now, false);
}

// Waits at most seconds for the keyboard (less where an Esc alone is due)
// and delivers what it sent.
void wait_for_input(double seconds) {
    double now = now_s();
    double wait_s = term_keys_timeout(&state.decoder, now);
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
    deliver(keys, term_keys_expire(&state.decoder, now, keys, 4));
}

void terminal_idle(double seconds) {
    const double now = now_s();
    check_bell(now);
    // The image just drawn, as often as drawing graphics stays a small share
    // of the time; a change held back shows at a later call.
    if (scanout_changed()) state.pause_changed = true;
    double interval = state.graphics_cost_s / GRAPHICS_MAX_SHARE;
    if (interval < GRAPHICS_INTERVAL_S) interval = GRAPHICS_INTERVAL_S;
    if ((state.pause_changed && now - state.last_graphics_s >= interval) || term_session.resized ||
        term_session.needs_redraw) {
        state.pause_changed = false;
        present(now, true);
    }
    if (state.input_gone) {
        usleep(static_cast<useconds_t>(seconds * 1e6));
    } else {
        wait_for_input(seconds);
    }
    state.last_pause_end_s = now_s();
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
    if (state.input_gone) {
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
    graphics_forget_image();
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    term_session_end();
    if (sound.device) sound.device->close();
    sound.device = nullptr;
    graphics_close();
    term_session_close();
}

}  // namespace
}  // namespace terminal

using namespace terminal;

bool terminal_open(const HostOptions& options) {
    if (!term_session_open()) {
        std::fprintf(stderr, "kolvix: no terminal to show the screen in\n");
        return false;
    }
    term_keys_reset(&state.decoder);
    read_size();
    graphics_detect(options.terminal_graphics);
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
