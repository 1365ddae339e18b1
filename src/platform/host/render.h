// Batch rendering (--render=DIR): every picture of the command line, and
// every ".gif" file of a directory, shown on a fresh modelled PC exactly as
// a separate headless run would show it, its finished screen written as
// DIR/NAME.png. The pictures are shared among forked workers, processes
// that share nothing; a worker resets the machine and the program before
// each picture, so the output is the same however many run at once.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_options.h"

// What becomes of one picture, decided in its worker.
enum RenderOutcome : int {
    RENDER_DONE = 0,           // DIR/NAME.png written
    RENDER_KEPT = 10,          // a file was already there and --force was not given
    RENDER_WRITE_FAILED = 11,  // the PNG could not be written
    RENDER_PROGRAM_ERROR = 12, // the program ended with its error message
    RENDER_NOTHING_SHOWN = 13, // the program ended without showing a picture
    RENDER_INTERRUPTED = 14,   // a signal ended the run first
};

struct RenderJob {
    std::string input;   // the argument the program is given
    std::string output;  // DIR/NAME.png
};

// The pictures of the program's arguments (argv[first] onward, after its
// options): files as given, directories as their ".gif" files in name
// order. An argument that names no directory but ends like one is
// reported in problems (one line each) and left out; a directory without
// pictures is noted in notes.
std::vector<RenderJob> render_jobs(const char* directory, const std::vector<std::string>& pictures,
                                   std::vector<std::string>* problems, std::vector<std::string>* notes);

// The name a picture is written under: its file name without the extension.
std::string render_output_name(const std::string& input);

// Runs the batch and returns the exit code: 0 when every picture was
// rendered (or kept), 1 otherwise. argv[0] is the program's argument 0 and
// the rest are the program's arguments; start_machine sets up the modelled
// PC as the host options say, once per picture.
int render_batch(const HostOptions& options, void (*start_machine)(const HostOptions&), int argc, char** argv);
