// The benchmark's pictures: GIF87a files written into memory by giflib's
// encoder, with picture-like content (gradients and shapes, a dithered
// photo-like scene) and the extremes of LZW (noise, one colour), so that the
// decoders see the kind of strings real pictures give them; GIF89a
// animations with a disposal method; and any .gif files the user adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchInput {
    std::string name;  // benchmark suffix, e.g. "320x200x256"
    int width = 0;     // the screen's, as the header gives it
    int height = 0;
    int frames = 1;        // images in the file, each of the screen's size
    bool built_in = true;  // false: a file added with --inputs
    std::vector<uint8_t> file;
};

// Adds every .gif file of dir (sorted by name) after the built-in inputs;
// call before the first bench_inputs(). False, with a message, when the
// directory cannot be read or holds no .gif file.
bool bench_add_input_dir(const char* dir);
// Builds every input once; later calls return the same vector.
const std::vector<BenchInput>& bench_inputs();

// One GIF87a file of that picture-like content, w x h in colours colours.
std::vector<uint8_t> bench_encode_picture(int w, int h, int colours, bool interlaced);
