// DOS file services on a Linux directory: find first / find next with DOS
// names and short aliases, case-insensitive opens, standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "support/test_machine.h"

namespace {

// Each test gets its own temporary directory with a Pics folder. Every file made in SetUp holds
// its own name as content, so read_all shows which host file a DOS name led to.
class DosFiles : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        test_machine_reset();
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        char templ[] = "/tmp/kolvix-dos-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        ASSERT_EQ(mkdir((root + "/Pics").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/Pics/sub.gif").c_str(), 0755), 0);  // a directory: never matches
        // Two of these names do not fit the 8.3 form and need aliases. The hidden file must not
        // turn up in any search, and "deep" covers a name without an extension.
        const char* files[] = {"City.GIF", "a.b.gif", "lower.gif", ".hidden.gif", "notes.txt",
                               "verylongname_picture.gif", "another long name.gif", "Zebra.Gif", "deep"};
        for (const char* f : files) write_file("Pics/" + std::string(f), f);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The ASSERT leaves only this helper, not the test that called it. An existing file is
    // overwritten.
    void write_file(const std::string& name, const std::string& content) {
        FILE* f = fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(content.c_str(), f);
        fclose(f);
    }
    // Sets the transfer address (AH 1Ah), asks for the first match (4Eh), then for the next (4Fh)
    // until carry is set, reading each name out of the record. first_error receives AX if the
    // first call failed, otherwise 0.
    std::vector<std::string> search(const std::string& pattern, uint16_t* first_error = nullptr) {
        DosFindRecord record;
        // The filler is not zero, so a name stored without its terminator does not pass by luck.
        memset(&record, 0xEE, sizeof record);
        PcRegs r;
        r.ax = 0x1A00;
        // The find calls pass no buffer of their own; results arrive at the address set here, so
        // record must live until the loop ends.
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
            // The longest DOS name is 8 + 1 + 3 = 12 characters.
            EXPECT_LE(strlen(name), 12u);
            names.push_back(name);
            r = PcRegs();
            r.ax = 0x4F00;
            pc_int(0x21, &r);
            // Stops a find next that never sets carry; the directory holds far fewer than 50
            // files.
            if (names.size() > 50) break;
        }
        // A search that found something must end with 12h, no more files. If nothing was found,
        // the code belongs to the first call and the caller checks it through first_error.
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

// Byte order puts capitals before small letters. "another long name.gif" sorts after "a.b.gif"
// because '.' comes before 'n', and its alias stays there although 'A' would sort first.
TEST_F(DosFiles, FindsOrdinaryGifFilesInSortedOrderWithAliases) {
    // In the host's byte order of the names, aliases in their host name's place.
    const std::vector<std::string> expected = {"City.GIF", "Zebra.Gif", "a.b.gif", "ANOTHE~1.GIF", "lower.gif",
                                               "VERYLO~1.GIF"};
    EXPECT_EQ(search(root + "/Pics/*.gif"), expected);
    // Both separators must work, even mixed in one path, and directory names ignore case like file
    // names.
    EXPECT_EQ(search(root + "\\pics\\*.GIF"), expected);
    EXPECT_EQ(search(root + "/PICS\\*.gif"), expected);
}

TEST_F(DosFiles, PatternsFollowDosRules) {
    EXPECT_EQ(search(root + "/Pics/?ity.gif"), std::vector<std::string>{"City.GIF"});
    // Nine files were made; without .hidden.gif eight remain.
    EXPECT_EQ(search(root + "/Pics/*.*").size(), 8u);  // "deep" has no extension and still matches
    // A pattern that ends in a dot matches only names without an extension.
    EXPECT_EQ(search(root + "/Pics/*."), std::vector<std::string>{"deep"});
    uint16_t error = 0;
    EXPECT_TRUE(search(root + "/Pics/*.png", &error).empty());
    // Code 2 means the directory exists but nothing in it matches; a missing directory gives 3
    // instead.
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
    // The current directory belongs to the whole process, so it is put back before the results are
    // checked.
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
    FILE* text = dos_fopen((root + "/pics/NOTES.TXT").c_str(), "rt");
    ASSERT_NE(text, nullptr);
    char line[32];
    // The file has no newline, so the line ends at the end of the file.
    EXPECT_STREQ(dos_fgets(line, sizeof line, text), "notes.txt");
    dos_fclose(text);
    EXPECT_EQ(read_all(root + "/Pics/missing.gif"), "<none>");
    EXPECT_EQ(read_all(root + "/Pics/sub.gif"), "<none>");  // directories do not open
    EXPECT_EQ(read_all(root + "/Nope/city.gif"), "<none>");
}

