// The time a break takes to end a headless run of the built program in the
// middle of a very long row.
#pragma once

void register_break_benchmarks();
