// fuzz_picture's check on pixel placement. Each input is shown twice: once
// as the program draws it, and once more with the decoder's rows placed by
// a plain placement that takes one index at a time and writes each block
// pixel by pixel, column by column, through the EGA primitives, with the
// row ends, the interlace passes and the keyboard poll as the format's
// rules for placement give them. The video memory, the EGA's registers and
// latches and the placement state must come out the same; any difference
// aborts the run.
#pragma once

#include <cstdint>

// fuzz_picture's row sink (the decoder's row hook): the rows go to the
// program's placement or to the plain one, as chosen.
int16_t placement_place_row(const uint8_t* indices, int16_t count);
// Which placement the decoder's rows go to: the program's, or the plain one.
void placement_use_plain(bool plain);
// Whether any indices went to placement since the choice was made.
bool placement_placed_any();

// The machine and placement as the program's drawing left them, and the
// comparison of the plain placement's with them.
void placement_keep_result();
void placement_compare_result();
