// Program flow: start-up and the loop over the command line's file
// arguments.
#pragma once

// The program entry; never returns (every way out is exit_with_notice).
[[noreturn]] void kolvix_main(int argc, char** argv);

// Back to the state before the program entry: every program module's state
// as at start-up and no picture open. For running the program again in the
// same process (a batch of pictures, tests, the fuzzer).
void reset_program();
