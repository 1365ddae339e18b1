// The window back-end: the scan-out in an SDL2 window at the 4:3 shape of a
// PC monitor, host keys as PC keystrokes, the speaker through SDL audio.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/audio_record.h"
#include "host/backend.h"
#include "host/key_script.h"
#include "host/screen_fit.h"
#include "host/sdl_keys.h"
#include "host/sdl_speaker.h"
#include "host/snapshot.h"
#include "host/window_x11.h"
#include "pc/machine.h"

namespace {

constexpr double FRAME_INTERVAL_S = 1.0 / 60.0;
// Presenting may take at most this share of the time while a picture is drawn
// (a software renderer scaling a large window is slow).
constexpr double PRESENT_MAX_SHARE = 0.03;
constexpr double CURSOR_BLINK_HALF_S = 16.0 / 60.0;  // the PC blinks every 16 frames
// After the program paused (an animation between two images), what it draws
// next is shown once drawn, at its next pause, unless drawing takes longer.
constexpr double DRAWN_AFTER_PAUSE_S = 0.05;
struct WindowState {
    bool video_ready = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    // The sharp scaler's render target: the screen enlarged by whole factors.
    SDL_Texture* enlarged = nullptr;
    int enlarged_width = 0;
    int enlarged_height = 0;
    WindowScaler scaler = SCALER_SHARP;
    bool render_targets = false;
    int max_texture_width = 0;  // 0: no limit
    int max_texture_height = 0;
    // The viewer sizes the window for each new screen size until the person
    // resizes or maximises it; full screen leaves the window size alone.
    bool auto_size = true;
    int scale_option = 0;  // --scale, 0: from the desktop
    WindowSize asked;      // the window size last asked of SDL
    int sized_frame_width = 0;
    int sized_frame_height = 0;
    bool fullscreen = false;
    bool quit_requested = false;
    bool needs_present = false;
    double last_present_s = -1.0;
    double last_look_s = -1.0;
    double present_cost_s = 0.0;
    double last_pause_end_s = -1.0;
    bool last_cursor_on = false;
    // A character key waits for its text-input event, which gives the
    // character of the desktop's keyboard layout.
    bool key_pending = false;
    uint8_t pending_scan = 0;
    uint8_t pending_char = 0;
    bool audio_open = false;
    uint32_t pixels[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];  // no initialiser: zero already, never touched at load
    // The screen last presented: the same screen again is not drawn again
    // (an animation waiting for its next image polls the keyboard often).
    uint32_t shown[SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT];
    int shown_width = 0;
    int shown_height = 0;
};

WindowState win;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool cursor_phase_on(double now) { return std::fmod(now, 2.0 * CURSOR_BLINK_HALF_S) < CURSOR_BLINK_HALF_S; }

// The usable desktop area of the display the window is on.
bool usable_desktop(SDL_Rect* usable) {
    int display = win.window ? SDL_GetWindowDisplayIndex(win.window) : 0;
    if (display < 0) display = 0;
    return SDL_GetDisplayUsableBounds(display, usable) == 0;
}

// A new screen size: the window grows when it would show that screen smaller
// than its own pixels, and never shrinks, so it does not jump between pictures.
void size_window_for(int frame_width, int frame_height) {
    win.sized_frame_width = frame_width;
    win.sized_frame_height = frame_height;
    if (!win.auto_size || win.fullscreen) return;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(win.window, &width, &height);
    const ScreenRect box = fit_screen_in_window(width, height, frame_height, win.scaler);
    if (box.width >= frame_width && box.height >= frame_height) return;
    SDL_Rect usable{0, 0, 0, 0};
    const bool known = usable_desktop(&usable);
    WindowSize want = auto_window_size(frame_width, frame_height, win.scale_option, usable.w, usable.h);
    if (want.width < width) want.width = width;
    if (want.height < height) want.height = height;
    win.asked = want;
    SDL_SetWindowSize(win.window, want.width, want.height);
    if (!known) return;
    // Keep the grown window on the desktop where it fits there.
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(win.window, &x, &y);
    const int new_x = x + want.width > usable.x + usable.w ? usable.x + usable.w - want.width : x;
    const int new_y = y + want.height > usable.y + usable.h ? usable.y + usable.h - want.height : y;
    SDL_SetWindowPosition(win.window, new_x < usable.x ? usable.x : new_x, new_y < usable.y ? usable.y : new_y);
}

bool prepare_enlarged(int width, int height) {
    if (win.enlarged && width == win.enlarged_width && height == win.enlarged_height) return true;
    if (win.enlarged) SDL_DestroyTexture(win.enlarged);
    win.enlarged = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, width, height);
    win.enlarged_width = win.enlarged ? width : 0;
    win.enlarged_height = win.enlarged ? height : 0;
    if (win.enlarged) SDL_SetTextureScaleMode(win.enlarged, SDL_ScaleModeLinear);
    return win.enlarged != nullptr;
}

