// Animations as --gif89a plays them on the modelled PC, in process: files
// built byte by byte, each image's video memory checked against the
// independent model (tests/support/animation_model) as the image is done,
// the delays on the clock, and the loops in the view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/frame_clock.h"
#include "display/plot.h"
#include "display/view.h"
#include "driver/picture.h"
#include "driver/program.h"
#include "gif/animation.h"
#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/ega_state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/animation_model.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

// The EGA's 16 colours, so that a map's entries show as themselves.
const std::vector<uint8_t> SIXTEEN = {0,    0,    0,    0,    0,    0xAA, 0,    0xAA, 0,    0,    0xAA, 0xAA,
                                      0xAA, 0,    0,    0xAA, 0,    0xAA, 0xAA, 0x55, 0,    0xAA, 0xAA, 0xAA,
                                      0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
                                      0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};

// What each image left in video memory as it was done, and when it began.
struct Played {
    std::vector<AnimMemory> memory;
    std::vector<double> started;
    std::vector<uint16_t> display_start;
};
Played played;
int type_q_after_images = 0;  // 0: never

int16_t watching_decode(uint16_t row_length) {
    played.started.push_back(machine_seconds());
    played.display_start.push_back(static_cast<uint16_t>(ega_hw.crtc[0x0C] << 8 | ega_hw.crtc[0x0D]));
    const int16_t result = decode_lzw_image(row_length);
    played.memory.push_back(anim_memory_now());
    if (type_q_after_images > 0 && static_cast<int>(played.memory.size()) == type_q_after_images) kbd_push(0x10, 'q');
    return result;
}

class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        // Delays pass on the modelled clock without real time going by.
        machine_set_virtual_time(true);
        reset_program();
        init_text_screen();
        program_options.gif89a = true;
        gif_hooks.decode_image = watching_decode;
        played = Played{};
        type_q_after_images = 0;
    }
    void TearDown() override {
        gif_close_input();
        reset_gif_hooks();
        reset_program();
    }
    // The first pass alone, as the block parser reads it.
    int16_t play_once(const AnimPlan& plan) {
        gif_open_stream(anim_bytes(plan));
        return decode_gif_stream();
    }
    // The whole picture as the driver shows it: first pass, view, loops.
    void show(const GifBytes& bytes) {
        picture_stream = std::tmpfile();
        ASSERT_NE(picture_stream, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), picture_stream);
        std::rewind(picture_stream);
        ASSERT_TRUE(show_picture());
    }
};

// Each image's memory as the model has it, image by image, pass after pass.
void expect_images_as_modelled(const std::vector<AnimMemory>& model, size_t images, const std::string& what) {
    ASSERT_EQ(played.memory.size(), images) << what;
    for (size_t i = 0; i < played.memory.size(); ++i) {
        const std::string difference =
            anim_first_difference(played.memory[i], model[i % model.size()], plot_state.screen_width / 8);
        EXPECT_EQ(difference, "") << what << ": image " << i % model.size() << " of pass " << i / model.size() + 1;
    }
}

uint8_t stripes(int x, int y) { return static_cast<uint8_t>((x / 3 + y / 2) % 16); }
uint8_t checks(int x, int y) { return static_cast<uint8_t>(((x / 2) ^ (y / 2)) % 16); }
uint8_t with_background(int x, int y) { return static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 8 + (x + 2 * y) % 8); }

AnimFrame controlled(AnimFrame f, uint8_t disposal, int transparent = -1) {
    f.control = true;
    f.disposal = disposal;
    f.transparent = transparent;
    return f;
}

AnimFrame interlaced(AnimFrame f) {
    f.interlaced = true;
    return f;
}

AnimPlan screen_of(uint16_t width, uint16_t height, uint8_t background, std::vector<AnimFrame> frames) {
    AnimPlan s;
    s.width = width;
    s.height = height;
    s.global_rgb = SIXTEEN;
    s.background = background;
    s.frames = std::move(frames);
    return s;
}

struct ModelCase {
    const char* what;
    AnimPlan plan;
    bool overwrite;
};

