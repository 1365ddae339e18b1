// One picture in a worker: the machine reset, the program run until it
// first waits for a key, the screen written, the run ended with the break;
// and the worker's loop over the jobs it is given, one report each.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/png_file.h"
#include "host/render_internal.h"
#include "host/snapshot.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/scan_codes.h"

namespace batch {
namespace {

constexpr int VIDEO_PLANE_BYTES = 65536;
constexpr int WORKER_KEPT_HEAP_BYTES = 16 << 20;
// Past the thumbnail's time limit the break ends the program; should that
// not be enough, the process ends this much later.
constexpr int THUMBNAIL_GRACE_MS = 250;
const char ERROR_MARK[] = "Error exit message:\n\t";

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

}  // namespace

// The program's error message from its standard output, one line.
std::string program_message(const std::string& out) {
    const size_t mark = out.find(ERROR_MARK);
    if (mark == std::string::npos) return "";
    const size_t start = mark + sizeof ERROR_MARK - 1;
    const size_t end = out.find('\n', start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void catch_break_signals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_worker_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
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

namespace {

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

}  // namespace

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

}  // namespace batch
