// DOS file services on a Linux directory: find first / find next with DOS
// names and short aliases, case-insensitive opens, standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos_names.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

class DosFiles : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        test_machine_reset();
        char templ[] = "/tmp/kolvix-dos-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        ASSERT_EQ(mkdir((root + "/Pics").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/Pics/sub.gif").c_str(), 0755), 0);  // a directory: never matches
        const char* files[] = {"City.GIF",
                               "a.b.gif",
                               "lower.gif",
                               ".hidden.gif",
                               "notes.txt",
                               "verylongname_picture.gif",
                               "another long name.gif",
                               "Zebra.Gif",
                               "deep"};
        for (const char* f : files) write_file("Pics/" + std::string(f), f);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void write_file(const std::string& name, const std::string& content) {
        FILE* f = fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(content.c_str(), f);
        fclose(f);
    }
    std::vector<std::string> search(const std::string& pattern, uint16_t* first_error = nullptr) {
        DosFindRecord record;
        memset(&record, 0xEE, sizeof record);
        PcRegs r;
        r.ax = 0x1A00;
        r.ds_dx = &record;
        pc_int(0x21, &r);
        std::vector<std::string> names;
        r = PcRegs();
        r.ax = 0x4E00;
        r.cx = 0;
        r.ds_dx = pattern.c_str();
        pc_int(0x21, &r);
        if (first_error) *first_error = r.carry ? r.ax : 0;
        while (!r.carry) {
            const char* name = reinterpret_cast<const char*>(record.bytes + DOS_FIND_NAME_OFFSET);
            EXPECT_LE(strlen(name), 12u);
            names.push_back(name);
            r = PcRegs();
            r.ax = 0x4F00;
            pc_int(0x21, &r);
            if (names.size() > 50) break;
        }
        if (r.carry && !names.empty()) {
            EXPECT_EQ(r.ax, 0x12);
        }
        return names;
    }
    std::string read_all(const std::string& name) {
        FILE* f = dos_fopen(name.c_str(), "rb");
        if (f == nullptr) return "<none>";
        char buffer[200];
        const size_t n = dos_fread(buffer, sizeof buffer, f);
        dos_fclose(f);
        return std::string(buffer, n);
    }
};

TEST_F(DosFiles, FindsOrdinaryGifFilesInSortedOrderWithAliases) {
    // In the host's byte order of the names, aliases in their host name's place.
    const std::vector<std::string> expected = {"City.GIF",     "Zebra.Gif", "a.b.gif",
                                               "ANOTHE~1.GIF", "lower.gif", "VERYLO~1.GIF"};
    EXPECT_EQ(search(root + "/Pics/*.gif"), expected);
    EXPECT_EQ(search(root + "\\pics\\*.GIF"), expected);
    EXPECT_EQ(search(root + "/PICS\\*.gif"), expected);
}

TEST_F(DosFiles, PatternsFollowDosRules) {
    EXPECT_EQ(search(root + "/Pics/?ity.gif"), std::vector<std::string>{"City.GIF"});
    EXPECT_EQ(search(root + "/Pics/*.*").size(), 8u);  // "deep" has no extension and still matches
    EXPECT_EQ(search(root + "/Pics/*."), std::vector<std::string>{"deep"});
    uint16_t error = 0;
    EXPECT_TRUE(search(root + "/Pics/*.png", &error).empty());
    EXPECT_EQ(error, 0x02);
    EXPECT_TRUE(search(root + "/nowhere/*.gif", &error).empty());
    EXPECT_EQ(error, 0x03);
}

