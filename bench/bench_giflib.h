// giflib as a contender: its own fastest path from the file in memory to
// colour indices.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "bench_inputs.h"

// Each image's rows go to image_seen in file order when it is not null.
using GiflibImageSeen = void (*)(void* context, const std::vector<uint8_t>& indices);

// DGifGetLine into one reused row, every image of the file; the images'
// areas are added to *pixels. False where giflib cannot decode the file.
bool giflib_decode(const BenchInput& in, std::vector<GifPixelType>& row, uint64_t* pixels,
                   GiflibImageSeen image_seen = nullptr, void* context = nullptr);
