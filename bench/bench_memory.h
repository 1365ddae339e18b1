// Peak memory of whole headless runs of the built program.
#pragma once

#include <sys/types.h>

void register_memory_benchmarks();
// The helper mode the measurement runs this benchmark in: when argv asks for
// it, runs the program, prints its peak and ends the process; otherwise
// returns false at once. Call first thing in main.
bool memory_helper(int argc, char** argv);

// Starts a headless run of the built program over picture with --keys=q,
// its standard input and output on /dev/null; the child's pid, or -1.
pid_t start_headless_run(const char* picture);