TEST_F(DosFiles, DriveAndRelativePatternsUseTheCurrentDirectory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((root + "/Pics").c_str()), 0);
    const std::vector<std::string> a = search("*.gif");
    const std::vector<std::string> b = search("c:*.gif");
    const std::vector<std::string> c = search("..\\PICS\\*.gif");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST_F(DosFiles, OpensNamesIgnoringCaseAndThroughAliases) {
    EXPECT_EQ(read_all(root + "/Pics/City.GIF"), "City.GIF");
    EXPECT_EQ(read_all(root + "/pics/city.gif"), "City.GIF");
    EXPECT_EQ(read_all(root + "\\PICS\\CITY.GIF"), "City.GIF");
    EXPECT_EQ(read_all(root + "/Pics/VERYLO~1.GIF"), "verylongname_picture.gif");
    EXPECT_EQ(read_all(root + "/pics/veryLO~1.gif"), "verylongname_picture.gif");
    EXPECT_EQ(read_all(root + "/Pics/ANOTHE~1.GIF"), "another long name.gif");
    // What was opened, by the name given and as the host's file (for a back-end's title).
    EXPECT_EQ(std::string(machine_last_opened_file()), root + "/Pics/ANOTHE~1.GIF");
    EXPECT_EQ(std::string(machine_last_opened_host_path()), root + "/Pics/another long name.gif");
    FILE* text = dos_fopen((root + "/pics/NOTES.TXT").c_str(), "rt");
    ASSERT_NE(text, nullptr);
    char line[32];
    EXPECT_STREQ(dos_fgets(line, sizeof line, text), "notes.txt");
    dos_fclose(text);
    EXPECT_EQ(read_all(root + "/Pics/missing.gif"), "<none>");
    EXPECT_EQ(read_all(root + "/Pics/sub.gif"), "<none>");  // directories do not open
    EXPECT_EQ(read_all(root + "/Nope/city.gif"), "<none>");
    EXPECT_EQ(std::string(machine_last_opened_host_path()), root + "/Pics/notes.txt");  // failed opens leave it
}

TEST_F(DosFiles, ExactMatchWinsOverCaseInsensitiveOne) {
    write_file("Pics/city.gif", "lower city");
    EXPECT_EQ(read_all(root + "/Pics/city.gif"), "lower city");
    EXPECT_EQ(read_all(root + "/Pics/City.GIF"), "City.GIF");
    // Neither spelling: the first in sorted order ("City.GIF" < "city.gif").
    EXPECT_EQ(read_all(root + "/Pics/CITY.gif"), "City.GIF");
}

// A match found ignoring case is remembered for the directory, and found
// again once the file or its directory takes another spelling.
TEST_F(DosFiles, NamesMatchedIgnoringCaseFollowARename) {
    EXPECT_EQ(read_all(root + "/pics/city.gif"), "City.GIF");
    EXPECT_EQ(read_all(root + "/pics/city.gif"), "City.GIF");
    EXPECT_EQ(std::string(machine_last_opened_host_path()), root + "/Pics/City.GIF");
    ASSERT_EQ(std::rename((root + "/Pics/City.GIF").c_str(), (root + "/Pics/CITY.gif").c_str()), 0);
    EXPECT_EQ(read_all(root + "/pics/city.gif"), "City.GIF");
    EXPECT_EQ(std::string(machine_last_opened_host_path()), root + "/Pics/CITY.gif");
    ASSERT_EQ(std::rename((root + "/Pics").c_str(), (root + "/PiCs").c_str()), 0);
    EXPECT_EQ(read_all(root + "/pics/city.gif"), "City.GIF");
    EXPECT_EQ(std::string(machine_last_opened_host_path()), root + "/PiCs/CITY.gif");
    ASSERT_EQ(std::rename((root + "/PiCs").c_str(), (root + "/Pics").c_str()), 0);
    ASSERT_EQ(std::rename((root + "/Pics/CITY.gif").c_str(), (root + "/Pics/City.GIF").c_str()), 0);
}

TEST_F(DosFiles, AliasesStayUniqueAndStable) {
    write_file("Pics/verylongname_other.gif", "other");
    write_file("Pics/VERYLO~1.GIF", "taken");
    const std::vector<std::string> names = search(root + "/Pics/VERY*.gif");
    // The real file named like an alias keeps its name; the long names count on.
    EXPECT_EQ(names, (std::vector<std::string>{"VERYLO~1.GIF", "VERYLO~2.GIF", "VERYLO~3.GIF"}));
    EXPECT_EQ(read_all(root + "/Pics/VERYLO~1.GIF"), "taken");
    EXPECT_EQ(read_all(root + "/Pics/VERYLO~2.GIF"), "other");
    EXPECT_EQ(read_all(root + "/Pics/VERYLO~3.GIF"), "verylongname_picture.gif");
    EXPECT_EQ(search(root + "/Pics/VERY*.gif"), names);
}

// Every name a search steps through (at most the 4096 one search holds).
std::vector<std::string> all_names(const std::string& pattern) {
    DosFindRecord record;
    PcRegs r;
    r.ax = 0x1A00;
    r.ds_dx = &record;
    pc_int(0x21, &r);
    std::vector<std::string> names;
    r = PcRegs();
    r.ax = 0x4E00;
    r.ds_dx = pattern.c_str();
    for (pc_int(0x21, &r); !r.carry; pc_int(0x21, &r)) {
        names.push_back(reinterpret_cast<const char*>(record.bytes + DOS_FIND_NAME_OFFSET));
        r = PcRegs();
        r.ax = 0x4F00;
    }
    return names;
}

