#!/bin/sh
# Builds the libFuzzer target with clang and runs it for a bounded time over
# the peer corpus and the project's own fixtures. Fails on any crash, hang,
# leak, out-of-memory or sanitizer report (not on slow inputs); the input
# that caused it is left in the build dir.
# Usage: sh scripts/ci-fuzz.sh [SECONDS] [BUILD_DIR]   (default 90, build-fuzz)
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-90}
BUILD=${2:-build-fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOLVIX_FUZZ=ON -DKOLVIX_TESTS=OFF -DKOLVIX_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target fuzz_picture

CORPUS=$(mktemp -d)
trap 'rm -rf "$CORPUS"' EXIT
for dir in ../shared/corpus tests/fixtures; do
  [ -d "$dir" ] || continue
  # Every file of the peer corpus is a seed (some are damaged on purpose),
  # except its index and licence texts.
  find "$dir" -type f ! -name '*.tsv' ! -name '*.README' ! -name '*.py' ! -path '*/LICENSES/*' | while read -r f; do
    # Flattened names; none may begin with "." (tools pass over hidden files).
    cp "$f" "$CORPUS/$(echo "$f" | sed 's#^\(\.\./\)*##' | tr '/ ' '__')"
  done
done
n=$(ls -A "$CORPUS" | wc -l)
echo "fuzz_picture: $n seeds, $SECONDS_TO_RUN s"
case "$BUILD" in /*) ARTIFACTS="$BUILD/fuzz-artifacts" ;; *) ARTIFACTS="$PWD/$BUILD/fuzz-artifacts" ;; esac
rm -rf "$ARTIFACTS" && mkdir -p "$ARTIFACTS"
# Several fuzzing processes when there are cores for them (libFuzzer's fork
# mode keeps to the same total time).
WORKERS=$((JOBS / 2)); [ "$WORKERS" -gt 8 ] && WORKERS=8
FORK=""; [ "$WORKERS" -ge 2 ] && FORK="-fork=$WORKERS"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$BUILD/fuzz/fuzz_picture" $FORK -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 "$CORPUS" || status=$?
# Any crash, leak, sanitizer report, timeout or out-of-memory input fails
# the run, whatever the exit status said; the inputs stay for
# tests/fixtures/. Slow units (inputs slower than -report_slow_units, well
# inside the timeout) are no fault: they are listed for the speed work.
slow=$(ls "$ARTIFACTS" | grep -c '^slow-unit-' || true)
found=$(ls "$ARTIFACTS" | grep -vc '^slow-unit-' || true)
if [ "$slow" -ne 0 ]; then
  echo "fuzz_picture: $slow slow inputs (no fault) in $ARTIFACTS"
fi
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz_picture: failed (status $status); inputs in $ARTIFACTS:" >&2
  ls -l "$ARTIFACTS" >&2
  exit 1
fi
echo "fuzz_picture: no faults in $SECONDS_TO_RUN s"
