// A lost X connection, the break instead of Xlib's exit. Xlib's functions
// are looked up in the copy SDL has loaded, so the module needs no X
// library of its own and does nothing when SDL drives something else.
#include "host/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <csignal>

#include "pc/machine.h"

namespace {

using IoErrorHandler = int (*)(void*);
using IoErrorExitHandler = void (*)(void*, void*);

struct X11Watch {
    int (*unlock_display)(void*) = nullptr;
    volatile sig_atomic_t lost = 0;
};

X11Watch watch;

// Xlib calls this first; returning lets it go on to the exit handler
// instead of ending the process.
int on_io_error(void*) { return 0; }

// Runs inside the Xlib call that met the loss. Xlib took the display's lock
// for a handler it expected never to return; it is given back, and every
// later call on the display returns at once.
void on_io_error_exit(void* display, void*) {
    watch.lost = 1;
    machine_raise_break();
    if (watch.unlock_display) watch.unlock_display(display);
}

}  // namespace

void x11_watch_connection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    auto set_handler = reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(dlsym(xlib, "XSetIOErrorHandler"));
    auto set_exit_handler =
        reinterpret_cast<void (*)(void*, IoErrorExitHandler, void*)>(dlsym(xlib, "XSetIOErrorExitHandler"));
    watch.unlock_display = reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XUnlockDisplay"));
    if (!set_handler || !set_exit_handler || !watch.unlock_display) return;
    set_handler(on_io_error);
    set_exit_handler(info.info.x11.display, on_io_error_exit, nullptr);
}

bool x11_connection_lost() { return watch.lost != 0; }
