// The benchmark's pictures: GIF87a files written into memory by giflib's
// encoder, with picture-like content (gradients and shapes), so that LZW
// sees the kind of strings real pictures give it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchInput {
    std::string name;       // benchmark suffix, e.g. "320x200x256"
    int width = 0;
    int height = 0;
    int colours = 0;        // 2 to 256
    bool interlaced = false;
    std::vector<uint8_t> file;
};

// Builds every input once; later calls return the same vector.
const std::vector<BenchInput>& bench_inputs();

// One GIF87a file of that picture-like content, w x h in colours colours.
std::vector<uint8_t> bench_encode_picture(int w, int h, int colours, bool interlaced);
