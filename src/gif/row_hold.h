// Rows held back for the colour choice: with nearest or dithered colours a
// map's run waits for the counts of the first image drawn with it, so that
// image's rows are held, counted, and then go on to the row sink.
#pragma once

#include <cstdint>

struct RowHold {
    bool map_waiting = false;   // a map has been read whose run waits for its counts
    bool fill_waiting = false;  // the background fill waits for the global map's run
    bool holding = false;       // rows go into bytes
    bool covered = false;       // the image has been laid over the earlier ones (cover_with_image)
    uint8_t* bytes = nullptr;   // the held rows (from gif_obtain), or null
    int32_t capacity = 0;
    int32_t used = 0;
    int32_t row_length = 0;  // the image width
    int32_t column = 0;      // of the next index in its image row
    int32_t rows = 0;        // image rows held so far
    int32_t visible = 0;     // indices of each row on the screen's columns
    uint32_t counted[4][256] = {};
    int16_t (*sink)(const uint8_t* indices, int16_t count) = nullptr;  // where the rows go on to
};
extern RowHold hold;

// Nearest or dithered colours, whose maps are chosen for the pixels drawn.
bool choosing_colours();
// The held rows' storage released, and the decoder's row sink put back
// where a run ended while rows were held.
void release_row_hold();
// The map's run, with the counts of the rows held (when `counted`), then the
// background fill where it waited for it.
void run_waiting_map(bool counted, bool image_next);
// Each image is laid over the earlier ones once, with the share of it drawn.
void cover_once(float drawn);
// What is known of an image's share drawn before it is decoded.
float share_drawn_unknown();
// Decodes an image whose map waits for its run, its rows held and counted.
int16_t decode_held_image(uint16_t width);