// The alias of the n-th name in need of one that shares the first letters
// of "VERYLONG": as many of them as the number leaves room for.
std::string verylong_alias(int n) {
    const std::string number = std::to_string(n);
    return std::string("VERYLONG").substr(0, 7 - number.size()) + "~" + number + ".GIF";
}

// Thousands of names sharing their first letters, as a camera makes them:
// each alias as the rule gives it, unique, opening its own file, and the
// same in every search.
TEST_F(DosFiles, ManyNamesSharingAPrefixGetTheirAliasesInOrder) {
    ASSERT_EQ(mkdir((root + "/Many").c_str(), 0755), 0);
    constexpr int COUNT = 5000;
    for (int i = 1; i <= COUNT; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "verylongname_%05d.gif", i);
        write_file("Many/" + std::string(name), name);
    }
    write_file("Many/VERYL~10.GIF", "real");  // a real name holds one of the aliases
    // The n-th long name's alias, the real name's number passed over.
    auto expected_alias = [](int n) { return verylong_alias(n < 10 ? n : n + 1); };

    const std::vector<std::string> found = all_names(root + "/Many/*.gif");
    ASSERT_EQ(found.size(), 4096u);       // what one search holds
    EXPECT_EQ(found[0], "VERYL~10.GIF");  // upper case sorts first
    for (size_t i = 1; i < found.size(); ++i) ASSERT_EQ(found[i], expected_alias(static_cast<int>(i))) << i;
    std::vector<std::string> tail;
    for (int n = 4096; n <= COUNT; ++n) tail.push_back(expected_alias(n));
    std::vector<std::string> found_tail = all_names(root + "/Many/VER~4???.GIF");
    for (const std::string& name : all_names(root + "/Many/VER~5???.GIF")) found_tail.push_back(name);
    found_tail.erase(found_tail.begin(), found_tail.begin() + (4097 - 4000));  // VER~4000 .. VER~4096 came before
    EXPECT_EQ(found_tail, tail);
    EXPECT_EQ(all_names(root + "/Many/*.gif"), found);

    for (int n : {1, 9, 10, 98, 99, 998, 999, 2500, 4999, COUNT}) {
        char host[32];
        std::snprintf(host, sizeof host, "verylongname_%05d.gif", n);
        std::string lower = expected_alias(n);
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(read_all(root + "/many/" + lower), host) << lower;
    }
    EXPECT_EQ(read_all(root + "/Many/VERYL~10.GIF"), "real");
}

// Names whose first eight letters differ share the aliases' shorter
// prefixes: one numbering runs through them all.
TEST_F(DosFiles, AliasesOfDifferentNamesWithTheSamePrefixCountOn) {
    ASSERT_EQ(mkdir((root + "/Mixed").c_str(), 0755), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        write_file("Mixed/abcdef" + std::string(1, static_cast<char>('a' + i)) + " long name.gif", "x");
        const std::string number = std::to_string(i + 1);
        expected.push_back(std::string("ABCDEF").substr(0, 7 - number.size()) + "~" + number + ".GIF");
    }
    write_file("Mixed/ab.gif.long name.gif", "y");  // its own prefix: "ABGIFL~1"
    expected.insert(expected.begin(), "ABGIFL~1.GIF");
    EXPECT_EQ(all_names(root + "/Mixed/*.gif"), expected);
}

// A long extension is cut to two characters and "~", so the alias is of no
// type the name is not; a name that needs no alias matches as it is.
TEST_F(DosFiles, LongExtensionsCannotPassForAnotherType) {
    ASSERT_EQ(mkdir((root + "/Ext").c_str(), 0755), 0);
    for (const char* name :
         {"funny.gifv", "funny_cat.gifv", "holiday photo.jpeg", "a.g f", "x.gif", "notes.gif.txt", "long name.gif"})
        write_file("Ext/" + std::string(name), name);
    EXPECT_EQ(all_names(root + "/Ext/*.gif"), (std::vector<std::string>{"LONGNA~1.GIF", "x.gif"}));
    EXPECT_EQ(all_names(root + "/Ext/*.*"),
              (std::vector<std::string>{"A~1.GF~", "funny.gifv", "FUNNY_~1.GI~", "HOLIDA~1.JP~", "LONGNA~1.GIF",
                                        "NOTESG~1.TXT", "x.gif"}));
    EXPECT_EQ(read_all(root + "/Ext/funny_~1.gi~"), "funny_cat.gifv");
    EXPECT_EQ(read_all(root + "/Ext/HOLIDA~1.JP~"), "holiday photo.jpeg");
}

