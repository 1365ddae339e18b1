// Host options: parsed before the program's own command line, so that the
// program's parser never sees them. Every error is one line and exit code 2.
#include "platform/host/host_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>

#include "platform/host/output_file.h"
#include "platform/host/pc_keys.h"
#include "platform/host_text.h"
#include "platform/scan_codes.h"

// The version comes from the build (the project's version and letter) alone.
#ifndef KOLVIX_VERSION_TEXT
#error "KOLVIX_VERSION_TEXT is set by the build"
#endif
#ifndef KOLVIX_BUILD_TEXT
// Unlike the version, this text may be missing without stopping the build. It must be a string
// literal, because host_version_text joins it to its neighbours at compile time.
#define KOLVIX_BUILD_TEXT "unknown build"
#endif

namespace {

// One name accepted in a --keys list and the two codes the program receives for it.
// parse_script_key compares names exactly, so "Esc" is not "esc", and script_key_name lists them
// in table order.
struct NamedKey {
    const char* name;
    uint8_t scan_code;
    uint8_t char_code;
};

// Keys given by name; the extended ones carry character code 0.
// clang-format off
const NamedKey NAMED_KEYS[] = {
    {"esc", SCAN_ESC, 27},     {"enter", SCAN_ENTER, 13}, {"space", SCAN_SPACE, 32},
    {"tab", SCAN_TAB, 9},      {"backspace", SCAN_BACKSPACE, 8}, {"comma", SCAN_COMMA, ','},
    {"up", SCAN_UP, 0},        {"down", SCAN_DOWN, 0},    {"left", SCAN_LEFT, 0},
    {"right", SCAN_RIGHT, 0},  {"home", SCAN_HOME, 0},    {"end", SCAN_END, 0},
    {"pgup", SCAN_PGUP, 0},    {"pgdn", SCAN_PGDN, 0},    {"f1", SCAN_F1, 0},
    {"f2", SCAN_F1 + 1, 0},    {"f3", SCAN_F1 + 2, 0},    {"f4", SCAN_F1 + 3, 0},
    {"f5", SCAN_F1 + 4, 0},    {"f6", SCAN_F1 + 5, 0},    {"f7", SCAN_F1 + 6, 0},
    {"f8", SCAN_F1 + 7, 0},    {"f9", SCAN_F1 + 8, 0},    {"f10", SCAN_F1 + 9, 0},
    {"f11", SCAN_F11, 0},      {"f12", SCAN_F12, 0},
};
// clang-format on

// A printable character as the US keyboard types it: its key's scan code.
bool key_of_character(char ch, ScriptKey* key) {
    // Made unsigned first, so that a byte from 0x80 up fails the upper limit instead of turning
    // negative where char is signed.
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c > 0x7E) return false;  // Ctrl codes are named keys, not characters
    // Zero means that no key types this character. The key is filled in only after this test, so a
    // failure leaves the caller's key alone.
    const uint8_t scan = pc_scan_of_ascii(c);
    if (scan == 0) return false;
    key->scan_code = scan;
    key->char_code = c;
    return true;
}

// Whole decimal number in [low, high], nothing else in the text.
bool parse_number(const char* text, long low, long high, long* value) {
    // strtol would accept leading blanks and a sign; this test refuses "+4", " 4", "-1" and the
    // empty text before it is called.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtol reports overflow through errno alone and does not clear it on success, so an old
    // error would otherwise spoil a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Refuses overflow, anything after the digits ("4x") and values outside the range. Leading
    // zeros pass, so "007" is 7.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Splits the list at its commas and appends one ScriptKey for each item, stopping with a message
// at the first bad one. The count starts from zero, so a second --keys replaces the first instead
// of adding to it. An empty list is accepted and gives no keys.
bool parse_key_list(const char* list, HostOptions* options, char* error, int error_size) {
    options->key_count = 0;
    const char* p = list;
    while (*p != '\0') {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        char name[32];
        // Catches a leading or doubled comma, and an item that would not fit in the buffer with
        // its ending zero, so at most 31 characters pass.
        if (length == 0 || length >= sizeof name) {
            // The item is not terminated inside the list, so the precision ends it, and a very
            // long one is cut to 20 characters.
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: \"%.*s\"",
                          static_cast<int>(length < 20 ? length : 20), p);
            return false;
        }
        std::memcpy(name, p, length);
        name[length] = '\0';
        // Checked before the slot is used, because the next line of work writes straight into
        // keys[key_count].
        if (options->key_count >= HOST_MAX_SCRIPT_KEYS) {
            std::snprintf(error, static_cast<size_t>(error_size), "too many keys in --keys (at most %d)",
                          HOST_MAX_SCRIPT_KEYS);
            return false;
        }
        if (!parse_script_key(name, &options->keys[options->key_count])) {
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: \"%s\"", name);
            return false;
        }
        // Counted only once the key is known to be good, so key_count covers valid entries alone.
        options->key_count++;
        if (!comma) break;
        p = comma + 1;
        // Without this test the loop would simply end and "a," would pass as "a", though an empty
        // item anywhere else is an error. A comma itself is typed with the name "comma".
        if (*p == '\0') {
            std::snprintf(error, static_cast<size_t>(error_size), "bad key in --keys: empty after the last \",\"");
            return false;
        }
    }
    return true;
}

