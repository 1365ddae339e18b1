// Peak memory of whole headless runs of the built program.
#pragma once

void register_memory_benchmarks();
