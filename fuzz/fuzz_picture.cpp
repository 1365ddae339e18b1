// libFuzzer target: each input is a picture file, run through show_picture
// on a freshly reset model PC: header and signature, block parser, LZW
// decoder, mode selection, palette, pixel placement and the view, which a
// scripted "q" ends. An exit or a break inside the program jumps back here
// instead of ending the fuzzer.
#include <csetjmp>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "driver/program.h"
#include "gif/gif_stream.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "textscreen/text_screen.h"

namespace {

std::jmp_buf escape;
int waits_answered = 0;
constexpr int MAX_KEY_WAITS = 8;  // the view ends at the first "q"; more is a hang

// Virtual time: each clock read moves on by one BIOS tick, so the view's
// tone costs a few reads instead of a tenth of a second.
double virtual_seconds_now = 0;
double virtual_seconds() { return virtual_seconds_now += 65536.0 / 1193182.0; }

[[noreturn]] void jump_out(int) { std::longjmp(escape, 1); }
[[noreturn]] void break_out() { std::longjmp(escape, 2); }

// A picture with a tiny logical screen is enlarged up to 640 x 350 times,
// and damaged data may hold far more rows than the image: such a file can
// keep the drawing busy for hours. As a person would, press Esc when one
// picture has been drawing for a while (the keyboard is polled at every row
// end), so the fuzzer reports only true hangs.
constexpr double PATIENCE_SECONDS = 1.0;
timespec input_started;
bool esc_typed = false;

double seconds_since_start() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - input_started.tv_sec) + (now.tv_nsec - input_started.tv_nsec) / 1e9;
}

void poll_patience() {
    if (!esc_typed && seconds_since_start() > PATIENCE_SECONDS) esc_typed = kbd_push(0x01, 27);
}

void type_q() {
    if (waits_answered++ < MAX_KEY_WAITS)
        kbd_push(0x10, 'q');
    else
        machine_raise_break();
}

// The display choices, so that every geometry (640, 800 and 912 pixel rows,
// the preset mode, enlarged small pictures) meets the damaged data.
const int16_t display_types[] = {DT_AUTO,    DT_AUTO,    DT_EGA_350, DT_MODE_26, DT_MODE_25, DT_EXT_480,
                                 DT_MODE_73, DT_MODE_79, DT_MODE_7B, DT_MODE_50, DT_PRESET,  DT_AUTO};

// A choice that follows the input, so a crash reproduces from its file.
int16_t display_type_for(const uint8_t* data, size_t size) {
    uint32_t sum = static_cast<uint32_t>(size);
    for (size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
    return display_types[sum % (sizeof display_types / sizeof display_types[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool hooks_set = false;
    if (!hooks_set) {
        HostHooks hooks{};
        hooks.key_wait = type_q;
        hooks.poll = poll_patience;
        machine_set_hooks(hooks);
        machine_set_exit_hook(jump_out);
        machine_set_clock_source(virtual_seconds);
        hooks_set = true;
    }
    MachineConfig config;
    virtual_seconds_now = 0;
    machine_reset(config);
    reset_program_options();
    reset_plot_state();
    reset_palette_state();
    reset_text_screen();
    waits_answered = 0;
    esc_typed = false;
    clock_gettime(CLOCK_MONOTONIC, &input_started);
    init_text_screen();
    dos_install_break(break_out);
    program_options.display_type = display_type_for(data, size);
    program_options.overwrite = static_cast<int16_t>(size & 1);

    // fmemopen refuses an empty buffer; an empty file reads the same from /dev/null.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!file) return 0;
    picture_stream = file;
    if (setjmp(escape) == 0) {
        if (!show_picture()) {
            std::fclose(picture_stream);
            picture_stream = nullptr;
        }
    } else if (picture_stream) {
        // Ended by an exit or the break before show_picture closed it.
        std::fclose(picture_stream);
        picture_stream = nullptr;
    }
    input_buffer.file = nullptr;
    dos_ignore_break();
    return 0;
}
