#include "driver/program.h"

#include <cstring>

#include "display/palette.h"
#include "display/plot.h"
#include "display/view.h"
#include "driver/chooser.h"
#include "driver/notice.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "platform/pc.h"
#include "textscreen/text_screen.h"

char name_buffer[NAME_BUFFER_SIZE];
char path_buffer[PATH_BUFFER_SIZE];
FILE* picture_stream = nullptr;

// Every message names one picture (name buffer) in the path buffer and
// keeps it whole.
static_assert(PATH_BUFFER_SIZE >= NAME_BUFFER_SIZE + 32, "messages must hold a whole picture name");

static const char GIF87A_SIGNATURE[] = "GIF87a";
static const char GIF89A_SIGNATURE[] = "GIF89a";
constexpr int SIGNATURE_BYTES = 6;
constexpr int HEADER_BYTES = 13;

void lower_case_ascii(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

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

bool show_picture() {
    input_buffer.file = picture_stream;
    reset_gif_input();
    for (int i = 0; i < HEADER_BYTES; ++i)
        screen_descriptor.bytes[i] = static_cast<uint8_t>(read_gif_byte() & 0xFF);
    // Left open on a wrong signature: the caller ends the program.
    const bool gif87a = std::memcmp(screen_descriptor.bytes, GIF87A_SIGNATURE, SIGNATURE_BYTES) == 0;
    const bool gif89a = std::memcmp(screen_descriptor.bytes, GIF89A_SIGNATURE, SIGNATURE_BYTES) == 0;
    if (!gif87a && !(gif89a && program_options.gif89a)) return false;
    const int16_t result = decode_gif_stream();
    if (result >= DR_END_OF_FILE) view_picture();
    dos_fclose(picture_stream);
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    return true;
}

void tell_of_gif89a(const char* name) {
    if (std::memcmp(screen_descriptor.bytes, GIF89A_SIGNATURE, SIGNATURE_BYTES) != 0) return;
    // Its own buffer: the callers' messages are being formed in the other two.
    static char line[PATH_BUFFER_SIZE + 64];
    std::snprintf(line, sizeof line, "kolvix: %s is a GIF89a file; --gif89a shows it", name);
    dos_write_stderr_line(line);
}

void reset_program() {
    // A run ended by the break or an exit leaves its picture open.
    if (picture_stream) dos_fclose(picture_stream);
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    reset_gif_input();
    reset_lzw_state();
    reset_program_options();
    reset_plot_state();
    reset_palette_state();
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
        if (index == argc) set_start_mode();
    }

    if (chooser) run_chooser(index < argc ? argv[index] : nullptr);
    exit_with_notice(0, nullptr);
}