// The find services trust no name to fit their 13-byte fields: one the
// naming could ever make too long (or leave empty) is refused at the copy.
// The seek from the file's start, read to its end first; a pipe cannot.
TEST_F(DosFiles, SeekGoesBackToAPositionAndAPipeCannotSeek) {
    write_file("Pics/seek.gif", "0123456789abcdefghij");
    FILE* f = dos_fopen((root + "/Pics/seek.gif").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[64];
    EXPECT_EQ(dos_fread(buffer, sizeof buffer, f), 20u);
    EXPECT_EQ(dos_fread(buffer, sizeof buffer, f), 0u);
    EXPECT_EQ(dos_fseek(f, 13), 0);
    ASSERT_EQ(dos_fread(buffer, sizeof buffer, f), 7u);
    EXPECT_EQ(std::string(buffer, 7), "defghij");
    EXPECT_EQ(dos_fseek(f, -1), -1);
    dos_fclose(f);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "GIF89a", 6), 6);
    close(fds[1]);
    FILE* pipe_file = fdopen(fds[0], "rb");
    ASSERT_NE(pipe_file, nullptr);
    EXPECT_EQ(dos_fread(buffer, 6, pipe_file), 6u);
    EXPECT_EQ(dos_fseek(pipe_file, 0), -1);
    fclose(pipe_file);
}

TEST(DosNames, TheFindFieldTakesOnlyNamesThatFit) {
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"A.GIF", true}, {"ABCDEFGH.GIF", true},        {"ABCDEFGHI.GIF", false}, {"A~1234567.GIF", false},
        {"", false},     {std::string(300, 'x'), false}};
    for (const Case& c : cases) {
        char field[DOS_NAME_MAX + 1];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(dos_copy_name(field, c.name), c.fits) << c.name;
        if (c.fits) {
            EXPECT_STREQ(field, c.name.c_str());
        } else {
            EXPECT_EQ(std::string(field, sizeof field), std::string(sizeof field, '#')) << "touched for " << c.name;
        }
    }
}

TEST_F(DosFiles, FindRecordHoldsSizeAndAttribute) {
    DosFindRecord record;
    PcRegs r;
    r.ax = 0x1A00;
    r.ds_dx = &record;
    pc_int(0x21, &r);
    const std::string pattern = root + "/Pics/notes.txt";
    r = PcRegs();
    r.ax = 0x4E00;
    r.ds_dx = pattern.c_str();
    pc_int(0x21, &r);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(record.bytes[21] & 0x10, 0);
    EXPECT_EQ(record.bytes[26], strlen("notes.txt"));
    EXPECT_STREQ(reinterpret_cast<const char*>(record.bytes + 30), "notes.txt");
}

TEST(DosProcess, ArgumentPathRule) {
    test_machine_reset();
    EXPECT_TRUE(dos_argument_is_path("/tmp"));
    EXPECT_TRUE(dos_argument_is_path("/no/such/thing"));
    EXPECT_FALSE(dos_argument_is_path("/e"));
    EXPECT_FALSE(dos_argument_is_path("/m16"));
    EXPECT_STREQ(dos_program_path(), "/usr/local/bin/kolvix");
}

// What write puts on the descriptor stream (1 or 2).
std::string capture_output(int stream, void (*write)()) {
    fflush(stdout);
    fflush(stderr);
    char path[] = "/tmp/kolvix-out-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(stream);
    dup2(fd, stream);
    write();
    fflush(stdout);
    fflush(stderr);
    dup2(saved, stream);
    close(saved);
    std::string out;
    char buffer[256];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return out;
}

std::string capture_stdout(void (*write)()) { return capture_output(1, write); }

TEST(DosProcess, StandardOutputTranslatesCodePage437) {
    test_machine_reset();
    machine_set_stdout_cp437(false);
    EXPECT_EQ(capture_stdout([] { dos_write_stdout("\xDA\xC4\xBF\tA\r\n", 7); }),
              "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\tA\r\n");
    machine_set_stdout_cp437(true);
    EXPECT_EQ(capture_stdout([] { dos_write_stdout("\xDA\xC4", 2); }), "\xDA\xC4");
}