// Shared by two places in parse_host_options, an unknown name and a known name in the wrong form,
// so both read alike.
const char UNKNOWN_OPTION_TEXT[] = "unknown option";

// Every host option, for telling one apart from the program's arguments
// without parsing its value; the parser takes no other.
const char* const HOST_OPTION_NAMES[] = {
    "--help",
    "--version",
    "--fullscreen",
    "--cp437",
    "--gif89a",
    "--aspect",
    "--force",
    "--render",
    "--render-rows",
    "--jobs",
    "--display",
    "--keys",
    "--snapshot",
    "--audio",
    "--start-mode",
    "--dos-version",
    "--scale",
    "--scaler",
    "--terminal-graphics",
    "--output",
    "--thumbnail",
    "--files-from",
    "--colours",
};

// "--name=value": the value when the argument is this option, else null.
const char* option_value(const char* argument, const char* name) {
    // The character after the name must be "=", which keeps "--render" from matching
    // "--render-rows=all" and "--scale" from matching "--scaler=sharp". The result points into the
    // argument itself, so the options hold these texts only as long as argv lives.
    size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) == 0 && argument[length] == '=') return argument + length + 1;
    return nullptr;
}

// A batch (--render, or --output for one picture) never waits for keys and
// shows nothing; the batch options mean nothing without it.
bool check_render_options(const HostOptions& options, char* error, int error_size) {
    // Both the name to put in the message and the result: it stays null while the combination is
    // acceptable. The tests run in a fixed order, so one conflict is reported even when there are
    // several.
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
        // These three steer a batch of many pictures, so they are refused for the single picture
        // of --output. They are looked at only if no conflict was found above, which keeps the
        // first message from being overwritten.
        if (!clash && options.output && (options.jobs > 0 || options.force || options.files_from)) {
            clash = options.jobs > 0 ? "--jobs" : options.force ? "--force" : "--files-from";
            std::snprintf(error, static_cast<size_t>(error_size), "%s needs --render=DIR", clash);
        }
        // Returns at once because clash is still null here and the final test would take that for
        // success.
        if (!clash && options.names_nul_separated && !options.files_from) {
            std::snprintf(error, static_cast<size_t>(error_size), "-0 needs --files-from=FILE");
            return false;
        }
    } else {
        // Outside a batch, each option that only a batch uses is an error rather than being
        // silently ignored.
        if (options.render_all_rows) clash = "--render-rows";
        else if (options.jobs > 0) clash = "--jobs";
        else if (options.force) clash = "--force";
        else if (options.files_from) clash = "--files-from";
        else if (options.names_nul_separated) clash = "-0";
        else if (options.thumbnail > 0) clash = "--thumbnail";
        if (clash) {
            // --render-rows and --thumbnail also work with --output, so their message offers both
            // ways out; --jobs alone is told of --render only.
            std::snprintf(error, static_cast<size_t>(error_size), "%s needs --render=DIR%s", clash,
                          options.thumbnail > 0 || options.render_all_rows ? " or --output=FILE" : "");
        }
    }
    return clash == nullptr;
}

}  // namespace

