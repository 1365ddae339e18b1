// What a batch counts, the progress line on a terminal, the lines on
// pictures that gave no file and the closing summary.
#include <cstdio>
#include <string>

#include "host/render_internal.h"

namespace batch {
namespace {

constexpr double PROGRESS_INTERVAL_S = 0.1;

}  // namespace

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

}  // namespace batch
