// Host options: which arguments they take, what each key name types, and the
// errors that end the run before the machine starts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/key_script.h"
#include "support/e2e_support.h"

namespace {

// Runs the host's command-line parser over argument lists and checks what it stores, where it
// stops, which input it refuses and which codes the key names give. Tests that need whole argument
// lists go through parse(), which returns a copy of the options, while the key name tests call
// parse_script_key directly. The arguments live in one shared vector that parse() overwrites, so
// string pointers in a result hold only until the next call. The last test walks the parser's own
// lists of option and key names and looks for each in the help text, the README and the man page,
// so an undocumented addition fails here.
struct Parsed {
    HostParseResult result;
    HostOptions options;
    // Empty unless result is HOST_PARSE_ERROR, so tests can print it after any parse.
    std::string error;
};

// The options keep pointers into the arguments, so these outlive each parse.
std::vector<std::string> arguments;

// Puts a program name in front of the given arguments, so given[0] becomes argv[1] and the indices
// the tests expect are one higher than the position in their lists.
Parsed parse(std::vector<std::string> given) {
    // Replaces the strings of the previous call. A Parsed kept from before must not have its
    // snapshot_prefix or audio_path read after this.
    arguments = given;
    arguments.insert(arguments.begin(), "kolvix");
    std::vector<char*> argv;
    // Points at the strings' own characters, which stay in place after this function returns; only
    // the array of pointers is local.
    for (std::string& a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Being static, the same object goes through every parse, so a value left over from an earlier
    // call would show up in a later test.
    static HostOptions options;  // large: thousands of script keys
    char error[256];
    HostParseResult result =
        parse_host_options(static_cast<int>(arguments.size()), argv.data(), &options, error, sizeof error);
    // The buffer has no initial value, so it is turned into a string only after an error.
    Parsed parsed{result, options, result == HOST_PARSE_ERROR ? std::string(error) : std::string()};
    return parsed;
}

TEST(HostOptions, HostOptionsEndAtTheFirstOtherArgumentOrALoneDoubleDash) {
    struct Case {
        std::vector<std::string> arguments;
        // Index into argv, where 0 is the program name: two host options followed by "dir/" give
        // 3.
        int first_program_argument;
    } cases[] = {
        {{}, 1},
        {{"pic"}, 1},
        {{"--cp437", "pic"}, 2},
        {{"--cp437", "-f", "--fullscreen"}, 2},  // "-f" is the program's, and so is all after it
        {{"--cp437", "--", "--fullscreen"}, 3},  // "--" is consumed
        {{"--"}, 2},
        {{"--display=headless", "--keys=q", "dir/"}, 3},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.arguments);
        ASSERT_EQ(p.result, HOST_PARSE_OK) << p.error;
        EXPECT_EQ(p.options.first_program_argument, c.first_program_argument) << c.arguments.size();
    }
    // The index alone would not show whether the parser also acted on what follows the "--", so
    // the option itself is checked too.
    EXPECT_FALSE(parse({"--cp437", "--", "--fullscreen"}).options.fullscreen);
}

TEST(HostOptions, ValuesAreStored) {
    // Some values sit at the edge of what is taken: scale 16 and DOS version 2 pass here, while 17
    // and 1 are among the malformed options below.
    Parsed p = parse({"--display=terminal", "--start-mode=7", "--dos-version=2", "--scale=16", "--fullscreen",
                      "--cp437", "--gif89a", "--snapshot=/tmp/snap", "--audio=/tmp/a.wav"});
    ASSERT_EQ(p.result, HOST_PARSE_OK) << p.error;
    EXPECT_EQ(p.options.display, HOST_TERMINAL);
    EXPECT_EQ(p.options.start_mode, 7);
    EXPECT_EQ(p.options.dos_version, 2);
    EXPECT_EQ(p.options.scale, 16);
    EXPECT_TRUE(p.options.fullscreen);
    EXPECT_TRUE(p.options.cp437);
    EXPECT_TRUE(p.options.gif89a);
    EXPECT_STREQ(p.options.snapshot_prefix, "/tmp/snap");
    EXPECT_STREQ(p.options.audio_path, "/tmp/a.wav");

    // Parses into the same static object that has just held the values above, so this checks the
    // defaults and also that the parser sets them again on each call.
    Parsed defaults = parse({});
    EXPECT_EQ(defaults.options.display, HOST_AUTO);
    EXPECT_EQ(defaults.options.start_mode, 3);
    EXPECT_EQ(defaults.options.dos_version, 5);
    EXPECT_EQ(defaults.options.key_count, 0);
    EXPECT_EQ(defaults.options.snapshot_prefix, nullptr);
    EXPECT_FALSE(defaults.options.cp437);
    EXPECT_FALSE(defaults.options.gif89a);
}

// Animations loop where a person watches: the window or the terminal, as
// the back-end was chosen, unless keys or snapshots script the run or it
// writes pictures instead.
TEST(HostOptions, AnimationsLoopWhereAPersonWatches) {
    struct Case {
        std::vector<std::string> arguments;
        HostDisplay display;  // as the back-end was chosen
        bool loops;
    };
    const Case cases[] = {
        {{"--gif89a"}, HOST_WINDOW, true},
        {{"--gif89a"}, HOST_TERMINAL, true},
        {{"--gif89a"}, HOST_HEADLESS, false},
        {{"--gif89a", "--keys=q"}, HOST_WINDOW, false},
        {{"--gif89a", "--snapshot=s"}, HOST_TERMINAL, false},
        {{"--gif89a", "--render=out"}, HOST_WINDOW, false},
        {{"--gif89a", "--output=one.png"}, HOST_WINDOW, false},
        {{"--audio=a.wav", "--fullscreen"}, HOST_WINDOW, true},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.arguments);
        ASSERT_EQ(p.result, HOST_PARSE_OK) << p.error;
        p.options.display = c.display;
        EXPECT_EQ(host_machine_config(p.options, "").animation_loops, c.loops) << c.arguments.back();
    }
}