// Returns null past either end, so a caller can walk the names from 0 up until null without
// knowing how many there are.
const char* host_option_name(int index) {
    constexpr int count = static_cast<int>(sizeof HOST_OPTION_NAMES / sizeof HOST_OPTION_NAMES[0]);
    return index >= 0 && index < count ? HOST_OPTION_NAMES[index] : nullptr;
}

// Walks the named keys the same way. "break" and single characters are not among them, since
// parse_script_key handles those without the table.
const char* script_key_name(int index) {
    constexpr int count = static_cast<int>(sizeof NAMED_KEYS / sizeof NAMED_KEYS[0]);
    return index >= 0 && index < count ? NAMED_KEYS[index].name : nullptr;
}

// Says whether an argument has the form of a host option, either the bare name or the name with
// "=". The value is not judged, and neither is whether this option takes one: "--fullscreen=1" and
// "--keys" both count.
bool is_host_option_name(const char* argument) {
    for (const char* name : HOST_OPTION_NAMES) {
        const size_t length = std::strlen(name);
        // Looking at the character after the name stops a short name from claiming a longer
        // option: for "--render-rows", the entry "--render" finds "-" there and fails.
        if (std::strncmp(argument, name, length) == 0 && (argument[length] == '\0' || argument[length] == '='))
            return true;
    }
    return false;
}

// Reads one item of the list into a local key and copies it out only on success, so the caller's
// key is untouched by a bad name. The forms are tried in order: the "+" prefix, "break", one
// character, a named key.
bool parse_script_key(const char* name, ScriptKey* key) {
    ScriptKey result;
    // A "+" counts as the typed-ahead mark only if something follows. So "+" alone is the plus
    // character, "+a" is an "a" typed ahead, and "++" is a plus typed ahead.
    if (name[0] == '+' && name[1] != '\0') {
        result.ahead = true;
        name++;
    }
    bool found = false;
    if (std::strcmp(name, "break") == 0) {
        result.is_break = true;
        found = true;
    } else if (name[0] != '\0' && name[1] == '\0') {
        // Any text of length one is taken as a character and never looked up by name, so names in
        // the table need at least two letters.
        found = key_of_character(name[0], &result);
    } else {
        for (const NamedKey& named : NAMED_KEYS) {
            if (std::strcmp(name, named.name) == 0) {
                result.scan_code = named.scan_code;
                result.char_code = named.char_code;
                found = true;
                break;
            }
        }
    }
    if (found) *key = result;
    return found;
}

