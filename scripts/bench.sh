#!/bin/sh
# Runs kolvix_bench and prints, per input, the Mpixel/s of the project's
# decoder, giflib, stb_image and the whole picture path, with the ratios;
# then the peak memory of a headless run and how soon a break ends one.
# Usage: sh scripts/bench.sh [BUILD_DIR] [benchmark options...]
# BENCH_REPETITIONS (default 3) sets how many runs each median is taken from.
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
BENCH="$BUILD/bench/kolvix_bench"
if [ ! -x "$BENCH" ]; then
  echo "bench.sh: $BENCH not found (build with -DKOLVIX_BENCH=ON)" >&2
  exit 1
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "bench.sh: warning: $BUILD is not a Release build; the figures mean little" >&2
fi
CSV=$(mktemp)
trap 'rm -f "$CSV"' EXIT
# Three repetitions and their median steady the figures on a busy machine.
REPS=${BENCH_REPETITIONS:-3}
"$BENCH" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_filter='^(decode|draw)/' --benchmark_out="$CSV" --benchmark_out_format=csv "$@"
# Peak memory is a run of its own: its counters differ from the others'.
MEMCSV=$(mktemp)
BRKCSV=$(mktemp)
trap 'rm -f "$CSV" "$MEMCSV" "$BRKCSV"' EXIT
"$BENCH" --benchmark_filter='^memory/' --benchmark_out="$MEMCSV" --benchmark_out_format=csv >/dev/null
"$BENCH" --benchmark_filter='^break/' --benchmark_out="$BRKCSV" --benchmark_out_format=csv >/dev/null

cores=$(nproc 2>/dev/null || echo "?")
cpu=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo
echo "Mpixel/s (higher is better); $cores cores${cpu:+, $cpu}"
# The CSV has a header line after Google Benchmark's context lines; the
# items_per_second column is found by name.
awk -F, '
  function unq(s) { gsub(/"/, "", s); return s }
  FNR == 1 { col = 0 }
  !col && unq($1) == "name" {
    for (i = 1; i <= NF; i++) {
      if (unq($i) == "items_per_second") col = i
      if (unq($i) == "peak_MiB") peak_col = i
      if (unq($i) == "above_baseline_MiB") above_col = i
      if (unq($i) == "worst_break_ms") break_col = i
    }
    next
  }
  # The break benchmark: the worst of a few runs broken in a long row.
  col && unq($1) ~ /^break\// {
    if (break_col && $break_col != "") break_ms = $break_col
    next
  }
  # The memory benchmark: one headless run of the program, counters only.
  col && unq($1) ~ /^memory\/headless\// {
    if (unq($1) ~ /_(mean|stddev|cv)$/) next
    split(unq($1), mpart, "/")
    memory_input = mpart[3]; peak = $peak_col; above = $above_col
    next
  }
  col && NF >= col {
    n = split(unq($1), part, "/")
    if (n < 3) next
    key = part[1] "/" part[2]; input = part[3]
    # With repetitions only the medians count.
    if (input ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", input)
    if (!(input in seen)) { seen[input] = 1; order[++inputs] = input }
    rate[key, input] = $col / 1e6
  }
  function cell(v) { return v > 0 ? sprintf("%9.1f", v) : sprintf("%9s", "-") }
  function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%8.2fx", a / b) : sprintf("%9s", "-") }
  END {
    if (!col) { print "bench.sh: no results" > "/dev/stderr"; exit 1 }
    printf "%-15s %9s %9s %9s %9s | %9s %9s %9s\n", "input", "kolvix", "giflib", "stb", "draw", \
           "k/giflib", "k/stb", "draw/gif"
    for (i = 1; i <= inputs; i++) {
      pic = order[i]
      k = rate["decode/kolvix", pic]; g = rate["decode/giflib", pic]
      s = rate["decode/stb", pic]; d = rate["draw/kolvix", pic]
      printf "%-15s %s %s %s %s | %s %s %s\n", pic, cell(k), cell(g), cell(s), cell(d), ratio(k, g), ratio(k, s), ratio(d, g)
      if (k <= 0 || g <= 0 || d <= 0) missing = missing " " pic
      else {
        if (k < 2 * g) below = below " decode/" pic
        if (d < g) below = below " draw/" pic
      }
    }
    print "kolvix, giflib, stb: decoding to colour indices; draw: the whole picture path into the modelled EGA"
    if (missing != "") print "not measured (filtered out or failed):" missing
    if (memory_input != "")
      printf "peak memory of a headless run over %s: %.1f MiB, %.1f MiB above a 1x1 picture (goal: less than 16 MiB above)\n", \
             memory_input, peak, above
    if (break_ms != "")
      printf "a break during a long row of full-screen blocks ended the run after %.1f ms at worst (goal: within 100 ms)\n", \
             break_ms
    if (below != "") print "below goal (decode >= 2.0x giflib, draw >= 1.0x giflib):" below
    else if (missing == "") print "goals met: decode >= 2.0x giflib and draw >= 1.0x giflib on every input"
  }' "$CSV" "$MEMCSV" "$BRKCSV"