TEST_F(Animation, EveryImageLeavesTheMemoryTheModelGives) {
    const ModelCase cases[] = {
        // 320 x 200: 2 x 2 blocks over a 640 x 350 screen.
        {"disposal 0 and 1 leave the image",
         screen_of(320, 200, 0,
                   {anim_frame(0, 0, 320, 200, stripes), controlled(anim_frame(40, 30, 60, 40, checks), 0),
                    controlled(anim_frame(100, 50, 33, 17, checks), 1), anim_frame(7, 9, 20, 20, stripes)}),
         false},
        {"disposal 2 fills the rectangle with the background's register",
         screen_of(
             320, 200, 5,
             {controlled(anim_frame(0, 0, 320, 200, stripes), 2), controlled(anim_frame(41, 31, 61, 39, checks), 2),
              controlled(anim_frame(101, 51, 33, 17, stripes), 2), anim_frame(0, 0, 9, 9, checks)}),
         false},
        {"disposal 3 puts back what the rectangle held",
         screen_of(320, 200, 0,
                   {anim_frame(0, 0, 320, 200, stripes), controlled(anim_frame(41, 31, 61, 39, checks), 3),
                    controlled(anim_frame(45, 35, 80, 60, checks), 3), anim_frame(3, 3, 9, 9, checks)}),
         false},
        {"disposal 4 as 3, 5 to 7 as none",
         screen_of(320, 200, 2,
                   {anim_frame(0, 0, 320, 200, stripes), controlled(anim_frame(41, 31, 61, 39, checks), 4),
                    controlled(anim_frame(13, 5, 30, 30, checks), 6), anim_frame(3, 3, 9, 9, checks)}),
         false},
        {"transparency with disposal",
         screen_of(320, 200, 0,
                   {anim_frame(0, 0, 320, 200, stripes), controlled(anim_frame(40, 30, 60, 40, checks), 3, 5),
                    controlled(anim_frame(40, 30, 60, 40, stripes), 2, 7), anim_frame(35, 25, 30, 30, checks)}),
         false},
        {"interlaced frames at odd places",
         screen_of(320, 200, 9,
                   {interlaced(anim_frame(0, 0, 320, 200, stripes)),
                    controlled(interlaced(anim_frame(17, 23, 51, 37, checks)), 3),
                    controlled(interlaced(anim_frame(3, 101, 77, 10, checks)), 2),
                    interlaced(anim_frame(300, 190, 20, 10, stripes))}),
         false},
        {"the background's pixels of later images are drawn",
         screen_of(320, 200, 0,
                   {anim_frame(0, 0, 320, 200, stripes), anim_frame(10, 10, 100, 100, with_background),
                    controlled(anim_frame(50, 50, 100, 100, with_background), 2)}),
         false},
        {"overwrite draws the first image's too",
         screen_of(320, 200, 0,
                   {anim_frame(0, 0, 320, 200, with_background),
                    controlled(anim_frame(10, 10, 100, 100, with_background), 3)}),
         true},
        // 40 x 25: blocks of 16 x 14 pixels (drawn as large blocks), an
        // image past the logical screen's right edge cut at the screen's.
        {"large blocks and the right edge",
         screen_of(40, 25, 3,
                   {anim_frame(0, 0, 40, 25, stripes), controlled(anim_frame(3, 2, 7, 5, checks), 3),
                    controlled(anim_frame(36, 20, 8, 8, checks), 2), anim_frame(30, 10, 12, 3, stripes)}),
         false},
        // 213 wide: 3-pixel blocks, the last one cut to its first column.
        {"a block cut at the right edge",
         screen_of(213, 100, 0,
                   {anim_frame(0, 0, 213, 100, stripes), controlled(anim_frame(200, 40, 20, 20, checks), 3),
                    controlled(anim_frame(205, 60, 10, 10, checks), 2), anim_frame(0, 0, 5, 5, stripes)}),
         false},
        // 1000 rows at scale 1: rows from 819 on wrap to the top of video memory.
        {"rows that wrap in video memory",
         screen_of(640, 1000, 6,
                   {anim_frame(0, 0, 640, 1000, stripes), controlled(anim_frame(16, 800, 100, 40, checks), 3),
                    controlled(anim_frame(20, 810, 100, 30, checks), 2), anim_frame(0, 815, 8, 8, stripes)}),
         false},
    };
    for (const ModelCase& c : cases) {
        SetUp();
        program_options.overwrite = c.overwrite ? 1 : 0;
        EXPECT_EQ(play_once(c.plan), DR_OK) << c.what;
        const AnimGeometry g = anim_default_geometry(c.plan);
        ASSERT_EQ(plot_state.x_scale, g.x_scale) << c.what;
        ASSERT_EQ(plot_state.y_scale, g.y_scale) << c.what;
        expect_images_as_modelled(anim_model(c.plan, g, c.overwrite), c.plan.frames.size(), c.what);
        // The last image stays: its own disposal waits for a next one.
        EXPECT_EQ(anim_first_difference(anim_memory_now(), played.memory.back(), 80), "") << c.what;
    }
}