TEST(HostOptions, ScalerAndTerminalGraphicsAreChosen) {
    struct Case {
        const char* argument;
        WindowScaler scaler;
        TerminalGraphics graphics;
    } cases[] = {
        {"--scaler=sharp", SCALER_SHARP, TERM_GRAPHICS_AUTO},
        {"--scaler=nearest", SCALER_NEAREST, TERM_GRAPHICS_AUTO},
        {"--terminal-graphics=auto", SCALER_SHARP, TERM_GRAPHICS_AUTO},
        {"--terminal-graphics=kitty", SCALER_SHARP, TERM_GRAPHICS_KITTY},
        {"--terminal-graphics=sixel", SCALER_SHARP, TERM_GRAPHICS_SIXEL},
        {"--terminal-graphics=symbols", SCALER_SHARP, TERM_GRAPHICS_SYMBOLS},
        {"--terminal-graphics=none", SCALER_SHARP, TERM_GRAPHICS_NONE},
    };
    for (const Case& c : cases) {
        // Each case gives a single option, so the other column shows that its default,
        // SCALER_SHARP or TERM_GRAPHICS_AUTO, is left alone.
        Parsed p = parse({c.argument});
        ASSERT_EQ(p.result, HOST_PARSE_OK) << c.argument << ": " << p.error;
        EXPECT_EQ(p.options.scaler, c.scaler) << c.argument;
        EXPECT_EQ(p.options.terminal_graphics, c.graphics) << c.argument;
    }
}

// The colours setting reaches the machine as the host options set it up.
TEST(HostOptions, ColoursAreChosenForTheMachine) {
    const struct {
        const char* argument;
        uint8_t colours;
    } cases[] = {{nullptr, 0}, {"--colours=plain", 0}, {"--colours=nearest", 1}, {"--colours=dither", 2}};
    for (const auto& c : cases) {
        Parsed p = c.argument ? parse({c.argument, "pic"}) : parse({"pic"});
        ASSERT_EQ(p.result, HOST_PARSE_OK) << (c.argument ? c.argument : "none") << ": " << p.error;
        EXPECT_EQ(p.options.colours, c.colours);
        EXPECT_EQ(host_machine_config(p.options, "/bin/kolvix").colours, c.colours);
    }
    Parsed bad = parse({"--colours=best", "pic"});
    EXPECT_EQ(bad.error, "bad --colours \"best\" (plain, nearest or dither)");
}

