// The rows of an image in the order its data holds them: top to bottom, or
// interlaced in the format's four passes (every eighth row from 0, every
// eighth from 4, every fourth from 2, every second from 1). Stated here on
// its own, not taken from the program, for the checks that compare rows.
#pragma once

#include <vector>

inline std::vector<int> file_row_order(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}
