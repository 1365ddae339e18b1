#include "driver/options.h"

#include <cstdio>
#include <cstring>

#include "driver/notice.h"
#include "driver/picture.h"
#include "pc/pc.h"

ProgramOptions program_options;

static_assert(OPTION_TEXT_SIZE <= NAME_BUFFER_SIZE, "configuration lines are read into the name buffer");

constexpr int USER_MODE_MIN = 16;
constexpr int USER_MODE_MAX = 255;
// Numbers are read as long and held at this bound, so that "-m65552" is out
// of range instead of wrapping to a 16-bit 16.
constexpr long NUMBER_LIMIT = 1000000L;
constexpr int THRESHOLD_MIN = -32768;
constexpr int THRESHOLD_MAX = 32767;

void reset_program_options() { program_options = ProgramOptions{}; }

static bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

void config_file_name(int dos_major_version, const char* program_path, char* out, int out_size) {
    if (out_size <= 0) return;
    if (dos_major_version == 2) {
        std::snprintf(out, static_cast<size_t>(out_size), "%s", "kolvix.cfg");
        return;
    }
    // The cut is made in the program file's own name: a dot in a directory
    // (~/.local/bin) must not move the file elsewhere.
    size_t name_start = 0;
    for (size_t i = 0; program_path[i] != '\0'; ++i)
        if (is_path_separator(program_path[i])) name_start = i + 1;
    const char* dot = std::strchr(program_path + name_start, '.');
    const size_t kept = dot != nullptr ? static_cast<size_t>(dot - program_path) : std::strlen(program_path);
    const int kept_int = kept > static_cast<size_t>(out_size) ? out_size : static_cast<int>(kept);
    std::snprintf(out, static_cast<size_t>(out_size), "%.*s.cfg", kept_int, program_path);
}

static int dos_major_version() {
    PcRegs regs;
    regs.ax = 0x3000;
    pc_int(0x21, &regs);
    return pc_lo(regs.ax);
}

void read_config_file() {
    config_file_name(dos_major_version(), dos_program_path(), name_buffer, NAME_BUFFER_SIZE);
    FILE* file = dos_fopen(name_buffer, "r");
    if (file == nullptr) return;
    // Lines come in pieces of at most 79 characters; each piece is judged by
    // its own first character.
    while (dos_fgets(name_buffer, OPTION_TEXT_SIZE, file) != nullptr) {
        if (name_buffer[0] != '-' && name_buffer[0] != '/') continue;
        size_t length = std::strlen(name_buffer);
        // A file written on DOS keeps its carriage return on Linux; it is part
        // of the line end, not of the option.
        while (length > 0 && (name_buffer[length - 1] == '\n' || name_buffer[length - 1] == '\r'))
            name_buffer[--length] = '\0';
        parse_option(name_buffer);
    }
    dos_fclose(file);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number as the C library's scanners read one, held within
// NUMBER_LIMIT. skip_all_space: also line ends and the like, as "%d" does;
// otherwise only blanks and tabs. Returns false when no digit was found.
static bool read_number(const char** cursor, bool skip_all_space, long* value) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || (skip_all_space && (*p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!is_digit(*p)) return false;
    long number = 0;
    for (; is_digit(*p); ++p) {
        number = number * 10 + (*p - '0');
        if (number > NUMBER_LIMIT) number = NUMBER_LIMIT;
    }
    *value = negative ? -number : number;
    *cursor = p;
    return true;
}

static int16_t threshold_of(long value) {
    if (value < THRESHOLD_MIN) return static_cast<int16_t>(THRESHOLD_MIN);
    if (value > THRESHOLD_MAX) return static_cast<int16_t>(THRESHOLD_MAX);
    return static_cast<int16_t>(value);
}

// "<prefix>%d,%d,%d" as a formatted scan reads it: stops at the first
// mismatch, and thresholds it did not reach keep their values.
static void scan_thresholds(const char* text, size_t prefix_length, int16_t* thresholds) {
    const char* p = text + prefix_length;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != ',') return;
            ++p;
        }
        long value = 0;
        if (!read_number(&p, true, &value)) return;
        thresholds[i] = threshold_of(value);
    }
}

static void parse_thresholds(const char* option) {
    ColourThresholds& t = program_options.thresholds;
    switch (option[1]) {
    case 'r': scan_thresholds(option, 2, t.red); break;
    case 'g': scan_thresholds(option, 2, t.green); break;
    case 'b': scan_thresholds(option, 2, t.blue); break;
    default:
        scan_thresholds(option, 1, t.red);
        std::memcpy(t.green, t.red, sizeof t.red);
        std::memcpy(t.blue, t.red, sizeof t.red);
        break;
    }
}

void parse_option(const char* text) {
    // Only the letter and the numbers carry meaning, so a text longer than
    // the buffer is cut to its first 79 characters.
    char option[OPTION_TEXT_SIZE];
    std::snprintf(option, sizeof option, "%s", text);
    lower_case_ascii(option);
    if (option[0] == '\0') return;

    switch (option[1]) {
    case 'a': program_options.display_type = DT_MODE_26; break;
    case 'b': parse_thresholds(option + 1); break;
    case 'f': program_options.display_type = DT_EGA_350; break;
    case 'g':
        if (option[2] == '\0') program_options.display_type = DT_MODE_73;
        else if (option[2] == '1') program_options.display_type = DT_MODE_79;
        else if (option[2] == '2') program_options.display_type = DT_MODE_7B;
        break;
    case 'm': {
        program_options.display_type = DT_USER_MODE;
        const char* p = option + 2;
        long mode = 0;
        if (!read_number(&p, false, &mode)) mode = 0;
        if (mode < USER_MODE_MIN || mode > USER_MODE_MAX)
            exit_with_notice(1, "Requested mode must be between 16 and 255 inclusive.");
        program_options.user_mode = static_cast<int16_t>(mode);
        break;
    }
    case 'n': program_options.display_type = DT_PRESET; break;
    case 'o': program_options.overwrite = 1; break;
    case 'p': program_options.display_type = DT_MODE_50; break;
    case 't': program_options.display_type = DT_MODE_25; break;
    case 'v': program_options.display_type = DT_EXT_480; break;
    default: break;
    }
}