// A host option among the program's arguments is the program's; the person
// is told, and only about arguments the host parser would have taken.
TEST(HostOptions, HostOptionsAfterTheProgramsArgumentsAreFound) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<int> found;  // argv indices
    } cases[] = {
        {{"-v", "--scale=2", "pic"}, {2}},
        {{"--cp437", "-v", "--scale=2", "--display=window", "pic"}, {3, 4}},
        {{"pic", "--help"}, {2}},
        {{"pic", "--keys=nosuchkey", "--scale=99"}, {2, 3}},  // malformed, still host options
        {{"-v", "--bogus", "--", "-scale=2", "pic"}, {}},     // not host options
        {{"--", "-v", "--scale=2"}, {}},                      // after a lone "--": meant for the program
        {{"--scale=2", "pic"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.arguments);
        ASSERT_EQ(p.result, HOST_PARSE_OK) << p.error;
        std::vector<char*> argv;
        // The array that parse() built is gone, so it is built again from the same strings. The
        // program name is still first, which keeps the indices equal to those in the table.
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int argc = static_cast<int>(arguments.size());
        std::vector<int> found;
        // Each search resumes one past the last hit, and a result of argc or more ends the loop.
        // With "--cp437 -v --scale=2 --display=window pic" the hits are 3 and 4; "--cp437" at 1
        // stands before the program's arguments and is not reported.
        for (int i = misplaced_host_option(argc, argv.data(), p.options, 0); i < argc;
             i = misplaced_host_option(argc, argv.data(), p.options, i + 1)) {
            found.push_back(i);
        }
        EXPECT_EQ(found, c.found) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

TEST(HostOptions, HelpAndVersionAreAnswered) {
    EXPECT_EQ(parse({"--help"}).result, HOST_PARSE_HELP);
    EXPECT_EQ(parse({"--cp437", "--version"}).result, HOST_PARSE_VERSION);
    // After the host options "--help" is a picture name like any other.
    EXPECT_EQ(parse({"pic", "--help"}).result, HOST_PARSE_OK);
    std::string version = host_version_text();
    // Without a newline the whole text would be compared. The size check that follows then fails,
    // so the two together require a first line and at least two more characters after it.
    EXPECT_EQ(version.substr(0, version.find('\n')), "kolvix 4.0a");
    EXPECT_GT(version.size(), std::string("kolvix 4.0a\n").size() + 1);
    EXPECT_NE(std::string(host_usage_text()).find("--gif89a"), std::string::npos);
}

TEST(HostOptions, MalformedOptionsAreErrors) {
    const char* bad[] = {
        "--bogus",
        "--display",
        "--display=tv",
        "--display=",
        "--keys=nosuchkey",
        "--keys=a,,b",
        "--keys=a,",
        "--keys=,a",
        "--keys=+nosuch",
        "--keys=f13",
        "--keys=ESC",
        "--start-mode=5",
        "--start-mode=",
        "--dos-version=1",
        "--dos-version=10",
        "--dos-version=5x",
        "--scale=0",
        "--scale=17",
        "--scale=-1",
        "--snapshot=",
        "--snapshot=/nonexistent-dir/x",
        "--audio=/nonexistent-dir/a.wav",
        "--fullscreen=1",
        "--cp437=yes",
        "--scaler=",
        "--scaler=linear",
        "--terminal-graphics=",
        "--terminal-graphics=iterm",
        "--terminal-graphics",
        "--gif89a=1",
        "--gif87a",
        "--colours",
        "--colours=",
        "--colours=Nearest",
        "--colors=nearest",
    };
    for (const char* option : bad) {
        Parsed p = parse({option, "pic"});
        EXPECT_EQ(p.result, HOST_PARSE_ERROR) << option;
        EXPECT_FALSE(p.error.empty()) << option;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << option;
    }
}

TEST(HostOptions, KeyNamesGiveTheirScanAndCharacterCodes) {
    struct Case {
        const char* name;
        uint8_t scan_code;
        uint8_t char_code;
        // Set by a leading "+". A lone "+" is the plus key itself, so "+" gives false and "++"
        // gives the same key with true.
        bool ahead;
    } cases[] = {
        {"esc", 0x01, 27, false},    {"enter", 0x1C, 13, false},    {"space", 0x39, 32, false},
        {"tab", 0x0F, 9, false},     {"backspace", 0x0E, 8, false}, {"up", 0x48, 0, false},
        {"down", 0x50, 0, false},    {"left", 0x4B, 0, false},      {"right", 0x4D, 0, false},
        {"home", 0x47, 0, false},    {"end", 0x4F, 0, false},       {"pgup", 0x49, 0, false},
        {"pgdn", 0x51, 0, false},    {"f1", 0x3B, 0, false},        {"f10", 0x44, 0, false},
        {"f11", 0x85, 0, false},     {"f12", 0x86, 0, false},       {"q", 0x10, 'q', false},
        {"Q", 0x10, 'Q', false},     {"x", 0x2D, 'x', false},       {"A", 0x1E, 'A', false},
        {"1", 0x02, '1', false},     {"0", 0x0B, '0', false},       {"!", 0x02, '!', false},
        {"/", 0x35, '/', false},     {"?", 0x35, '?', false},       {"+", 0x0D, '+', false},
        {"++", 0x0D, '+', true},     {"+esc", 0x01, 27, true},      {"+pgdn", 0x51, 0, true},
        {"comma", 0x33, ',', false}, {"f5", 0x3F, 0, false},        {"~", 0x29, '~', false},
        {"\\", 0x2B, '\\', false},   {"\"", 0x28, '"', false},      {"M", 0x32, 'M', false},
        {"=", 0x0D, '=', false},
    };
    for (const Case& c : cases) {
        // A new key for each case, so no field can pass on a value left by the case before.
        ScriptKey key;
        ASSERT_TRUE(parse_script_key(c.name, &key)) << c.name;
        // Characters on the same key share a scan code and differ in the character: "q" and "Q"
        // are both 0x10, "1" and "!" both 0x02. Arrow and function keys have character 0, so the
        // scan code alone tells them apart.
        EXPECT_EQ(key.scan_code, c.scan_code) << c.name;
        EXPECT_EQ(key.char_code, c.char_code) << c.name;
        EXPECT_EQ(key.ahead, c.ahead) << c.name;
        EXPECT_FALSE(key.is_break) << c.name;
    }
    ScriptKey key;
    ASSERT_TRUE(parse_script_key("break", &key));
    EXPECT_TRUE(key.is_break);
    ASSERT_TRUE(parse_script_key("+break", &key));
    EXPECT_TRUE(key.is_break && key.ahead);
    EXPECT_FALSE(parse_script_key("", &key));
    EXPECT_FALSE(parse_script_key("escape", &key));
    EXPECT_FALSE(parse_script_key("\x01", &key));
}

TEST(HostOptions, KeyListKeepsItsOrder) {
    Parsed p = parse({"--keys=+esc,down,q,break"});
    ASSERT_EQ(p.result, HOST_PARSE_OK) << p.error;
    ASSERT_EQ(p.options.key_count, 4);
    EXPECT_TRUE(p.options.keys[0].ahead);
    EXPECT_EQ(p.options.keys[0].char_code, 27);
    EXPECT_EQ(p.options.keys[1].scan_code, 0x50);
    EXPECT_EQ(p.options.keys[2].char_code, 'q');
    EXPECT_TRUE(p.options.keys[3].is_break);
    // A later --keys replaces the earlier list.
    EXPECT_EQ(parse({"--keys=a,b", "--keys=c"}).options.key_count, 1);
    // An empty list gives no keys, whereas an empty item inside a list, as in "a,,b", is an error.
    EXPECT_EQ(parse({"--keys="}).options.key_count, 0);
}

// ---- The documentation against the parser ----------------------------------------

bool is_name_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The word stands in text by itself, not as the start or end of a longer
// name ("--render" is not found in "--render-rows").
bool mentions(const std::string& text, const std::string& word) {
    // Goes on one character past a rejected hit, because a longer name may come before the word
    // itself: the "--scale" in "--scaler" is passed over and a later "--scale=N" is still found.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        // A word that begins with a dash marks its own start, so the character before it does not
        // matter. Capitals and "=" are not name characters, so "--keys" is found in "--keys=LIST".
        const bool starts = at == 0 || !is_name_character(text[at - 1]) || word[0] == '-';
        const size_t end = at + word.size();
        if (starts && (end == text.size() || !is_name_character(text[end]))) return true;
    }
    return false;
}

// The man page as the words it shows: "\-" is "-", font changes and
// hyphenation marks are dropped.
std::string man_page_text() {
    const std::string source = e2e_read_file(KOLVIX_SOURCE_DIR "/man/kolvix.1");
    std::string text;
    for (size_t i = 0; i < source.size(); ++i) {
        // Drops the backslash and the character after it, and for "\f" the font letter as well:
        // "\fB\-\-keys\fR" becomes "--keys". Macro names such as ".TP" stay in the text, and
        // section() relies on them as ends.
        if (source[i] == '\\' && i + 1 < source.size()) {
            const char next = source[i + 1];
            if (next == '-' || next == 'e') text += next == '-' ? '-' : '\\';
            else if (next == 'f' && i + 2 < source.size()) ++i;  // \fB, \fI, \fR, \fP
            ++i;
            continue;
        }
        text += source[i];
    }
    return text;
}

// The part of text from the first line holding start to the next line that
// begins with one of the ends (or the end of the text).
std::string section(const std::string& text, const std::string& start, const std::vector<std::string>& ends) {
    // The cut begins at start itself, not at the beginning of its line.
    const size_t from = text.find(start);
    if (from == std::string::npos) return "";
    size_t to = text.size();
    for (const std::string& end : ends) {
        // Searches behind start, so the line that holds it cannot end the section. For the README
        // this makes the next table row the end, although the row wanted begins with "|" too.
        const size_t at = text.find("\n" + end, from + start.size());
        if (at != std::string::npos && at < to) to = at;
    }
    return text.substr(from, to - from);
}

// Every host option and every named key the parser takes is in --help, the
// README and the man page, the keys in each one's description of --keys.
TEST(HostOptions, EveryOptionAndKeyIsDocumented) {
    const std::string help = host_usage_text();
    const std::string readme = e2e_read_file(KOLVIX_SOURCE_DIR "/README.md");
    const std::string man = man_page_text();
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(man.empty());
    const struct {
        const char* name;
        const std::string& all;
        std::string keys;
    } documents[] = {
        {"--help", help, section(help, "--keys=LIST", {"  --"})},
        {"README.md", readme, section(readme, "| `--keys=LIST`", {"|"})},
        {"kolvix.1", man, section(man, "--keys= LIST", {".TP", ".SH"})},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        ASSERT_FALSE(document.keys.empty()) << "no --keys description";
        int options = 0;
        for (const HostOption* option; (option = host_option(options)) != nullptr; ++options) {
            EXPECT_TRUE(mentions(document.all, option->name)) << option->name;
        }
        EXPECT_GT(options, 0);
        int keys = 0;
        for (const char* name; (name = script_key_name(keys)) != nullptr; ++keys) {
            // The function keys are given as the range f1 to f12.
            const bool function_key = name[0] == 'f' && name[1] >= '1' && name[1] <= '9';
            if (function_key) {
                EXPECT_TRUE(mentions(document.keys, "f1") && mentions(document.keys, "f12")) << name;
            } else {
                EXPECT_TRUE(mentions(document.keys, name)) << name;
            }
        }
        EXPECT_GT(keys, 0);
        EXPECT_TRUE(mentions(document.keys, "break"));
    }
}

// ---- The table -------------------------------------------------------------------

// The settings a parse leaves, as one line, so that two parses compare whole.
std::string settings_of(const HostOptions& o) {
    std::string text;
    for (long v : {static_cast<long>(o.display), static_cast<long>(o.key_count), static_cast<long>(o.start_mode),
                   static_cast<long>(o.dos_version), static_cast<long>(o.scale), static_cast<long>(o.fullscreen),
                   static_cast<long>(o.scaler), static_cast<long>(o.terminal_graphics), static_cast<long>(o.cp437),
                   static_cast<long>(o.gif89a), static_cast<long>(o.colours), static_cast<long>(o.aspect),
                   static_cast<long>(o.render_all_rows), static_cast<long>(o.jobs), static_cast<long>(o.force),
                   static_cast<long>(o.names_nul_separated), static_cast<long>(o.thumbnail)}) {
        text += std::to_string(v) + " ";
    }
    for (const char* path : {o.snapshot_prefix, o.audio_path, o.render_dir, o.files_from, o.output})
        text += path ? path : "-";
    return text;
}

// An option's default is what the parser leaves without it, and its line
// in --help says so.
TEST(HostOptions, EachDefaultIsWhatLeavingTheOptionOutGives) {
    const std::string help = host_usage_text();
    const std::string none = settings_of(parse({"pic"}).options);
    int defaults = 0;
    for (int i = 0; const HostOption* option = host_option(i); ++i) {
        if (!option->default_value) continue;
        ++defaults;
        const std::string argument = std::string(option->name) + "=" + option->default_value;
        const Parsed p = parse({argument, "pic"});
        ASSERT_EQ(p.result, HOST_PARSE_OK) << argument << ": " << p.error;
        EXPECT_EQ(settings_of(p.options), none) << argument;
        const size_t line = help.find("  " + std::string(option->name) + "=");
        ASSERT_NE(line, std::string::npos) << option->name;
        const std::string text = section(help.substr(line), option->name, {"  --"});
        EXPECT_TRUE(mentions(text.substr(text.find(' ', 2)), option->default_value)) << option->name << ": " << text;
    }
    EXPECT_EQ(defaults, 7);
}

// The page takes what sets up the modelled PC and the picture; the others
// are refused by name, with the list of what it takes, as the parser walks
// the host options.
TEST(HostOptions, TheWebPageRefusesWhatItDoesNotTake) {
    struct Case {
        std::vector<std::string> arguments;
        std::string refused;  // the message; empty when nothing is refused
    } cases[] = {
        {{"--gif89a", "--colours=dither", "--aspect", "--keys=q", "--start-mode=7", "--dos-version=3", "pic"}, ""},
        {{"--help"}, ""},
        {{"--version"}, ""},
        {{"--display=headless", "pic"},
         "--display=headless does not apply in the web page (it takes --keys, --start-mode, --dos-version, "
         "--gif89a, --colours and --aspect)"},
        {{"--gif89a", "--render=out"}, "--render=out does not apply"},
        {{"-0", "--files-from=list"}, "--files-from=list does not apply"},
        {{"--bogus", "--snapshot"}, "--snapshot does not apply"},  // the parser's message tells of --bogus
        {{"pic", "--display=window"}, ""},                         // the program's own argument
        {{"--", "--display=window"}, ""},
    };
    for (const Case& c : cases) {
        parse(c.arguments);  // fills arguments
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        char error[512] = "";
        const bool refused = host_page_refuses(static_cast<int>(arguments.size()), argv.data(), error, sizeof error);
        EXPECT_EQ(refused, !c.refused.empty()) << c.arguments[0];
        EXPECT_EQ(std::string(error).substr(0, c.refused.size()), c.refused) << c.arguments[0];
    }
    // Each row as the table places it.
    for (int i = 0; const HostOption* option = host_option(i); ++i) {
        std::string argument = option->name;
        if (option->argument != HOST_ARGUMENT_NONE) argument += "=x";
        char* argv[] = {const_cast<char*>("kolvix"), &argument[0], nullptr};
        char error[512];
        EXPECT_EQ(host_page_refuses(2, argv, error, sizeof error), (option->places & HOST_PAGE) == 0) << option->name;
    }
}

}  // namespace