// Whole factors by nearest pixel first, then a smooth scale of what remains,
// so every row and column of the screen keeps its weight and edges stay sharp.
void copy_scaled(const ScanFrame& frame, const SDL_Rect& dest) {
    if (win.scaler == SCALER_NEAREST) {
        SDL_SetTextureScaleMode(win.texture, SDL_ScaleModeNearest);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, &dest);
        return;
    }
    const ScreenRect box{dest.x, dest.y, dest.w, dest.h};
    const WholeFactors factors =
        sharp_whole_factors(frame.width, frame.height, box, win.max_texture_width, win.max_texture_height);
    const int width = frame.width * factors.x;
    const int height = frame.height * factors.y;
    if (width == dest.w && height == dest.h) {
        SDL_SetTextureScaleMode(win.texture, SDL_ScaleModeNearest);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, &dest);
        return;
    }
    if ((factors.x > 1 || factors.y > 1) && win.render_targets && prepare_enlarged(width, height) &&
        SDL_SetRenderTarget(win.renderer, win.enlarged) == 0) {
        SDL_SetTextureScaleMode(win.texture, SDL_ScaleModeNearest);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
        SDL_SetRenderTarget(win.renderer, nullptr);
        SDL_RenderCopy(win.renderer, win.enlarged, nullptr, &dest);
        return;
    }
    SDL_SetTextureScaleMode(win.texture, SDL_ScaleModeLinear);
    SDL_RenderCopy(win.renderer, win.texture, nullptr, &dest);
}

// True when the screen went to the window: not when nothing changed.
bool present(double now) {
    // Graphics that did not change need no scan-out (a picture waiting for
    // its next image looks often).
    if (!win.needs_present && win.shown_width != 0 && !scanout_changed()) return false;
    ScanFrame frame;
    const bool cursor_on = cursor_phase_on(now);
    scanout(&frame, win.pixels, cursor_on);
    win.last_cursor_on = cursor_on;
    if (frame.width < 1 || frame.height < 1 || frame.width > SCAN_MAX_WIDTH || frame.height > SCAN_MAX_HEIGHT)
        return false;
    const size_t bytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * sizeof(uint32_t);
    if (!win.needs_present && frame.width == win.shown_width && frame.height == win.shown_height &&
        std::memcmp(win.pixels, win.shown, bytes) == 0)
        return false;
    if (frame.width != win.sized_frame_width || frame.height != win.sized_frame_height) {
        size_window_for(frame.width, frame.height);
    }
    if (!win.texture || frame.width != win.texture_width || frame.height != win.texture_height) {
        if (win.texture) SDL_DestroyTexture(win.texture);
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                        frame.height);
        win.texture_width = frame.width;
        win.texture_height = frame.height;
        if (!win.texture) return false;
    }
    SDL_UpdateTexture(win.texture, nullptr, win.pixels, frame.width * static_cast<int>(sizeof(uint32_t)));
    int output_width = 0;
    int output_height = 0;
    SDL_GetRendererOutputSize(win.renderer, &output_width, &output_height);
    const ScreenRect fit = fit_screen_in_window(output_width, output_height, frame.height, win.scaler);
    const SDL_Rect dest{fit.x, fit.y, fit.width, fit.height};
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    if (dest.w > 0 && dest.h > 0) copy_scaled(frame, dest);
    SDL_RenderPresent(win.renderer);
    win.needs_present = false;
    std::memcpy(win.shown, win.pixels, bytes);
    win.shown_width = frame.width;
    win.shown_height = frame.height;
    return true;
}

