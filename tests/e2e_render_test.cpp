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

namespace {

// A picture of diagonal bands in up to 16 colours, so that every row and
// column differs from its neighbours.
E2eGif bands(int width, int height, int colours, bool interlaced = false) {
    E2eGif gif;
    gif.width = width;
    gif.height = height;
    for (int i = 0; i < colours; ++i)
        gif.colours.push_back(static_cast<uint32_t>((i * 0x3F1F0F) & 0xFFFFFF) | ((i & 1) ? 0xC00000u : 0u));
    gif.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            gif.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(((x / 3) + (y / 2)) % colours);
    }
    gif.interlaced = interlaced;
    return gif;
}

E2eRun kolvix(const E2eDir& dir, const std::vector<std::string>& arguments) {
    return e2e_run(KOLVIX_BINARY, dir.path, arguments);
}

// The first snapshot of a separate headless run: the finished picture.
E2ePng separate_run(const E2eDir& dir, const std::string& picture, const std::vector<std::string>& options = {},
                    const std::string& keys = "q", int snapshot = 1) {
    std::vector<std::string> arguments = {"--display=headless", "--keys=" + keys, "--snapshot=ref"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(picture);
    const E2eRun run = kolvix(dir, arguments);
    E2ePng png;
    const std::string name = dir.file("ref-00" + std::to_string(snapshot) + ".png");
    EXPECT_TRUE(e2e_read_png(name, &png)) << picture << ": " << run.err;
    for (int n = 1; n <= 9; ++n) unlink(dir.file("ref-00" + std::to_string(n) + ".png").c_str());
    return png;
}

void expect_same_pixels(const E2ePng& actual, const E2ePng& expected, const std::string& what) {
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    EXPECT_TRUE(actual.rgb == expected.rgb) << what << ": pixels differ";
}

std::vector<std::string> lines_of(const std::string& text) { return e2e_lines(text); }

bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A folder as collections hold them: pictures of every geometry, damaged
// ones, a GIF89a file, other files.
struct Collection {
    E2eDir dir;
    std::vector<std::string> renderable = {"wide", "Small", "tall", "exact", "laced", "cut"};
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
        EXPECT_TRUE(e2e_write_file(pics + "/new.gif", "GIF89a" + whole.substr(6)));
        EXPECT_TRUE(e2e_write_file(pics + "/notes.gif", "not a picture\n"));
        EXPECT_TRUE(e2e_write_file(pics + "/readme.txt", "text\n"));
        EXPECT_TRUE(e2e_write_gif(pics + "/.hidden.gif", bands(16, 16, 2)));
        EXPECT_EQ(mkdir((pics + "/sub.gif").c_str(), 0755), 0);
    }
};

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

