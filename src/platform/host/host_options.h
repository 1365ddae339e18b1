// Host options: how the modelled PC is shown and fed, parsed before the
// program sees its command line.
#pragma once

#include <cstdint>

#include "platform/machine.h"

enum HostDisplay : int { HOST_AUTO, HOST_WINDOW, HOST_TERMINAL, HOST_HEADLESS };
// How a terminal shows graphics screens; auto takes what libchafa detects.
enum TerminalGraphics : int {
    TERM_GRAPHICS_AUTO,
    TERM_GRAPHICS_KITTY,
    TERM_GRAPHICS_SIXEL,
    TERM_GRAPHICS_SYMBOLS,
    TERM_GRAPHICS_NONE
};
// How the window enlarges the screen: whole factors then a smooth remainder, or nearest pixel.
enum WindowScaler : int { SCALER_SHARP, SCALER_NEAREST };

struct ScriptKey {
    uint8_t scan_code = 0;
    uint8_t char_code = 0;
    bool ahead = false;     // "+KEY": typed as soon as the key before it was read
    bool is_break = false;  // "break": raises the break instead of typing
};

constexpr int HOST_MAX_SCRIPT_KEYS = 4096;
constexpr int HOST_MAX_JOBS = 1024;
constexpr int HOST_MAX_THUMBNAIL_SIZE = 4096;

struct HostOptions {
    HostDisplay display = HOST_AUTO;
    ScriptKey keys[HOST_MAX_SCRIPT_KEYS];
    int key_count = 0;
    const char* snapshot_prefix = nullptr;
    const char* audio_path = nullptr;
    uint8_t start_mode = 3;
    uint8_t dos_version = 5;
    int scale = 0;  // 0: chosen from the desktop size
    bool fullscreen = false;
    WindowScaler scaler = SCALER_SHARP;
    TerminalGraphics terminal_graphics = TERM_GRAPHICS_AUTO;
    bool cp437 = false;
    bool gif89a = false;
    uint8_t colours = 0;               // --colours: 0 plain, 1 nearest, 2 dither
    bool aspect = false;               // PNG files scaled to the monitor's 4:3
    const char* render_dir = nullptr;  // batch: each picture to DIR/NAME.png
    bool render_all_rows = false;      // every row panning reaches, not the first screen
    int jobs = 0;                      // pictures rendered at once; 0: one per core
    bool force = false;                // renders replace files already there
    const char* files_from = nullptr;  // batch: a file of picture names ("-": standard input)
    bool names_nul_separated = false;  // -0: its names end with NUL, not a line end
    const char* output = nullptr;      // one picture's finished screen to this PNG file
    int thumbnail = 0;                 // PNG files fitted in SIZE x SIZE at 4:3; 0: full size
    int first_program_argument = 1;    // argv index of the program's own first argument
};

enum HostParseResult : int { HOST_PARSE_OK = 0, HOST_PARSE_HELP = 1, HOST_PARSE_VERSION = 2, HOST_PARSE_ERROR = 3 };

// On HOST_PARSE_ERROR, error holds a one-line message (no line end).
HostParseResult parse_host_options(int argc, char** argv, HostOptions* options, char* error, int error_size);
// True when the argument names a host option ("--name" or "--name=...").
bool is_host_option_name(const char* argument);
// The index of the first argument at or after from that is a host option
// (well formed or not) standing among the program's own arguments, where it
// is not taken as one; argc when there is none. After a lone "--" there is none.
int misplaced_host_option(int argc, char** argv, const HostOptions& options, int from);
// One key of --keys ("esc", "f1", "q", "+enter", "break"); false when unknown.
bool parse_script_key(const char* name, ScriptKey* key);
// The names the parser knows, one by index from 0, null past the last: every
// host option ("--display") and every named key of --keys ("pgup"), so that
// the documentation can be checked against them.
const char* host_option_name(int index);
const char* script_key_name(int index);

// Texts of --help and --version, each ending in a line end.
const char* host_usage_text();
const char* host_version_text();
// Writes text on standard output; false, with the one line a run that
// cannot write there gives ("cannot write standard output: ..."), when
// it does not get there.
bool host_write_stdout(const char* text);

// The program's own command line, as an entry hands it to the program.
constexpr int MAX_PROGRAM_ARGUMENTS = 4096;
struct ProgramCommandLine {
    int argc = 0;
    char* argv[MAX_PROGRAM_ARGUMENTS + 2] = {};  // null after the last
};

// What every entry does with its command line: the host options parsed into
// *options (--help and --version written, an error reported), a warning for
// each host option among the program's arguments, then the program's command
// line: argument 0 as the DOS version gives it (the full path from DOS 3 on),
// then its own arguments. -1 to go on; otherwise the exit code (0, 2, or 1
// when --help or --version could not be written).
int host_command_line(int argc, char** argv, char* program_path, HostOptions* options, ProgramCommandLine* out);

// The modelled PC's set-up the host options ask for, with the program file's path.
MachineConfig host_machine_config(const HostOptions& options, const char* program_path);
