// End-to-end helpers: run the built kolvix binary in a scratch directory,
// write GIF87a fixtures with giflib's encoder, and read the PNG snapshots back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory under /tmp (no "." in its path), removed on destruction.
struct E2eDir {
    std::string path;
    E2eDir();
    ~E2eDir();
    E2eDir(const E2eDir&) = delete;
    E2eDir& operator=(const E2eDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A fresh directory that is the current directory while this lives: for
// in-process tests of code that opens names relative to it.
struct E2eWorkingDir {
    E2eDir dir;
    std::string previous;
    bool entered = false;
    E2eWorkingDir();
    ~E2eWorkingDir();
};

struct E2eRun {
    int exit_code = -1;  // -1: killed by a signal or timed out
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs binary (the tests pass KOLVIX_BINARY) with the arguments in directory,
// standard input from /dev/null, environment without DISPLAY/WAYLAND_DISPLAY.
E2eRun e2e_run(const std::string& binary, const std::string& directory, const std::vector<std::string>& arguments,
               int timeout_seconds = 60);

// The same in two halves, for a test that acts on the process while it runs:
// e2e_spawn gives the process id, e2e_collect waits for its end. Traced, the
// process asks to be traced by the caller (ptrace) and stops at its exec.
int e2e_spawn(const std::string& binary, const std::string& directory, const std::vector<std::string>& arguments,
              bool traced = false);
E2eRun e2e_collect(int pid, const std::string& directory, int timeout_seconds = 60);

struct E2eGif {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;    // colour indices, row by row
    std::vector<uint32_t> colours;  // 0xRRGGBB; its size is a power of 2, 2 to 256
    bool interlaced = false;
    int background = 0;
};
// Writes a GIF87a file with one image covering the screen.
bool e2e_write_gif(const std::string& path, const E2eGif& gif);
// One image of a GIF89a file, with the graphic control extension before it.
struct E2eFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;          // colour indices, row by row
    std::vector<uint32_t> local_colours;  // 0xRRGGBB; empty for none, else a power of 2
    bool interlaced = false;
    bool graphic_control = false;  // an extension before the image
    int transparent = -1;          // its transparent index, -1 for none
    int disposal = 0;              // its disposal method
    int delay = 0;                 // its delay, hundredths of a second
};
struct E2eAnimation {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> colours;  // the global map; empty for none
    int background = 0;
    bool loop = false;    // a NETSCAPE2.0 loop extension first
    std::string comment;  // a comment extension when not empty
    std::vector<E2eFrame> frames;
};
// Writes a GIF89a file with giflib's encoder.
bool e2e_write_gif89a(const std::string& path, const E2eAnimation& gif);

// A 640 x 350 picture lit all over in white, whose extent is easy to find on
// a screen: written as white.gif and again.gif in dir.
bool e2e_write_white_pictures(const E2eDir& dir);

struct E2ePng {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};
bool e2e_read_png(const std::string& path, E2ePng* png);
// Writes rgb as a PNG, to keep an expected frame beside the actual one.
bool e2e_write_png(const std::string& path, const E2ePng& png);

// Compares the PNG at path with expected pixel by pixel (a gtest failure on
// any difference); on a mismatch both frames are kept beside each other as
// NAME-EXPECTED.png and NAME-ACTUAL.png in the test's diagnostic folder,
// and the failure names them.
void e2e_expect_snapshot(const std::string& path, const E2ePng& expected);
// A file of this name in the running test's own folder under the build
// folder (test-diagnostics/SUITE.TEST/), made when missing: where a failing
// test keeps what shows its failure.
std::string e2e_diagnostic_path(const std::string& name);

// 16-bit mono PCM samples of a WAV file written by --audio.
bool e2e_read_wav(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate);
// A stretch of sound: no 20 ms of silence (zero samples) inside it.
struct E2eTone {
    size_t start;  // in samples
    size_t length;
    double frequency_hz;  // from the first to the last rising edge
    double milliseconds(uint32_t rate) const { return 1000.0 * static_cast<double>(length) / rate; }
};
std::vector<E2eTone> e2e_find_tones(const std::vector<int16_t>& samples, uint32_t rate);

bool e2e_file_exists(const std::string& path);
std::string e2e_read_file(const std::string& path);
bool e2e_write_file(const std::string& path, const std::string& bytes);

// The 14 notice lines and anything after them, split at "\n".
std::vector<std::string> e2e_lines(const std::string& text);
// UTF-8 text as code points; an invalid sequence gives 0xFFFD.
std::vector<uint32_t> e2e_code_points(const std::string& utf8);

// True when out is the 14-line closing notice (UTF-8, or code page 437 bytes
// when cp437) followed by exactly `after`; the reason otherwise.
std::string e2e_check_notice(const std::string& out, const std::string& after, bool cp437 = false);
