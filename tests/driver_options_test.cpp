// Options, the configuration file and its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/options.h"
#include "driver/program.h"
#include "support/e2e_support.h"
#include "support/test_machine.h"

namespace {

// Checks how option strings and configuration file lines end up in the global program_options, and
// how the configuration file's name is formed. An expected state starts as a copy of DEFAULTS with
// the touched fields changed, so expect_options also catches an option that alters something it
// should not. Parsing can end the program, so it runs inside run_until_exit, which gives -1 when
// the body returns normally and the exit code otherwise. The state is global and has to be reset
// before each run.
struct Expected {
    int16_t display_type;
    int16_t user_mode;
    int16_t red[3], green[3], blue[3];
    int16_t overwrite;
};
constexpr Expected DEFAULTS{DT_AUTO, 0, {35, 110, 200}, {35, 110, 200}, {35, 110, 200}, 0};

Expected with_type(int16_t type) {
    Expected e = DEFAULTS;
    e.display_type = type;
    return e;
}

void expect_options(const Expected& e, const std::string& what) {
    const ProgramOptions& o = program_options;
    EXPECT_EQ(o.display_type, e.display_type) << what;
    EXPECT_EQ(o.user_mode, e.user_mode) << what;
    EXPECT_EQ(o.overwrite, e.overwrite) << what;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o.thresholds.red[i], e.red[i]) << what << " red " << i;
        EXPECT_EQ(o.thresholds.green[i], e.green[i]) << what << " green " << i;
        EXPECT_EQ(o.thresholds.blue[i], e.blue[i]) << what << " blue " << i;
    }
}

struct OptionCase {
    std::vector<const char*> options;
    Expected expected;
};

// The options in order through parse_option; the exit code if one ended the run.
int parse_all(const std::vector<const char*>& options) {
    // The lambda handed to run_until_exit captures nothing, so it reaches the list through this
    // static pointer, which is set anew on each call.
    static const std::vector<const char*>* current;
    current = &options;
    return run_until_exit(
        [](void*) {
            for (const char* o : *current) parse_option(o);
        },
        nullptr);
}

struct Options : ::testing::Test {
    void SetUp() override { test_program_reset(3); }
};

TEST_F(Options, LettersAndThresholds) {
    Expected m16 = with_type(DT_USER_MODE);
    m16.user_mode = 16;
    Expected m255 = with_type(DT_USER_MODE);
    m255.user_mode = 255;
    // Only the first red threshold changes; the numbers not given keep 110 and 200.
    Expected br50 = DEFAULTS;
    br50.red[0] = 50;
    Expected b_all = DEFAULTS;
    for (int16_t* t : {b_all.red, b_all.green, b_all.blue}) t[0] = 50, t[1] = 120, t[2] = 210;
    Expected bg = DEFAULTS;
    bg.green[0] = 10, bg.green[1] = 20, bg.green[2] = 30;
    // The semicolon ends the number list, so the 3 is not read and blue[2] stays 200.
    Expected bb_partial = DEFAULTS;
    bb_partial.blue[0] = 1, bb_partial.blue[1] = 2;
    Expected b_copy = DEFAULTS;  // -br then -b alone: green and blue take red's values
    b_copy.red[0] = b_copy.green[0] = b_copy.blue[0] = 7;
    Expected overwrite = DEFAULTS;
    overwrite.overwrite = 1;
    // A negative number is taken as it is, while 99999 is held at the 16-bit maximum, 32767.
    Expected neg = DEFAULTS;
    neg.red[0] = -5, neg.red[1] = 32767;

    // An unknown form such as -g3 changes nothing, so after -f the type stays DT_EGA_350. Of two
    // valid display types the later one wins, whichever way round they come.
    const OptionCase cases[] = {
        {{"-a"}, with_type(DT_MODE_26)},
        {{"-a comment"}, with_type(DT_MODE_26)},
        {{"-f"}, with_type(DT_EGA_350)},
        {{"-g"}, with_type(DT_MODE_73)},
        {{"-g1"}, with_type(DT_MODE_79)},
        {{"-g2"}, with_type(DT_MODE_7B)},
        {{"-g3"}, DEFAULTS},
        {{"-f", "-g3"}, with_type(DT_EGA_350)},
        {{"-n"}, with_type(DT_PRESET)},
        {{"/p"}, with_type(DT_MODE_50)},
        {{"-T"}, with_type(DT_MODE_25)},
        {{"-v"}, with_type(DT_EXT_480)},
        {{"-o"}, overwrite},
        {{"-z", "-1", "-", "--"}, DEFAULTS},
        {{"-m16"}, m16},
        {{"-M255"}, m255},
        {{"-m 16"}, m16},  // as a configuration line gives it: blanks before the number
        {{"-m\t+16x"}, m16},
        {{"-br50"}, br50},
        {{"-b50,120,210"}, b_all},
        {{"-BG10,20,30"}, bg},
        {{"-bb1,2;3"}, bb_partial},
        {{"-br7", "-b"}, b_copy},
        {{"-br-5,99999"}, neg},
        {{"-f", "-a"}, with_type(DT_MODE_26)},
        {{"-a", "-f"}, with_type(DT_EGA_350)},
    };
    for (const OptionCase& c : cases) {
        // Without this reset the options of the previous case would show through in the next one.
        reset_program();
        std::string what;
        for (const char* o : c.options) what += std::string(o) + " ";
        ASSERT_EQ(parse_all(c.options), -1) << what;
        expect_options(c.expected, what);
    }
}

