// Host options: parsed before the program's own command line, so that the
// program's parser never sees them. Every error is one line and exit code 2.
#include "host/host_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>

#include "host/key_script.h"
#include "host/output_file.h"
#include "pc/host_text.h"

// The version comes from the build (the project's version and letter) alone.
#ifndef KOLVIX_VERSION_TEXT
#error "KOLVIX_VERSION_TEXT is set by the build"
#endif
#ifndef KOLVIX_BUILD_TEXT
#define KOLVIX_BUILD_TEXT "unknown build"
#endif

namespace {

// ---- Setters: each option's value checked and stored ----------------------------

// A flag turns its setting on; the assignment's value is the setter's true.
bool set_fullscreen(HostOptions* o, const HostOptionValue&) { return o->fullscreen = true; }
bool set_cp437(HostOptions* o, const HostOptionValue&) { return o->cp437 = true; }
bool set_gif89a(HostOptions* o, const HostOptionValue&) { return o->gif89a = true; }
bool set_aspect(HostOptions* o, const HostOptionValue&) { return o->aspect = true; }
bool set_force(HostOptions* o, const HostOptionValue&) { return o->force = true; }

// The choices in the order of the enums they give.
bool set_display(HostOptions* o, const HostOptionValue& v) {
    o->display = static_cast<HostDisplay>(v.number);
    return true;
}
bool set_scaler(HostOptions* o, const HostOptionValue& v) {
    o->scaler = static_cast<WindowScaler>(v.number);
    return true;
}
bool set_terminal_graphics(HostOptions* o, const HostOptionValue& v) {
    o->terminal_graphics = static_cast<TerminalGraphics>(v.number);
    return true;
}
bool set_colours(HostOptions* o, const HostOptionValue& v) {
    o->colours = static_cast<uint8_t>(v.number);
    return true;
}
bool set_render_rows(HostOptions* o, const HostOptionValue& v) {
    o->render_all_rows = v.number == 1;
    return true;
}
bool set_start_mode(HostOptions* o, const HostOptionValue& v) {
    o->start_mode = static_cast<uint8_t>(std::atoi(v.text));  // the mode's number, as written
    return true;
}

bool set_dos_version(HostOptions* o, const HostOptionValue& v) {
    o->dos_version = static_cast<uint8_t>(v.number);
    return true;
}
bool set_scale(HostOptions* o, const HostOptionValue& v) {
    o->scale = static_cast<int>(v.number);
    return true;
}
bool set_jobs(HostOptions* o, const HostOptionValue& v) {
    o->jobs = static_cast<int>(v.number);
    return true;
}
bool set_thumbnail(HostOptions* o, const HostOptionValue& v) {
    o->thumbnail = static_cast<int>(v.number);
    return true;
}

bool set_keys(HostOptions* o, const HostOptionValue& v) { return script_read_keys(v.text, o, v.error, v.error_size); }

// A failed check: its message, then why (what is wrong with a path).
bool refuse(const HostOptionValue& v, const char* message, const char* why = "") {
    std::snprintf(v.error, static_cast<size_t>(v.error_size), "%s%.400s", message, why);
    return false;
}

// The output options: where the run cannot write, it ends before it starts.
bool set_snapshot(HostOptions* o, const HostOptionValue& v) {
    char why[PATH_MAX + 200];
    if (!output_check_prefix(v.text, "-001.png", why, sizeof why) ||
        !output_check_prefix(v.text, "-001.txt", why, sizeof why)) {
        return refuse(v, "cannot write snapshots: ", why);
    }
    o->snapshot_prefix = v.text;
    return true;
}
bool set_output_file(const HostOptionValue& v, const char* message, const char** path) {
    char why[PATH_MAX + 200];
    if (!output_check_file(v.text, why, sizeof why)) return refuse(v, message, why);
    *path = v.text;
    return true;
}
bool set_audio(HostOptions* o, const HostOptionValue& v) {
    return set_output_file(v, "cannot write audio: ", &o->audio_path);
}
bool set_output(HostOptions* o, const HostOptionValue& v) {
    return set_output_file(v, "cannot write the output: ", &o->output);
}
bool set_render(HostOptions* o, const HostOptionValue& v) {
    char why[PATH_MAX + 200];
    if (!output_check_directory(v.text, why, sizeof why)) return refuse(v, "cannot render: ", why);
    o->render_dir = v.text;
    return true;
}
bool set_files_from(HostOptions* o, const HostOptionValue& v) {
    if (v.text[0] == '\0') return refuse(v, "--files-from needs a file (or - for standard input)");
    o->files_from = v.text;
    return true;
}

// ---- The table ---------------------------------------------------------------------

constexpr HostArgument NONE = HOST_ARGUMENT_NONE;
constexpr HostArgument CHOICE = HOST_ARGUMENT_CHOICE;
constexpr HostArgument NUMBER = HOST_ARGUMENT_NUMBER;
constexpr HostArgument TEXT = HOST_ARGUMENT_TEXT;
constexpr HostParseResult OK = HOST_PARSE_OK;

// In --help's order. The page takes what sets up the modelled PC and the
// picture, no other display and no files written.
// clang-format off
const HostOption HOST_OPTIONS[] = {
    {"--display", CHOICE, "auto|window|terminal|headless", "auto", 0, 0, set_display, OK, HOST_NATIVE,
     "where the screen is shown (auto)"},
    {"--keys", TEXT, "LIST", nullptr, 0, 0, set_keys, OK, HOST_NATIVE_AND_PAGE,
     "keys typed when the program waits, comma-separated:\n"
     "esc enter space tab backspace comma up down left right\n"
     "home end pgup pgdn f1..f12 break, or one character;\n"
     "\"+KEY\" is typed ahead, as soon as the key before it is read"},
    {"--snapshot", TEXT, "PREFIX", nullptr, 0, 0, set_snapshot, OK, HOST_NATIVE,
     "write PREFIX-NNN.png (and .txt in text modes) at every wait"},
    {"--audio", TEXT, "FILE.wav", nullptr, 0, 0, set_audio, OK, HOST_NATIVE,
     "record the speaker as a WAV file (in every display)"},
    {"--start-mode", CHOICE, "3|7", "3", 0, 0, set_start_mode, OK, HOST_NATIVE_AND_PAGE,
     "the video mode the machine starts in (3)"},
    {"--dos-version", NUMBER, "N", "5", 2, 9, set_dos_version, OK, HOST_NATIVE_AND_PAGE,
     "the DOS version reported, 2 to 9 (5)"},
    {"--scale", NUMBER, "N", nullptr, 1, 16, set_scale, OK, HOST_NATIVE,
     "window size as a multiple of the screen's width, 1 to 16"},
    {"--fullscreen", NONE, nullptr, nullptr, 0, 0, set_fullscreen, OK, HOST_NATIVE,
     "start the window full screen (Alt+Enter toggles)"},
    {"--scaler", CHOICE, "sharp|nearest", "sharp", 0, 0, set_scaler, OK, HOST_NATIVE,
     "the window's scaling: whole factors, then a smooth\n"
     "remainder (sharp, default), or the nearest pixel"},
    {"--terminal-graphics", CHOICE, "auto|kitty|sixel|symbols|none", "auto", 0, 0, set_terminal_graphics, OK,
     HOST_NATIVE,
     "how a terminal shows\n"
     "graphics modes (auto: as detected; none: a line of text)"},
    {"--cp437", NONE, nullptr, nullptr, 0, 0, set_cp437, OK, HOST_NATIVE,
     "write standard output as raw code page 437"},
    {"--gif89a", NONE, nullptr, nullptr, 0, 0, set_gif89a, OK, HOST_NATIVE_AND_PAGE,
     "show GIF89a pictures too, animations with their delays,\n"
     "disposal and transparency; they loop only where a person\n"
     "watches (window, terminal, no --keys or --snapshot)"},
    {"--colours", CHOICE, "plain|nearest|dither", "plain", 0, 0, set_colours, OK, HOST_NATIVE_AND_PAGE,
     "plain: each colour by the thresholds of -b\n"
     "(default); nearest: the 16 of the EGA's 64 colours that\n"
     "best show the picture; dither: those, mixed by a pattern"},
    {"--aspect", NONE, nullptr, nullptr, 0, 0, set_aspect, OK, HOST_NATIVE_AND_PAGE,
     "PNG files scaled to the monitor's 4:3 shape (default:\n"
     "the mode's pixels, their shape recorded in the file)"},
    {"--render", TEXT, "DIR", nullptr, 0, 0, set_render, OK, HOST_NATIVE,
     "batch: each picture, or each .gif file of a directory,\n"
     "on a fresh PC, written as DIR/NAME.png; no key is read"},
    {"--render-rows", CHOICE, "screen|all", "screen", 0, 0, set_render_rows, OK, HOST_NATIVE,
     "the first screen (default), or every row\n"
     "panning reaches, as one tall image"},
    {"--jobs", NUMBER, "N", nullptr, 1, HOST_MAX_JOBS, set_jobs, OK, HOST_NATIVE,
     "pictures rendered at once (default: one per core)"},
    {"--force", NONE, nullptr, nullptr, 0, 0, set_force, OK, HOST_NATIVE,
     "renders replace files already in DIR"},
    {"--files-from", TEXT, "FILE", nullptr, 0, 0, set_files_from, OK, HOST_NATIVE,
     "render the pictures FILE names too, one a line (\"-\":\n"
     "standard input); with -0, each ended by NUL instead"},
    {"--output", TEXT, "FILE", nullptr, 0, 0, set_output, OK, HOST_NATIVE,
     "one picture's finished screen written as the PNG file FILE\n"
     "(replaced), as --render writes it; no key is read"},
    {"--thumbnail", NUMBER, "SIZE", nullptr, 1, HOST_MAX_THUMBNAIL_SIZE, set_thumbnail, OK, HOST_NATIVE,
     "with --output or --render: the first screen at 4:3, made\n"
     "to fit SIZE x SIZE pixels (1 to 4096), only of a picture\n"
     "read to its end within half a second (a thumbnailer)"},
    {"--help", NONE, nullptr, nullptr, 0, 0, nullptr, HOST_PARSE_HELP, HOST_NATIVE_AND_PAGE,
     "this text, the version"},
    {"--version", NONE, nullptr, nullptr, 0, 0, nullptr, HOST_PARSE_VERSION, HOST_NATIVE_AND_PAGE, nullptr},
};
// clang-format on
constexpr int HOST_OPTION_COUNT = static_cast<int>(sizeof HOST_OPTIONS / sizeof HOST_OPTIONS[0]);

// ---- Parsing -----------------------------------------------------------------------

// The row the argument ("--name" or "--name=...") names; null for none.
const HostOption* option_named(const char* argument) {
    for (const HostOption& option : HOST_OPTIONS) {
        const size_t length = std::strlen(option.name);
        if (std::strncmp(argument, option.name, length) == 0 && (argument[length] == '\0' || argument[length] == '='))
            return &option;
    }
    return nullptr;
}

// Whole decimal number in [low, high], nothing else in the text.
bool parse_number(const char* text, long low, long high, long* value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// The index of text among the words of form ("a|b|c"); -1 when it is none.
long choice_index(const char* form, const char* text) {
    const size_t length = std::strlen(text);
    long index = 0;
    for (const char* word = form;; ++index) {
        const char* bar = std::strchr(word, '|');
        const size_t word_length = bar ? static_cast<size_t>(bar - word) : std::strlen(word);
        if (word_length == length && std::strncmp(word, text, length) == 0) return index;
        if (!bar) return -1;
        word = bar + 1;
    }
}

// The words of form as a message lists them: "a, b or c".
std::string choices_text(const char* form) {
    std::string text = form;
    const size_t last = text.rfind('|');
    if (last != std::string::npos) text.replace(last, 1, " or ");
    for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', bar)) text.replace(bar, 1, ", ");
    return text;
}

// Reads the value of argument (null after a flag's name) as option's form
// asks and hands it to the setter.
bool take_option(const HostOption& option, const char* value, HostOptions* options, char* error, int error_size) {
    long number = 0;
    if (option.argument == HOST_ARGUMENT_CHOICE) {
        number = choice_index(option.form, value);
        if (number < 0) {
            std::snprintf(error, static_cast<size_t>(error_size), "bad %s \"%s\" (%s)", option.name, value,
                          choices_text(option.form).c_str());
            return false;
        }
    } else if (option.argument == HOST_ARGUMENT_NUMBER && !parse_number(value, option.low, option.high, &number)) {
        std::snprintf(error, static_cast<size_t>(error_size), "bad %s \"%s\" (%ld to %ld)", option.name, value,
                      option.low, option.high);
        return false;
    }
    return option.set(options, HostOptionValue{value, number, error, error_size});
}

// A batch (--render, or --output for one picture) never waits for keys and
// shows nothing; the batch options mean nothing without it.
bool check_render_options(const HostOptions& options, char* error, int error_size) {
    const char* clash = nullptr;
    const char* batch = options.output ? "--output" : "--render";
    if (options.render_dir || options.output) {
        if (options.render_dir && options.output) clash = "--output";
        else if (options.key_count > 0) clash = "--keys";
        else if (options.snapshot_prefix) clash = "--snapshot";
        else if (options.audio_path) clash = "--audio";
        else if (options.display != HOST_AUTO && options.display != HOST_HEADLESS) clash = "--display";
        else if (options.thumbnail > 0 && options.render_all_rows) clash = "--render-rows=all";
        if (clash) std::snprintf(error, static_cast<size_t>(error_size), "%s does not go with %s", clash, batch);
        if (!clash && options.output && (options.jobs > 0 || options.force || options.files_from)) {
            clash = options.jobs > 0 ? "--jobs" : options.force ? "--force" : "--files-from";
            std::snprintf(error, static_cast<size_t>(error_size), "%s needs --render=DIR", clash);
        }
        if (!clash && options.names_nul_separated && !options.files_from) {
            std::snprintf(error, static_cast<size_t>(error_size), "-0 needs --files-from=FILE");
            return false;
        }
    } else {
        if (options.render_all_rows) clash = "--render-rows";
        else if (options.jobs > 0) clash = "--jobs";
        else if (options.force) clash = "--force";
        else if (options.files_from) clash = "--files-from";
        else if (options.names_nul_separated) clash = "-0";
        else if (options.thumbnail > 0) clash = "--thumbnail";
        if (clash) {
            std::snprintf(error, static_cast<size_t>(error_size), "%s needs --render=DIR%s", clash,
                          options.thumbnail > 0 || options.render_all_rows ? " or --output=FILE" : "");
        }
    }
    return clash == nullptr;
}

// --help's head and tail, around the options' lines.
const char USAGE_HEAD[] =
    "Usage: kolvix [HOST OPTIONS] [OPTIONS] [PICTURE ... | DIRECTORY]\n"
    "Shows GIF87a pictures as a 16-colour EGA PC showed them.\n"
    "\n"
    "Host options (before everything else; \"--\" ends them):\n";
const char USAGE_TAIL[] =
    "\n"
    "Options: -f 640x350 unscaled, -a -t -g -g1 -g2 -p -v extended board modes,\n"
    "  -mN BIOS mode N, -n mode already set, -o draw the background colour,\n"
    "  -bT1,T2,T3 (all channels) -brT1,T2,T3 -bg.. -bb.. colour thresholds.\n"
    "Viewing: Home Up PgUp End Down PgDn pan; Enter, Space, Esc, Q or X end the view.\n"
    "The whole manual: man kolvix\n";
// The help text starts in this column, each line after the first too; an
// option too wide for the column before it is followed by two spaces.
constexpr size_t USAGE_HELP_COLUMN = 22;

// One row's lines: "  --name=FORM" (with the next row's name when that row
// has no help of its own), then its help.
void append_usage_lines(std::string& text, int index) {
    const HostOption& option = HOST_OPTIONS[index];
    std::string line = std::string("  ") + option.name;
    if (option.form) line += std::string("=") + option.form;
    if (index + 1 < HOST_OPTION_COUNT && !HOST_OPTIONS[index + 1].help)
        line += std::string(", ") + HOST_OPTIONS[index + 1].name;
    line.resize(std::max(line.size() + 2, USAGE_HELP_COLUMN), ' ');
    for (const char* help = option.help; *help != '\0'; ++help) {
        line += *help;
        if (*help == '\n') line.append(USAGE_HELP_COLUMN, ' ');
    }
    text += line + "\n";
}

// What the page takes, as a message lists it ("--a, --b and --c"), but
// --help and --version, which go without saying.
std::string page_options_text() {
    std::string text;
    const HostOption* last = nullptr;
    for (const HostOption& option : HOST_OPTIONS) {
        if ((option.places & HOST_PAGE) == 0 || option.answer != HOST_PARSE_OK) continue;
        if (last) text += std::string(text.empty() ? "" : ", ") + last->name;
        last = &option;
    }
    if (last) text += std::string(text.empty() ? "" : " and ") + last->name;
    return text;
}

}  // namespace

const HostOption* host_option(int index) {
    return index >= 0 && index < HOST_OPTION_COUNT ? &HOST_OPTIONS[index] : nullptr;
}

bool is_host_option_name(const char* argument) { return option_named(argument) != nullptr; }

HostParseResult parse_host_options(int argc, char** argv, HostOptions* options, char* error, int error_size) {
    *options = HostOptions();
    error[0] = '\0';
    int index = 1;
    for (; index < argc; index++) {
        const char* argument = argv[index];
        // find -print0's names for --files-from: "-0" as xargs takes it.
        if (std::strcmp(argument, "-0") == 0) {
            options->names_nul_separated = true;
            continue;
        }
        if (std::strncmp(argument, "--", 2) != 0) break;
        if (argument[2] == '\0') {  // a lone "--" ends the host options and is consumed
            index++;
            break;
        }
        const HostOption* option = option_named(argument);
        const char* equals = option ? argument + std::strlen(option->name) : nullptr;
        // A flag with a value, or a value missing, is not an option the parser knows.
        if (!option || (*equals == '=') != (option->argument != HOST_ARGUMENT_NONE)) {
            std::snprintf(error, static_cast<size_t>(error_size), "unknown option \"%.200s\" (see --help)", argument);
            return HOST_PARSE_ERROR;
        }
        if (option->answer != HOST_PARSE_OK) return option->answer;
        if (!take_option(*option, *equals == '=' ? equals + 1 : nullptr, options, error, error_size))
            return HOST_PARSE_ERROR;
    }
    options->first_program_argument = index;
    return check_render_options(*options, error, error_size) ? HOST_PARSE_OK : HOST_PARSE_ERROR;
}

int misplaced_host_option(int argc, char** argv, const HostOptions& options, int from) {
    const int first = options.first_program_argument;
    if (first >= 2 && std::strcmp(argv[first - 1], "--") == 0) return argc;  // the person said so
    if (from < first) from = first;
    // Only the name is looked at: checking a value (an output directory, say)
    // would act on a path the program itself is about to see as a name.
    for (int index = from; index < argc; index++) {
        if (is_host_option_name(argv[index])) return index;
    }
    return argc;
}

bool host_page_refuses(int argc, char** argv, char* error, int error_size) {
    // The host options as the parser walks them, to the first other argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-0") == 0) continue;
        if (std::strncmp(argv[i], "--", 2) != 0 || argv[i][2] == '\0') break;
        const HostOption* option = option_named(argv[i]);
        if (!option || (option->places & HOST_PAGE) != 0) continue;
        std::snprintf(error, static_cast<size_t>(error_size), "%.200s does not apply in the web page (it takes %s)",
                      argv[i], page_options_text().c_str());
        return true;
    }
    return false;
}

