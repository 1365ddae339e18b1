// Options and the configuration file: the settings that choose the graphics
// mode, the colour thresholds and the overwrite flag.
#pragma once

#include <cstdint>

enum DisplayType : int16_t {
    DT_PRESET = -3,
    DT_USER_MODE = -2,
    DT_EGA_350 = -1,
    DT_AUTO = 0,
    DT_MODE_26 = 1,
    DT_MODE_25 = 2,
    DT_EXT_480 = 3,
    DT_MODE_73 = 4,
    DT_MODE_79 = 5,
    DT_MODE_7B = 6,
    DT_MODE_50 = 7,
};

// Three ascending thresholds per channel: [0] first, [1] second, [2] third.
struct ColourThresholds {
    int16_t red[3] = {35, 110, 200};
    int16_t green[3] = {35, 110, 200};
    int16_t blue[3] = {35, 110, 200};
};

struct ProgramOptions {
    int16_t display_type = DT_AUTO;
    int16_t user_mode = 0;
    ColourThresholds thresholds;
    int16_t overwrite = 0;
    // Not an option: the machine's GIF89a setting, taken once at start-up.
    // With it the signature "GIF89a" is accepted too and a graphic control
    // extension's transparent index is not drawn.
    bool gif89a = false;
};

extern ProgramOptions program_options;

constexpr int OPTION_TEXT_SIZE = 80;  // 79 characters and the terminating zero

// Writes the configuration file's name into out (out_size bytes).
void config_file_name(int dos_major_version, const char* program_path, char* out, int out_size);
void read_config_file();
void parse_option(const char* text);

void reset_program_options();