// Resets the options, then reads arguments from the left until the first one that is not a host
// option. Most options can be repeated and the last value wins. --help and --version return at
// once, so an error before them is still reported but one after them is not: "--scale=99 --help"
// fails, while "--help --scale=99" shows the help.
HostParseResult parse_host_options(int argc, char** argv, HostOptions* options, char* error, int error_size) {
    *options = HostOptions();
    error[0] = '\0';
    // Declared outside the loop because its final value is where the program's own arguments
    // begin.
    int index = 1;
    for (; index < argc; index++) {
        const char* argument = argv[index];
        // find -print0's names for --files-from: "-0" as xargs takes it.
        if (std::strcmp(argument, "-0") == 0) {
            // The one host option with a single dash. It is tested before the check for "--",
            // which would otherwise end the host options here.
            options->names_nul_separated = true;
            continue;
        }
        // A picture name or a program option such as "-a" ends the scan and is left for the
        // program.
        if (std::strncmp(argument, "--", 2) != 0) break;
        if (argument[2] == '\0') {  // a lone "--" ends the host options and is consumed
            // The break skips the loop's own increment, so the "--" has to be stepped over here or
            // the program would receive it.
            index++;
            break;
        }
        // Sorts out unknown names before the long chain below. A new option therefore needs an
        // entry in HOST_OPTION_NAMES as well as a branch, or it is refused here.
        if (!is_host_option_name(argument)) {
            std::snprintf(error, static_cast<size_t>(error_size), "%s \"%.200s\" (see --help)", UNKNOWN_OPTION_TEXT,
                          argument);
            return HOST_PARSE_ERROR;
        }
        const char* value = nullptr;
        long number = 0;
        if (std::strcmp(argument, "--help") == 0) {
            return HOST_PARSE_HELP;
        } else if (std::strcmp(argument, "--version") == 0) {
            return HOST_PARSE_VERSION;
        } else if (std::strcmp(argument, "--fullscreen") == 0) {
            options->fullscreen = true;
        } else if (std::strcmp(argument, "--cp437") == 0) {
            options->cp437 = true;
        } else if (std::strcmp(argument, "--gif89a") == 0) {
            options->gif89a = true;
        } else if (std::strcmp(argument, "--aspect") == 0) {
            options->aspect = true;
        } else if (std::strcmp(argument, "--force") == 0) {
            options->force = true;
        } else if ((value = option_value(argument, "--colours")) != nullptr) {
            // The position in this list is the value stored: plain is 0, nearest 1 and dither 2.
            // The order is thus part of the meaning and must not change on its own.
            static const char* const names[] = {"plain", "nearest", "dither"};
            int found = -1;
            for (int i = 0; i < 3; i++) {
                if (std::strcmp(value, names[i]) == 0) found = i;
            }
            if (found < 0) {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --colours \"%s\" (plain, nearest or dither)",
                              value);
                return HOST_PARSE_ERROR;
            }
            options->colours = static_cast<uint8_t>(found);
        } else if ((value = option_value(argument, "--render")) != nullptr) {
            char why[PATH_MAX + 200];
            // Checked during parsing, so an unusable directory ends the run with a message before
            // any picture is read.
            if (!output_check_directory(value, why, sizeof why)) {
                // The reason can be longer than the caller's whole error buffer, so it is cut to
                // 400 characters here.
                std::snprintf(error, static_cast<size_t>(error_size), "cannot render: %.400s", why);
                return HOST_PARSE_ERROR;
            }
            options->render_dir = value;
        } else if ((value = option_value(argument, "--output")) != nullptr) {
            char why[PATH_MAX + 200];
            if (!output_check_file(value, why, sizeof why)) {
                std::snprintf(error, static_cast<size_t>(error_size), "cannot write the output: %.400s", why);
                return HOST_PARSE_ERROR;
            }
            options->output = value;
        } else if ((value = option_value(argument, "--thumbnail")) != nullptr) {
            if (!parse_number(value, 1, HOST_MAX_THUMBNAIL_SIZE, &number)) {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --thumbnail \"%s\" (1 to %d)", value,
                              HOST_MAX_THUMBNAIL_SIZE);
                return HOST_PARSE_ERROR;
            }
            options->thumbnail = static_cast<int>(number);
        } else if ((value = option_value(argument, "--render-rows")) != nullptr) {
            if (std::strcmp(value, "screen") == 0 || std::strcmp(value, "all") == 0) {
                // Both accepted words have been compared in full by now, so the first letter is
                // enough. Storing false for "screen" lets it undo an earlier "all".
                options->render_all_rows = value[0] == 'a';
            } else {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --render-rows \"%s\" (screen or all)",
                              value);
                return HOST_PARSE_ERROR;
            }
        } else if ((value = option_value(argument, "--jobs")) != nullptr) {
            if (!parse_number(value, 1, HOST_MAX_JOBS, &number)) {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --jobs \"%s\" (1 to %d)", value,
                              HOST_MAX_JOBS);
                return HOST_PARSE_ERROR;
            }
            options->jobs = static_cast<int>(number);
        } else if ((value = option_value(argument, "--files-from")) != nullptr) {
            // Only an empty name is refused at this point; the file is not opened here, and "-"
            // passes through as it is.
            if (value[0] == '\0') {
                std::snprintf(error, static_cast<size_t>(error_size),
                              "--files-from needs a file (or - for standard input)");
                return HOST_PARSE_ERROR;
            }
            options->files_from = value;
        } else if ((value = option_value(argument, "--display")) != nullptr) {
            if (std::strcmp(value, "auto") == 0) {
                options->display = HOST_AUTO;
            } else if (std::strcmp(value, "window") == 0) {
                options->display = HOST_WINDOW;
            } else if (std::strcmp(value, "terminal") == 0) {
                options->display = HOST_TERMINAL;
            } else if (std::strcmp(value, "headless") == 0) {
                options->display = HOST_HEADLESS;
            } else {
                std::snprintf(error, static_cast<size_t>(error_size),
                              "bad --display \"%s\" (auto, window, terminal or headless)", value);
                return HOST_PARSE_ERROR;
            }
        } else if ((value = option_value(argument, "--keys")) != nullptr) {
            // parse_key_list has already written its own message, so nothing is added.
            if (!parse_key_list(value, options, error, error_size)) return HOST_PARSE_ERROR;
        } else if ((value = option_value(argument, "--snapshot")) != nullptr) {
            char why[PATH_MAX + 200];
            // Tries the first numbered name of each kind, since a text mode writes a .txt file
            // beside the .png. If either fails, its reason is the one reported.
            if (!output_check_prefix(value, "-001.png", why, sizeof why) ||
                !output_check_prefix(value, "-001.txt", why, sizeof why)) {
                std::snprintf(error, static_cast<size_t>(error_size), "cannot write snapshots: %.400s", why);
                return HOST_PARSE_ERROR;
            }
            options->snapshot_prefix = value;
        } else if ((value = option_value(argument, "--audio")) != nullptr) {
            char why[PATH_MAX + 200];
            if (!output_check_file(value, why, sizeof why)) {
                std::snprintf(error, static_cast<size_t>(error_size), "cannot write audio: %.400s", why);
                return HOST_PARSE_ERROR;
            }
            options->audio_path = value;
        } else if ((value = option_value(argument, "--start-mode")) != nullptr) {
            // Compared as text and not parsed as a number, so "03" is refused along with every
            // other mode.
            if (std::strcmp(value, "3") == 0) {
                options->start_mode = 3;
            } else if (std::strcmp(value, "7") == 0) {
                options->start_mode = 7;
            } else {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --start-mode \"%s\" (3 or 7)", value);
                return HOST_PARSE_ERROR;
            }
        } else if ((value = option_value(argument, "--dos-version")) != nullptr) {
            // The range also makes the narrowing to one byte below lossless.
            if (!parse_number(value, 2, 9, &number)) {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --dos-version \"%s\" (2 to 9)", value);
                return HOST_PARSE_ERROR;
            }
            options->dos_version = static_cast<uint8_t>(number);
        } else if ((value = option_value(argument, "--scale")) != nullptr) {
            if (!parse_number(value, 1, 16, &number)) {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --scale \"%s\" (1 to 16)", value);
                return HOST_PARSE_ERROR;
            }
            options->scale = static_cast<int>(number);
        } else if ((value = option_value(argument, "--scaler")) != nullptr) {
            if (std::strcmp(value, "sharp") == 0) {
                options->scaler = SCALER_SHARP;
            } else if (std::strcmp(value, "nearest") == 0) {
                options->scaler = SCALER_NEAREST;
            } else {
                std::snprintf(error, static_cast<size_t>(error_size), "bad --scaler \"%s\" (sharp or nearest)", value);
                return HOST_PARSE_ERROR;
            }
        } else if ((value = option_value(argument, "--terminal-graphics")) != nullptr) {
            // The position found is cast straight to TerminalGraphics, so this list must stay in
            // the order of that type's values.
            static const char* const names[] = {"auto", "kitty", "sixel", "symbols", "none"};
            int found = -1;
            for (int i = 0; i < 5; i++) {
                if (std::strcmp(value, names[i]) == 0) found = i;
            }
            if (found < 0) {
                std::snprintf(error, static_cast<size_t>(error_size),
                              "bad --terminal-graphics \"%s\" (auto, kitty, sixel, symbols or none)", value);
                return HOST_PARSE_ERROR;
            }
            options->terminal_graphics = static_cast<TerminalGraphics>(found);
        } else {
            // Reached by a known name in the wrong form: a value option without "=", such as
            // "--keys", or a plain switch given a value, such as "--fullscreen=1".
            std::snprintf(error, static_cast<size_t>(error_size), "%s \"%.200s\" (see --help)", UNKNOWN_OPTION_TEXT,
                          argument);
            return HOST_PARSE_ERROR;
        }
    }
    // Equals argc when nothing is left for the program.
    options->first_program_argument = index;
    // Combinations are checked only after everything is read, so the order of the options on the
    // command line makes no difference.
    return check_render_options(*options, error, error_size) ? HOST_PARSE_OK : HOST_PARSE_ERROR;
}

