// Batch rendering. The parent lists the pictures, forks up to --jobs
// workers and hands each its pictures through a pipe, a couple ahead. For
// each picture a worker resets the modelled PC and the program, runs the
// program on it and, when the program first waits for a key (the view of
// the finished picture), writes the screen and ends the run with the
// break, as a person pressing Ctrl-C would. Its report (the outcome, the
// program's error message) comes back through another pipe.
#include "host/render.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/render_internal.h"

namespace batch {

volatile sig_atomic_t batch_interrupted = 0;  // the signal that ends the batch, or 0

}  // namespace batch

using namespace batch;

namespace {

void on_batch_signal(int signal_number) { batch_interrupted = signal_number; }

}  // namespace

int render_batch(const HostOptions& options, const BatchProgram& program, int argc, char** argv) {
    Batch batch;
    batch.started = now_s();
    batch.progress = isatty(STDERR_FILENO) != 0;

    std::vector<char*> program_options;
    std::vector<std::string> pictures;
    split_arguments(argc, argv, &program_options, &pictures);
    if (options.files_from) {
        std::string why;
        if (!read_picture_names(options.files_from, options.names_nul_separated, &pictures, &why)) {
            std::fprintf(stderr, "kolvix: cannot read the names of %s: %s\n", shown(options.files_from).c_str(),
                         why.c_str());
            return 2;
        }
    } else if (pictures.empty()) {
        pictures.push_back(".");
    }

    if (mkdir(options.render_dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "kolvix: cannot make %s: %s\n", shown(options.render_dir).c_str(), std::strerror(errno));
        return 2;
    }
    // What a batch killed outright left, here or in an earlier run.
    output_remove_stale_temporaries(options.render_dir, time(nullptr));

    std::vector<std::string> problems, notes;
    std::vector<RenderJob> jobs = render_jobs(options.render_dir, pictures, &problems, &notes);
    for (const std::string& note : notes) report(&batch, note);
    batch.total = static_cast<int>(jobs.size() + problems.size());
    for (const std::string& problem : problems) {
        report(&batch, problem);
        batch.skipped++;
        batch.done++;
    }
    std::deque<uint32_t> pending = jobs_to_run(&batch, options, &jobs);

    struct sigaction action, saved[3];
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_batch_signal;
    sigemptyset(&action.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &action, &saved[i]);
    // A worker that has gone must not end the batch when it is given a job.
    signal(SIGPIPE, SIG_IGN);

    // A fresh machine once here; each worker resets its own copy per picture.
    program.start_machine(options);
    int width = options.jobs > 0 ? options.jobs : processor_count();
    width = std::min(width, worker_limit());
    width = std::min(width, static_cast<int>(pending.size()));
    std::vector<Worker> workers;
    auto add_worker = [&]() {
        Worker worker;
        if (start_worker(options, program, program_options, jobs, workers, &worker)) {
            workers.push_back(worker);
        } else {
            report(&batch, std::string("cannot start a worker: ") + std::strerror(errno));
        }
    };
    for (int i = 0; i < width; ++i) add_worker();
    bool passed_on = false;
    while (!workers.empty()) {
        // The signal that ends the batch ends the pictures under way too
        // (with the break, each as a person's Ctrl-C would); none starts.
        if (batch_interrupted && !passed_on) {
            for (const Worker& worker : workers) kill(worker.pid, batch_interrupted);
            passed_on = true;
        }
        give_out_jobs(&workers, &pending);
        // Replacements start only after the reports are taken, so that each
        // worker polled was one of those in the poll.
        for (int gone = take_from_workers(&batch, jobs, &workers, &pending, options.render_dir);
             gone > 0 && !batch_interrupted && !pending.empty(); --gone) {
            if (static_cast<int>(workers.size()) < width) add_worker();
        }
        show_progress(&batch, false);
    }
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
    signal(SIGPIPE, SIG_DFL);
    return finish_batch(&batch, options);
}

int render_picture(const HostOptions& options, const BatchProgram& program, int argc, char** argv) {
    std::vector<char*> program_options;
    std::vector<std::string> pictures;
    split_arguments(argc, argv, &program_options, &pictures);
    if (pictures.size() != 1 || is_directory(pictures[0])) {
        std::fprintf(stderr, "kolvix: --output takes one picture\n");
        return 2;
    }
    std::vector<std::string> problems, notes;
    std::vector<RenderJob> jobs = render_jobs("", pictures, &problems, &notes);
    if (!problems.empty() || jobs.size() != 1) {
        for (const std::string& problem : problems) std::fprintf(stderr, "kolvix: %s\n", problem.c_str());
        return 1;
    }
    jobs[0].output = options.output;

    // What the program writes is kept from the person, as in a batch; its
    // message reports a picture that could not be shown.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    catch_break_signals();
    capture_program_output();
    std::string message;
    const RenderOutcome outcome = run_picture(options, program, &program_options, jobs[0], &message);
    const std::string out = take_captured(STDOUT_FILENO);
    const std::string err = take_captured(STDERR_FILENO);
    if (saved_out >= 0) dup2(saved_out, STDOUT_FILENO);
    if (saved_err >= 0) dup2(saved_err, STDERR_FILENO);
    pass_on_errors(err);
    if (outcome == RENDER_DONE) return 0;
    if (outcome == RENDER_PROGRAM_ERROR) message = program_message(out);
    if (outcome == RENDER_PROGRAM_ERROR && options.cp437) message = shown(message);
    if (outcome != RENDER_INTERRUPTED)
        std::fprintf(stderr, "kolvix: %s\n", outcome_line(outcome, jobs[0], message).c_str());
    // The picture was shown or not, but the file asked for was not made: as
    // every other output that fails.
    return 1;
}
