// The worker pool: workers forked with their pipes, jobs given out a
// couple ahead, their reports taken, and a worker that went settled.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
namespace {

constexpr int POLL_INTERVAL_MS = 100;

// Each worker is given up to WORKER_JOBS_AHEAD jobs at a time, so that it
// never waits for the batch between pictures.
constexpr size_t WORKER_JOBS_AHEAD = 2;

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

}  // namespace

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

}  // namespace batch