TEST(E2eRender, SameFilesWhateverTheNumberOfJobs) {
    Collection c;
    const E2eRun one = kolvix(c.dir, {"--render=one", "--jobs=1", "pics"});
    const E2eRun many = kolvix(c.dir, {"--render=many", "--jobs=5", "pics"});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(many.exit_code, 1);
    for (const std::string& name : c.renderable) {
        const std::string a = e2e_read_file(c.dir.file("one/" + name + ".png"));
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
    ASSERT_EQ(symlink("../victim", dir.file("out/b.png").c_str()), 0);
    // An empty file is what a crash can leave of one not yet on the disk:
    // no picture's, so it is made again; an empty file behind a link is not.
    ASSERT_TRUE(e2e_write_gif(dir.file("c.gif"), bands(320, 200, 4)));
    ASSERT_TRUE(e2e_write_file(dir.file("out/c.png"), ""));
    ASSERT_TRUE(e2e_write_gif(dir.file("d.gif"), bands(320, 200, 4)));
    ASSERT_TRUE(e2e_write_file(dir.file("empty"), ""));
    ASSERT_EQ(symlink("../empty", dir.file("out/d.png").c_str()), 0);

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
    ASSERT_EQ(lstat(dir.file("out/b.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced by the picture";
    EXPECT_EQ(e2e_read_file(dir.file("victim")), "precious") << "never written through the link";
}

// Every row panning can reach, as one tall image: its top is the first
// screen, its bottom the screen at the end of the pan (End).
TEST(E2eRender, AllRowsAreWhatPanningReaches) {
    E2eDir dir;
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
    ASSERT_EQ(mkfifo(dir.file("pipe.gif").c_str(), 0644), 0);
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
    expect_same_pixels(x, separate_run(dir, "a/x.gif"), "a/x.gif");

    // No picture named: the current directory, as the program's chooser.
    const E2eRun here = e2e_run(KOLVIX_BINARY, dir.file("a"), {"--render=../here"});
    EXPECT_EQ(here.exit_code, 0) << here.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("here/x.png")));
    // The program's other forms of a directory: "\" and a drive.
    const E2eRun dos = kolvix(dir, {"--render=dos", "b\\"});
    EXPECT_EQ(dos.exit_code, 0) << dos.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("dos/x.png")));
    const E2eRun drive = e2e_run(KOLVIX_BINARY, dir.file("b"), {"--render=../drive", "c:"});
    EXPECT_EQ(drive.exit_code, 0) << drive.err;
    EXPECT_TRUE(e2e_file_exists(dir.file("drive/x.png")));
    const E2eRun nothing = e2e_run(KOLVIX_BINARY, dir.file("empty"), {"--render=../none"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_TRUE(has_line(nothing.err, "kolvix: no pictures to render")) << nothing.err;
}

TEST(E2eRender, BatchOptionsGoTogetherOrEndBeforeTheStart) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), bands(64, 48, 2)));
    ASSERT_TRUE(e2e_write_file(dir.file("file"), "x"));
    ASSERT_EQ(symlink("out", dir.file("dangling").c_str()), 0);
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
        EXPECT_FALSE(e2e_file_exists(dir.file("out"))) << options[0];
        EXPECT_FALSE(e2e_file_exists(dir.file("o.png"))) << options[0];
    }
}

// --output: one picture, the same file --render makes of it (with
// --aspect too), replacing what is there; nothing on standard output; a
// picture that cannot be shown reported with the program's message.
TEST(E2eRender, OutputWritesOnePictureAsRenderDoes) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("pic.gif"), bands(320, 200, 16)));
    ASSERT_TRUE(e2e_write_file(dir.file("text.gif"), "not a picture"));
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--aspect"}}) {
        std::vector<std::string> render = {"--render=out", "--force"}, output = {"--output=one.png"};
        render.insert(render.end(), options.begin(), options.end());
        output.insert(output.end(), options.begin(), options.end());
        render.push_back("pic.gif");
        output.push_back("pic.gif");
        ASSERT_TRUE(e2e_write_file(dir.file("one.png"), "an older file"));
        ASSERT_EQ(kolvix(dir, render).exit_code, 0);
        const E2eRun run = kolvix(dir, output);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(e2e_read_file(dir.file("one.png")), e2e_read_file(dir.file("out/pic.png")));
    }
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        const char* says;
    } failures[] = {
        {{"--output=x.png", "text.gif"}, 1, "text.gif: not a GIF87a file"},
        {{"--output=x.png", "missing.gif"}, 1, "? file not found: missing.gif"},
        {{"--output=x.png", "pic.gif", "pic.gif"}, 2, "--output takes one picture"},
        {{"--output=x.png", "pics/"}, 2, "--output takes one picture"},
        {{"--output=x.png"}, 2, "--output takes one picture"},
    };
    for (const auto& f : failures) {
        const E2eRun run = kolvix(dir, f.arguments);
        EXPECT_EQ(run.exit_code, f.exit_code) << f.says;
        EXPECT_NE(run.err.find(f.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(e2e_file_exists(dir.file("x.png"))) << f.says;
    }
}

// Standard input, output or error closed by the caller: the batch's own
// pipes and files must not take their places.
TEST(E2eRender, ClosedStandardDescriptorsAreNoPlaceForItsFiles) {
    E2eDir dir;
    ASSERT_TRUE(e2e_write_gif(dir.file("a.gif"), bands(320, 200, 16)));
    ASSERT_TRUE(e2e_write_gif(dir.file("b.gif"), bands(64, 48, 4)));
    const E2ePng expected = separate_run(dir, "a.gif");
    for (const char* closed : {"0<&-", "1>&-", "2>&-"}) {
        const std::string out = std::string("out") + closed[0];
        const std::string command = "cd '" + dir.path + "' && '" + KOLVIX_BINARY + "' --render=" + out +
                                    " --jobs=2 a.gif b.gif 2>>err.txt " + closed + "; echo $? > code.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(e2e_read_file(dir.file("code.txt")), "0\n") << closed << ": " << e2e_read_file(dir.file("err.txt"));
        E2ePng rendered;
        if (!e2e_read_png(dir.file(out + "/a.png"), &rendered)) {
            ADD_FAILURE() << closed << ": no picture";
            continue;
        }
        expect_same_pixels(rendered, expected, closed);
        EXPECT_TRUE(e2e_file_exists(dir.file(out + "/b.png"))) << closed;
    }
}

// On a terminal, a progress line (count, rate, time left) is redrawn in place
// and cleared before the summary.
TEST(E2eRender, ProgressLineOnATerminal) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("one.gif"), bands(640, 480, 16)));
    const std::string picture = e2e_read_file(dir.file("one.gif"));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);  // standard error alone stays the terminal
        execl(KOLVIX_BINARY, KOLVIX_BINARY, "--render=out", "--jobs=1", "pics/", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\x1b[Kkolvix: 40 rendered, 0 skipped, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" pictures, "), std::string::npos) << "no progress shown: " << seen;
    EXPECT_NE(seen.find("\x1b[K"), std::string::npos);
}

