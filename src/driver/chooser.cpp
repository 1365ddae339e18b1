#include "driver/chooser.h"

#include <cstring>

#include "driver/notice.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "pc/pc.h"
#include "textscreen/grid_chooser.h"
#include "textscreen/text_output.h"
#include "textscreen/text_screen.h"

constexpr int DOS_NAME_CHARS = 12;
static_assert(CHOOSER_SLOT_SIZE > DOS_NAME_CHARS, "a slot holds a DOS name and its zero");
static_assert(DOS_FIND_NAME_OFFSET + DOS_NAME_CHARS < DOS_FIND_RECORD_SIZE, "the name lies inside the record");

static const char PICTURE_PATTERN[] = "*.gif";
// The directory with a chosen name must fit the path buffer, and its
// messages ("%s: not a GIF87a file\n" with that path) the name buffer.
constexpr size_t MESSAGE_ROOM = 32;
constexpr size_t DIRECTORY_MAX = NAME_BUFFER_SIZE - 1 - DOS_NAME_CHARS - MESSAGE_ROOM;
static_assert(DIRECTORY_MAX + DOS_NAME_CHARS < PATH_BUFFER_SIZE, "the path buffer holds a path");

// Exactly one 80-column row each. The version comes from the build.
static const char TITLE_LINE[] = " KOLVIX " KOLVIX_VERSION_TEXT
                                 "              "
                                 "EGA picture viewer for GIF87a files                   ";
static const char HELP_LINE[] =
    "   Arrow keys, Home, End = Move   "
    "\xDB"
    "    Enter = Show File    "
    "\xDB"
    "     Esc = Quit    ";
static_assert(sizeof TITLE_LINE == 81 && sizeof HELP_LINE == 81, "title and help fill one row");

static char name_table[CHOOSER_MAX_NAMES][CHOOSER_SLOT_SIZE];
static char exchange_slot[CHOOSER_SLOT_SIZE];
static DosFindRecord find_record;

static bool find_file(uint8_t function, const char* pattern) {
    PcRegs regs;
    regs.ax = pc_word(function, 0);
    regs.cx = 0;  // ordinary files only
    regs.ds_dx = pattern;
    pc_int(0x21, &regs);
    return !regs.carry;
}

static void copy_found_name(char* slot) {
    const char* found = reinterpret_cast<const char*>(find_record.bytes + DOS_FIND_NAME_OFFSET);
    size_t length = 0;
    while (length < DOS_NAME_CHARS && found[length] != '\0') ++length;
    std::memcpy(slot, found, length);
    slot[length] = '\0';
}

// The names in the order the directory search gave them, at most 100.
static int16_t list_pictures(const char* pattern) {
    PcRegs regs;
    regs.ax = 0x1A00;
    regs.ds_dx = &find_record;
    pc_int(0x21, &regs);
    if (!find_file(0x4E, pattern)) return 0;
    copy_found_name(name_table[0]);
    int16_t count = 1;
    while (count < CHOOSER_MAX_NAMES && find_file(0x4F, nullptr)) copy_found_name(name_table[count++]);
    return count;
}

// strcmp compares bytes as unsigned values, a shorter name first.
static void sort_names(int16_t count) {
    for (int16_t j = 1; j < count; ++j) {
        for (int16_t i = 0; i < j; ++i) {
            if (std::strcmp(name_table[i], name_table[j]) > 0) {
                std::memcpy(exchange_slot, name_table[i], CHOOSER_SLOT_SIZE);
                std::memcpy(name_table[i], name_table[j], CHOOSER_SLOT_SIZE);
                std::memcpy(name_table[j], exchange_slot, CHOOSER_SLOT_SIZE);
            }
        }
    }
}

// One path into a message of the name buffer, always bounded.
// A directory text longer than any real path would not fit: the message is
// cut, and says so with "..." at its end.
static void format_message(const char* format, const char* path) {
    const int n = std::snprintf(name_buffer, sizeof name_buffer, format, path);
    if (n >= static_cast<int>(sizeof name_buffer)) std::memcpy(name_buffer + sizeof name_buffer - 4, "...", 4);
}

static void restore_cursor(uint16_t saved_shape) { set_cursor_shape(pc_hi(saved_shape), pc_lo(saved_shape)); }

[[noreturn]] void run_chooser(const char* directory) {
    if (program_options.display_type == DT_PRESET) exit_with_notice(1, "Cannot use menu with PRESET option");
    const uint16_t saved_shape = get_cursor_shape();

    const char* typed = directory != nullptr ? directory : "";
    // A directory too long to take a name after it cannot be searched; it
    // finds nothing.
    const size_t directory_length = std::strlen(typed);
    const bool fits = directory_length <= DIRECTORY_MAX;
    const int kept = static_cast<int>(fits ? directory_length : DIRECTORY_MAX);
    std::snprintf(path_buffer, sizeof path_buffer, "%.*s%s", kept, typed, PICTURE_PATTERN);
    const int16_t count = fits ? list_pictures(path_buffer) : 0;
    if (count == 0) {
        format_message("No GIF files found: %s", path_buffer);
        exit_with_notice(1, name_buffer);
    }
    sort_names(count);
    // The directory part alone; cutting at its length rather than at the
    // first "*" keeps a Linux directory whose name holds a "*".
    path_buffer[directory_length] = '\0';

    const uint8_t* colour = colour_scheme.colour;
    for (;;) {
        set_cursor_shape(0, 0);
        clear_screen(colour[1]);
        write_text(CENTRED, 0, colour[1], colour[7], TITLE_LINE);
        write_text(CENTRED, 24, colour[1], colour[7], HELP_LINE);
        const char* chosen = choose_from_grid(&name_table[0][0], CHOOSER_SLOT_SIZE, count, 2, CHOOSER_SLOT_SIZE, 80,
                                              colour[7], colour[1], colour[1], colour[7]);
        if (chosen[0] == '\0') break;
        clear_screen(colour[0]);

        std::snprintf(path_buffer + directory_length, sizeof path_buffer - directory_length, "%s", chosen);
        picture_stream = dos_fopen(path_buffer, "rb");
        if (picture_stream == nullptr) {
            path_buffer[directory_length] = '\0';
            continue;
        }
        if (!show_picture()) {
            restore_cursor(saved_shape);
            tell_of_gif89a(path_buffer);
            format_message("%s: not a GIF87a file\n", path_buffer);
            exit_with_notice(1, name_buffer);
        }
        tell_of_colours(path_buffer);
        path_buffer[directory_length] = '\0';
        set_video_mode(text_screen.start_mode);
    }

    set_video_mode(text_screen.start_mode);
    clear_screen(colour[0]);
    restore_cursor(saved_shape);
    exit_with_notice(0, nullptr);
}
