// The web back-end. The program runs as it does everywhere; where it waits
// (a key, a clock tick) or draws for a while, the back-end gives the browser
// its turn through Asyncify, so the page stays responsive and shows the
// picture build up.
#include "host/web/web_backend.h"

#include <emscripten.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/key_script.h"
#include "host/pc_keys.h"
#include "host/png_file.h"
#include "host/screen_taps.h"
#include "host/web_keys.h"
#include "pc/machine.h"

// ---- The page's side (web/page_runs.js) --------------------------------------------------

// JavaScript, which the formatter would lay out as C++.
// clang-format off
EM_JS(void, web_js_present, (const uint8_t* rgba, int width, int height), {
    Module.page.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});
EM_JS(void, web_js_speaker, (int on, double frequency_hz), { Module.page.speaker(on != 0, frequency_hz); });
EM_JS(void, web_js_waiting, (int waiting), { Module.page.waiting(waiting != 0); });
// What the screen shows changed: a text screen or graphics, and the name
// of the picture last opened (UTF-8).
EM_JS(void, web_js_showing, (int text, const char* name), { Module.page.showing(text != 0, UTF8ToString(name)); });
EM_JS(void, web_js_ended, (), { Module.page.ended(); });
// Whether the break was asked for since the last call: it goes before any
// key still queued.
EM_JS(int, web_js_take_break, (), { return Module.page.takeBreak() ? 1 : 0; });
// The next event the page queued: -1 none, -3 a tap at the screen's pixel
// (point[0], point[1]), else a key press (its key and code written as
// UTF-8) with its modifiers (PC_MOD_* bits).
EM_JS(int, web_js_next_event, (char* key, int key_size, char* code, int code_size, int* point), {
    const event = Module.page.nextEvent();
    if (!event) return -1;
    if (event.type === 'tap') {
        HEAP32[point >> 2] = event.x;
        HEAP32[(point >> 2) + 1] = event.y;
        return -3;
    }
    stringToUTF8(event.key, key, key_size);
    stringToUTF8(event.code, code, code_size);
    return event.modifiers;
});
// Resolves when the page queues an event, or after timeout_ms.
EM_ASYNC_JS(void, web_js_wait_event, (int timeout_ms), { await Module.page.waitEvent(timeout_ms); });
// Lets the browser run its own tasks (input, painting) and comes back at once.
EM_ASYNC_JS(void, web_js_yield, (), { await Module.page.yieldToBrowser(); });
// Gives the browser its turn for about milliseconds.
EM_ASYNC_JS(void, web_js_sleep, (double milliseconds), { await Module.page.sleep(milliseconds); });
// clang-format on

