#!/bin/sh
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: sh scripts/ci-sanitize.sh [BUILD_DIR]   (default build-asan)
# Uses the default compiler (gcc or clang; set CC and CXX to choose).
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-asan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVIX_SANITIZE=ON -DKOLVIX_BENCH=OFF -DKOLVIX_TESTS=ON
cmake --build "$BUILD" -j "$JOBS"
# Any report fails the run: UBSan stops at the first finding, ASan always does.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS
cd "$BUILD"
# The window's libraries (SDL2, X11, D-Bus) keep allocations to the end and
# unload modules, which LeakSanitizer cannot name or suppress; those tests
# run with leak checking off and every other check on.
ctest --output-on-failure -j "$JOBS" -E '^WindowUnderXvfb[./]'
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure -j "$JOBS" -R '^WindowUnderXvfb[./]' --no-tests=ignore