// Each image begins when the delays before it have passed on the clock:
// a delay of 0 or 1 hundredth as 10, an image without a graphic control
// extension at once; the last image's delay is not waited for.
TEST_F(Animation, ImagesBeginAsTheirDelaysAddUp) {
    AnimPlan plan = screen_of(320, 200, 0, {});
    const uint16_t delays[] = {0, 1, 100, 37, 5};
    for (const uint16_t delay : delays) {
        AnimFrame f = controlled(anim_frame(10, 10, 50, 50, checks), 1);
        f.delay = delay;
        plan.frames.push_back(f);
    }
    plan.frames.push_back(anim_frame(20, 20, 10, 10, stripes));  // no graphic control: no delay
    plan.frames.push_back(anim_frame(30, 30, 10, 10, stripes));
    const double start = machine_seconds();
    EXPECT_EQ(play_once(plan), DR_OK);
    const double taken[] = {0.10, 0.10, 1.00, 0.37, 0.05, 0.0};
    ASSERT_EQ(played.started.size(), 7u);
    for (size_t i = 0; i + 1 < played.started.size(); ++i) {
        const double between = played.started[i + 1] - played.started[i];
        EXPECT_GE(between, taken[i] - 0.001) << "after image " << i;
        EXPECT_LT(between, taken[i] + 0.02) << "after image " << i;
    }
    EXPECT_LT(machine_seconds() - start, 1.62 + 0.1) << "the last delay is not waited for";
}

// A deadline that adds up: six images of 0.25 s each are shown 1.25 s
// after the first, to the tick's fraction, not six delays rounded to ticks.
TEST_F(Animation, DelaysAddUpWithoutRounding) {
    AnimPlan plan = screen_of(320, 200, 0, {});
    for (int i = 0; i < 6; ++i) {
        AnimFrame f = controlled(anim_frame(static_cast<uint16_t>(10 * i), 10, 20, 20, checks), 2);
        f.delay = 25;
        plan.frames.push_back(f);
    }
    plan.frames.push_back(anim_frame(0, 0, 2, 2, stripes));
    EXPECT_EQ(play_once(plan), DR_OK);
    ASSERT_EQ(played.started.size(), 7u);
    EXPECT_NEAR(played.started[6] - played.started[0], 1.5, 0.01);
}

struct LoopCase {
    const char* what;
    int loop_count;
    bool loops;          // the machine lets animations loop (a person watches)
    int q_after_images;  // 'q' typed once that many images are done; 0 never
    size_t images;       // images drawn, all passes
    int keys_left;       // queued keys the view did not read
};

// The loop count: none plays once, n plays n + 1 times (as browsers count),
// 0 until an ending key; each pass starts as the first did; the view then
// takes its keys as usual. Where no person watches there is one pass.
TEST_F(Animation, LoopsPlayTheCountOrUntilAKey) {
    const LoopCase cases[] = {
        {"no loop extension", -1, true, 0, 4, 0},
        {"loop count 1", 1, true, 0, 8, 0},
        {"loop count 2", 2, true, 0, 12, 0},
        {"loop count 0 until q", 0, true, 3 * 4 + 2, 3 * 4 + 2, 1},
        {"loop count 0 where nobody watches", 0, false, 0, 4, 0},
    };
    for (const LoopCase& c : cases) {
        SetUp();
        program_options.animation_loops = c.loops;
        type_q_after_images = c.q_after_images;
        // The last image stays outside the first: a pass that did not
        // start from the first pass's screen would show it.
        AnimPlan plan = screen_of(
            320, 200, 4,
            {controlled(anim_frame(0, 0, 200, 150, stripes), 1), controlled(anim_frame(41, 31, 61, 39, checks), 3),
             controlled(anim_frame(45, 35, 80, 60, checks), 2), controlled(anim_frame(250, 150, 50, 40, checks), 1)});
        for (AnimFrame& f : plan.frames) f.delay = 20;
        plan.loop_count = c.loop_count;
        test_queue_keys({KEY_Q});  // for the view that follows the loops
        show(anim_bytes(plan));
        expect_images_as_modelled(anim_model(plan, anim_default_geometry(plan), false), c.images, c.what);
        EXPECT_EQ(test_keys_left(), c.keys_left) << c.what;
        EXPECT_FALSE(view_state.open) << c.what;
    }
}