namespace {

// The browser's turns while a picture is drawn: at most this often.
constexpr double YIELD_INTERVAL_S = 1.0 / 60.0;
// The clock is read at every this many polls (row ends, clock reads): a
// read of the browser's clock costs as much as drawing a short row, and
// even the longest rows come many times a frame.
constexpr int POLLS_PER_CLOCK_READ = 16;
constexpr double FRAME_INTERVAL_S = 1.0 / 60.0;
// Presenting may take at most this share of the time while a picture is drawn.
constexpr double PRESENT_MAX_SHARE = 0.03;
constexpr double CURSOR_BLINK_HALF_S = 16.0 / 60.0;  // the PC blinks every 16 frames
// After the program paused (an animation between two images), what it draws
// next is shown once drawn, at its next pause, unless drawing takes longer.
constexpr double DRAWN_AFTER_PAUSE_S = 0.05;
constexpr int EVENT_TEXT_BYTES = 32;
constexpr int WEB_NAME_BYTES = 256;  // a picture's name for the page, cut beyond
constexpr int TEXT_MAX_COLUMNS = SCAN_MAX_WIDTH / TEXT_CELL_WIDTH;
constexpr int TEXT_MAX_ROWS = SCAN_MAX_HEIGHT / TEXT_CELL_HEIGHT;

struct WebState {
    double last_present_s = -1.0;
    double last_yield_s = -1.0;
    double last_pause_end_s = -1.0;
    bool pause_changed = false;  // the screen changed since the last pause presented it
    int polls_since_clock = 0;
    double present_cost_s = 0.0;
    bool last_cursor_on = false;
    uint32_t pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    uint8_t rgba[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT * 4];
    uint32_t resampled[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    WebScreenImage image;
    bool aspect = false;  // --aspect: the PNG at 4:3
    // What the page was last told the screen shows.
    bool shown_text = false;
    char shown_name[WEB_NAME_BYTES] = "";
    bool shown_told = false;
    TapState tap;  // a tap on the text screen being answered with keys
    uint16_t cells[TEXT_MAX_COLUMNS * TEXT_MAX_ROWS];
};

WebState web;

double now_s() { return emscripten_get_now() / 1000.0; }

bool cursor_phase_on(double now) { return std::fmod(now, 2.0 * CURSOR_BLINK_HALF_S) < CURSOR_BLINK_HALF_S; }

// 0xRRGGBB pixels as the canvas takes them: R, G, B, A bytes.
void to_rgba(const uint32_t* pixels, int count, uint8_t* rgba) {
    for (int i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        rgba[4 * i + 0] = static_cast<uint8_t>(p >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(p);
        rgba[4 * i + 3] = 0xFF;
    }
}

// The picture's own name: the host file the program last opened (a long
// name's alias resolved), without its folder.
const char* shown_picture_name() {
    const char* path = machine_last_opened_host_path();
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}

void tell_what_is_shown(bool text) {
    const char* name = shown_picture_name();
    if (web.shown_told && web.shown_text == text && std::strncmp(web.shown_name, name, WEB_NAME_BYTES - 1) == 0) return;
    web.shown_told = true;
    web.shown_text = text;
    std::snprintf(web.shown_name, WEB_NAME_BYTES, "%s", name);
    web_js_showing(text ? 1 : 0, web.shown_name);
}

void present(double now) {
    ScanFrame frame;
    const bool cursor_on = cursor_phase_on(now);
    scanout(&frame, web.pixels, cursor_on);
    web.last_cursor_on = cursor_on;
    if (frame.width < 1 || frame.height < 1 || frame.width > SCAN_MAX_WIDTH || frame.height > SCAN_MAX_HEIGHT) return;
    tell_what_is_shown(frame.text);
    to_rgba(web.pixels, frame.width * frame.height, web.rgba);
    web_js_present(web.rgba, frame.width, frame.height);
}

void present_timed(double now) {
    present(now);
    const double after = now_s();
    web.present_cost_s = after - now;
    web.last_present_s = after;
}

// A tap on the screen at its pixel (x, y): on a text screen, the cell it
// falls on is followed with keys while the program waits for one.
void take_tap(int x, int y) {
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (!frame.text || frame.width < 1 || frame.height < 1 || x < 0 || y < 0 || x >= frame.width || y >= frame.height)
        return;
    tap_begin(&web.tap, x * frame.text_columns / frame.width, y * frame.text_rows / frame.height);
}

// The page's break, then its queued key presses and taps into the modelled
// keyboard, as many as the BIOS buffer has room for: the rest wait in the
// page's queue, in order.
void pump_events() {
    if (web_js_take_break()) machine_raise_break();
    char key[EVENT_TEXT_BYTES];
    char code[EVENT_TEXT_BYTES];
    int point[2];
    while (kbd_count() < KBD_BUFFER_KEYS) {
        const int modifiers = web_js_next_event(key, EVENT_TEXT_BYTES, code, EVENT_TEXT_BYTES, point);
        if (modifiers == -1) return;
        if (modifiers == -3) {
            take_tap(point[0], point[1]);
            continue;
        }
        const WebKeyResult result = web_key_to_pc(key, code, static_cast<uint8_t>(modifiers));
        if (result.action == WEB_KEY_BREAK) machine_raise_break();
        if (result.action == WEB_KEY_PC) kbd_push(result.scan_code, result.char_code);
    }
}

// The next key of a pending tap, typed as the keyboard types that key.
void answer_tap() {
    if (!web.tap.pending) return;
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    const int columns = frame.text_columns, rows = frame.text_rows;
    if (!frame.text || columns < 1 || rows < 1 || columns > TEXT_MAX_COLUMNS || rows > TEXT_MAX_ROWS) {
        web.tap.pending = false;
        return;
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            web.cells[row * columns + column] = scanout_text_cell(column, row);
        }
    }
    PcSpecialKey key;
    if (!tap_next_key(&web.tap, TapScreen{web.cells, columns, rows}, &key)) return;
    const PcKeystroke k = pc_special_keystroke(key, 0);
    kbd_push(k.scan_code, k.char_code);
}

// At every row end and clock read: at most ~60 times a second the keys
// typed meanwhile and the browser's turn (input, painting), and a frame as
// often as presenting stays a small share of the time.
void web_poll() {
    if (++web.polls_since_clock < POLLS_PER_CLOCK_READ) return;
    web.polls_since_clock = 0;
    const double now = now_s();
    if (now - web.last_yield_s < YIELD_INTERVAL_S) return;
    pump_events();
    double interval = web.present_cost_s / PRESENT_MAX_SHARE;
    if (interval < FRAME_INTERVAL_S) interval = FRAME_INTERVAL_S;
    if (now - web.last_present_s >= interval && now - web.last_pause_end_s >= DRAWN_AFTER_PAUSE_S) present_timed(now);
    web_js_yield();
    web.last_yield_s = now_s();
}

// The program waits for time alone: the finished screen goes to the page
// (when it changed), and the browser has the time, or until an event.
void web_idle(double seconds) {
    pump_events();
    // The image just drawn, as often as presenting stays a small share of
    // the time; a change held back shows at a later call.
    if (scanout_changed()) web.pause_changed = true;
    const double now = now_s();
    double interval = web.present_cost_s / PRESENT_MAX_SHARE;
    if (interval < FRAME_INTERVAL_S) interval = FRAME_INTERVAL_S;
    if (web.pause_changed && now - web.last_present_s >= interval) {
        web.pause_changed = false;
        present_timed(now);
    }
    web_js_wait_event(static_cast<int>(std::ceil(seconds * 1000.0)));
    pump_events();
    web.last_pause_end_s = now_s();
    web.last_yield_s = web.last_pause_end_s;
}

void web_key_wait() {
    // The --keys list is typed first; then the person at the keyboard.
    if (!script_used_up()) {
        pump_events();
        present_timed(now_s());
        script_type_next();
        return;
    }
    present_timed(now_s());
    web_js_waiting(1);
    for (;;) {
        pump_events();
        if (kbd_count() == 0 && !machine_break_pending()) answer_tap();
        if (kbd_count() > 0 || machine_break_pending()) break;
        const double now = now_s();
        const double into_phase = std::fmod(now, CURSOR_BLINK_HALF_S);
        const int wait_ms = static_cast<int>((CURSOR_BLINK_HALF_S - into_phase) * 1000.0) + 1;
        web_js_wait_event(wait_ms);
        const double later = now_s();
        if (cursor_phase_on(later) != web.last_cursor_on) present_timed(later);
    }
    web_js_waiting(0);
}

void web_speaker(bool on, double frequency_hz) { web_js_speaker(on ? 1 : 0, frequency_hz); }

void web_shutdown() {
    web_js_speaker(0, 0.0);
    present_timed(now_s());
    web_js_ended();
}

}  // namespace

bool web_open(const HostOptions& options) {
    web.aspect = options.aspect;
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = web_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = web_poll;
    hooks.speaker = web_speaker;
    hooks.shutdown = web_shutdown;
    hooks.idle = web_idle;
    machine_set_hooks(hooks);
    present_timed(now_s());
    // The browser has just had its turn: the program starts.
    web.last_yield_s = now_s();
    return true;
}

// The machine sleeps a moment while the program waits for the next clock
// tick (the tone). The C library's nanosleep would spin on the page's only
// thread; this one lets the browser have that time.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (remaining) *remaining = timespec{0, 0};
    if (!request || request->tv_sec < 0 || request->tv_nsec < 0) return 0;
    web_js_sleep(static_cast<double>(request->tv_sec) * 1000.0 + static_cast<double>(request->tv_nsec) / 1e6);
    return 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const WebScreenImage* web_screen_image() {
    ScanFrame frame;
    scanout(&frame, web.pixels, true);
    WebScreenImage& image = web.image;
    image = WebScreenImage{0, 0, 1, 1, web.rgba};
    if (frame.width < 1 || frame.height < 1 || frame.width > SCAN_MAX_WIDTH || frame.height > SCAN_MAX_HEIGHT) {
        return &image;
    }
    image.width = frame.width;
    image.height = frame.height;
    const uint32_t* pixels = web.pixels;
    if (web.aspect) {
        const int rows = png_scaled_rows(frame.height, frame.width, frame.height);
        if (rows != frame.height && rows >= 1 && rows <= SCAN_MAX_HEIGHT) {
            png_resample_rows(web.pixels, frame.width, frame.height, web.resampled, rows);
            pixels = web.resampled;
            image.height = rows;
        }
    } else {
        const PngShape shape = png_pixel_shape(frame.width, frame.height);
        image.across = shape.numerator;
        image.down = shape.denominator;
    }
    to_rgba(pixels, image.width * image.height, web.rgba);
    return &image;
}