// Presents and remembers when it looked, and when and at what cost it
// drew, for the rate limits.
void present_timed(double now) {
    if (x11_connection_lost()) return;
    win.last_look_s = now;
    if (!present(now)) return;
    const double after = now_s();
    win.present_cost_s = after - now;
    win.last_present_s = after;
}

// The least time between two frames drawn while the program works: presenting
// takes at most a small share of it.
double present_interval() {
    const double interval = win.present_cost_s / PRESENT_MAX_SHARE;
    return interval < FRAME_INTERVAL_S ? FRAME_INTERVAL_S : interval;
}

void toggle_fullscreen() {
    win.fullscreen = !win.fullscreen;
    SDL_SetWindowFullscreen(win.window, win.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Back in the window: a screen that came meanwhile may need it larger.
    if (!win.fullscreen) win.sized_frame_width = 0;
    win.needs_present = true;
}

void take_screenshot() { screenshot_take(); }

void flush_pending_key() {
    if (!win.key_pending) return;
    win.key_pending = false;
    kbd_push(win.pending_scan, win.pending_char);
}

void push_key(const SDL_KeyboardEvent& key_event, const SdlKeyResult& key) {
    const bool plain = (key_event.keysym.mod & (KMOD_CTRL | KMOD_ALT)) == 0;
    if (plain && key.char_code > 0x20 && key.char_code < 0x7F && SDL_IsTextInputActive()) {
        win.key_pending = true;
        win.pending_scan = key.scan_code;
        win.pending_char = key.char_code;
        return;
    }
    kbd_push(key.scan_code, key.char_code);
}

void handle_event(const SDL_Event& event) {
    if (event.type != SDL_TEXTINPUT) flush_pending_key();
    switch (event.type) {
    case SDL_TEXTINPUT: {
        // Text without a key press before it (an input method) is not a keystroke.
        const uint8_t ch = sdl_text_to_cp437(event.text.text);
        if (win.key_pending && ch != 0) win.pending_char = ch;
        flush_pending_key();
        break;
    }
    case SDL_QUIT:
        // Closing the window is the break: the program ends its own way.
        win.quit_requested = true;
        machine_raise_break();
        break;
    case SDL_KEYDOWN: {
        const SdlKeyResult key = sdl_key_to_pc(event.key.keysym.sym, event.key.keysym.mod);
        switch (key.action) {
        case SDL_KEY_PC: push_key(event.key, key); break;
        case SDL_KEY_BREAK: machine_raise_break(); break;
        case SDL_KEY_FULLSCREEN:
            if (!event.key.repeat) toggle_fullscreen();
            break;
        case SDL_KEY_SCREENSHOT:
            if (!event.key.repeat) take_screenshot();
            break;
        case SDL_KEY_IGNORED: break;
        }
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
            win.needs_present = true;
        }
        // A size the viewer did not ask for is the person's (or the desktop's) choice.
        if (event.window.event == SDL_WINDOWEVENT_MAXIMIZED) win.auto_size = false;
        if (event.window.event == SDL_WINDOWEVENT_RESIZED && !win.fullscreen &&
            (event.window.data1 != win.asked.width || event.window.data2 != win.asked.height)) {
            win.auto_size = false;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: win.needs_present = true; break;
    default: break;
    }
}

void pump_events() {
    if (x11_connection_lost()) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);
    flush_pending_key();  // no text came with it: the US layout's character
}

void window_poll() {
    const double now = now_s();
    if (now - win.last_look_s < present_interval()) return;
    pump_events();
    win.last_look_s = now;
    if (now - win.last_pause_end_s < DRAWN_AFTER_PAUSE_S || now - win.last_present_s < present_interval()) return;
    present_timed(now);
}

void window_idle(double seconds) {
    pump_events();
    // The image just drawn; a change the rate holds back shows at a later call.
    const double now = now_s();
    if (now - win.last_present_s >= present_interval()) present_timed(now);
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(seconds * 1000.0)))) {
        handle_event(event);
        pump_events();
    }
    win.last_pause_end_s = now_s();
}