// While it loops the view pans: the display start a key set stays through
// the mode set of every pass after it.
TEST_F(Animation, PanningKeysPanThroughTheLoops) {
    program_options.animation_loops = true;
    // 640 x 480 in the 640 x 350 mode: 130 rows to pan through.
    AnimPlan plan = screen_of(
        640, 480, 0,
        {controlled(anim_frame(0, 0, 640, 480, stripes), 1), controlled(anim_frame(100, 400, 100, 50, checks), 2)});
    for (AnimFrame& f : plan.frames) f.delay = 10;
    plan.loop_count = 3;
    // End (to the last row) typed while the second pass draws; q in the view.
    type_q_after_images = 0;
    test_queue_keys({KEY_Q});
    struct Typed {
        static int16_t decode(uint16_t row_length) {
            if (played.memory.size() == 2) kbd_push(KEY_END.scan_code, KEY_END.char_code);
            return watching_decode(row_length);
        }
    };
    gif_hooks.decode_image = Typed::decode;
    show(anim_bytes(plan));
    ASSERT_EQ(played.display_start.size(), 8u);
    const uint16_t end = (480 - 350) * 80;
    const uint16_t expected[] = {0, 0, 0, end, end, end, end, end};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(played.display_start[i], expected[i]) << "image " << i;
}

// An animation with a damaged image plays once, then waits in the view:
// one cut short, and one whose image the decoder refuses while the stream
// goes on to its trailer.
TEST_F(Animation, DamagedAnimationsPlayOnce) {
    AnimPlan plan = screen_of(320, 200, 0, {controlled(anim_frame(0, 0, 320, 200, stripes), 2)});
    plan.loop_count = 0;
    const GifBytes one = anim_bytes(plan);
    plan.frames.push_back(controlled(anim_frame(10, 10, 50, 50, checks), 2));
    const GifBytes whole = anim_bytes(plan);
    // The first image, a graphic control extension, a descriptor, a code
    // size of 11 and no data, the trailer.
    GifBytes refused(one.begin(), one.end() - 1);
    gif_put_extension(refused, 0xF9, {{0x08, 10, 0, 0}});
    gif_put_image_descriptor(refused, 10, 10, 50, 50, 0);
    refused.insert(refused.end(), {11, 0, 0x3B});
    struct Damage {
        const char* what;
        GifBytes bytes;
        size_t images;
    };
    const Damage cases[] = {
        {"cut short", GifBytes(whole.begin(), whole.end() - 40), 2},
        {"a code size out of range", refused, 2},
        {"whole, for comparison", whole, 2 * 3},
    };
    for (const Damage& c : cases) {
        SetUp();
        program_options.animation_loops = true;
        // The whole one loops until q, typed once its third pass is done.
        type_q_after_images = 6;
        test_queue_keys({KEY_Q});
        show(c.bytes);
        EXPECT_EQ(played.memory.size(), c.images) << c.what;
        EXPECT_EQ(test_keys_left(), c.images == 2 ? 0 : 1) << c.what << ": whether the view took its key";
    }
}

