// The colour indices the decoder hands on, compared with giflib's decoding
// of the same files of the peer corpus. This file defines its own place_row,
// which captures what the decoder hands on in place of the pixel placement.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "display/palette.h"
#include "display/plot.h"
#include "driver/options.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "pc/machine.h"
#include "support/row_order.h"
#include "support/test_machine.h"
#include "textscreen/text_screen.h"

namespace {

// What one image handed on: its descriptor and its rows, in file order.
struct CapturedImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;
};

std::vector<CapturedImage> captured;

// The parser sets interlace_pass to 0 before each image; the capturing sink
// never places a pixel, so a marker left there tells a new image apart.
constexpr int16_t IMAGE_SEEN = 0x5A5;

}  // namespace

int16_t place_row(const uint8_t* indices, int16_t count) {
    if (plot_state.interlace_pass != IMAGE_SEEN || captured.empty()) {
        plot_state.interlace_pass = IMAGE_SEEN;
        CapturedImage image;
        image.left = id_left(image_descriptor);
        image.top = id_top(image_descriptor);
        image.width = id_width(image_descriptor);
        image.height = id_height(image_descriptor);
        image.interlaced = (id_flags(image_descriptor) & GIF_IMAGE_INTERLACED) != 0;
        captured.push_back(image);
    }
    CapturedImage& image = captured.back();
    // A row longer than a signed 16-bit count comes in pieces; a piece that
    // does not complete the row continues it.
    if (image.rows.empty() || static_cast<int>(image.rows.back().size()) >= image.width) image.rows.emplace_back();
    image.rows.back().insert(image.rows.back().end(), indices, indices + count);
    return 0;
}

namespace {

struct CorpusRow {
    std::string path;  // under the corpus directory
    std::string sig;
    std::string notes;
    std::string slurp;
    std::string code_sizes;  // the distinct initial code sizes, "2,8"
};

std::vector<CorpusRow> read_index(const std::string& corpus) {
    std::vector<CorpusRow> rows;
    std::ifstream in(corpus + "/INDEX.tsv");
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        auto column = [&](const char* name) -> std::string {
            for (size_t i = 0; i < header.size(); ++i)
                if (header[i] == name) return i < cells.size() ? cells[i] : std::string();
            return std::string();
        };
        rows.push_back({column("source") + "/" + column("path"), column("sig"), column("notes"), column("giflib_slurp"),
                        column("min_code_sizes")});
    }
    return rows;
}

// The project's decoder over the file, as the driver runs it after the header
// (with the machine's GIF89a setting on for GIF89a files).
bool kolvix_decode(const std::string& path, bool gif89a) {
    captured.clear();
    test_program_reset();
    // An animation's delays pass without real time going by.
    machine_set_virtual_time(true);
    program_options.gif89a = gif89a;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    input_buffer.file = f;
    reset_gif_input();
    for (int i = 0; i < 13; ++i) screen_descriptor.bytes[i] = static_cast<uint8_t>(read_gif_byte() & 0xFF);
    decode_gif_stream();
    std::fclose(f);
    input_buffer.file = nullptr;
    return true;
}

// Damage after which the two decoders may hand on different numbers of rows.
bool damaged(const std::string& notes) {
    for (const char* mark : {"too_few_pixels", "too_many_pixels", "bad_lzw_code", "no_eoi", "truncated"})
        if (notes.find(mark) != std::string::npos) return true;
    return false;
}

// Images with an initial code size outside 2..9 are skipped by this decoder.
bool every_code_size_taken(const CorpusRow& row) {
    std::stringstream s(row.code_sizes);
    std::string size;
    while (std::getline(s, size, ','))
        if (size.empty() || std::stoi(size) < 2 || std::stoi(size) > 9) return false;
    return true;
}