TEST_F(DosFiles, ExactMatchWinsOverCaseInsensitiveOne) {
    // The host file system must tell case apart here, or this would overwrite City.GIF.
    write_file("Pics/city.gif", "lower city");
    EXPECT_EQ(read_all(root + "/Pics/city.gif"), "lower city");
    EXPECT_EQ(read_all(root + "/Pics/City.GIF"), "City.GIF");
    // Neither spelling: the first in sorted order ("City.GIF" < "city.gif").
    EXPECT_EQ(read_all(root + "/Pics/CITY.gif"), "City.GIF");
}

// Numbers are given in sorted order: ~1 is taken by the real file, so "..._other.gif" gets ~2 and
// "..._picture.gif" gets ~3. In the other tests the picture is ~1, so an alias depends on what
// else is in the directory.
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
    // Byte 21 is the attribute, where 10h marks a directory. The size starts at byte 26, low byte
    // first, and is 9 here because the file contains its own name. The name starts at byte 30.
    EXPECT_EQ(record.bytes[21] & 0x10, 0);
    EXPECT_EQ(record.bytes[26], strlen("notes.txt"));
    EXPECT_STREQ(reinterpret_cast<const char*>(record.bytes + 30), "notes.txt");
}

// An argument with a leading slash may be a path or a switch; the first two must count as paths,
// the last two must not.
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
    // Text still buffered from earlier would otherwise end up in the captured output.
    fflush(stdout);
    fflush(stderr);
    char path[] = "/tmp/kolvix-out-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(stream);
    dup2(fd, stream);
    write();
    // This must come before the descriptor is restored, or the buffered output would go to the
    // real stream.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, stream);
    close(saved);
    std::string out;
    char buffer[256];
    // The duplicated descriptor shares its file position with fd, so writing has moved it to the
    // end.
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
    // Each box-drawing byte becomes three bytes of UTF-8, while tab, carriage return and line feed
    // pass unchanged.
    EXPECT_EQ(capture_stdout([] { dos_write_stdout("\xDA\xC4\xBF\tA\r\n", 7); }),
              "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\tA\r\n");
    // With code page 437 output on, the bytes go out as they are.
    machine_set_stdout_cp437(true);
    EXPECT_EQ(capture_stdout([] { dos_write_stdout("\xDA\xC4", 2); }), "\xDA\xC4");
    machine_set_stdout_cp437(false);
    // Tested with translation active, to show that the raw call bypasses it.
    EXPECT_EQ(capture_stdout([] { dos_write_stdout_raw("caf\xC3\xA9", 5); }), "caf\xC3\xA9");
}

// capture_output takes a plain function pointer, so its lambda cannot capture the text and reads
// it from here.
const char* stderr_text = nullptr;

// UTF-8 passes; control characters (C0, DEL and the C1 range) and bytes
// that are not well-formed UTF-8 show as \xNN; the line ends once, at its end.
TEST(DosProcess, StandardErrorLinesShowControlsAndBadBytesEscaped) {
    // The split literal in the C1 case is needed: a hex escape takes in every hex digit after it,
    // so "31" would join \x9B.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain.gif", "plain.gif\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
        {"\x1B]2;x\x07", "\\x1B]2;x\\x07\n"},
        {"two\nlines\r\x7F", "two\\x0Alines\\x0D\\x7F\n"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m\n"},         // C1 CSI, well-formed but a control
        {"\xC3 \xA9", "\\xC3 \\xA9\n"},                 // a lead byte alone, a continuation alone
        {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80\n"},  // overlong, surrogate
        {"\xE2\x82", "\\xE2\\x82\n"},                   // cut short by the end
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
    HostHooks hooks = {nullptr, nullptr, nullptr, nullptr, count_shutdown};
    machine_set_hooks(hooks);
    shutdowns = 0;
    EXPECT_EQ(run_until_exit([](void*) { dos_exit(1); }, nullptr), 1);
    // The second exit still gives its own code, but the hook must not run again, so the count
    // stays at 1.
    EXPECT_EQ(run_until_exit([](void*) { dos_exit(0); }, nullptr), 0);
    EXPECT_EQ(shutdowns, 1);
    PcRegs r;
    // Function 4Ch ends the program with the code in AL, here 5.
    r.ax = 0x4C05;
    EXPECT_EQ(run_until_exit([](void* regs) { pc_int(0x21, static_cast<PcRegs*>(regs)); }, &r), 5);
}

}  // namespace