const char* host_usage_text() {
    static std::string text;
    if (text.empty()) {
        text = USAGE_HEAD;
        for (int i = 0; i < HOST_OPTION_COUNT; ++i) {
            if (HOST_OPTIONS[i].help) append_usage_lines(text, i);
        }
        text += USAGE_TAIL;
    }
    return text.c_str();
}

const char* host_version_text() {
    return "kolvix " KOLVIX_VERSION_TEXT
           "\n"
           "built with " KOLVIX_BUILD_TEXT "\n";
}

bool host_write_stdout(const char* text) {
    errno = 0;
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "kolvix: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}

int host_command_line(int argc, char** argv, char* program_path, HostOptions* options, ProgramCommandLine* out) {
    char error[512];
    switch (parse_host_options(argc, argv, options, error, sizeof error)) {
    case HOST_PARSE_HELP: return host_write_stdout(host_usage_text()) ? 0 : 1;
    case HOST_PARSE_VERSION: return host_write_stdout(host_version_text()) ? 0 : 1;
    // The message holds what was given (a name, a key) as it stands.
    case HOST_PARSE_ERROR:
        std::fprintf(stderr, "kolvix: %s\n", host_text_escaped(error, std::strlen(error)).c_str());
        return 2;
    case HOST_PARSE_OK: break;
    }
    // The program sees such an argument as its own; the person likely meant otherwise.
    for (int i = misplaced_host_option(argc, argv, *options, 0); i < argc;
         i = misplaced_host_option(argc, argv, *options, i + 1)) {
        std::fprintf(stderr,
                     "kolvix: \"%s\" is not taken as a host option after the program's own arguments: "
                     "host options go first\n",
                     host_text_escaped(argv[i], std::min<size_t>(std::strlen(argv[i]), 200)).c_str());
    }
    const int program_arguments = argc - options->first_program_argument;
    if (program_arguments > MAX_PROGRAM_ARGUMENTS) {
        std::fprintf(stderr, "kolvix: too many arguments (at most %d)\n", MAX_PROGRAM_ARGUMENTS);
        return 2;
    }
    // DOS 2 gives no program path in argument 0; later versions give the full path.
    out->argv[0] = options->dos_version >= 3 ? program_path : argv[0];
    for (int i = 0; i < program_arguments; i++) out->argv[1 + i] = argv[options->first_program_argument + i];
    out->argv[1 + program_arguments] = nullptr;
    out->argc = 1 + program_arguments;
    return -1;
}

bool host_person_watches(const HostOptions& options) {
    if (options.display != HOST_WINDOW && options.display != HOST_TERMINAL) return false;
    return options.key_count == 0 && !options.snapshot_prefix && !options.render_dir && !options.output;
}

MachineConfig host_machine_config(const HostOptions& options, const char* program_path) {
    MachineConfig config;
    config.start_mode = options.start_mode;
    config.dos_version = options.dos_version;
    config.program_path = program_path;
    config.gif89a = options.gif89a;
    config.animation_loops = host_person_watches(options);
    config.colours = options.colours;
    return config;
}
