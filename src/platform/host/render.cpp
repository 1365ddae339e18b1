// Batch rendering. The parent lists the pictures, forks up to --jobs
// workers and hands each its pictures through a pipe, a couple ahead. For
// each picture a worker resets the modelled PC and the program, runs the
// program on it and, when the program first waits for a key (the view of
// the finished picture), writes the screen and ends the run with the
// break, as a person pressing Ctrl-C would. Its report (the outcome, the
// program's error message) comes back through another pipe.
#include "platform/host/render.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/output_file.h"
#include "platform/host/png_file.h"
#include "platform/host/snapshot.h"
#include "platform/host_text.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scan_codes.h"

namespace {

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

constexpr int VIDEO_PLANE_BYTES = 65536;
constexpr double PROGRESS_INTERVAL_S = 0.1;
constexpr int POLL_INTERVAL_MS = 100;
constexpr int WORKER_KEPT_HEAP_BYTES = 16 << 20;
// Past the thumbnail's time limit the break ends the program; should that
// not be enough, the process ends this much later.
constexpr int THUMBNAIL_GRACE_MS = 250;
const char ERROR_MARK[] = "Error exit message:\n\t";

// A name as every message shows it.
std::string shown(const std::string& name) { return host_text_escaped(name); }

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool ends_with_gif(const char* name) {
    const size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".gif") == 0;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The program's error message from its standard output, one line.
std::string program_message(const std::string& out) {
    const size_t mark = out.find(ERROR_MARK);
    if (mark == std::string::npos) return "";
    const size_t start = mark + sizeof ERROR_MARK - 1;
    const size_t end = out.find('\n', start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// ---- One picture, in a worker ------------------------------------------------

struct PictureRun {
    const HostOptions* options = nullptr;
    const BatchProgram* program = nullptr;
    const char* output = nullptr;
    bool replace = false;   // the file replaces one already there
    bool walking = false;   // --render-rows=all: paging down to the end
    ScanFrame screen;       // the screen at the first wait
    uint32_t position = 0;  // how far paging has moved the display, in bytes
    uint16_t last_start = 0;
    RenderOutcome outcome = RENDER_NOTHING_SHOWN;
    bool finished = false;
    int exit_code = 0;
    std::string problem;  // why the PNG could not be written
};

PictureRun run;
std::jmp_buf run_end;
volatile sig_atomic_t worker_signalled = 0;
// Kept from picture to picture.
std::vector<uint32_t> picture_pixels;
std::vector<uint8_t> picture_numbers;

void on_worker_signal(int) {
    worker_signalled = 1;
    machine_raise_break();
}

void catch_break_signals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_worker_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

// A thumbnailer runs on every file a person browses: a picture that takes
// too long is ended by the break, as Ctrl-C would end it.
volatile sig_atomic_t thumbnail_alarms = 0;

void on_thumbnail_alarm(int) {
    if (thumbnail_alarms++ == 0) machine_raise_break();
    else _exit(1);
}

void set_thumbnail_deadline(bool armed) {
    itimerval timer{};
    if (armed) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_thumbnail_alarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        thumbnail_alarms = 0;
        timer.it_value.tv_sec = THUMBNAIL_TIME_LIMIT_MS / 1000;
        timer.it_value.tv_usec = THUMBNAIL_TIME_LIMIT_MS % 1000 * 1000;
        timer.it_interval.tv_usec = THUMBNAIL_GRACE_MS * 1000;
    }
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// The first screen as a thumbnail: its colours resampled at once to the
// 4:3 shape fitted in the size, so that every screen pixel keeps its share.
bool write_thumbnail(FILE* file, int width, int rows, const uint32_t* colours) {
    int thumbnail_width = 0, thumbnail_height = 0;
    png_thumbnail_size(width, rows, run.options->thumbnail, &thumbnail_width, &thumbnail_height);
    std::vector<uint32_t> thumbnail(static_cast<size_t>(thumbnail_width) * static_cast<size_t>(thumbnail_height));
    if (run.screen.text) {
        png_resample(picture_pixels.data(), width, rows, thumbnail.data(), thumbnail_width, thumbnail_height);
    } else {
        png_resample_numbers(picture_numbers.data(), colours, width, rows, thumbnail.data(), thumbnail_width,
                             thumbnail_height);
    }
    return png_write_thumbnail(file, thumbnail.data(), thumbnail_width, thumbnail_height);
}

// Writes rows display lines from the first screen's start: graphics as
// colour numbers, a text screen (a preset mode left in text) as RGB.
void write_picture(int rows) {
    const size_t count = static_cast<size_t>(run.screen.width) * static_cast<size_t>(rows);
    ScanFrame frame;
    bool scanned;
    uint32_t colours[16];
    if (run.screen.text) {
        if (picture_pixels.size() < count) picture_pixels.resize(count);
        scanout(&frame, picture_pixels.data(), true);  // exactly what a snapshot at this wait shows
        scanned = frame.width == run.screen.width && frame.height == rows;
    } else {
        if (picture_numbers.size() < count) picture_numbers.resize(count);
        scanned = scanout_rows_indexed(&frame, picture_numbers.data(), colours, run.screen.display_start, rows);
    }
    errno = 0;
    OutputFile output;
    FILE* file = scanned ? output_open(&output, run.output) : nullptr;
    // A batch's files are checked as they are written but not waited for
    // onto the disk one by one; one picture to one file is.
    output.sync = run.options->output != nullptr;
    bool written = false;
    if (file && run.options->thumbnail > 0) {
        written = write_thumbnail(file, frame.width, rows, colours);
    } else if (file && run.screen.text) {
        written = png_write(file, picture_pixels.data(), frame.width, rows, run.screen.height, png_output_scaled());
    } else if (file) {
        written = png_write_numbers(file, picture_numbers.data(), colours, frame.width, rows, run.screen.height,
                                    png_output_scaled());
    }
    if (file && !written) {
        const int saved = output.error ? output.error : errno;
        output_abandon(&output);
        errno = saved;
    }
    if (written && output_commit(&output, run.replace)) {
        run.outcome = RENDER_DONE;
    } else if (written && errno == EEXIST) {
        run.outcome = RENDER_KEPT;  // made by someone else meanwhile
    } else {
        run.problem = "cannot write " + shown(run.output) + ": " + std::strerror(errno ? errno : EIO);
        run.outcome = RENDER_WRITE_FAILED;
    }
}

// How many display lines panning can bring on screen, from the first screen
// to as far as paging reached; all of video memory once that wraps round.
int reachable_rows() {
    const ScanFrame& s = run.screen;
    const uint32_t lines = static_cast<uint32_t>(s.lines_per_row > 0 ? s.lines_per_row : 1);
    const uint32_t stride = static_cast<uint32_t>(s.row_bytes);
    const uint32_t memory_rows = VIDEO_PLANE_BYTES / stride;
    const uint32_t screen_rows = static_cast<uint32_t>(s.height) / lines;
    const uint32_t panned_rows = (run.position + stride - 1) / stride;
    uint32_t rows = (panned_rows + screen_rows) * lines;
    if (panned_rows + screen_rows > memory_rows) rows = memory_rows * lines;
    if (rows < static_cast<uint32_t>(s.height)) rows = static_cast<uint32_t>(s.height);
    return static_cast<int>(std::min<uint32_t>(rows, SCAN_MAX_TALL_ROWS));
}

void finish(int rows) {
    if (run.program->drew_image()) {
        write_picture(rows);
    } else {
        run.outcome = RENDER_NO_IMAGE;  // a blank screen is no rendering of it
    }
    run.finished = true;
    machine_raise_break();
}

// The program waits for a key: the picture is complete and in view.
void picture_key_wait() {
    if (run.finished) {
        machine_raise_break();
        return;
    }
    if (run.options->thumbnail > 0) {
        set_thumbnail_deadline(false);
        // Only a whole picture makes a thumbnail: for one cut short or past
        // its time limit the file manager shows its own icon.
        if (thumbnail_alarms > 0 || run.program->decode_result() != 0) {
            run.outcome = thumbnail_alarms > 0 ? RENDER_TIMED_OUT : RENDER_CUT_SHORT;
            run.finished = true;
            machine_raise_break();
            return;
        }
    }
    ScanFrame frame;
    scanout(&frame, nullptr, false);
    if (!run.walking) {
        run.screen = frame;
        run.last_start = frame.display_start;
        if (!run.options->render_all_rows || frame.text || frame.row_bytes <= 0) {
            finish(frame.height);
            return;
        }
        run.walking = true;
    } else {
        // The program pans forward only, by less than the memory: the start
        // address's advance modulo 64 KiB is the true advance.
        const uint16_t advance = static_cast<uint16_t>(frame.display_start - run.last_start);
        run.last_start = frame.display_start;
        run.position += advance;
        const uint32_t screen_bytes = static_cast<uint32_t>(run.screen.height / run.screen.lines_per_row) *
                                      static_cast<uint32_t>(run.screen.row_bytes);
        if (advance == 0 || run.position + screen_bytes >= static_cast<uint32_t>(VIDEO_PLANE_BYTES)) {
            finish(reachable_rows());
            return;
        }
    }
    // PgDn: the program's own panning finds where the picture ends.
    kbd_push(SCAN_PGDN, 0);
}

[[noreturn]] void picture_exit(int code) {
    run.exit_code = code;
    std::longjmp(run_end, 1);
}

// What the program wrote on descriptor fd (1 or 2, memory files in a
// worker) during one picture; the file is emptied for the next.
std::string take_captured(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    // A file that cannot be emptied is read again from its start next time:
    // the message is found all the same.
    if (ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
    return text;
}

// Standard input from /dev/null, standard output and error into memory
// files: what the program writes is taken from there after each picture.
void capture_program_output() {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (in > STDERR_FILENO) close(in);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const int memory = memfd_create("kolvix-render", MFD_CLOEXEC);
        if (memory >= 0) dup2(memory, fd);
        if (memory > STDERR_FILENO) close(memory);
    }
}

// Runs the program on one picture on a freshly reset machine.
RenderOutcome run_picture(const HostOptions& options, const BatchProgram& program, std::vector<char*>* argv,
                          const RenderJob& job, std::string* message) {
    program.start_machine(options);
    program.reset();
    run = PictureRun();
    run.options = &options;
    run.program = &program;
    run.output = job.output.c_str();
    run.replace = options.force || options.output != nullptr || job.replaces_empty;
    HostHooks hooks{};
    hooks.key_wait = picture_key_wait;
    machine_set_hooks(hooks);
    machine_set_virtual_time(true);
    machine_set_exit_hook(picture_exit);
    argv->push_back(const_cast<char*>(job.input.c_str()));
    argv->push_back(nullptr);
    if (options.thumbnail > 0) set_thumbnail_deadline(true);
    if (setjmp(run_end) == 0) program.run(static_cast<int>(argv->size() - 1), argv->data());
    if (options.thumbnail > 0) set_thumbnail_deadline(false);
    argv->resize(argv->size() - 2);
    std::fflush(stdout);
    std::fflush(stderr);
    program.reset();
    machine_close_files();  // what a run that ended inside a file's use left open
    if (run.finished) {
        *message = run.problem;
        return run.outcome;
    }
    if (worker_signalled) return RENDER_INTERRUPTED;
    if (thumbnail_alarms > 0) return RENDER_TIMED_OUT;
    return run.exit_code != 0 ? RENDER_PROGRAM_ERROR : RENDER_NOTHING_SHOWN;
}

// What a worker reports for each picture: the job's number and outcome,
// then the lengths and texts of the message (the program's error message,
// or why the file could not be written) and of what the program wrote on
// standard error.
struct ReportHead {
    uint32_t job;
    int32_t outcome;
    uint32_t lengths[2];
};

bool write_all(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

void send_report(int fd, uint32_t job, int32_t outcome, const std::string& message, const std::string& err) {
    const ReportHead head{job, outcome, {static_cast<uint32_t>(message.size()), static_cast<uint32_t>(err.size())}};
    std::string record(reinterpret_cast<const char*>(&head), sizeof head);
    record += message;
    record += err;
    if (!write_all(fd, record.data(), record.size())) _exit(1);  // the batch is gone
}

// The next job the batch gives this worker; false when it gives no more.
bool next_job(int fd, uint32_t* job) {
    size_t got = 0;
    while (got < sizeof *job) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(job) + got, sizeof *job - got);
        if (n < 0 && errno == EINTR) {
            if (worker_signalled) return false;
            continue;
        }
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The signals that end a batch: blocked from before a worker is forked until
// it has its own handlers, so that none reaches it through the batch's.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
    return set;
}

[[noreturn]] void worker_main(const HostOptions& options, const BatchProgram& program,
                              const std::vector<char*>& program_options, const std::vector<RenderJob>& jobs, int job_fd,
                              int report_fd) {
    catch_break_signals();
    const sigset_t ending = ending_signals();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_DFL);
    capture_program_output();
    // Every picture needs about the same memory again: keep it, rather than
    // give it back and fault it in afresh each time.
    mallopt(M_TRIM_THRESHOLD, WORKER_KEPT_HEAP_BYTES);
    mallopt(M_MMAP_THRESHOLD, WORKER_KEPT_HEAP_BYTES);
    std::vector<char*> argv(program_options);
    uint32_t job = 0;
    while (!worker_signalled && next_job(job_fd, &job) && job < jobs.size()) {
        std::string message;
        const RenderOutcome outcome = run_picture(options, program, &argv, jobs[job], &message);
        const std::string out = take_captured(STDOUT_FILENO);
        const std::string err = take_captured(STDERR_FILENO);
        // The program's message holds names escaped already, unless it
        // writes code page 437 as it stands.
        if (outcome == RENDER_PROGRAM_ERROR) message = program_message(out);
        if (outcome == RENDER_PROGRAM_ERROR && options.cp437) message = shown(message);
        send_report(report_fd, job, outcome, message, err);
    }
    _exit(0);
}

// ---- The batch ----------------------------------------------------------------

// Each worker is given up to WORKER_JOBS_AHEAD jobs at a time, so that it
// never waits for the batch between pictures.
constexpr size_t WORKER_JOBS_AHEAD = 2;

struct Worker {
    pid_t pid = -1;
    int job_fd = -1;     // jobs to it
    int report_fd = -1;  // its reports
    std::string received;
    std::deque<uint32_t> given;  // jobs given and not yet reported, the first one running
};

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

volatile sig_atomic_t batch_interrupted = 0;  // the signal that ends the batch, or 0
void on_batch_signal(int signal_number) { batch_interrupted = signal_number; }

void clear_progress(Batch* batch) {
    if (!batch->progress_shown) return;
    std::fputs("\r\x1b[K", stderr);
    batch->progress_shown = false;
}

void show_progress(Batch* batch, bool force) {
    if (!batch->progress) return;
    const double now = now_s();
    if (!force && now - batch->last_progress < PROGRESS_INTERVAL_S) return;
    batch->last_progress = now;
    const double elapsed = now - batch->started;
    const double rate = elapsed > 0.0 ? batch->done / elapsed : 0.0;
    char left[32] = "";
    if (rate > 0.0) std::snprintf(left, sizeof left, ", %.0f s left", (batch->total - batch->done) / rate + 0.5);
    std::fprintf(stderr, "\r\x1b[Kkolvix: %d/%d pictures, %.0f a second%s", batch->done, batch->total, rate, left);
    batch->progress_shown = true;
}

void report(Batch* batch, const std::string& line) {
    clear_progress(batch);
    std::fprintf(stderr, "kolvix: %s\n", line.c_str());
}

// Why a picture gave no file, one line.
std::string outcome_line(int outcome, const RenderJob& job, const std::string& message) {
    const std::string input = shown(job.input);
    switch (outcome) {
    case RENDER_WRITE_FAILED: return message;
    case RENDER_PROGRAM_ERROR: return message.empty() ? input + ": the program ended with an error" : message;
    case RENDER_NOTHING_SHOWN: return input + ": no picture to show";
    case RENDER_NO_IMAGE: return input + ": no image to show";
    case RENDER_CUT_SHORT: return input + ": not read to its end (cut short or damaged): no thumbnail";
    case RENDER_TIMED_OUT:
        return input + ": not shown within " + std::to_string(THUMBNAIL_TIME_LIMIT_MS) + " ms: no thumbnail";
    default: return input + ": " + message;
    }
}

// Lines the program wrote on standard error, passed on as they are.
void pass_on_errors(const std::string& err) {
    if (err.empty()) return;
    std::fwrite(err.data(), 1, err.size(), stderr);
    if (err.back() != '\n') std::fputc('\n', stderr);
}

void settle(Batch* batch, const RenderJob& job, int outcome, const std::string& message, const std::string& err) {
    batch->done++;
    if (!err.empty()) clear_progress(batch);
    pass_on_errors(err);
    switch (outcome) {
    case RENDER_DONE: batch->rendered++; return;
    case RENDER_KEPT: batch->kept++; return;
    case RENDER_INTERRUPTED: batch->interrupted++; return;  // the summary says so
    default: report(batch, outcome_line(outcome, job, message)); break;
    }
    batch->skipped++;
}

// Takes the complete reports out of what a worker sent.
void take_reports(Batch* batch, const std::vector<RenderJob>& jobs, Worker* worker) {
    for (;;) {
        if (worker->received.size() < sizeof(ReportHead)) return;
        ReportHead head;
        std::memcpy(&head, worker->received.data(), sizeof head);
        const size_t length = sizeof head + head.lengths[0] + head.lengths[1];
        if (worker->received.size() < length || head.job >= jobs.size()) return;
        const char* text = worker->received.data() + sizeof head;
        settle(batch, jobs[head.job], head.outcome, std::string(text, head.lengths[0]),
               std::string(text + head.lengths[0], head.lengths[1]));
        const auto it = std::find(worker->given.begin(), worker->given.end(), head.job);
        if (it != worker->given.end()) worker->given.erase(it);
        worker->received.erase(0, length);
    }
}

bool start_worker(const HostOptions& options, const BatchProgram& program, const std::vector<char*>& program_options,
                  const std::vector<RenderJob>& jobs, const std::vector<Worker>& others, Worker* worker) {
    int to_worker[2], from_worker[2];
    if (pipe2(to_worker, O_CLOEXEC) != 0) return false;
    if (pipe2(from_worker, O_CLOEXEC) != 0) {
        close(to_worker[0]);
        close(to_worker[1]);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const sigset_t ending = ending_signals();
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &ending, &saved);
    const pid_t pid = fork();
    if (pid != 0) sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (pid == 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        for (const Worker& other : others) {
            close(other.job_fd);
            close(other.report_fd);
        }
        worker_main(options, program, program_options, jobs, to_worker[0], from_worker[1]);
    }
    close(to_worker[0]);
    close(from_worker[1]);
    if (pid < 0) {
        close(to_worker[1]);
        close(from_worker[0]);
        return false;
    }
    worker->pid = pid;
    worker->job_fd = to_worker[1];
    worker->report_fd = from_worker[0];
    return true;
}

// Descriptors limit how many workers there can be: two each.
int worker_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return HOST_MAX_JOBS;
    const long spare = static_cast<long>(limit.rlim_cur) - 16;
    return spare < 2 ? 1 : static_cast<int>(std::min<long>(spare / 2, HOST_MAX_JOBS));
}

int processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool is_program_option(const char* argument) {
    if (argument[0] == '-') return true;
    return argument[0] == '/' && !dos_argument_is_path(argument);
}

// The name a picture is written under: its file name without the extension.
std::string render_output_name(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// The names of --files-from (its path, or "-" for standard input), one a
// line or, nul_separated, each ended by NUL; empty names are passed over.
// False with the reason when it cannot be read.
bool read_picture_names(const char* source, bool nul_separated, std::vector<std::string>* names, std::string* why) {
    const bool standard_input = std::strcmp(source, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    const char separator = nul_separated ? '\0' : '\n';
    std::string name;
    char buffer[65536];
    bool read_all = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            break;
        }
        if (n == 0) {
            read_all = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != separator) {
                name += buffer[i];
            } else if (!name.empty()) {
                names->push_back(name);
                name.clear();
            }
        }
    }
    if (!name.empty()) names->push_back(name);  // the last one needs no end
    if (!standard_input) close(fd);
    return read_all;
}

