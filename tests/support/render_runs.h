// Batch rendering with the built program: the pictures the tests render,
// the program run in a folder, and the comparison with a separate run.
#pragma once

#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/gif_writer.h"

// A picture of diagonal bands in up to 16 colours, so that every row and
// column differs from its neighbours.
E2eGif bands(int width, int height, int colours, bool interlaced = false);
E2eRun kolvix(const E2eDir& dir, const std::vector<std::string>& arguments);
// The first snapshot of a separate headless run: the finished picture.
E2ePng separate_run(const E2eDir& dir, const std::string& picture, const std::vector<std::string>& options = {},
                    const std::string& keys = "q", int snapshot = 1);
void expect_same_pixels(const E2ePng& actual, const E2ePng& expected, const std::string& what);
std::vector<std::string> lines_of(const std::string& text);
bool has_line(const std::string& text, const std::string& line);
bool write_bytes(const std::string& path, const GifBytes& gif);
