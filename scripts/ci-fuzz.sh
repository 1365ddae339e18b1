#!/bin/sh
# Builds the libFuzzer targets with clang and runs them one after the other
# for a bounded time in all, over the peer corpus, the project's own
# fixtures and the fuzzers' seeds: fuzz_picture (the whole picture path on
# the model PC), then fuzz_decoder (the block parser and the decoder,
# checked against a plain decoder), then fuzz_host (the host's parsers of
# keys, options and the configuration file, from fuzz/host_seeds, with a
# smaller share of the time: their inputs are short and their states few).
# Fails on any crash, leak, sanitizer
# report, out-of-memory input or timeout (not on slow inputs); the inputs
# that caused it are left in the build dir. Prints each target's inputs per
# second per worker.
# Usage: sh scripts/ci-fuzz.sh [SECONDS] [BUILD_DIR]   (default 90 in all, build-fuzz)
# FUZZ_WORKERS sets the processes per target (default half the cores, at
# most 8); JOBS the build's parallel jobs (default all cores).
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-90}
BUILD=${2:-build-fuzz}
CORES=$(nproc 2>/dev/null || echo 2)
JOBS=${JOBS:-$CORES}
WORKERS=${FUZZ_WORKERS:-$((CORES / 2))}
[ "$WORKERS" -gt 8 ] && WORKERS=8
[ "$WORKERS" -lt 1 ] && WORKERS=1
TARGETS="fuzz_picture fuzz_decoder fuzz_host"
# Each target's share of the time, in parts.
share() { case $1 in fuzz_host) echo 1 ;; *) echo 2 ;; esac; }
# Larger files are cut to this when read (the seeds hold pictures of up
# to 2 MB): an input costs its length in copying and mutating, and every
# state of the parser and the decoder lies well within it.
MAX_LEN=65536

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOLVIX_FUZZ=ON -DKOLVIX_TESTS=OFF -DKOLVIX_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS

case "$BUILD" in /*) BUILD_DIR=$BUILD ;; *) BUILD_DIR=$PWD/$BUILD ;; esac
OUT=$BUILD_DIR/fuzz-artifacts
rm -rf "$OUT" && mkdir -p "$OUT"
SEEDS=$(mktemp -d)
trap 'rm -rf "$SEEDS"' EXIT
for dir in "${KOLVIX_SHARED_DIR:-../shared}/corpus" tests/fixtures fuzz/seeds; do
  [ -d "$dir" ] || continue
  # Every file of the peer corpus is a seed (some are damaged on purpose),
  # except its index and licence texts.
  find "$dir" -type f ! -name '*.tsv' ! -name '*.README' ! -name '*.py' ! -path '*/LICENSES/*' | while read -r f; do
    # Flattened names; none may begin with "." (tools pass over hidden files).
    cp "$f" "$SEEDS/$(echo "$f" | sed 's#^\(\.\./\)*##' | tr '/ ' '__')"
  done
done
echo "fuzzing: $(ls -A "$SEEDS" | wc -l) seeds, $SECONDS_TO_RUN s in all, $WORKERS workers per target"

# The time is shared out by parts: the last target takes what the others left.
parts=0
for target in $TARGETS; do parts=$((parts + $(share "$target"))); done
set -- $TARGETS
failed=0
left=$SECONDS_TO_RUN
while [ $# -gt 0 ]; do
  target=$1
  shift
  seconds=$((left * $(share "$target") / parts))
  [ $# -eq 0 ] && seconds=$left
  parts=$((parts - $(share "$target")))
  left=$((left - seconds))
  seeds=$SEEDS
  [ "$target" = fuzz_host ] && seeds=$PWD/fuzz/host_seeds
  # Each target's own corpus starts from the seeds and grows as it runs;
  # its workers share it. Their logs and the inputs that failed stay here.
  dir="$OUT/$target"
  mkdir -p "$dir/corpus"
  status=0
  (cd "$dir" &&
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$BUILD_DIR/fuzz/$target" -jobs="$WORKERS" -workers="$WORKERS" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$MAX_LEN \
      -artifact_prefix="$dir/" -print_final_stats=1 corpus "$seeds" >/dev/null 2>&1) || status=$?
  # Inputs per second, from each worker's final statistics.
  rates=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir"/fuzz-*.log 2>/dev/null | tr '\n' ' ')
  mean=$(echo "$rates" | awk '{ for (i = 1; i <= NF; i++) s += $i; if (NF) printf "%d", s / NF; else printf "?" }')
  echo "$target: $seconds s, $mean inputs/s per worker (workers: ${rates% })"
  # Any crash, leak, sanitizer report, timeout or out-of-memory input fails
  # the run, whatever the exit status said. Slow units (slower than
  # -report_slow_units, well inside the timeout) are no fault.
  slow=$(ls "$dir" | grep -c '^slow-unit-' || true)
  found=$(ls "$dir" | grep -Ec '^(crash|leak|timeout|oom)-' || true)
  [ "$slow" -ne 0 ] && echo "$target: $slow slow inputs (no fault) in $dir"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "$target: failed (status $status); inputs and logs in $dir:" >&2
    ls -l "$dir" | grep -Ev ' corpus$' >&2
    # The report of the first worker that found something.
    for log in "$dir"/fuzz-*.log; do
      if grep -q -E '^==[0-9]+==|^SUMMARY|Test unit written|fuzz_(decoder|host):' "$log"; then
        tail -n 60 "$log" >&2
        break
      fi
    done
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzzing: no faults in $SECONDS_TO_RUN s"
