// Batch rendering (--render=DIR): every picture of the command line, and
// every ".gif" file of a directory, shown on a fresh modelled PC exactly as
// a separate headless run would show it, its finished screen written as
// DIR/NAME.png. The pictures are shared among forked workers, processes
// that share nothing; a worker resets the machine and the program before
// each picture, so the output is the same however many run at once.
#pragma once

#include <cstdint>

#include "host/host_options.h"

// What a batch runs for each picture: start_machine sets up the modelled PC
// as the host options say, run is the program's entry (it ends through the
// machine's exit) and reset puts the program's state back as at start-up.
// decode_result tells how the last picture's decoding ended (0: read to
// its trailer), for thumbnails, which are made only of whole pictures;
// drew_image whether the picture since the reset drew any row of an image
// (a header alone, a 0 x 0 screen or data that ends before the first row
// leave nothing to render).
struct BatchProgram {
    void (*start_machine)(const HostOptions& options);
    void (*run)(int argc, char** argv);
    void (*reset)();
    int16_t (*decode_result)();
    bool (*drew_image)();
};

// Runs the batch and returns the exit code: 0 when every picture was
// rendered (or kept), 1 otherwise, 2 when the names of --files-from cannot
// be read. argv[0] is the program's argument 0 and the rest are the
// program's arguments. TERM, INT or HUP ends it: the pictures under way get
// the break, no other starts, and the summary counts them as not rendered.
int render_batch(const HostOptions& options, const BatchProgram& program, int argc, char** argv);

// --output=FILE: the one picture of the program's arguments, shown the same
// way in this process, its finished screen written as FILE (replacing what
// is there). With --thumbnail, only a picture read to its end within
// THUMBNAIL_TIME_LIMIT_MS gives a file. Returns the exit code: 0 when the
// file was written, 1 when the picture gave none, 2 for a bad argument or a
// file that could not be written.
constexpr int THUMBNAIL_TIME_LIMIT_MS = 500;
int render_picture(const HostOptions& options, const BatchProgram& program, int argc, char** argv);
