// The rows the block parser's tests watch: a row sink (place_row) that
// records each row with the placement state it came with, linked into those
// tests in place of the program's, and their fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "support/e2e_support.h"
#include "support/gif_writer.h"
#include "support/test_machine.h"

struct Row {
    std::vector<uint8_t> indices;
    int16_t right_limit, bottom_limit, column, row, pass, transparent;
    std::vector<uint8_t> attributes;  // palette registers 0 and 1, where asked for
};
extern std::vector<Row> rows;
extern int abort_at_row;         // the row after which the sink aborts, or -1
extern bool attributes_at_rows;  // record palette registers 0 and 1 with each row

class BlockParser : public ::testing::Test {
protected:
    void SetUp() override {
        test_program_reset();
        rows.clear();
        abort_at_row = -1;
    }
    void TearDown() override {
        gif_close_input();
        gif_obtain = std::malloc;
        reset_gif_hooks();
    }
    int16_t run(const GifBytes& gif) {
        gif_open_stream(gif);
        return decode_gif_stream();
    }
};
inline const std::vector<uint8_t> FOUR_COLOURS = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// A 2 x 2 image at (left, top) with pixels 1, 2, 3, 1.
inline void put_small_image(GifBytes& g, uint16_t left, uint16_t top, uint8_t flags = 0) {
    gif_put_image_descriptor(g, left, top, 2, 2, flags);
    gif_put_image_data(g, 2, gif_codes_for_pixels(2, {1, 2, 3, 1}));
}
