// --output with the built program: one picture, the same file --render
// makes of it, and no file where the standard descriptors are closed.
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