// With colours chosen for the picture, a first image disposed of to the
// background leaves the background's colour where it was, though the image
// covered the whole screen when the registers were chosen (and took all of
// them, with 63 colours): black here.
TEST_F(Animation, ChosenColoursKeepTheBackgroundAnImageGivesWayTo) {
    AnimPlan plan = screen_of(
        320, 200, 0,
        {controlled(anim_frame(0, 0, 320, 200,
                               [](int x, int y) { return static_cast<uint8_t>(1 + (x / 5 + y / 5 * 7) % 63); }),
                    2),
         anim_frame(10, 10, 30, 30, [](int, int) { return uint8_t{9}; })});
    // The 64 EGA colours, entry e the EGA colour e.
    plan.global_rgb.clear();
    for (int e = 0; e < 64; ++e) {
        const int levels[3] = {(e >> 2 & 1) * 2 + (e >> 5 & 1), (e >> 1 & 1) * 2 + (e >> 4 & 1),
                               (e & 1) * 2 + (e >> 3 & 1)};
        for (const int level : levels) plan.global_rgb.push_back(static_cast<uint8_t>(level * 0x55));
    }
    for (const int16_t colours : {COLOURS_NEAREST, COLOURS_DITHER}) {
        SetUp();
        program_options.colours = colours;
        EXPECT_EQ(play_once(plan), DR_OK);
        ScanFrame frame;
        std::vector<uint32_t> rgb(SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT);
        scanout(&frame, rgb.data(), false);
        EXPECT_EQ(rgb[0], 0x000000u) << "colours " << colours;
        EXPECT_EQ(rgb[300 * frame.width + 300], 0x000000u) << "colours " << colours;
    }
}

// Esc in a long delay ends the picture at once, without the view.
TEST_F(Animation, EscEndsALongDelay) {
    AnimPlan plan = screen_of(
        320, 200, 0,
        {controlled(anim_frame(0, 0, 320, 200, stripes), 0), controlled(anim_frame(10, 10, 50, 50, checks), 0)});
    plan.frames[0].delay = 65535;  // 655.35 s, kept as it is
    // The first image's 100 row ends, then some 300 waits of the delay.
    test_type_esc_after_polls(400);
    const double start = machine_seconds();
    EXPECT_EQ(play_once(plan), DR_ABORTED);
    EXPECT_EQ(played.memory.size(), 1u);
    EXPECT_GT(machine_seconds() - start, 1.0) << "the delay was kept";
    EXPECT_LT(machine_seconds() - start, 655.0);
}

// The waits of a delay are short slices of the BIOS's wait, so that a key
// or a break is seen at once whatever the delay: a break raised in one ends
// the program there.
std::vector<double> slices;
void record_slice(double seconds) {
    slices.push_back(seconds);
    if (slices.size() == 5) machine_raise_break();
}
void stop_at_break() { dos_exit(0); }
// Run through run_until_exit, which the break leaves by a long jump:
// nothing with a destructor may be live here.
void play_bytes(void* bytes) {
    gif_open_stream(*static_cast<const GifBytes*>(bytes));
    decode_gif_stream();
}

TEST_F(Animation, ABreakEndsAnyDelayWithinASlice) {
    machine_set_virtual_time(false);
    HostHooks hooks{};
    hooks.idle = record_slice;
    machine_set_hooks(hooks);
    dos_install_break(stop_at_break);
    slices.clear();
    AnimPlan plan = screen_of(
        320, 200, 0,
        {controlled(anim_frame(0, 0, 320, 200, stripes), 0), controlled(anim_frame(10, 10, 50, 50, checks), 0)});
    plan.frames[0].delay = 65535;
    GifBytes bytes = anim_bytes(plan);
    EXPECT_EQ(run_until_exit(play_bytes, &bytes), 0);
    ASSERT_EQ(slices.size(), 5u);
    for (const double s : slices) EXPECT_LE(s, 0.02 + 1e-6);
    EXPECT_EQ(played.memory.size(), 1u);
}

// The frame clock runs on through midnight, when the BIOS's tick count
// starts again from 0.
double clock_now = 0;
double set_clock() { return clock_now; }

TEST_F(Animation, TheFrameClockRunsOnThroughMidnight) {
    machine_set_clock_source(set_clock);
    clock_now = 0;
    // The clock counts from local midnight: where midnight is on this one.
    const double ticks_now = pc_peek16(0x40, 0x6C) + 65536.0 * pc_peek16(0x40, 0x6E);
    const double to_midnight = (0x1800B0 - ticks_now) * 65536.0 / 1193182.0;
    clock_now = to_midnight - 0.5;
    start_frame_clock();
    const int64_t start = read_frame_clock();
    clock_now = to_midnight + 0.75;
    EXPECT_NEAR(static_cast<double>(read_frame_clock() - start) / 1193182.0, 1.25, 0.001);
    clock_now = to_midnight + 60.0;
    EXPECT_NEAR(static_cast<double>(read_frame_clock() - start) / 1193182.0, 60.5, 0.001);
    machine_set_clock_source(nullptr);
}

}  // namespace