// The pictures of the program's arguments: files as given, directories as
// their ".gif" files in name order. An argument that names no directory but
// ends like one, or names something other than a file, is reported in
// problems (one line each) and left out; a directory without pictures is
// noted in notes.
std::vector<RenderJob> render_jobs(const char* directory, const std::vector<std::string>& pictures,
                                   std::vector<std::string>* problems, std::vector<std::string>* notes) {
    std::vector<RenderJob> jobs;
    std::string out_dir = directory;
    if (!out_dir.empty() && out_dir.back() != '/') out_dir += '/';
    auto add = [&](const std::string& input) {
        // The program takes an argument beginning with "-" for an option.
        std::string argument = input[0] == '-' ? "./" + input : input;
        jobs.push_back(RenderJob{argument, out_dir + render_output_name(input) + ".png"});
    };
    for (const std::string& given : pictures) {
        // A directory in the program's own forms: "\" as the separator, or
        // a drive ("a:"), which stands for the current directory.
        std::string picture = given;
        if (!given.empty() && given.back() == ':' && !is_directory(given)) {
            picture = ".";
        } else if (!given.empty() && given.back() == '\\' && !is_directory(given)) {
            std::replace(picture.begin(), picture.end(), '\\', '/');
        }
        if (is_directory(picture)) {
            DIR* dir = opendir(picture.c_str());
            if (!dir) {
                problems->push_back(shown(picture) + ": " + std::strerror(errno));
                continue;
            }
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                // Hidden files are passed over, as a shell's "*.gif" does.
                if (entry->d_name[0] == '.' || !ends_with_gif(entry->d_name)) continue;
                const std::string path = (picture.back() == '/' ? picture : picture + "/") + entry->d_name;
                struct stat info;
                if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
            }
            closedir(dir);
            if (names.empty()) notes->push_back(shown(picture) + ": no .gif files");
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) add((picture.back() == '/' ? picture : picture + "/") + name);
            continue;
        }
        const char last = picture.empty() ? '\0' : picture.back();
        if (picture.empty() || last == '/' || last == '\\' || last == ':') {
            // On its own the program would open its chooser for it.
            problems->push_back(shown(picture) + ": no such directory");
            continue;
        }
        // A FIFO or a device would keep its picture waiting for ever.
        struct stat info;
        if (stat(picture.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            problems->push_back(shown(picture) + ": not a plain file");
            continue;
        }
        add(picture);
    }
    return jobs;
}

