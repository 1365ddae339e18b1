// Damaged pictures (tests/fixtures/*.gif: inputs the fuzzer found, and the
// classic hazards of the format) through the whole picture path on the
// model, under every screen geometry: each must come to a clean end, with
// show_picture returning and the file closed, and nothing waiting for ever.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "display/palette.h"
#include "display/plot.h"
#include "driver/notice.h"
#include "driver/options.h"
#include "driver/picture.h"
#include "gif/gif_stream.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

std::string fixture_dir() { return std::string(KOLVIX_SOURCE_DIR) + "/tests/fixtures"; }

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    if (DIR* d = opendir(fixture_dir().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct PictureRun {
    const char* path;
    bool returned = false;
    bool signature_right = false;
};

void show_one(void* context) {
    PictureRun* run = static_cast<PictureRun*>(context);
    init_text_screen();
    dos_install_break(on_break);
    picture_stream = std::fopen(run->path, "rb");
    if (!picture_stream) return;
    run->signature_right = show_picture();
    run->returned = true;
}

// Each clock read moves on by one tick, so the view's tone takes no real time.
double virtual_now = 0;
double virtual_clock() { return virtual_now += 65536.0 / 1193182.0; }

const int16_t geometries[] = {DT_AUTO, DT_EGA_350, DT_EXT_480, DT_MODE_79, DT_MODE_7B, DT_PRESET};

class DamagedPicture : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { machine_set_clock_source(virtual_clock); }
    void TearDown() override { machine_set_clock_source(nullptr); }
};

TEST_P(DamagedPicture, EndsCleanlyInEveryGeometry) {
    const std::string path = fixture_dir() + "/" + GetParam();
    for (const int16_t display_type : geometries) {
        for (const int16_t overwrite : {0, 1}) {
            SCOPED_TRACE("display type " + std::to_string(display_type) + ", overwrite " + std::to_string(overwrite));
            test_program_reset();
            program_options.display_type = display_type;
            program_options.overwrite = overwrite;
            // One key ends the view; the rest show that nothing else waited.
            test_queue_keys({KEY_Q, KEY_Q, KEY_Q});
            // Rows of full-screen blocks from a 1 x 1 screen would draw for
            // up to an hour: given up as a person would, with Esc.
            test_type_esc_after_polls(5000);
            PictureRun run{path.c_str()};
            const int exit_code = run_until_exit(show_one, &run);
            EXPECT_EQ(exit_code, -1) << "the program ended instead of returning from show_picture";
            EXPECT_TRUE(run.returned);
            if (!run.signature_right && picture_stream) {
                std::fclose(picture_stream);
            } else {
                EXPECT_EQ(picture_stream, nullptr) << "the picture was left open";
            }
            picture_stream = nullptr;
            EXPECT_GE(test_keys_left(), 2) << "more than one key was waited for";
        }
    }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param.substr(0, info.param.size() - 4))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedPicture, ::testing::ValuesIn(fixture_names()), test_name);

// The 1 x 1 screen's data holds millions of rows for its one-row image,
// each enlarged to fill the screen: they go on downward, through video
// memory again and again, and Esc at a row end ends the picture.
TEST(DamagedPictureFixtures, TinyScreenRowsGoOnUntilEsc) {
    GifBytes bytes;
    {
        FILE* f = std::fopen((fixture_dir() + "/tiny_screen_long_strings.gif").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        for (int b; (b = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(b));
        std::fclose(f);
    }
    for (const int16_t display_type : geometries) {
        SCOPED_TRACE("display type " + std::to_string(display_type));
        test_program_reset();
        program_options.display_type = display_type;
        // One key is taken at each row end: Esc, 15th, ends the 15th row.
        for (int i = 0; i < KBD_BUFFER_KEYS - 1; ++i) ASSERT_TRUE(kbd_push(KEY_A.scan_code, KEY_A.char_code));
        ASSERT_TRUE(kbd_push(KEY_ESC.scan_code, KEY_ESC.char_code));
        gif_open_stream(bytes);
        EXPECT_EQ(decode_gif_stream(), DR_ABORTED);
        gif_close_input();
        EXPECT_EQ(plot_state.current_row, KBD_BUFFER_KEYS);
        EXPECT_EQ(kbd_count(), 0);
    }
}

TEST(DamagedPictureFixtures, AreThere) { EXPECT_FALSE(fixture_names().empty()) << fixture_dir(); }

}  // namespace
