// The built program, run headless: every way it ends, with its notice,
// message and exit code, and the chooser's list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

// A small 2-colour picture: enough to be drawn and viewed.
E2eGif small_picture() {
    E2eGif gif;
    gif.width = 32;
    gif.height = 20;
    gif.colours = {0x000000, 0xFFFFFF};
    // The cast comes before the multiplication, so the count is worked out in size_t. There is one
    // byte per pixel, row after row without padding: 32 x 20 gives 640 bytes.
    gif.pixels.resize(static_cast<size_t>(gif.width) * gif.height);
    // Runs of three equal pixels, using only the indices 0 and 1 that the two colours cover. A row
    // of 32 is no multiple of 6, so the stripes shift from row to row: row 0 ends with pixels 30
    // and 31 in colour 0, and row 1 starts with one more pixel of that run before colour 1 begins
    // at pixel 33.
    for (int i = 0; i < gif.width * gif.height; i++)
        gif.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 3) % 2);
    return gif;
}

// Expected on standard output after the notice, and compared with its blank lines and tab.
std::string error_message(const std::string& message) { return "\nError exit message:\n\t" + message + "\n\n"; }

// The list is taken by value, so the insertion leaves the caller's arguments as they were.
E2eRun run_in(const E2eDir& dir, std::vector<std::string> arguments) {
    // The display option has to go first: a name or a lone -- ends the host options, and after
    // either it would be read as a file name.
    arguments.insert(arguments.begin(), "--display=headless");
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

TEST(E2eProgram, EveryEndHasItsMessageAndExitCode) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit_code;
        std::string after_notice;
        // Cases that leave this out demand an empty standard error.
        std::string err = "";
    } cases[] = {
        {"normal end", {"--keys=enter", "pic.gif"}, 0, ""},
        {"name without suffix, upper case", {"--keys=q", "PIC"}, 0, ""},
        {"break in the view", {"--keys=break", "pic.gif"}, 0, ""},
        {"keys used up in the view", {"pic.gif"}, 0, ""},
        {"two pictures", {"--keys=x,space", "pic", "pic"}, 0, ""},
        {"file not found", {"nosuch.gif"}, 1, error_message("? file not found: nosuch.gif")},
        {"suffix added", {"nosuch"}, 1, error_message("? file not found: nosuch.gif")},
        {"not GIF87a",
         {"bad.gif"},
         1,
         error_message("bad.gif: not a GIF87a file"),
         "kolvix: bad.gif is a GIF89a file; --gif89a shows it\n"},
        {"mode below range", {"-m15", "pic"}, 1, error_message("Requested mode must be between 16 and 255 inclusive.")},
        {"mode with a blank reads 0",
         {"-m", "16", "pic"},
         1,
         error_message("Requested mode must be between 16 and 255 inclusive.")},
        {"mode above range",
         {"-m256", "pic"},
         1,
         error_message("Requested mode must be between 16 and 255 inclusive.")},
        {"option after a name is a name",
         {"--keys=enter", "pic.gif", "-f", "pic.gif"},
         1,
         error_message("? file not found: -f.gif")},
        {"host option after a name is a name", {"nosuch", "--bogus"}, 1, error_message("? file not found: nosuch.gif")},
        {"lone -- ends the host options", {"--", "nosuch"}, 1, error_message("? file not found: nosuch.gif")},
        {"chooser with preset", {"-n"}, 1, error_message("Cannot use menu with PRESET option")},
        {"chooser of an empty directory", {"empty/"}, 1, error_message("No GIF files found: empty/*.gif")},
    };
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_file(dir.file("bad.gif"), "GIF89a\x20\x00\x14\x00\x80\x00\x00"));
    // The chooser case needs a directory that exists but holds no GIF file.
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
    // The cases share one directory, and each starts a fresh process in it.
    for (const Case& c : cases) {
        E2eRun run = run_in(dir, c.arguments);
        EXPECT_FALSE(run.timed_out) << c.what;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.err;
        // An empty string is the pass result; comparing it as text makes a failure print what the
        // check returned.
        EXPECT_EQ(e2e_check_notice(run.out, c.after_notice), "") << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

TEST(E2eProgram, NoArgumentRunsTheChooserOnTheCurrentDirectory) {
    E2eDir dir;
    // Runs before any file is written, so the chooser has nothing to list and ends with the error.
    E2eRun none = run_in(dir, {});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(e2e_check_notice(none.out, error_message("No GIF files found: *.gif")), "");

    // Written in the order b, ab, a: a list in creation order would put ab.gif before a.gif and
    // fail below.
    ASSERT_TRUE(e2e_write_gif(dir.file("b.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_gif(dir.file("ab.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_gif(dir.file("a.gif"), small_picture()));
    ASSERT_TRUE(e2e_write_file(dir.file("notes.txt"), "not a picture"));
    E2eRun run = run_in(dir, {"--keys=esc", "--snapshot=list"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    std::vector<std::string> rows = e2e_lines(e2e_read_file(dir.file("list-001.txt")));
    // Must stop the test on failure, since rows 2 and 24 are indexed below.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[0].find("KOLVIX 4.0a"), std::string::npos) << rows[0];
    EXPECT_NE(rows[24].find("Arrow keys, Home, End = Move"), std::string::npos) << rows[24];
    EXPECT_NE(rows[24].find("Esc = Quit"), std::string::npos) << rows[24];
    // Sorted by name, five to a row of 15 columns.
    size_t a = rows[2].find("a.gif"), ab = rows[2].find("ab.gif"), b = rows[2].find("b.gif");
    // npos is the largest size_t, so without these asserts a missing name could pass as the
    // greater side of a comparison.
    ASSERT_NE(a, std::string::npos) << rows[2];
    ASSERT_NE(ab, std::string::npos) << rows[2];
    ASSERT_NE(b, std::string::npos) << rows[2];
    EXPECT_LT(a, ab);
    EXPECT_LT(ab, b);
    EXPECT_EQ(rows[2].find("notes"), std::string::npos);
    // Esc ended the list at its first wait, so no second snapshot was taken.
    EXPECT_FALSE(e2e_file_exists(dir.file("list-002.png")));
}

TEST(E2eProgram, ChooserShowsThePickedPictureAndComesBack) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("sub/one.gif"), small_picture()));
    // Enter picks one.gif, Enter ends its view, Esc leaves the list.
    E2eRun run = run_in(dir, {"--keys=enter,enter,esc", "--snapshot=shot", "sub/"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    // Snapshots are numbered by wait, one for each of the three keys: 001 is the list, 002 the
    // picture, 003 the list again.
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-001.txt")));
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-002.png")));
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-002.txt")));  // the picture's graphics mode
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-003.txt")));
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-004.png")));
    // The list must come back with the same text after the picture's graphics mode.
    EXPECT_EQ(e2e_read_file(dir.file("shot-001.txt")), e2e_read_file(dir.file("shot-003.txt")));
}

TEST(E2eProgram, ChooserEndsOnAFileThatIsNotGif87a) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("sub/bad.gif"), "GIF89a\x20\x00\x14\x00\x80\x00\x00"));
    E2eRun run = run_in(dir, {"--keys=enter", "sub/"});
    EXPECT_EQ(run.exit_code, 1);
    // The chooser's message carries its own line end.
    EXPECT_EQ(e2e_check_notice(run.out, error_message("sub/bad.gif: not a GIF87a file\n")), "");
}

TEST(E2eProgram, EscWhileDrawingSkipsTheViewAndGoesOnToTheNextFile) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), small_picture()));
    E2eRun run = run_in(dir, {"--keys=+esc", "--snapshot=shot", "pic.gif"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    // The key was used up during drawing, so the run never reached a wait and took no snapshot.
    EXPECT_FALSE(e2e_file_exists(dir.file("shot-001.png")));

    // The second file is shown and viewed: one wait, one snapshot.
    E2eRun two = run_in(dir, {"--keys=+esc", "--snapshot=two", "pic.gif", "pic.gif"});
    EXPECT_EQ(two.exit_code, 0);
    // Number 001 belongs to the second picture, as the first took none. No key is left by then,
    // which ends the view normally with exit code 0.
    EXPECT_TRUE(e2e_file_exists(dir.file("two-001.png")));
    EXPECT_FALSE(e2e_file_exists(dir.file("two-002.png")));
}

TEST(E2eProgram, NamesOpenWhateverTheirCase) {
    E2eDir dir;
    // The argument differs from this name in the case of both stem and suffix, since the program
    // adds a lower-case .gif to PIC.
    ASSERT_TRUE(e2e_write_gif(dir.file("Pic.GIF"), small_picture()));
    E2eRun run = run_in(dir, {"--keys=enter", "--snapshot=shot", "PIC"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    // The snapshot shows that the picture reached its view, which exit code 0 alone would not.
    EXPECT_TRUE(e2e_file_exists(dir.file("shot-001.png")));
}

}  // namespace