// The program's options, which go to every picture, and the pictures named after them.
void split_arguments(int argc, char** argv, std::vector<char*>* program_options, std::vector<std::string>* pictures) {
    program_options->assign(argv, argv + 1);
    int index = 1;
    while (index < argc && is_program_option(argv[index])) program_options->push_back(argv[index++]);
    pictures->assign(argv + index, argv + argc);
}

// Decided before any process starts: files already there (empty ones are
// replaced), and pictures whose names would take the same file (the first
// one keeps it). Returns the jobs left to run, in order.
std::deque<uint32_t> jobs_to_run(Batch* batch, const HostOptions& options, std::vector<RenderJob>* jobs_made) {
    std::vector<RenderJob>& jobs = *jobs_made;
    std::deque<uint32_t> pending;
    std::unordered_map<std::string, size_t> owners;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto taken = owners.emplace(jobs[i].output, i);
        if (!taken.second) {
            report(batch, shown(jobs[i].input) + ": its name " + shown(jobs[i].output) + " is taken by " +
                              shown(jobs[taken.first->second].input));
            batch->skipped++;
            batch->done++;
            continue;
        }
        struct stat info;
        const bool there = lstat(jobs[i].output.c_str(), &info) == 0;
        if (!options.force && there && S_ISREG(info.st_mode) && info.st_size == 0) {
            jobs[i].replaces_empty = true;
            pending.push_back(static_cast<uint32_t>(i));
        } else if (!options.force && there) {
            batch->kept++;
            batch->done++;
        } else if (options.force && lstat(jobs[i].output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            report(batch, "cannot write " + shown(jobs[i].output) + ": it is a directory");
            batch->skipped++;
            batch->done++;
        } else {
            pending.push_back(static_cast<uint32_t>(i));
        }
    }
    return pending;
}