// Compares the file's images; returns a description of the first difference.
// With all_images, an undamaged file must also hand on every image giflib
// finds.
std::string compare_with_giflib(const std::string& corpus, const CorpusRow& row, bool all_images) {
    const std::string path = corpus + "/" + row.path;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return "giflib cannot open it";
    if (DGifSlurp(gif) == GIF_ERROR) {
        DGifCloseFile(gif, &error);
        return "giflib cannot decode it";
    }
    if (!kolvix_decode(path, row.sig == "GIF89a")) {
        DGifCloseFile(gif, &error);
        return "cannot open it";
    }
    std::string problem;
    int g = 0;  // giflib's image matched with the next captured one
    for (size_t k = 0; k < captured.size() && problem.empty(); ++k) {
        const CapturedImage& mine = captured[k];
        // Images the decoder skipped (a code size it does not take) hand on
        // nothing; find giflib's image with the same descriptor.
        while (g < gif->ImageCount) {
            const GifImageDesc& d = gif->SavedImages[g].ImageDesc;
            if (d.Left == mine.left && d.Top == mine.top && d.Width == mine.width && d.Height == mine.height &&
                d.Interlace == mine.interlaced)
                break;
            ++g;
        }
        if (g >= gif->ImageCount) {
            problem = "image " + std::to_string(k) + " has no counterpart in giflib's decoding";
            break;
        }
        const SavedImage& theirs = gif->SavedImages[g++];
        const int w = theirs.ImageDesc.Width, h = theirs.ImageDesc.Height;
        const std::vector<int> order = file_row_order(h, mine.interlaced);
        const size_t common = std::min(mine.rows.size(), order.size());
        if (!damaged(row.notes) && mine.rows.size() != order.size())
            problem = "image " + std::to_string(k) + ": " + std::to_string(mine.rows.size()) +
                      " rows handed on, giflib " + std::to_string(order.size());
        for (size_t r = 0; r < common && problem.empty(); ++r) {
            const std::vector<uint8_t>& got = mine.rows[r];
            const uint8_t* want = theirs.RasterBits + static_cast<size_t>(order[r]) * w;
            // The last row may be partly filled when the end code came early.
            if (got.size() > static_cast<size_t>(w) ||
                (got.size() < static_cast<size_t>(w) && r + 1 != mine.rows.size()))
                problem = "image " + std::to_string(k) + " row " + std::to_string(r) + " has " +
                          std::to_string(got.size()) + " indices";
            for (size_t x = 0; x < got.size() && problem.empty(); ++x)
                if (got[x] != want[x])
                    problem = "image " + std::to_string(k) + " file row " + std::to_string(r) + " column " +
                              std::to_string(x) + ": " + std::to_string(got[x]) + ", giflib " + std::to_string(want[x]);
        }
    }
    if (problem.empty() && captured.empty() && gif->ImageCount > 0 && !damaged(row.notes) &&
        every_code_size_taken(row)) {
        const GifImageDesc& d = gif->SavedImages[0].ImageDesc;
        if (d.Width > 0 && d.Height > 0) problem = "nothing handed on";
    }
    if (problem.empty() && all_images && !damaged(row.notes) && every_code_size_taken(row)) {
        int drawn = 0;  // images of giflib's that hand on something
        for (int i = 0; i < gif->ImageCount; ++i)
            drawn += gif->SavedImages[i].ImageDesc.Width > 0 && gif->SavedImages[i].ImageDesc.Height > 0;
        if (static_cast<int>(captured.size()) != drawn)
            problem = std::to_string(captured.size()) + " images handed on, giflib " + std::to_string(drawn);
    }
    DGifCloseFile(gif, &error);
    return problem;
}

class GifCorpusGiflib : public ::testing::Test {
protected:
    void SetUp() override {
        corpus = KOLVIX_CORPUS_DIR;
        std::ifstream probe(corpus + "/INDEX.tsv");
        if (!probe) GTEST_SKIP() << "no peer corpus at " << corpus;
        rows = read_index(corpus);
    }
    // Runs the comparison over the rows giflib decoded whose signature is
    // one of sigs (or, with sigs empty, neither GIF87a nor GIF89a); returns
    // how many were compared.
    int compare_rows(const std::vector<std::string>& sigs, bool all_images) {
        int compared = 0;
        for (const CorpusRow& row : rows) {
            const bool known = row.sig == "GIF87a" || row.sig == "GIF89a";
            const bool wanted = sigs.empty() ? !known : std::find(sigs.begin(), sigs.end(), row.sig) != sigs.end();
            if (row.slurp.rfind("ok", 0) != 0 || !wanted) continue;
            ++compared;
            const std::string problem = compare_with_giflib(corpus, row, all_images);
            EXPECT_EQ(problem, "") << row.path;
        }
        return compared;
    }
    std::string corpus;
    std::vector<CorpusRow> rows;
};

TEST_F(GifCorpusGiflib, Gif87aFilesHandOnGiflibsIndices) {
    EXPECT_GT(compare_rows({"GIF87a"}, true), 0) << "the index lists no GIF87a file that giflib decodes";
}

// GIF89a files as --gif89a shows them: every image, each with giflib's indices.
TEST_F(GifCorpusGiflib, Gif89aFilesHandOnEveryImageWithGiflibsIndices) {
    EXPECT_GT(compare_rows({"GIF89a"}, true), 0) << "the index lists no GIF89a file that giflib decodes";
}

// The block parser walks files of other signatures the same way, so their
// raster data checks the decoder on more encoders.
TEST_F(GifCorpusGiflib, OtherSignaturesDecodeToGiflibsIndicesToo) { EXPECT_GT(compare_rows({}, false), 0); }

}  // namespace