// Finds the next program argument, from the given index on, that looks like a host option, and
// returns argc when there is none. For "kolvix a.gif --scale=2" the host options end at index 1
// and the result is 2.
int misplaced_host_option(int argc, char** argv, const HostOptions& options, int from) {
    const int first = options.first_program_argument;
    // The argument just before the program's own is "--" only if the parser consumed it as the end
    // mark. The test for 2 keeps the program name in argv[0] from being taken for it.
    if (first >= 2 && std::strcmp(argv[first - 1], "--") == 0) return argc;  // the person said so
    // Callers may start from 0; the host options already accepted are skipped.
    if (from < first) from = first;
    // Only the name is looked at: checking a value (an output directory, say)
    // would act on a path the program itself is about to see as a name.
    for (int index = from; index < argc; index++) {
        if (is_host_option_name(argv[index])) return index;
    }
    return argc;
}

// The limits and defaults in this text are plain characters, not taken from the constants the
// parser uses. A changed range, default or option has to be changed here too.
const char* host_usage_text() {
    return "Usage: kolvix [HOST OPTIONS] [OPTIONS] [PICTURE ... | DIRECTORY]\n"
           "Shows GIF87a pictures as a 16-colour EGA PC showed them.\n"
           "\n"
           "Host options (before everything else; \"--\" ends them):\n"
           "  --display=auto|window|terminal|headless  where the screen is shown (auto)\n"
           "  --keys=LIST         keys typed when the program waits, comma-separated:\n"
           "                      esc enter space tab backspace comma up down left right\n"
           "                      home end pgup pgdn f1..f12 break, or one character;\n"
           "                      \"+KEY\" is typed ahead, as soon as the key before it is read\n"
           "  --snapshot=PREFIX   write PREFIX-NNN.png (and .txt in text modes) at every wait\n"
           "  --audio=FILE.wav    record the speaker as a WAV file (in every display)\n"
           "  --start-mode=3|7    the video mode the machine starts in (3)\n"
           "  --dos-version=N     the DOS version reported, 2 to 9 (5)\n"
           "  --scale=N           window size as a multiple of the screen's width, 1 to 16\n"
           "  --fullscreen        start the window full screen (Alt+Enter toggles)\n"
           "  --scaler=sharp|nearest  the window's scaling: whole factors, then a smooth\n"
           "                      remainder (sharp, default), or the nearest pixel\n"
           "  --terminal-graphics=auto|kitty|sixel|symbols|none  how a terminal shows\n"
           "                      graphics modes (auto: as detected; none: a line of text)\n"
           "  --cp437             write standard output as raw code page 437\n"
           "  --gif89a            show GIF89a pictures too: every image in turn, with\n"
           "                      transparency; delays, disposal and loops are ignored\n"
           "  --colours=plain|nearest|dither  plain: each colour by the thresholds of -b\n"
           "                      (default); nearest: the 16 of the EGA's 64 colours that\n"
           "                      best show the picture; dither: those, mixed by a pattern\n"
           "  --aspect            PNG files scaled to the monitor's 4:3 shape (default:\n"
           "                      the mode's pixels, their shape recorded in the file)\n"
           "  --render=DIR        batch: each picture, or each .gif file of a directory,\n"
           "                      on a fresh PC, written as DIR/NAME.png; no key is read\n"
           "  --render-rows=screen|all  the first screen (default), or every row\n"
           "                      panning reaches, as one tall image\n"
           "  --jobs=N            pictures rendered at once (default: one per core)\n"
           "  --force             renders replace files already in DIR\n"
           "  --files-from=FILE   render the pictures FILE names too, one a line (\"-\":\n"
           "                      standard input); with -0, each ended by NUL instead\n"
           "  --output=FILE       one picture's finished screen written as the PNG file FILE\n"
           "                      (replaced), as --render writes it; no key is read\n"
           "  --thumbnail=SIZE    with --output or --render: the first screen at 4:3, made\n"
           "                      to fit SIZE x SIZE pixels (1 to 4096), only of a picture\n"
           "                      read to its end within half a second (a thumbnailer)\n"
           "  --help, --version   this text, the version\n"
           "\n"
           "Options: -f 640x350 unscaled, -a -t -g -g1 -g2 -p -v extended board modes,\n"
           "  -mN BIOS mode N, -n mode already set, -o draw the background colour,\n"
           "  -bT1,T2,T3 (all channels) -brT1,T2,T3 -bg.. -bb.. colour thresholds.\n"
           "Viewing: Home Up PgUp End Down PgDn pan; Enter, Space, Esc, Q or X end the view.\n"
           "The whole manual: man kolvix\n";
}

