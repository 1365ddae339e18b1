// Host options: how the modelled PC is shown and fed, parsed before the
// program sees its command line.
#pragma once

#include <cstdint>

#include "pc/machine.h"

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

// ---- The table of host options -------------------------------------------------
// Every host option is one row: the parser, --help, the documentation test
// and the web page's allow-list all read it, and nothing else names them.

// How an option takes its argument.
enum HostArgument : uint8_t {
    HOST_ARGUMENT_NONE,    // "--name" alone
    HOST_ARGUMENT_CHOICE,  // "--name=WORD", a word of its form ("a|b|c"); the setter gets its index
    HOST_ARGUMENT_NUMBER,  // "--name=N", a whole decimal number from low to high; the setter gets it
    HOST_ARGUMENT_TEXT,    // "--name=TEXT", which the setter checks
};

// Where an option is taken: every one in the Linux program, some in the web page.
enum HostPlaces : uint8_t { HOST_NATIVE = 1, HOST_PAGE = 2, HOST_NATIVE_AND_PAGE = HOST_NATIVE | HOST_PAGE };

// What a setter is handed: the text after "=" (null for HOST_ARGUMENT_NONE),
// a choice's index or a number's value, and where a failed check says why.
struct HostOptionValue {
    const char* text;
    long number;
    char* error;  // a one-line message, when the setter returns false
    int error_size;
};
// Checks the value, then stores it in options; false when it fails the check.
using HostOptionSetter = bool (*)(HostOptions* options, const HostOptionValue& value);

struct HostOption {
    const char* name;           // "--display"
    HostArgument argument;      //
    const char* form;           // the argument as --help shows it ("auto|window", "N", "DIR"); null for none
    const char* default_value;  // the value its absence means, as the parser reads it; null where none is named
    long low, high;             // a number's range
    HostOptionSetter set;       // null for --help and --version, which answer instead
    HostParseResult answer;     // HOST_PARSE_OK, or the answer --help and --version give
    uint8_t places;             // HostPlaces
    const char* help;           // its lines in --help, "\n" between them; null: on the line of the row before
};

// The rows in --help's order, one by index from 0; null past the last.
const HostOption* host_option(int index);

// On HOST_PARSE_ERROR, error holds a one-line message (no line end).
HostParseResult parse_host_options(int argc, char** argv, HostOptions* options, char* error, int error_size);
// True when the argument names a host option ("--name" or "--name=...").
bool is_host_option_name(const char* argument);
// The index of the first argument at or after from that is a host option
// (well formed or not) standing among the program's own arguments, where it
// is not taken as one; argc when there is none. After a lone "--" there is none.
int misplaced_host_option(int argc, char** argv, const HostOptions& options, int from);
// The web page's check, before the host options are parsed: true, with the
// one-line message in error, when a host option of argv is not one the page
// takes.
bool host_page_refuses(int argc, char** argv, char* error, int error_size);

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

// Whether a person watches the screen as the program runs: the window or
// the terminal (display already resolved from auto), with no --keys script
// or snapshots, which meet the program at its waits for a key, and no
// batch output. There animations loop as their files say.
bool host_person_watches(const HostOptions& options);
// The modelled PC's set-up the host options ask for, with the program file's path.
MachineConfig host_machine_config(const HostOptions& options, const char* program_path);
