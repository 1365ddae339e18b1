// The Linux entry, the one file that joins the host to the program: host
// options set up the modelled PC and pick the back-end, then the program runs
// on it with the rest of the command line.
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/picture.h"
#include "driver/program.h"
#include "gif/gif_hooks.h"
#include "gif/lzw.h"
#include "host/backend.h"
#include "host/host_options.h"
#include "host/render.h"
#include "host/snapshot.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

HostOptions host_options;
char program_path[PATH_MAX + 1];
ProgramCommandLine program_line;

// Only records the break; the machine delivers it at its next service.
void on_host_signal(int) { machine_raise_break(); }

void install_signal_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_host_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an open or read that waits (a FIFO) must end, so that
    // the break is delivered at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool display_reachable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0] != '\0') || (wayland && wayland[0] != '\0');
}

// A dumb terminal (or none named) has no cursor addressing, colours or
// alternate screen.
bool terminal_understands_ansi() {
    const char* term = std::getenv("TERM");
    return term && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

// The window or the terminal, from its module.
bool open_module(BackendKind kind, const HostOptions& options) {
    char error[PATH_MAX + 200];
    const BackendModule* module = backend_module(kind, error, sizeof error);
    if (!module) {
        std::fprintf(stderr, "kolvix: cannot open %s: %s\n", kind == BACKEND_WINDOW ? "a window" : "the terminal",
                     error);
        return false;
    }
    return module->open(options);
}

// auto: the window when a display is reachable and the window opens there,
// else the terminal when standard input and output are one, else headless.
HostDisplay resolved_display(HostDisplay display) {
    if (display != HOST_AUTO) return display;
    if (display_reachable()) {
        char error[PATH_MAX + 200];
        const BackendModule* window = backend_module(BACKEND_WINDOW, error, sizeof error);
        if (window && (!window->available || window->available())) return HOST_WINDOW;
    }
    if (isatty(0) && isatty(1) && terminal_understands_ansi()) return HOST_TERMINAL;
    return HOST_HEADLESS;
}

bool open_backend(const HostOptions& options) {
    switch (options.display) {
    case HOST_WINDOW: return open_module(BACKEND_WINDOW, options);
    case HOST_TERMINAL: return open_module(BACKEND_TERMINAL, options);
    case HOST_AUTO:
    case HOST_HEADLESS: break;
    }
    return headless_open(options);
}

// The modelled PC as the host options set it up: once for a run, once for
// each picture of a batch.
void start_machine(const HostOptions& options) {
    // After the first picture of a batch only what the last one wrote needs
    // clearing: the quick reset gives the same machine.
    static bool started = false;
    if (started) machine_reset_quick(host_machine_config(options, program_path));
    else machine_reset(host_machine_config(options, program_path));
    started = true;
    machine_set_stdout_cp437(options.cp437);
}

// A descriptor 0, 1 or 2 that the caller left closed would be taken by the
// first file opened (a batch's job pipe, an output file), which messages
// and the program's output would then go to: each is opened on /dev/null.
// In order, so that each open takes the lowest free one: that one.
void open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

// A batch's pictures: whether the picture drew a row of an image.
bool image_row_placed = false;

int16_t noting_place_row(const uint8_t* indices, int16_t count) {
    if (count > 0) image_row_placed = true;
    return place_row(indices, count);
}

void reset_for_a_picture() {
    reset_program();
    image_row_placed = false;
}

bool picture_drew_image() { return image_row_placed; }

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    if (!realpath("/proc/self/exe", program_path)) {
        std::strncpy(program_path, argv[0], PATH_MAX);
        program_path[PATH_MAX] = '\0';
    }
    const int ended = host_command_line(argc, argv, program_path, &host_options, &program_line);
    if (ended >= 0) return ended;
    png_output_configure(host_options.aspect);
    if (host_options.render_dir || host_options.output) {
        // The row sink's calls tell whether a picture drew anything (once a row).
        gif_hooks.place_row = noting_place_row;
        const BatchProgram batch = {start_machine, kolvix_main, reset_for_a_picture, last_decode_result,
                                    picture_drew_image};
        if (host_options.output) return render_picture(host_options, batch, program_line.argc, program_line.argv);
        return render_batch(host_options, batch, program_line.argc, program_line.argv);
    }

    // Known before the machine starts: whether a person watches is a setting of it.
    host_options.display = resolved_display(host_options.display);
    start_machine(host_options);
    // Before the back-end, so that one which needs its own handler can override these.
    install_signal_handlers();
    if (!open_backend(host_options)) return 2;
    kolvix_main(program_line.argc, program_line.argv);
}