std::string host_text;
std::string host_output(const std::string& text) {
    host_text = text;
    return capture_stdout([] { dos_write_stdout_host(host_text.data(), host_text.size()); });
}

// Names in messages: UTF-8 stays, nothing else can act on the terminal or
// break the stream, and every shown form reads back to one byte string.
TEST(DosProcess, HostTextShowsControlsAndBadBytesAsEscapes) {
    test_machine_reset();
    machine_set_stdout_cp437(false);
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.gif", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.gif"},
        {"PICS\\*.gif C:\\x.gif a\\xyz", "PICS\\*.gif C:\\x.gif a\\xyz"},  // backslashes that read as no escape
        {"\x1B]2;pwned\x07.gif", "\\x1B]2;pwned\\x07.gif"},
        {"\x1B[2J\x1B[31m", "\\x1B[2J\\x1B[31m"},
        {"tab\there\nnew\rline\x7F", "tab\\x09here\\x0Anew\\x0Dline\\x7F"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},  // not UTF-8
        {"cut \xC3", "cut \\xC3"},                   // a character broken off at the end
        {"\xC3\x28 \xE2\x82", "\\xC3( \\xE2\\x82"},  // broken off inside
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},  // overlong, surrogate, too big
        {"csi \xC2\x9B"
         "2J",
         "csi \\xC2\\x9B2J"},                       // C1 control in UTF-8
        {"\\x1B literally", "\\x5Cx1B literally"},  // the text of an escape is told apart
        {"\\\x1B", "\\\\x1B"},                      // a backslash, then Esc
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_output(c.text), c.shown) << testing::PrintToString(c.text);
    }
    machine_set_stdout_cp437(true);
    EXPECT_EQ(host_output("\x1B]2;x\x07\xE9"), "\x1B]2;x\x07\xE9");  // code page 437 output: bytes as they are
}

// Standard output that cannot be written makes the exit report it and fail.
TEST(DosProcess, FailedStandardOutputEndsWithCode1) {
    test_machine_reset();
    machine_set_stdout_cp437(false);
    fflush(stdout);
    const int saved = dup(1);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    close(full);
    testing::internal::CaptureStderr();
    const int code = run_until_exit(
        [](void*) {
            dos_write_stdout("notice\n", 7);
            dos_exit(0);
        },
        nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "kolvix: cannot write standard output: No space left on device\n");

    // A later machine starts with a clean slate.
    test_machine_reset();
    EXPECT_EQ(run_until_exit([](void*) { dos_exit(0); }, nullptr), 0);
}

const char* stderr_text = nullptr;

// UTF-8 passes; control characters (C0, DEL and the C1 range) and bytes
// that are not well-formed UTF-8 show as \xNN; the line ends once, at its end.
TEST(DosProcess, StandardErrorLinesShowControlsAndBadBytesEscaped) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain.gif", "plain.gif\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
        {"\x1B]2;x\x07", "\\x1B]2;x\\x07\n"},
        {"two\nlines\r\x7F", "two\\x0Alines\\x0D\\x7F\n"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m\n"},                                      // C1 CSI, well-formed but a control
        {"\xC3 \xA9", "\\xC3 \\xA9\n"},                           // a lead byte alone, a continuation alone
        {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80\n"},  // overlong, surrogate
        {"\xE2\x82", "\\xE2\\x82\n"},                             // cut short by the end
    };
    for (const auto& c : cases) {
        stderr_text = c.text;
        EXPECT_EQ(capture_output(2, [] { dos_write_stderr_line(stderr_text); }), c.shown) << c.shown;
    }
}

int shutdowns = 0;
void count_shutdown() { ++shutdowns; }

TEST(DosProcess, ExitRunsTheShutdownHookOnceAndGivesTheCode) {
    test_machine_reset();
    HostHooks hooks = {nullptr, nullptr, nullptr, nullptr, count_shutdown, nullptr};
    machine_set_hooks(hooks);
    shutdowns = 0;
    EXPECT_EQ(run_until_exit([](void*) { dos_exit(1); }, nullptr), 1);
    EXPECT_EQ(run_until_exit([](void*) { dos_exit(0); }, nullptr), 0);
    EXPECT_EQ(shutdowns, 1);
    PcRegs r;
    r.ax = 0x4C05;
    EXPECT_EQ(run_until_exit([](void* regs) { pc_int(0x21, static_cast<PcRegs*>(regs)); }, &r), 5);
}

}  // namespace
