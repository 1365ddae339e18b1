// Peak memory of whole headless runs of the built program.
#pragma once

void register_memory_benchmarks();
// The helper mode the measurement runs this benchmark in: when argv asks for
// it, runs the program, prints its peak and ends the process; otherwise
// returns false at once. Call first thing in main.
bool memory_helper(int argc, char** argv);
