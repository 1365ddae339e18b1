/* process_timer RUNS COMMAND [ARGS...]: runs the command RUNS times, one
   after the other, its output to /dev/null, and prints the median wall time
   and the median processor time (user and system) of one run, in
   milliseconds, as "wall_ms cpu_ms". Exits 1 when a run fails. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double seconds(struct timespec t) { return (double)t.tv_sec + t.tv_nsec / 1e9; }

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: process_timer RUNS COMMAND [ARGS...]\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    if (runs < 1) return 2;
    double* wall = calloc((size_t)runs, sizeof *wall);
    double* cpu = calloc((size_t)runs, sizeof *cpu);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < runs; ++i) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t pid;
        if (posix_spawn(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0) {
            perror(argv[2]);
            return 1;
        }
        int status = 0;
        struct rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid) return 1;
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && getenv("PROCESS_TIMER_ANY_EXIT") == NULL)) {
            fprintf(stderr, "process_timer: %s failed (status %d)\n", argv[2], status);
            return 1;
        }
        wall[i] = (seconds(end) - seconds(start)) * 1000.0;
        cpu[i] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }
    qsort(wall, (size_t)runs, sizeof *wall, compare);
    qsort(cpu, (size_t)runs, sizeof *cpu, compare);
    printf("%.3f %.3f\n", wall[runs / 2], cpu[runs / 2]);
    return 0;
}