// Processes whose parent is pid, from /proc.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = readdir(proc)) {
        const int child = std::atoi(entry->d_name);
        if (child <= 0) continue;
        const std::string stat = e2e_read_file("/proc/" + std::to_string(child) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(child);
    }
    closedir(proc);
    return children;
}

// A worker killed in the middle of the batch costs at most the picture it
// was on: the pictures it had been given go to the others, and a new
// worker takes its place.
TEST(E2eRender, AWorkerThatDiesCostsAtMostItsPicture) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    constexpr int COUNT = 300;
    ASSERT_TRUE(e2e_write_gif(dir.file("one.gif"), bands(640, 480, 16)));
    const std::string picture = e2e_read_file(dir.file("one.gif"));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=2", "pics/"});
    ASSERT_GT(pid, 0);
    bool killed = false;
    for (int tries = 0; tries < 5000 && !killed; ++tries) {
        const std::vector<int> workers = children_of(pid);
        if (!workers.empty() && e2e_file_exists(dir.file("out/p0.png"))) killed = kill(workers[0], SIGKILL) == 0;
        if (!killed) usleep(1000);
    }
    const E2eRun run = e2e_collect(pid, dir.path);
    if (!killed) GTEST_SKIP() << "the batch ended before a worker could be killed";
    const std::string summary = lines_of(run.err).back();
    int rendered = -1, skipped = -1;
    ASSERT_EQ(std::sscanf(summary.c_str(), "kolvix: %d rendered, %d skipped", &rendered, &skipped), 2) << summary;
    EXPECT_EQ(rendered + skipped, COUNT) << run.err;
    EXPECT_LE(skipped, 1) << run.err;
    EXPECT_EQ(run.exit_code, skipped == 0 ? 0 : 1);
    if (skipped == 1) {
        EXPECT_NE(run.err.find(": ended by signal 9"), std::string::npos) << run.err;
    }
}

}  // namespace

namespace {

bool write_bytes(const std::string& path, const GifBytes& gif) {
    return e2e_write_file(path, std::string(gif.begin(), gif.end()));
}

// A 1 x 1 screen and one row of 32768 full-screen blocks: seconds to draw.
GifBytes slow_picture() {
    GifBytes gif = gif_header(1, 1, 0x80, 0);
    gif_put_colour_map(gif, {0, 0, 0, 255, 255, 255});
    gif_put_image_descriptor(gif, 0, 0, 32768, 1, 0x00);
    gif_put_image_data(gif, 2, gif_codes_for_pixels(2, std::vector<uint8_t>(32768, 1)));
    gif.push_back(0x3B);
    return gif;
}

// This host's name as temporary file names carry it.
std::string host_in_names() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    std::string out;
    for (size_t i = 0; name[i] != '\0' && i < 32; ++i)
        out += std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '.' ? name[i] : '_';
    return out;
}

