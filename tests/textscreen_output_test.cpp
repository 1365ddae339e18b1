// Text screen state and text output, observed in the modelled text memory.
#include <gtest/gtest.h>

#include <string>

#include "pc/pc.h"
#include "support/test_machine.h"
#include "textscreen/text_output.h"
#include "textscreen/text_screen.h"

namespace {

constexpr uint16_t COLOUR_TEXT = 0xB800;

struct TextOutput : ::testing::Test {
    // The fill comes last because the reset and init_text_screen set up the screen first. Tests
    // with several cases call this again to wipe the text of the case before.
    void SetUp() override {
        test_program_reset(3);
        init_text_screen();
        // A known background so that untouched cells can be told apart.
        pc_fill16(COLOUR_TEXT, 0, 0x0000, 0x8000);
    }
    static uint8_t char_at(int column, int row) {
        return pc_peek8(COLOUR_TEXT, static_cast<uint16_t>((row * 80 + column) * 2));
    }
    static uint8_t attr_at(int column, int row) {
        return pc_peek8(COLOUR_TEXT, static_cast<uint16_t>((row * 80 + column) * 2 + 1));
    }
    // The characters of one row from column first, as far as they are set.
    static std::string row_text(int row, int first = 0) {
        // Stops at the first zero character, which marks a cell not written since the fill; a
        // written blank is 0x20 and is kept.
        std::string s;
        for (int c = first; c < 80 && char_at(c, row) != 0; ++c) s += static_cast<char>(char_at(c, row));
        return s;
    }
};

TEST_F(TextOutput, CentredTextStartsAtComputedColumn) {
    // The column is half of what is left of 80, rounded down: 79 gives 0, 78 gives 1 and 10 gives
    // 35. Text of 100 is cut to 80 and starts at 0.
    struct Case {
        int length;
        int column;
    } cases[] = {{80, 0}, {79, 0}, {78, 1}, {10, 35}, {100, 0}};
    for (const Case& c : cases) {
        // Without a fresh screen the 80 characters of the first case would still stand left of
        // column 35 when length 10 is checked.
        SetUp();
        const std::string text(static_cast<size_t>(c.length), 'x');
        write_text(CENTRED, 5, 7, 1, text.c_str());
        const size_t written = c.length < 80 ? static_cast<size_t>(c.length) : 80;
        EXPECT_EQ(row_text(5, c.column), text.substr(0, written)) << "length " << c.length;
        if (c.column > 0) {
            EXPECT_EQ(char_at(c.column - 1, 5), 0) << "length " << c.length;
        }
        // Row 6 shows that the part cut off did not spill over.
        EXPECT_EQ(char_at(0, 6), 0) << "length " << c.length;
    }
}

TEST_F(TextOutput, EmptyTextWritesNothing) {
    write_text(CENTRED, 3, 15, 15, "");
    write_text(0, 3, 15, 15, "");
    // Colours 15 on 15 would leave attribute 0xFF, so a zero proves that not even a blank was
    // written.
    for (int c = 0; c < 80; ++c) ASSERT_EQ(attr_at(c, 3), 0) << c;
}

TEST_F(TextOutput, LongTextIsCutAt80) {
    std::string text;
    // Changing letters show a shifted cut as well as a wrong length: the last one kept, at index
    // 79, is 'B'.
    for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
    write_text(0, 2, 7, 0, text.c_str());
    EXPECT_EQ(row_text(2), text.substr(0, 80));
    EXPECT_EQ(char_at(0, 3), 0);
}

TEST_F(TextOutput, TextPastRowEndWrapsIntoNextRow) {
    // Ten of the 15 letters fit in columns 70 to 79. Text memory runs on from row to row, so the
    // other five start row 4.
    write_text(70, 3, 7, 0, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(row_text(3, 70), "ABCDEFGHIJ");
    EXPECT_EQ(row_text(4), "KLMNO");
    EXPECT_EQ(char_at(5, 4), 0);
}

TEST_F(TextOutput, AttributeIsBackgroundTimes16PlusForeground) {
    struct Case {
        // The 15 on 15 case needs all eight bits, so a background cut to three bits would fail
        // here.
        uint8_t foreground, background, attribute;
    } cases[] = {{7, 1, 0x17}, {1, 7, 0x71}, {15, 15, 0xFF}, {0, 0, 0x00}};
    for (const Case& c : cases) {
        write_text(0, 0, c.foreground, c.background, "ab");
        EXPECT_EQ(attr_at(0, 0), c.attribute);
        EXPECT_EQ(attr_at(1, 0), c.attribute);
    }
}

TEST_F(TextOutput, WriteFormattedRightAlignsWithStarWidth) {
    write_formatted(15, 2, 7, 1, "%*s", 15, "CITY.GIF");
    // The star takes its width from the arguments: 15 less the 8 characters of the name leaves 7
    // blanks, and the field ends at column 29.
    EXPECT_EQ(row_text(2, 15), "       CITY.GIF");
    EXPECT_EQ(attr_at(15, 2), 0x17);  // the leading blanks carry the colours too
    EXPECT_EQ(char_at(30, 2), 0);
}

TEST_F(TextOutput, WriteFormattedIsBoundedByItsBuffer) {
    // 300 characters formatted: only the first 80 of the 255 kept reach the screen.
    write_formatted(0, 0, 7, 0, "%300s", "end");
    // The width puts 297 blanks before "end", so the 80 characters shown are all blanks.
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    EXPECT_EQ(char_at(0, 1), 0);
}

TEST_F(TextOutput, ClearScreenWritesExactlyOnePage) {
    // The page length in the BIOS data area is 4096, while 25 rows of 80 cells take 4000 bytes.
    // The clear must cover the 96 bytes after the last row too, and stop there.
    ASSERT_EQ(pc_peek16(0x40, 0x4C), 4096);
    clear_screen(1);
    for (uint16_t offset = 0; offset < 4096; offset += 2) {
        ASSERT_EQ(pc_peek8(COLOUR_TEXT, offset), 0x20) << offset;
        ASSERT_EQ(pc_peek8(COLOUR_TEXT, offset + 1), 0x17) << offset;
    }
    EXPECT_EQ(pc_peek16(COLOUR_TEXT, 4096), 0);
}

TEST_F(TextOutput, ClearScreenEndsAtAnUnevenPageLength) {
    // 40-column rows of 80 bytes: 25 whole rows are 2000 bytes, then cells to L.
    struct Case {
        // At 2048 the 48 bytes after the whole rows make 24 more cells. At 2049 the last byte is a
        // character whose attribute, at offset 2049, must stay zero. At 0 nothing may be written.
        uint16_t page_length;
        uint8_t columns;
    } cases[] = {{2048, 40}, {2049, 40}, {4000, 80}, {0, 80}};
    for (const Case& c : cases) {
        SetUp();
        // Both values are set after SetUp, which would otherwise put the start-up ones back.
        pc_poke16(0x40, 0x4C, c.page_length);
        text_screen.columns = c.columns;
        clear_screen(2);
        for (uint32_t offset = 0; offset < c.page_length; ++offset)
            ASSERT_EQ(pc_peek8(COLOUR_TEXT, static_cast<uint16_t>(offset)), offset % 2 ? 0x27 : 0x20)
                << "L " << c.page_length << " offset " << offset;
        for (uint32_t offset = c.page_length; offset < c.page_length + 64u; ++offset)
            ASSERT_EQ(pc_peek8(COLOUR_TEXT, static_cast<uint16_t>(offset)), 0)
                << "L " << c.page_length << " offset " << offset;
    }
}

TEST_F(TextOutput, CursorShapeHidesAndRestores) {
    const uint16_t saved = get_cursor_shape();
    set_cursor_shape(0, 0);
    // Asks the BIOS directly, whose function 3 returns the shape in CX. Bit 0x2000 there, bit 5 of
    // the start line, turns the cursor off.
    PcRegs regs;
    regs.ax = 0x0300;
    pc_int(0x10, &regs);
    EXPECT_TRUE(regs.cx & 0x2000) << std::hex << regs.cx;
    // The shape holds the start line in its high byte and the end line in its low byte, so 2 and 9
    // read back as 0x0209.
    set_cursor_shape(pc_hi(saved), pc_lo(saved));
    EXPECT_EQ(get_cursor_shape(), saved);
    set_cursor_shape(2, 9);
    EXPECT_EQ(get_cursor_shape(), 0x0209);
}

struct StartMode {
    uint8_t mode;
    uint16_t base;
    bool monochrome;
};

class TextScreenStart : public ::testing::TestWithParam<StartMode> {};

TEST_P(TextScreenStart, RecordsModeSegmentAndScheme) {
    const StartMode m = GetParam();
    // The machine has to be in the mode before init_text_screen runs, as that call records what it
    // finds.
    test_program_reset(m.mode);
    EXPECT_EQ(init_text_screen(), m.mode);
    EXPECT_EQ(text_screen.start_mode, m.mode);
    EXPECT_EQ(text_screen.video_base, m.base);
    EXPECT_EQ(text_screen.page_segment, m.base);
    EXPECT_EQ(text_screen.columns, 80);
    EXPECT_EQ(text_screen.monochrome, m.monochrome);
    for (int i = 0; i < 16; ++i) {
        // On monochrome the scheme folds to two values: entries 0 to 6 become 0, and 7 to 15
        // become 7. Otherwise each entry maps to itself.
        const int expected = m.monochrome ? (i < 7 ? 0 : 7) : i;
        EXPECT_EQ(colour_scheme.colour[i], expected) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TextScreenStart,
                         ::testing::Values(StartMode{3, 0xB800, false}, StartMode{7, 0xB000, true}),
                         [](const ::testing::TestParamInfo<StartMode>& info) {
                             // Test names may hold just letters, digits and underscores and must
                             // differ, so the mode number serves: mode3 and mode7.
                             return "mode" + std::to_string(info.param.mode);
                         });

TEST(TextScreen, ModeChangesKeepTheStartPageSegment) {
    test_program_reset(7);
    init_text_screen();
    EXPECT_EQ(set_video_mode(0x10), 0x10);
    // Leaving mode 7 moves video_base to 0xB800, and going back below restores 0xB000.
    EXPECT_EQ(text_screen.video_base, 0xB800);
    EXPECT_EQ(set_video_mode(QUERY_MODE), 0x10);
    EXPECT_EQ(set_video_mode(355), 0x10);  // low byte 99: a query as well
    EXPECT_EQ(set_video_mode(7), 7);
    EXPECT_EQ(text_screen.video_base, 0xB000);
    EXPECT_EQ(text_screen.page_segment, 0xB000);
}

TEST(TextScreen, StartOnPageOneSelectsPageZero) {
    test_program_reset(3);
    PcRegs regs;
    // Function 5 of the video BIOS shows page 1, so the zeros below can come from init_text_screen
    // alone and not from the reset.
    regs.ax = 0x0501;
    pc_int(0x10, &regs);
    init_text_screen();
    EXPECT_EQ(text_screen.active_page, 0);
    EXPECT_EQ(pc_peek8(0x40, 0x62), 0);  // the BIOS's record of the displayed page
}

}  // namespace
