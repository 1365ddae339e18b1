// What the files of batch rendering share. render.cpp holds the entries,
// render_jobs.cpp makes the job list, render_worker.cpp runs one picture in
// a worker, render_pool.cpp starts and feeds the workers and takes their
// reports, render_progress.cpp keeps the count, the progress line and the
// closing summary.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/render.h"
#include "pc/host_text.h"

namespace batch {

// What becomes of one picture, decided in its worker.
enum RenderOutcome : int {
    RENDER_DONE = 0,            // DIR/NAME.png written
    RENDER_KEPT = 10,           // a file was already there and --force was not given
    RENDER_WRITE_FAILED = 11,   // the PNG could not be written
    RENDER_PROGRAM_ERROR = 12,  // the program ended with its error message
    RENDER_NOTHING_SHOWN = 13,  // the program ended without showing a picture
    RENDER_INTERRUPTED = 14,    // a signal ended the run first
    RENDER_CUT_SHORT = 15,      // a thumbnail's picture was not read to its end
    RENDER_TIMED_OUT = 16,      // a thumbnail's picture was not shown in time
    RENDER_NO_IMAGE = 17,       // the program showed the picture, but no row of an image was drawn
};

struct RenderJob {
    std::string input;   // the argument the program is given
    std::string output;  // DIR/NAME.png
    // An empty file is at DIR/NAME.png: no picture's, but what a crash can
    // leave of one whose data had not reached the disk. It is replaced.
    bool replaces_empty = false;
};

struct Batch;

// A name as every message shows it.
inline std::string shown(const std::string& name) { return host_text_escaped(name); }

inline double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// ---- The job list (render_jobs.cpp) ------------------------------------------
bool is_directory(const std::string& path);
// The pictures of the program's arguments: files as given, directories as
// their ".gif" files in name order; what cannot be rendered goes to problems.
std::vector<RenderJob> render_jobs(const char* directory, const std::vector<std::string>& pictures,
                                   std::vector<std::string>* problems, std::vector<std::string>* notes);
// The program's options, which go to every picture, and the pictures named after them.
void split_arguments(int argc, char** argv, std::vector<char*>* program_options, std::vector<std::string>* pictures);
// The names of --files-from; false with the reason when it cannot be read.
bool read_picture_names(const char* source, bool nul_separated, std::vector<std::string>* names, std::string* why);
// The jobs left to run once files already there and names taken twice are settled.
std::deque<uint32_t> jobs_to_run(Batch* batch, const HostOptions& options, std::vector<RenderJob>* jobs_made);

// ---- One picture, in a worker (render_worker.cpp) -----------------------------
// What a worker reports for each picture: the job's number and outcome,
// then the lengths and texts of the message (the program's error message,
// or why the file could not be written) and of what the program wrote on
// standard error.
struct ReportHead {
    uint32_t job;
    int32_t outcome;
    uint32_t lengths[2];
};

bool write_all(int fd, const void* data, size_t bytes);
// The signals that end a batch (INT, TERM, HUP).
sigset_t ending_signals();
// Those signals raise the break in the program.
void catch_break_signals();
// Standard input from /dev/null, standard output and error into memory files.
void capture_program_output();
// What the program wrote on descriptor fd during one picture.
std::string take_captured(int fd);
// The program's error message from its standard output, one line.
std::string program_message(const std::string& out);
// Runs the program on one picture on a freshly reset machine.
RenderOutcome run_picture(const HostOptions& options, const BatchProgram& program, std::vector<char*>* argv,
                          const RenderJob& job, std::string* message);
// A worker's life: the jobs read from job_fd, each one's report on report_fd.
[[noreturn]] void worker_main(const HostOptions& options, const BatchProgram& program,
                              const std::vector<char*>& program_options, const std::vector<RenderJob>& jobs, int job_fd,
                              int report_fd);

// ---- The worker pool (render_pool.cpp) ------------------------------------------
struct Worker {
    pid_t pid = -1;
    int job_fd = -1;     // jobs to it
    int report_fd = -1;  // its reports
    std::string received;
    std::deque<uint32_t> given;  // jobs given and not yet reported, the first one running
};

bool start_worker(const HostOptions& options, const BatchProgram& program, const std::vector<char*>& program_options,
                  const std::vector<RenderJob>& jobs, const std::vector<Worker>& others, Worker* worker);
// Descriptors limit how many workers there can be: two each.
int worker_limit();
int processor_count();
// Jobs out to every worker that has room.
void give_out_jobs(std::vector<Worker>* workers, std::deque<uint32_t>* pending);
// Waits for the workers' reports and takes them; returns how many workers went.
int take_from_workers(Batch* batch, const std::vector<RenderJob>& jobs, std::vector<Worker>* workers,
                      std::deque<uint32_t>* pending, const char* render_dir);

// ---- Count, progress and summary (render_progress.cpp) -----------------------------
struct Batch {
    int total = 0;
    int done = 0;
    int rendered = 0;
    int skipped = 0;
    int kept = 0;
    int interrupted = 0;  // pictures the break ended under way
    double started = 0.0;
    double last_progress = -1.0;
    bool progress = false;  // standard error is a terminal
    bool progress_shown = false;
};

// The signal that ends the batch, or 0.
extern volatile sig_atomic_t batch_interrupted;

void clear_progress(Batch* batch);
void show_progress(Batch* batch, bool force);
// One line on standard error, the progress line cleared first.
void report(Batch* batch, const std::string& line);
// Why a picture gave no file, one line.
std::string outcome_line(int outcome, const RenderJob& job, const std::string& message);
// Lines the program wrote on standard error, passed on as they are.
void pass_on_errors(const std::string& err);
// One picture's report counted, and told when it gave no file.
void settle(Batch* batch, const RenderJob& job, int outcome, const std::string& message, const std::string& err);
// The closing line on standard error; the batch's exit code.
int finish_batch(Batch* batch, const HostOptions& options);

}  // namespace batch