std::vector<std::string> names_in(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// A picture that draws no row of an image (a header alone, a 0 x 0 screen,
// 13 bytes, data that ends before the first row) gives a blank screen: it
// is reported and skipped, not written as a picture.
TEST(E2eRender, PicturesWithNoImageAreReportedNotRendered) {
    E2eDir dir;
    GifBytes header = gif_header(16, 16, 0x80, 0);
    gif_put_colour_map(header, {0, 0, 0, 255, 255, 255});
    GifBytes trailer = header;
    trailer.push_back(0x3B);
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
    EXPECT_EQ(lines_of(run.err).back().rfind("kolvix: 1 rendered, 4 skipped, ", 0), 0u) << run.err;
}

// Names holding terminal controls, in every message of a batch: escaped as
// the program escapes them, in its UTF-8 output and with --cp437 alike.
TEST(E2eRender, HostileNamesInItsMessagesCannotReachTheTerminal) {
    E2eDir dir;
    const std::string red = "\x1b[31m", title = "\x1b]2;t\x07";
    for (const std::string& folder : {std::string("a"), std::string("b"), std::string("out"), "empty" + red})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("a/" + red + "x.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("b/" + red + "x.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file(red + "d.gif"), bands(64, 48, 4)));
    ASSERT_EQ(mkdir(dir.file("out/" + red + "d.png").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file(title + ".gif"), "GIF87a"));
    GifBytes empty = gif_header(16, 16, 0x00, 0);
    empty.push_back(0x3B);
    ASSERT_TRUE(write_bytes(dir.file(title + "e.gif"), empty));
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

// TERM, INT or HUP to the batch alone ends the pictures under way with the
// break, starts no other, and counts them all as not rendered.
TEST(E2eRender, ASignalToTheBatchEndsEveryPictureAndStartsNoOther) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    constexpr int COUNT = 6;
    for (int i = 0; i < COUNT; ++i)
        ASSERT_TRUE(write_bytes(dir.file("pics/s" + std::to_string(i) + ".gif"), slow_picture()));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=2", "pics/"});
        ASSERT_GT(pid, 0);
        for (int tries = 0; tries < 5000 && children_of(pid).size() < 2; ++tries) usleep(1000);
        usleep(50000);  // the pictures under way
        kill(pid, signal_number);
        const E2eRun run = e2e_collect(pid, dir.path, 30);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        ASSERT_FALSE(lines_of(run.err).empty());
        EXPECT_EQ(lines_of(run.err).back().rfind("kolvix: 0 rendered, 0 skipped, 6 not rendered (interrupted), ", 0),
                  0u)
            << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(names_in(dir.file("out"), ""), (std::vector<std::string>{".", ".."}));
        EXPECT_TRUE(children_of(pid).empty());
    }
}

