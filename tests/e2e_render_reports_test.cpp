// What a batch reports with the built program: pictures with no image,
// hostile names in its messages, and names from --files-from.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/render_runs.h"

// A picture that draws no row of an image (a header alone, a 0 x 0 screen,
// 13 bytes, data that ends before the first row) gives a blank screen: it
// is reported and skipped, not written as a picture.
TEST(E2eRender, PicturesWithNoImageAreReportedNotRendered) {
    E2eDir dir;
    // A GIF file opens with a 6-byte signature and a 7-byte screen descriptor, 13 bytes in all.
    // The 0x80 flag promises a colour map of two entries, which the next call adds, so the case
    // "thirteen" ends exactly before that map.
    GifBytes header = gif_header(16, 16, 0x80, 0);
    gif_put_colour_map(header, {0, 0, 0, 255, 255, 255});
    GifBytes trailer = header;
    trailer.push_back(0x3B);
    // Well formed but empty: with a code size of 2 the clear code is 4 and the end code 5, so the
    // data {4, 5} holds no pixel.
    GifBytes zero = gif_header(0, 0, 0x80, 1);
    gif_put_colour_map(zero, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(zero, 0, 0, 0, 0, 0x00);
    gif_put_image_data(zero, 2, {4, 5});
    zero.push_back(0x3B);
    GifBytes cut = header;
    gif_put_image_descriptor(cut, 0, 0, 16, 16, 0x00);
    cut.push_back(2);
    const struct {
        const char* name;
        GifBytes bytes;
    } cases[] = {
        {"trailer", trailer},
        {"thirteen", GifBytes(header.begin(), header.begin() + 13)},
        {"zero", zero},
        {"cut", cut},
    };
    std::vector<std::string> arguments = {"--render=out"};
    for (const auto& c : cases) {
        ASSERT_TRUE(write_bytes(dir.file(std::string(c.name) + ".gif"), c.bytes));
        arguments.push_back(std::string(c.name) + ".gif");
    }
    ASSERT_TRUE(e2e_write_gif(dir.file("fine.gif"), bands(64, 48, 4)));
    arguments.push_back("fine.gif");
    const E2eRun run = kolvix(dir, arguments);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    for (const auto& c : cases) {
        EXPECT_TRUE(has_line(run.err, "kolvix: " + std::string(c.name) + ".gif: no image to show")) << run.err;
        EXPECT_FALSE(e2e_file_exists(dir.file(std::string("out/") + c.name + ".png"))) << c.name;
    }
    EXPECT_TRUE(e2e_file_exists(dir.file("out/fine.png")));
    // With position 0, rfind can match only at the start, so this is a prefix test; what follows
    // the last comma is left open.
    EXPECT_EQ(lines_of(run.err).back().rfind("kolvix: 1 rendered, 4 skipped, ", 0), 0u) << run.err;
}

// Names holding terminal controls, in every message of a batch: escaped as
// the program escapes them, in its UTF-8 output and with --cp437 alike.
TEST(E2eRender, HostileNamesInItsMessagesCannotReachTheTerminal) {
    E2eDir dir;
    // The second sequence ends in BEL, so the checks below look for BEL as well as ESC. These
    // parts are joined to the rest of a name at run time: in one literal, "\x07e" would be read as
    // the single character 0x7E.
    const std::string red = "\x1b[31m", title = "\x1b]2;t\x07";
    for (const std::string& folder : {std::string("a"), std::string("b"), std::string("out"), "empty" + red})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("a/" + red + "x.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("b/" + red + "x.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file(red + "d.gif"), bands(64, 48, 4)));
    // A directory already holds the name of this picture's PNG, so even --force cannot put a file
    // there.
    ASSERT_EQ(mkdir(dir.file("out/" + red + "d.png").c_str(), 0755), 0);
    // Six bytes, a signature without a screen. No exact line is expected for this file; it is
    // covered by the search for raw ESC and BEL bytes alone.
    ASSERT_TRUE(e2e_write_file(dir.file(title + ".gif"), "GIF87a"));
    GifBytes empty = gif_header(16, 16, 0x00, 0);
    empty.push_back(0x3B);
    ASSERT_TRUE(write_bytes(dir.file(title + "e.gif"), empty));
    // Opening a FIFO for reading waits for a writer, and none comes here, so the program has to
    // turn it down by its type.
    ASSERT_EQ(mkfifo(dir.file(red + "pipe.gif").c_str(), 0644), 0);
    for (const bool cp437 : {false, true}) {
        std::vector<std::string> arguments = {"--render=out", "--force"};
        if (cp437) arguments.push_back("--cp437");
        for (const std::string& name :
             {std::string("a/"), std::string("b/"), red + "d.gif", title + ".gif", title + "e.gif", red + "pipe.gif",
              "empty" + red + "/", "missing" + red + "/", red + "nosuch"})
            arguments.push_back(name);
        const E2eRun run = kolvix(dir, arguments);
        SCOPED_TRACE(cp437 ? "--cp437" : "UTF-8");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
        const std::string shown_red = "\\x1B[31m";
        for (const std::string& line :
             {"kolvix: b/" + shown_red + "x.gif: its name out/" + shown_red + "x.png is taken by a/" + shown_red +
                  "x.gif",
              "kolvix: cannot write out/" + shown_red + "d.png: it is a directory",
              std::string("kolvix: \\x1B]2;t\\x07e.gif: no image to show"),
              "kolvix: " + shown_red + "pipe.gif: not a plain file", "kolvix: empty" + shown_red + "/: no .gif files",
              "kolvix: missing" + shown_red + "/: no such directory",
              "kolvix: ? file not found: " + shown_red + "nosuch.gif"})
            EXPECT_TRUE(has_line(run.err, line)) << line << "\n" << run.err;
    }
}
// --files-from: names from a file or standard input, one a line or ended
// by NUL (-0), beyond the 4,096 arguments a command line takes.
TEST(E2eRender, NamesFromAFileOrStandardInputInAnyNumber) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("first picture.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("-last.gif"), bands(32, 24, 2)));
    // A line end inside a name cannot be written in a list with one name a line, so this picture
    // is in the NUL list alone. That is why the cases below expect 2 or 3 rendered.
    ASSERT_TRUE(e2e_write_gif(dir.file("line\nbreak.gif"), bands(32, 24, 2)));
    // Pictures already rendered are kept without a run: the list can be long.
    constexpr int KEPT = 4200;
    // The explicit length is needed because the text holds NULs: 17 + 1 for the first name, 14 + 1
    // for the second and 1 for the literal's own terminator make 34. That last NUL gives an empty
    // name, the counterpart of the blank line in the other list; neither may count as skipped.
    std::string lines = "first picture.gif\n\n", nuls = std::string("first picture.gif\0line\nbreak.gif\0", 34);
    for (int i = 0; i < KEPT; ++i) {
        const std::string name = "p" + std::to_string(i);
        // Only the PNG exists, no p0.gif or its like, so a program that opened each picture before
        // looking in out would fail here.
        ASSERT_TRUE(e2e_write_file(dir.file("out/" + name + ".png"), "kept"));
        lines += name + ".gif\n";
        nuls += name + ".gif" + std::string(1, '\0');
    }
    lines += "-last.gif";  // the last name needs no line end
    nuls += "-last.gif";
    ASSERT_TRUE(e2e_write_file(dir.file("names.txt"), lines));
    ASSERT_TRUE(e2e_write_file(dir.file("names.nul"), nuls));
    const std::string kept = ", " + std::to_string(KEPT) + " kept (already in out; --force replaces them), ";
    struct Case {
        std::string command;  // after the program's path
        int rendered;
    } cases[] = {
        {"--render=out --files-from=names.txt", 2},
        {"--render=out --files-from=- < names.txt", 2},
        {"--render=out --files-from=- -0 < names.nul", 3},
        {"--render=out --files-from=names.nul -0 -b20,90,180", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Without --force, a picture left by the case before would be counted as kept, not
        // rendered.
        for (const char* made : {"out/first picture.png", "out/-last.png", "out/line\nbreak.png"})
            unlink(dir.file(made).c_str());
        // The shell's own status is that of the last echo, so the program's exit code travels
        // through code.txt. The paths stand in single quotes and must hold none themselves.
        const std::string command =
            "cd '" + dir.path + "' && '" + KOLVIX_BINARY + "' " + c.command + " 2>err.txt; echo $? > code.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string err = e2e_read_file(dir.file("err.txt"));
        EXPECT_EQ(e2e_read_file(dir.file("code.txt")), "0\n") << err;
        EXPECT_EQ(
            lines_of(err).back().rfind("kolvix: " + std::to_string(c.rendered) + " rendered, 0 skipped" + kept, 0), 0u)
            << err;
        EXPECT_TRUE(e2e_file_exists(dir.file("out/first picture.png")));
        EXPECT_TRUE(e2e_file_exists(dir.file("out/-last.png")));
        EXPECT_EQ(e2e_file_exists(dir.file("out/line\nbreak.png")), c.rendered == 3);
    }
    // A list that cannot be read ends the run with 2, before the output folder is made.
    const E2eRun unreadable = kolvix(dir, {"--render=made", "--files-from=no-such-list"});
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.err, "kolvix: cannot read the names of no-such-list: No such file or directory\n");
    EXPECT_FALSE(e2e_file_exists(dir.file("made")));
}
