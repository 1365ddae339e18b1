// Options and the configuration file: the settings that choose the graphics
// mode, the colour thresholds and the overwrite flag.
#pragma once

#include <cstdint>

#include "shared/shared_types.h"

constexpr int OPTION_TEXT_SIZE = 80;  // 79 characters and the terminating zero

// Writes the configuration file's name into out (out_size bytes).
void config_file_name(int dos_major_version, const char* program_path, char* out, int out_size);
void read_config_file();
void parse_option(const char* text);

void reset_program_options();