TEST_F(Options, ModeOutOfRangeEndsWithTheRangeMessage) {
    // 65552 is 65536 + 16: cut to 16 bits it would become 16 and pass the range check, so the
    // check has to see the full number. The last option has too many digits even for 64 bits.
    for (const char* option : {"-m15", "-m256", "-m", "-m-16", "-mx", "-m65552", "-m99999999999999999999"}) {
        testing::internal::CaptureStdout();
        const int code = parse_all({option});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << option;
        EXPECT_NE(out.find("\nError exit message:\n\tRequested mode must be between 16 and 255 inclusive.\n\n"),
                  std::string::npos)
            << option;
    }
}

TEST_F(Options, OverlongOptionIsCutNotOverrun) {
    // The option is 207 characters long, but its numbers lie at the front and survive the cut.
    std::string text = "-b1,2,3";
    text += std::string(200, ' ');
    ASSERT_EQ(parse_all({text.c_str()}), -1);
    EXPECT_EQ(program_options.thresholds.blue[2], 3);
    // The number past character 79 is not seen.
    std::string late = "-m" + std::string(80, ' ') + "20";
    // The 20 begins at index 82, beyond the cut, so -m is left without a number and ends the run
    // with the range error.
    EXPECT_EQ(parse_all({late.c_str()}), 1);
}

TEST(ConfigFileName, FromTheProgramFileName) {
    // For version 2 the directory is dropped and the bare name remains. For the later versions the
    // path is kept, the last component is cut at its first dot and .cfg is added, so kolvix.bin.x
    // gives kolvix.cfg; a component without a dot just gets .cfg.
    struct Case {
        int dos;
        const char* path;
        const char* name;
    } cases[] = {
        {2, "/usr/bin/kolvix", "kolvix.cfg"},
        {5, "/usr/bin/kolvix", "/usr/bin/kolvix.cfg"},
        {3, "C:\\TOOLS\\VIEW.EXE", "C:\\TOOLS\\VIEW.cfg"},
        // A dot in a directory stays: only the program file's own name is cut.
        {5, "C:\\V1.0\\TOOLS\\VIEW.EXE", "C:\\V1.0\\TOOLS\\VIEW.cfg"},
        {5, "/home/u/.local/bin/kolvix", "/home/u/.local/bin/kolvix.cfg"},
        {5, "/opt/k.v2/kolvix.bin.x", "/opt/k.v2/kolvix.cfg"},
        {5, "A:VIEW.EXE", "A:VIEW.cfg"},
        {5, "", ".cfg"},
    };
    for (const Case& c : cases) {
        char out[256];
        config_file_name(c.dos, c.path, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.path;
    }
    char small[8];
    config_file_name(5, "/usr/bin/kolvix", small, sizeof small);
    // Eight bytes hold seven characters and the terminating null, so a name that is too long is
    // cut but still terminated.
    EXPECT_STREQ(small, "/usr/bi");
}

// Under DOS 2 the file is "kolvix.cfg" in the current directory.
struct ConfigFile : ::testing::Test {
    E2eWorkingDir work;
    void SetUp() override {
        ASSERT_TRUE(work.entered);
        test_program_reset(3, 2);
    }
    void write_config(const std::string& text) {
        // Binary mode keeps the line ends exactly as the test spells them, including the \r\n
        // case.
        FILE* f = std::fopen("kolvix.cfg", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    static int read_config() {
        return run_until_exit([](void*) { read_config_file(); }, nullptr);
    }
};

TEST_F(ConfigFile, OptionLinesOnlyAndLaterOverridesEarlier) {
    write_config(
        "this line is text\n"
        " -a indented, ignored\n"
        "\n"
        "-o\n"
        "-BG10,20,30\n"
        "-g\r\n"  // a DOS line end still leaves -g alone
        "/m 16\n");
    ASSERT_EQ(read_config(), -1);
    // Both -g and /m 16 set the display type; the later line leaves DT_USER_MODE. The indented -a
    // does not count because its line begins with a blank.
    Expected e = with_type(DT_USER_MODE);
    e.user_mode = 16;
    e.overwrite = 1;
    e.green[0] = 10, e.green[1] = 20, e.green[2] = 30;
    expect_options(e, "file");
}

TEST_F(ConfigFile, LastLineWithoutLineEnd) {
    write_config("-f\n-g");
    ASSERT_EQ(read_config(), -1);
    EXPECT_EQ(program_options.display_type, DT_MODE_73);
}

TEST_F(ConfigFile, LongLineIsReadInPieces) {
    // 79 characters, then the rest of the line begins with "-" and counts
    // as an option line of its own.
    write_config("-f" + std::string(77, 'x') + "-a\n" + "x" + std::string(80, 'y') + "\n");
    // The first line splits into 79 characters and "-a", which replaces the type set by -f. The
    // second, of 81 characters, splits into 79 and "yy"; neither piece begins with an option sign.
    ASSERT_EQ(read_config(), -1);
    EXPECT_EQ(program_options.display_type, DT_MODE_26);
}

TEST_F(ConfigFile, RangeErrorInTheFileEndsTheRun) {
    write_config("-m300\n-a\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_config(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Requested mode must be between 16 and 255 inclusive."), std::string::npos);
    // The type is already set when the range check ends the run, and -a on the next line is not
    // reached; it would have left DT_MODE_26.
    EXPECT_EQ(program_options.display_type, DT_USER_MODE);
}

TEST_F(ConfigFile, MissingFileIsNoConfiguration) {
    ASSERT_EQ(read_config(), -1);
    expect_options(DEFAULTS, "no file");
}

}  // namespace