void window_key_wait() {
    snapshot_take();
    // The --keys list is typed first; then the person at the keyboard.
    if (!script_used_up()) {
        pump_events();
        present_timed(now_s());
        script_type_next();
        return;
    }
    if (win.quit_requested || x11_connection_lost()) {
        // The window is gone for the person; keep asking the program to end.
        machine_raise_break();
        SDL_Delay(10);
        return;
    }
    present_timed(now_s());
    while (kbd_count() == 0 && !machine_break_pending()) {
        const double now = now_s();
        const double into_phase = std::fmod(now, CURSOR_BLINK_HALF_S);
        int wait_ms = static_cast<int>((CURSOR_BLINK_HALF_S - into_phase) * 1000.0) + 1;
        if (wait_ms < 1) wait_ms = 1;
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, wait_ms)) {
            handle_event(event);
            pump_events();
        }
        const double later = now_s();
        if (win.needs_present || cursor_phase_on(later) != win.last_cursor_on) present_timed(later);
    }
}

void window_speaker(bool on, double frequency_hz) {
    audio_record_speaker(on, frequency_hz);
    if (win.audio_open) sdl_speaker_set(on, frequency_hz);
}

void window_shutdown() {
    audio_record_finish();
    if (win.audio_open) sdl_speaker_close();
    win.audio_open = false;
    if (x11_connection_lost()) return;  // nothing is left to tear down there
    if (win.enlarged) SDL_DestroyTexture(win.enlarged);
    if (win.texture) SDL_DestroyTexture(win.texture);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    if (win.window) SDL_DestroyWindow(win.window);
    win.texture = nullptr;
    win.enlarged = nullptr;
    win.renderer = nullptr;
    win.window = nullptr;
    SDL_Quit();
    win.video_ready = false;
}

bool display_named() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

bool driver_requested() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && driver[0];
}

bool init_video() {
    if (win.video_ready) return true;
    // The machine handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // An X display alone: only X11 is worth trying (others print complaints).
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!driver_requested() && !(wayland && wayland[0])) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    // SDL falls back on drivers that show nothing; a window there helps no one.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if ((invisible && !driver_requested()) || SDL_GetNumVideoDisplays() < 1) {
        SDL_Quit();
        SDL_SetError("no display to show a window on");
        return false;
    }
    win.video_ready = true;
    return true;
}

}  // namespace

bool window_available() {
    // Without a display named, SDL could take over a bare console; that is the terminal's job.
    if (!display_named()) return false;
    return init_video();
}

bool window_open(const HostOptions& options) {
    if (!display_named() && !driver_requested()) {
        std::fprintf(stderr, "kolvix: cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return false;
    }
    if (!init_video()) {
        std::fprintf(stderr, "kolvix: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    // Sized for the screen the machine starts with; later screens may grow it.
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    SDL_Rect usable{0, 0, 0, 0};  // unknown: the smallest window
    usable_desktop(&usable);
    win.scale_option = options.scale;
    win.scaler = options.scaler;
    win.asked = auto_window_size(frame.width, frame.height, options.scale, usable.w, usable.h);
    win.sized_frame_width = frame.width;
    win.sized_frame_height = frame.height;
    win.fullscreen = options.fullscreen;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (win.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    win.window = SDL_CreateWindow("KOLVIX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win.asked.width,
                                  win.asked.height, flags);
    if (!win.window) {
        std::fprintf(stderr, "kolvix: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(win.window, 160, 120);
    x11_watch_connection(win.window);
    win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED);
    if (!win.renderer) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE);
    if (!win.renderer) {
        std::fprintf(stderr, "kolvix: cannot draw in the window: %s\n", SDL_GetError());
        SDL_DestroyWindow(win.window);
        win.window = nullptr;
        return false;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(win.renderer, &info) == 0) {
        win.render_targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
        win.max_texture_width = info.max_texture_width;
        win.max_texture_height = info.max_texture_height;
    }
    // Without a sound device the window is silent; --audio records all the same.
    win.audio_open = sdl_speaker_open();
    audio_record_start(options.audio_path);

    snapshot_configure(options.snapshot_prefix);
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = window_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = window_poll;
    hooks.speaker = window_speaker;
    hooks.shutdown = window_shutdown;
    hooks.idle = window_idle;
    machine_set_hooks(hooks);
    present_timed(now_s());
    return true;
}
