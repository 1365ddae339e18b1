// Program flow: start-up, the options, and the loop over the command
// line's file arguments.
#include "driver/program.h"

#include <cstdio>
#include <cstring>

#include "display/frame_clock.h"
#include "display/palette.h"
#include "display/plot.h"
#include "display/view.h"
#include "driver/chooser.h"
#include "driver/notice.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "gif/animation.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/pc.h"
#include "textscreen/text_screen.h"

// "-" always starts an option; "/" only when the text cannot be a Linux path.
static bool is_option(const char* argument) {
    if (argument[0] == '-') return true;
    return argument[0] == '/' && !dos_argument_is_path(argument);
}

// A directory names itself by its last character: the Linux separator, the
// DOS separator or a drive.
static bool is_directory_argument(const char* argument) {
    const size_t length = std::strlen(argument);
    if (length == 0) return false;
    const char last = argument[length - 1];
    return last == '/' || last == '\\' || last == ':';
}

static void set_start_mode() { set_video_mode(text_screen.start_mode); }

void reset_program() {
    reset_picture();
    reset_gif_stream();
    reset_lzw_state();
    reset_program_options();
    reset_plot_state();
    reset_palette_state();
    reset_view_state();
    reset_frame_clock();
    reset_animation_state();
    reset_text_screen();
}

// The argument lower-cased, with ".gif" added unless it occurs anywhere.
// Bounded by the name buffer; a longer name cannot name a Linux file anyway.
static void build_picture_name(const char* argument) {
    std::snprintf(name_buffer, sizeof name_buffer, "%s", argument);
    lower_case_ascii(name_buffer);
    if (std::strstr(name_buffer, ".gif") == nullptr) {
        const size_t length = std::strlen(name_buffer);
        std::snprintf(name_buffer + length, sizeof name_buffer - length, "%s", ".gif");
    }
}

[[noreturn]] void kolvix_main(int argc, char** argv) {
    init_text_screen();
    program_options.display_type = DT_AUTO;
    program_options.gif89a = dos_gif89a_enabled();
    program_options.animation_loops = dos_animation_loops_enabled();
    const uint8_t colours = dos_colour_choice();
    program_options.colours = colours <= COLOURS_DITHER ? static_cast<int16_t>(colours) : int16_t{COLOURS_PLAIN};
    dos_install_break(on_break);
    read_config_file();

    int index = 1;  // int: argc is not bounded by 16 bits on Linux
    while (index < argc && is_option(argv[index])) parse_option(argv[index++]);

    bool chooser = true;
    while (index < argc) {
        chooser = false;
        const char* argument = argv[index];
        if (is_directory_argument(argument)) {
            chooser = true;
            set_start_mode();
            break;
        }
        ++index;
        build_picture_name(argument);
        picture_stream = dos_fopen(name_buffer, "rb");
        if (picture_stream == nullptr) {
            set_start_mode();
            std::snprintf(path_buffer, sizeof path_buffer, "? file not found: %s", name_buffer);
            exit_with_notice(1, path_buffer);
        }
        if (!show_picture()) {
            set_start_mode();
            tell_of_gif89a(name_buffer);
            std::snprintf(path_buffer, sizeof path_buffer, "%s: not a GIF87a file", name_buffer);
            exit_with_notice(1, path_buffer);
        }
        tell_of_colours(name_buffer);
        if (index == argc) set_start_mode();
    }

    if (chooser) run_chooser(index < argc ? argv[index] : nullptr);
    exit_with_notice(0, nullptr);
}
