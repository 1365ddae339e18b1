// Batch rendering with the built program: each picture exactly as a
// separate headless run shows it, the same whatever the number of jobs,
// pictures that cannot be rendered reported and skipped, files already
// there kept, every row panning reaches, the 4:3 shape.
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

namespace {

// A folder as collections hold them: pictures of every geometry, damaged
// ones, a GIF89a file, other files.
struct Collection {
    E2eDir dir;
    std::vector<std::string> renderable = {"wide", "Small", "tall", "exact", "laced", "cut"};
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed step
    // is recorded and the test goes on.
    Collection() {
        const std::string pics = dir.file("pics");
        EXPECT_EQ(mkdir(pics.c_str(), 0755), 0);
        EXPECT_TRUE(e2e_write_gif(pics + "/wide.gif", bands(320, 200, 16)));
        EXPECT_TRUE(e2e_write_gif(pics + "/Small.GIF", bands(100, 60, 4)));
        EXPECT_TRUE(e2e_write_gif(pics + "/tall.gif", bands(640, 480, 8)));
        EXPECT_TRUE(e2e_write_gif(pics + "/exact.gif", bands(640, 350, 2)));
        EXPECT_TRUE(e2e_write_gif(pics + "/laced.gif", bands(300, 220, 16, true)));
        EXPECT_TRUE(e2e_write_gif(dir.file("whole.gif"), bands(320, 200, 16)));
        // Cut in the middle of its image: drawn as far as it goes.
        const std::string whole = e2e_read_file(dir.file("whole.gif"));
        EXPECT_TRUE(e2e_write_file(pics + "/cut.gif", whole.substr(0, whole.size() / 2)));
        // Only the 6-byte signature differs from whole.gif, so the signature alone is what gets
        // new.gif refused.
        EXPECT_TRUE(e2e_write_file(pics + "/new.gif", "GIF89a" + whole.substr(6)));
        EXPECT_TRUE(e2e_write_file(pics + "/notes.gif", "not a picture\n"));
        EXPECT_TRUE(e2e_write_file(pics + "/readme.txt", "text\n"));
        // A complete picture, so its leading dot is the one reason it is left out.
        EXPECT_TRUE(e2e_write_gif(pics + "/.hidden.gif", bands(16, 16, 2)));
        // A directory with a picture's extension: it is passed over without a message, as the
        // count of lines in the first test requires.
        EXPECT_EQ(mkdir((pics + "/sub.gif").c_str(), 0755), 0);
    }
};

}  // namespace

// The folder and the loose name give nine pictures to account for: the six in renderable, and
// new.gif, notes.gif and nosuch, which are the 3 skipped. Those three are enough for exit code 1.
TEST(E2eRender, EachPictureAsASeparateRunShowsItAndTheRestReported) {
    Collection c;
    const E2eRun run = kolvix(c.dir, {"--render=out", "pics/", "nosuch"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The program's own messages, one line each.
    EXPECT_TRUE(has_line(run.err, "kolvix: pics/new.gif is a GIF89a file; --gif89a shows it")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: pics/new.gif: not a GIF87a file")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: pics/notes.gif: not a GIF87a file")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: ? file not found: nosuch.gif")) << run.err;
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("kolvix: 6 rendered, 3 skipped, ", 0), 0u) << lines.back();
    // new.gif has two lines, notes.gif and nosuch one each, and the summary is the fifth. A
    // message about readme.txt, .hidden.gif or sub.gif would break the count.
    EXPECT_EQ(lines.size(), 5u) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line when standard error is a file";

    for (const std::string& name : c.renderable) {
        E2ePng rendered;
        ASSERT_TRUE(e2e_read_png(c.dir.file("out/" + name + ".png"), &rendered)) << name;
        const std::string file = name == "Small" ? "pics/Small.GIF" : "pics/" + name + ".gif";
        expect_same_pixels(rendered, separate_run(c.dir, file), name);
    }
    for (const char* absent : {"new.png", "notes.png", "readme.png", ".hidden.png", "sub.png", "nosuch.png"}) {
        EXPECT_FALSE(e2e_file_exists(c.dir.file(std::string("out/") + absent))) << absent;
    }
}

// The PNG files are compared byte for byte, which is stricter than comparing pixels: nothing in
// them may depend on how the work was shared out. Both runs exit with 1 because pics holds files
// that are refused.
TEST(E2eRender, SameFilesWhateverTheNumberOfJobs) {
    Collection c;
    const E2eRun one = kolvix(c.dir, {"--render=one", "--jobs=1", "pics"});
    const E2eRun many = kolvix(c.dir, {"--render=many", "--jobs=5", "pics"});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(many.exit_code, 1);
    for (const std::string& name : c.renderable) {
        const std::string a = e2e_read_file(c.dir.file("one/" + name + ".png"));
        // Two empty results would compare equal, so the first must hold something.
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, e2e_read_file(c.dir.file("many/" + name + ".png"))) << name;
    }
}