// A worker killed outright leaves its file half-written: the batch removes
// it. A later run removes what a batch killed outright left, never the
// files of a writer that may still be at work.
TEST(E2eRender, TemporaryFilesOfDeadWritersAreRemoved) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(write_bytes(dir.file("slow.gif"), slow_picture()));
    const std::string host = host_in_names();
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, {"--render=out", "--jobs=1", "slow.gif"});
    ASSERT_GT(pid, 0);
    std::vector<int> workers;
    for (int tries = 0; tries < 5000 && (workers = children_of(pid)).empty(); ++tries) usleep(1000);
    ASSERT_EQ(workers.size(), 1u);
    // What the worker's half-written picture is named.
    const std::string half = ".kolvix-" + host + "-" + std::to_string(workers[0]) + "-Ab12Cd";
    ASSERT_TRUE(e2e_write_file(dir.file("out/" + half), "half a picture"));
    kill(workers[0], SIGKILL);
    const E2eRun run = e2e_collect(pid, dir.path, 30);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(has_line(run.err, "kolvix: slow.gif: ended by signal 9")) << run.err;
    EXPECT_EQ(names_in(dir.file("out"), ".kolvix-"), std::vector<std::string>());

    // A process that has ended, for a pid no one holds.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".kolvix-" + host + "-" + std::to_string(gone) + "-Aaaaaa";
    const std::string live = ".kolvix-" + host + "-" + std::to_string(getpid()) + "-Bbbbbb";
    const std::string fresh_foreign = ".kolvix-elsewhere-1-Cccccc", old_foreign = ".kolvix-elsewhere-1-Dddddd";
    for (const std::string& name : {dead, live, fresh_foreign, old_foreign, std::string(".kolvix-notes")})
        ASSERT_TRUE(e2e_write_file(dir.file("out/" + name), "x"));
    const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    const struct timespec days_ago[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
    for (const std::string& name : {dead, live, fresh_foreign})
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("out/" + name).c_str(), hour_ago, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("out/" + old_foreign).c_str(), days_ago, 0), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("quick.gif"), bands(64, 48, 4)));
    const E2eRun later = kolvix(dir, {"--render=out", "quick.gif"});
    EXPECT_EQ(later.exit_code, 0) << later.err;
    std::vector<std::string> left = {live, fresh_foreign, ".kolvix-notes"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir.file("out"), ".kolvix-"), left);
}

// A configuration file whose option ends every run (a mode out of range):
// each picture says so, however many there are; the file each run left
// open is closed after it, so the descriptors never run out.
TEST(E2eRender, ARunThatEndsWithAFileOpenLeavesNoneOpen) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(dir.file("kolvix.cfg"), "-m300\n"));
    ASSERT_TRUE(e2e_write_gif(dir.file("pics/p0.gif"), bands(32, 24, 2)));
    const std::string picture = e2e_read_file(dir.file("pics/p0.gif"));
    constexpr int COUNT = 120;
    for (int i = 1; i < COUNT; ++i)
        ASSERT_TRUE(e2e_write_file(dir.file("pics/p" + std::to_string(i) + ".gif"), picture));
    const std::string command = "cd '" + dir.path + "' && ulimit -n 48 && '" + KOLVIX_BINARY +
                                "' --render=out --dos-version=2 --jobs=1 pics/ 2>err.txt; echo $? > code.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string err = e2e_read_file(dir.file("err.txt"));
    EXPECT_EQ(e2e_read_file(dir.file("code.txt")), "1\n");
    int said = 0;
    for (const std::string& line : lines_of(err))
        said += line == "kolvix: Requested mode must be between 16 and 255 inclusive.";
    EXPECT_EQ(said, COUNT) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_EQ(lines_of(err).back().rfind("kolvix: 0 rendered, 120 skipped, ", 0), 0u);
}

// --files-from: names from a file or standard input, one a line or ended
// by NUL (-0), beyond the 4,096 arguments a command line takes.
TEST(E2eRender, NamesFromAFileOrStandardInputInAnyNumber) {
    E2eDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("first picture.gif"), bands(64, 48, 4)));
    ASSERT_TRUE(e2e_write_gif(dir.file("-last.gif"), bands(32, 24, 2)));
    ASSERT_TRUE(e2e_write_gif(dir.file("line\nbreak.gif"), bands(32, 24, 2)));
    // Pictures already rendered are kept without a run: the list can be long.
    constexpr int KEPT = 4200;
    std::string lines = "first picture.gif\n\n", nuls = std::string("first picture.gif\0line\nbreak.gif\0", 34);
    for (int i = 0; i < KEPT; ++i) {
        const std::string name = "p" + std::to_string(i);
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
        for (const char* made : {"out/first picture.png", "out/-last.png", "out/line\nbreak.png"})
            unlink(dir.file(made).c_str());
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
    const E2eRun unreadable = kolvix(dir, {"--render=made", "--files-from=no-such-list"});
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.err, "kolvix: cannot read the names of no-such-list: No such file or directory\n");
    EXPECT_FALSE(e2e_file_exists(dir.file("made")));
}
