// Batch rendering (--render=DIR): every picture of the command line, and
// every ".gif" file of a directory, shown on a fresh modelled PC exactly as
// a separate headless run would show it, its finished screen written as
// DIR/NAME.png. The pictures are shared among forked workers, processes
// that share nothing; a worker resets the machine and the program before
// each picture, so the output is the same however many run at once.
#pragma once

#include "platform/host/host_options.h"

// What a batch runs for each picture: start_machine sets up the modelled PC
// as the host options say, run is the program's entry (it ends through the
// machine's exit), reset puts the program's state back as at start-up, and
// drew_image tells whether the picture since the reset drew any row of an
// image (a header alone, a 0 x 0 screen or data that ends before the first
// row leave nothing to render).
struct BatchProgram {
    void (*start_machine)(const HostOptions& options);
    void (*run)(int argc, char** argv);
    void (*reset)();
    bool (*drew_image)();
};

// Runs the batch and returns the exit code: 0 when every picture was
// rendered (or kept), 1 otherwise, 2 when the names of --files-from cannot
// be read. argv[0] is the program's argument 0 and the rest are the
// program's arguments. TERM, INT or HUP ends it: the pictures under way get
// the break, no other starts, and the summary counts them as not rendered.
int render_batch(const HostOptions& options, const BatchProgram& program, int argc, char** argv);