TEST(E2eRender, FilesAlreadyThereAreKeptUnlessForced) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("a.gif"), bands(320, 200, 16)));
    ASSERT_TRUE(e2e_write_gif(dir.file("b.gif"), bands(640, 350, 16)));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("out/a.png"), "old"));
    ASSERT_TRUE(e2e_write_file(dir.file("victim"), "precious"));
    // A link's relative target is resolved from the folder that holds the link, so ../victim seen
    // from out is the file written just above.
    ASSERT_EQ(symlink("../victim", dir.file("out/b.png").c_str()), 0);
    // An empty file is what a crash can leave of one not yet on the disk:
    // no picture's, so it is made again; an empty file behind a link is not.
    ASSERT_TRUE(e2e_write_gif(dir.file("c.gif"), bands(320, 200, 4)));
    ASSERT_TRUE(e2e_write_file(dir.file("out/c.png"), ""));
    ASSERT_TRUE(e2e_write_gif(dir.file("d.gif"), bands(320, 200, 4)));
    ASSERT_TRUE(e2e_write_file(dir.file("empty"), ""));
    ASSERT_EQ(symlink("../empty", dir.file("out/d.png").c_str()), 0);

    // c.gif is the 1 rendered; a, b and d are the 3 kept. Kept pictures are not failures, so the
    // exit code is 0.
    const E2eRun kept = kolvix(dir, {"--render=out", "a.gif", "b", "c.gif", "d.gif"});
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(lines_of(kept.err).back().rfind(
                  "kolvix: 1 rendered, 0 skipped, 3 kept (already in out; --force replaces them), ", 0),
              0u)
        << kept.err;
    EXPECT_EQ(e2e_read_file(dir.file("out/a.png")), "old");
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious");
    E2ePng made;
    EXPECT_TRUE(e2e_read_png(dir.file("out/c.png"), &made));
    EXPECT_EQ(e2e_read_file(dir.file("empty")), "");

    const E2eRun forced = kolvix(dir, {"--render=out", "--force", "a.gif", "b"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(lines_of(forced.err).back().rfind("kolvix: 2 rendered, 0 skipped, ", 0), 0u) << forced.err;
    E2ePng png;
    EXPECT_TRUE(e2e_read_png(dir.file("out/a.png"), &png));
    struct stat info;
    // lstat looks at the link itself; stat would follow it to victim, a plain file, and the check
    // would pass even with the link still there.
    ASSERT_EQ(lstat(dir.file("out/b.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced by the picture";
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious") << "never written through the link";
}

// Every row panning can reach, as one tall image: its top is the first
// screen, its bottom the screen at the end of the pan (End).
TEST(E2eRender, AllRowsAreWhatPanningReaches) {
    E2eDir dir;
    // end_offset is the height of the picture as shown less the 350 rows of the screen: 400 - 350
    // = 50, 480 - 350 = 130, 1000 - 350 = 650. The tall image of "huge" stops at 819 rows, so its
    // End screen can be compared only in part.
    struct Case {
        const char* name;
        int width, height;
        int rows;        // rows of the tall image
        int end_offset;  // its row shown at the top of the screen after End
    } cases[] = {
        {"doubled", 320, 200, 400, 50},  // 400 rows in the 350-row mode
        {"tall", 640, 480, 480, 130},
        {"exact", 640, 350, 350, 0},    // nothing to pan
        {"huge", 640, 1000, 819, 650},  // more than video memory holds: all of it
    };
    std::vector<std::string> arguments = {"--render=out", "--render-rows=all"};
    for (const Case& c : cases) {
        ASSERT_TRUE(e2e_write_gif(dir.file(std::string(c.name) + ".gif"), bands(c.width, c.height, 16)));
        arguments.push_back(std::string(c.name) + ".gif");
    }
    const E2eRun run = kolvix(dir, arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const Case& c : cases) {
        E2ePng tall;
        ASSERT_TRUE(e2e_read_png(dir.file(std::string("out/") + c.name + ".png"), &tall)) << c.name;
        ASSERT_EQ(tall.width, 640) << c.name;
        ASSERT_EQ(tall.height, c.rows) << c.name;
        const std::string file = std::string(c.name) + ".gif";
        const E2ePng first = separate_run(dir, file);
        const E2ePng end = separate_run(dir, file, {}, "end,q", 2);
        ASSERT_EQ(first.height, 350);
        for (int y = 0; y < 350; ++y) {
            for (int x = 0; x < 640; ++x) {
                ASSERT_EQ(tall.at(x, y), first.at(x, y)) << c.name << " " << x << "," << y;
                const int below = c.end_offset + y;
                // For "huge" the first 819 - 650 = 169 rows of the End screen have a counterpart
                // in the tall image. In the other cases the two end together: for "doubled", 50 +
                // 349 = 399 is the last of 400 rows.
                if (below < tall.height) {
                    ASSERT_EQ(tall.at(x, below), end.at(x, y)) << c.name << " " << x << "," << y;
                }
            }
        }
    }
}

// --aspect: the 640 x 350 screen as 640 x 480 of square pixels, the same
// file a snapshot with --aspect gives; program options reach every picture.
TEST(E2eRender, AspectAndProgramOptionsAsInASeparateRun) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), bands(320, 200, 16)));
    const E2eRun run = kolvix(dir, {"--render=out", "--aspect", "-b20,90,180", "pic"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    E2ePng rendered;
    ASSERT_TRUE(e2e_read_png(dir.file("out/pic.png"), &rendered));
    EXPECT_EQ(rendered.width, 640);
    EXPECT_EQ(rendered.height, 480);
    expect_same_pixels(rendered, separate_run(dir, "pic", {"--aspect", "-b20,90,180"}), "aspect");

    // This run needs a new output folder, because out already holds pic.png, which would be kept
    // without --force.
    const E2eRun unscaled = kolvix(dir, {"--render=flat", "-f", "pic.gif"});
    ASSERT_EQ(unscaled.exit_code, 0) << unscaled.err;
    ASSERT_TRUE(e2e_read_png(dir.file("flat/pic.png"), &rendered));
    expect_same_pixels(rendered, separate_run(dir, "pic.gif", {"-f"}), "-f");
}

TEST(E2eRender, NamesFromTheArguments) {
    E2eDir dir;
    for (const char* d : {"a", "b", "empty"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("a/x.gif"), bands(64, 48, 2)));
    ASSERT_TRUE(e2e_write_gif(dir.file("b/x.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("y.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("-z.gif"), bands(64, 48, 4)));
    // A reader that opens this FIFO waits for a writer that does not come; the time-out check
    // after the run would show it.
    ASSERT_EQ(mkfifo(dir.file("pipe.gif").c_str(), 0644), 0);
    // The folders are given with and without a slash, and y without its extension. The order
    // matters: a stands before b/, which decides whose x.png is made.
    const E2eRun run = kolvix(dir, {"--render=out", "a", "b/", "y", "-z.gif", "empty/", "missing/", "pipe.gif"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Two pictures would take one file: the first keeps it.
    EXPECT_TRUE(has_line(run.err, "kolvix: b/x.gif: its name out/x.png is taken by a/x.gif")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: missing/: no such directory")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: pipe.gif: not a plain file")) << run.err;
    EXPECT_TRUE(has_line(run.err, "kolvix: empty/: no .gif files")) << run.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("out/y.png")));
    EXPECT_TRUE(e2e_file_exists(dir.file("out/-z.png")));
    E2ePng x;
    ASSERT_TRUE(e2e_read_png(dir.file("out/x.png"), &x));
    // That x.png exists does not tell whose it is; its pixels tie it to a/x.gif.
    expect_same_pixels(x, separate_run(dir, "a/x.gif"), "a/x.gif");

    // No picture named: the current directory, as the program's chooser.
    const E2eRun here = e2e_run(KOLVIX_BINARY, dir.file("a"), {"--render=../here"});
    EXPECT_EQ(here.exit_code, 0) << here.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("here/x.png")));
    // The program's other forms of a directory: "\" and a drive.
    const E2eRun dos = kolvix(dir, {"--render=dos", "b\\"});
    EXPECT_EQ(dos.exit_code, 0) << dos.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("dos/x.png")));
    // The drive c: stands for the current directory here, so the picture found is b/x.gif.
    const E2eRun drive = e2e_run(KOLVIX_BINARY, dir.file("b"), {"--render=../drive", "c:"});
    EXPECT_EQ(drive.exit_code, 0) << drive.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("drive/x.png")));
    // Finding no pictures gives 1, as a batch with skipped pictures does, and not the 2 of refused
    // options in the next test.
    const E2eRun nothing = e2e_run(KOLVIX_BINARY, dir.file("empty"), {"--render=../none"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_TRUE(has_line(nothing.err, "kolvix: no pictures to render")) << nothing.err;
}

// Every case must end with code 2 and a single line of message, and leave no output behind.
// pic.gif is a good picture, so it is the options that are refused.
TEST(E2eRender, BatchOptionsGoTogetherOrEndBeforeTheStart) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), bands(64, 48, 2)));
    ASSERT_TRUE(e2e_write_file(dir.file("file"), "x"));
    // The link points at out, which does not exist. A program that made its folder through the
    // link would create out, and the check after each run would find it.
    ASSERT_EQ(symlink("out", dir.file("dangling").c_str()), 0);
    // The second column is nullptr when one option is enough to be refused, and can hold several
    // options separated by spaces.
    const char* bad[][2] = {
        {"--jobs=4", nullptr},
        {"--force", nullptr},
        {"--render-rows=all", nullptr},
        {"--render=out", "--keys=q"},
        {"--render=out", "--snapshot=s"},
        {"--render=out", "--display=window"},
        {"--render=file", nullptr},
        {"--render=/proc/kolvix", nullptr},
        {"--render=dangling", nullptr},
        {"--render=out", "--jobs=0"},
        {"--render=out", "--render-rows=some"},
        {"--files-from=names", nullptr},
        {"--render=out", "-0"},
        {"-0", nullptr},
        {"--thumbnail=128", nullptr},
        {"--output=o.png", "--render=out"},
        {"--output=o.png", "--keys=q"},
        {"--output=o.png", "--jobs=2"},
        {"--output=o.png", "--thumbnail=0"},
        {"--output=/nonexistent-dir/o.png", nullptr},
        {"--output=o.png", "--render-rows=all --thumbnail=64"},
    };
    for (const auto& options : bad) {
        std::vector<std::string> arguments = {options[0]};
        // "--render-rows=all --thumbnail=64" gives two arguments: the first pass takes the text up
        // to the space and moves p past it, the second finds no space and sets p to the
        // terminator, which ends the loop.
        for (const char* p = options[1]; p && *p != '\0';) {  // one or more, split at spaces
            const char* space = std::strchr(p, ' ');
            arguments.push_back(space ? std::string(p, space) : std::string(p));
            p = space ? space + 1 : p + std::strlen(p);
        }
        arguments.push_back("pic.gif");
        const E2eRun run = kolvix(dir, arguments);
        EXPECT_EQ(run.exit_code, 2) << options[0];
        EXPECT_EQ(lines_of(run.err).size(), 1u) << options[0] << ": " << run.err;
        EXPECT_EQ(run.out, "");
        // The cases share one folder, so output left by one case makes the later ones fail too;
        // the first option named in the failures is the one to look at.
        EXPECT_FALSE(e2e_file_exists(dir.file("out"))) << options[0];
        EXPECT_FALSE(e2e_file_exists(dir.file("o.png"))) << options[0];
    }
}