const char* host_version_text() {
    return "kolvix " KOLVIX_VERSION_TEXT
           "\n"
           "built with " KOLVIX_BUILD_TEXT "\n";
}

// Reports success only when the text has really left the buffer, so that "--help" into a full disk
// gives a failing exit code.
bool host_write_stdout(const char* text) {
    errno = 0;
    // fputs may merely fill the buffer, in which case the error shows up at fflush. ferror also
    // catches a failure left over from an earlier write.
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // A failure that set no errno is reported as a general input/output error instead of
    // "Success".
    std::fprintf(stderr, "kolvix: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}

// Returns the exit code when the run is over (0 after help or version, 1 if that could not be
// written, 2 for a bad command line) and -1 when the program should start. Only in that last case
// is the program's command line filled in. It holds pointers into argv and program_path, not
// copies, so both must outlive it.
int host_command_line(int argc, char** argv, char* program_path, HostOptions* options, ProgramCommandLine* out) {
    char error[512];
    switch (parse_host_options(argc, argv, options, error, sizeof error)) {
    case HOST_PARSE_HELP: return host_write_stdout(host_usage_text()) ? 0 : 1;
    case HOST_PARSE_VERSION: return host_write_stdout(host_version_text()) ? 0 : 1;
    // The message holds what was given (a name, a key) as it stands.
    case HOST_PARSE_ERROR:
        // Control characters in a mistyped argument are escaped first, so they cannot act on the
        // terminal.
        std::fprintf(stderr, "kolvix: %s\n", host_text_escaped(error, std::strlen(error)).c_str());
        return 2;
    case HOST_PARSE_OK: break;
    }
    // The program sees such an argument as its own; the person likely meant otherwise.
    for (int i = misplaced_host_option(argc, argv, *options, 0); i < argc;
         i = misplaced_host_option(argc, argv, *options, i + 1)) {
        // This is only a warning: the argument still goes to the program, and the loop carries on
        // after it to report each further one.
        std::fprintf(stderr,
                     "kolvix: \"%s\" is not taken as a host option after the program's own arguments: "
                     "host options go first\n",
                     host_text_escaped(argv[i], std::min<size_t>(std::strlen(argv[i]), 200)).c_str());
    }
    const int program_arguments = argc - options->first_program_argument;
    // Checked before anything is copied, since the array must also have room for the program name
    // and the closing null.
    if (program_arguments > MAX_PROGRAM_ARGUMENTS) {
        std::fprintf(stderr, "kolvix: too many arguments (at most %d)\n", MAX_PROGRAM_ARGUMENTS);
        return 2;
    }
    // DOS 2 gives no program path in argument 0; later versions give the full path.
    out->argv[0] = options->dos_version >= 3 ? program_path : argv[0];
    // The host options drop out and the rest moves down. For "kolvix --scale=2 -a pic.gif" the
    // first program argument is at index 2, so "-a" and "pic.gif" become 1 and 2, and argc is 3.
    for (int i = 0; i < program_arguments; i++) out->argv[1 + i] = argv[options->first_program_argument + i];
    // Ends the list with a null pointer, as C programs expect of argv.
    out->argv[1 + program_arguments] = nullptr;
    out->argc = 1 + program_arguments;
    return -1;
}

// Picks out the options that shape the modelled PC itself; display, key and file options are not
// passed on here. The path is stored as a pointer, and is set for every DOS version, unlike
// argument 0 above, which gets it only from version 3 on.
MachineConfig host_machine_config(const HostOptions& options, const char* program_path) {
    MachineConfig config;
    config.start_mode = options.start_mode;
    config.dos_version = options.dos_version;
    config.program_path = program_path;
    config.gif89a = options.gif89a;
    config.colours = options.colours;
    return config;
}