// Jobs out to every worker that has room; none once interrupted, and a
// worker with nothing more to do is told so.
void give_out_jobs(std::vector<Worker>* workers, std::deque<uint32_t>* pending) {
    for (Worker& worker : *workers) {
        while (!batch_interrupted && worker.given.size() < WORKER_JOBS_AHEAD && !pending->empty()) {
            const uint32_t job = pending->front();
            if (!write_all(worker.job_fd, &job, sizeof job)) break;
            pending->pop_front();
            worker.given.push_back(job);
        }
        if ((batch_interrupted || pending->empty()) && worker.job_fd >= 0) {
            close(worker.job_fd);
            worker.job_fd = -1;
        }
    }
}

// Waits up to POLL_INTERVAL_MS for the workers' reports and takes them. A
// worker that has gone is settled: unless it ended cleanly (told to, or by
// the break), the picture it was on ended it and its temporary file in
// render_dir is removed; the others it was given never started and go back
// to pending. Returns how many went.
int take_from_workers(Batch* batch, const std::vector<RenderJob>& jobs, std::vector<Worker>* workers,
                      std::deque<uint32_t>* pending, const char* render_dir) {
    std::vector<pollfd> fds;
    for (const Worker& worker : *workers) fds.push_back(pollfd{worker.report_fd, POLLIN, 0});
    int gone = 0;
    if (poll(fds.data(), fds.size(), POLL_INTERVAL_MS) <= 0) return 0;
    for (size_t i = 0; i < workers->size();) {
        Worker& worker = (*workers)[i];
        if (fds[i].revents == 0) {
            ++i;
            continue;
        }
        char buffer[65536];
        const ssize_t n = read(worker.report_fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) worker.received.append(buffer, static_cast<size_t>(n));
            take_reports(batch, jobs, &worker);
            ++i;
            continue;
        }
        int status = 0;
        close(worker.report_fd);
        if (worker.job_fd >= 0) close(worker.job_fd);
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::deque<uint32_t> given = worker.given;
        const pid_t pid = worker.pid;
        workers->erase(workers->begin() + static_cast<long>(i));
        fds.erase(fds.begin() + static_cast<long>(i));
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!clean) output_remove_temporaries_of(render_dir, pid);
        if (!clean && !given.empty()) {
            const std::string how =
                WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "ended unexpectedly";
            settle(batch, jobs[given.front()], -1, how, "");
            given.pop_front();
        }
        pending->insert(pending->begin(), given.begin(), given.end());
        gone++;
    }
    return gone;
}

// The closing line on standard error; the batch's exit code.
int finish_batch(Batch* batch, const HostOptions& options) {
    clear_progress(batch);
    // Pictures the break ended under way, and those it kept from starting.
    const int not_rendered = batch->interrupted + batch->total - batch->done;
    std::string kept;
    if (batch->kept > 0) {
        kept = ", " + std::to_string(batch->kept) + " kept (already in " + shown(options.render_dir) +
               "; --force replaces them)";
    }
    char interrupted[64] = "";
    if (not_rendered > 0)
        std::snprintf(interrupted, sizeof interrupted, ", %d not rendered (interrupted)", not_rendered);
    std::fprintf(stderr, "kolvix: %d rendered, %d skipped%s%s, %.2f s\n", batch->rendered, batch->skipped, kept.c_str(),
                 interrupted, now_s() - batch->started);
    if (batch->total == 0) {
        std::fprintf(stderr, "kolvix: no pictures to render\n");
        return 1;
    }
    return batch->skipped + not_rendered == 0 && !batch_interrupted ? 0 : 1;
}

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
