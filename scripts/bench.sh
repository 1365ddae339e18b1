#!/bin/sh
# Runs kolvix_bench and prints, per input, the Mpixel/s of the project's
# decoder, giflib, stb_image, Wuffs and the whole picture path, with the
# ratios and the goals; then the peak memory of a headless run and how soon
# a break ends one.
# Usage: sh scripts/bench.sh [BUILD_DIR] [kolvix_bench options...]
#   e.g. sh scripts/bench.sh build --inputs=$HOME/pictures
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
# Repetitions in random order, and their median, steady the figures on a
# busy machine: a slow spell then touches every contender alike.
REPS=${BENCH_REPETITIONS:-3}
"$BENCH" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_filter='^(decode|draw|nearest|dither|play)/' --benchmark_out="$CSV" --benchmark_out_format=csv "$@"
# Peak memory is a run of its own: its counters differ from the others'.
MEMCSV=$(mktemp)
LIST=$(mktemp)
BRKCSV=$(mktemp)
trap 'rm -f "$CSV" "$MEMCSV" "$LIST" "$BRKCSV"' EXIT
# The inputs in the benchmark's own order (the runs came in random order).
"$BENCH" --benchmark_list_tests=true --benchmark_filter='^decode/kolvix/' "$@" 2>/dev/null |
  sed -n 's#^decode/kolvix/##p' >"$LIST"
"$BENCH" --benchmark_filter='^memory/' --benchmark_out="$MEMCSV" --benchmark_out_format=csv >/dev/null
"$BENCH" --benchmark_filter='^break/' --benchmark_out="$BRKCSV" --benchmark_out_format=csv >/dev/null

cores=$(nproc 2>/dev/null || echo "?")
cpu=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo
echo "Mpixel/s (higher is better); $cores cores${cpu:+, $cpu}"
# The CSV has a header line after Google Benchmark's context lines; the
# items_per_second column is found by name.
awk -F, -v list="$LIST" '
  function unq(s) { gsub(/"/, "", s); return s }
  FILENAME == list { seen[$0] = 1; order[++inputs] = $0; next }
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
    width = 15
    for (i = 1; i <= inputs; i++) if (length(order[i]) > width) width = length(order[i])
    printf "%-*s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s\n", width, "input", "kolvix", "giflib", "stb", "wuffs", \
           "draw", "k/giflib", "k/stb", "k/wuffs", "draw/gif", "draw/wuf"
    for (i = 1; i <= inputs; i++) {
      pic = order[i]
      k = rate["decode/kolvix", pic]; g = rate["decode/giflib", pic]
      s = rate["decode/stb", pic]; u = rate["decode/wuffs", pic]; d = rate["draw/kolvix", pic]
      if (u > 0) any_wuffs = 1
      printf "%-*s %s %s %s %s %s | %s %s %s %s %s\n", width, pic, cell(k), cell(g), cell(s), cell(u), cell(d), \
             ratio(k, g), ratio(k, s), ratio(k, u), ratio(d, g), ratio(d, u)
      if (k <= 0 || d <= 0) missing = missing " " pic
      else {
        if (g > 0 && d < g) below = below " draw/giflib:" pic
        if (u > 0 && k < 1.2 * u) below = below " decode/wuffs:" pic
        if (u > 0 && d < 0.5 * u) below = below " draw/wuffs:" pic
      }
    }
    print "kolvix, giflib, stb, wuffs: decoding to colour indices (stb: to RGB, first image only);"
    print "draw: the whole picture path into the modelled EGA; ratios of Mpixel/s"
    if (missing != "") print "not measured (filtered out or failed):" missing
    if (memory_input != "")
      printf "peak memory of a headless run over %s: %.1f MiB, %.1f MiB above a 1x1 picture (goal: less than 16 MiB above)\n", \
             memory_input, peak, above
    if (break_ms != "")
      printf "a break during a long row of full-screen blocks ended the run after %.1f ms at worst (goal: within 100 ms)\n", \
             break_ms
    # The colour choices beside the plain mapping: draw time over draw time.
    printf "\n%-*s %9s %9s %9s | %9s %9s\n", width, "input", "draw", "nearest", "dither", "near/plain", "dith/plain"
    for (i = 1; i <= inputs; i++) {
      pic = order[i]
      d = rate["draw/kolvix", pic]; n = rate["nearest/kolvix", pic]; t = rate["dither/kolvix", pic]
      printf "%-*s %s %s %s | %s %s\n", width, pic, cell(d), cell(n), cell(t), ratio(d, n), ratio(d, t)
      if (d > 0 && n > 0 && d / n > 1.2) slow = slow " nearest:" pic
      if (d > 0 && t > 0 && d / t > 1.5) slow = slow " dither:" pic
    }
    print "nearest, dither: draw with --colours=nearest and dither; ratios: their draw time over the plain one"
    if (slow != "") print "below goal (nearest within 1.2x, dither within 1.5x of the plain draw time):" slow
    else print "goals met: nearest within 1.2x and dither within 1.5x of the plain draw time on every input"
    # Animations played as --gif89a plays them: beside their plain draw, and
    # restore to previous beside the same frames left as they are.
    printf "\n%-*s %9s %9s | %9s\n", width, "animation", "draw", "play", "play/draw"
    for (i = 1; i <= inputs; i++) {
      pic = order[i]
      p = rate["play/kolvix", pic]
      if (p <= 0) continue
      d = rate["draw/kolvix", pic]
      printf "%-*s %s %s | %s\n", width, pic, cell(d), cell(p), ratio(d, p)
      if (pic ~ /d3$/) { base = pic; sub(/d3$/, "d0", base); if (rate["play/kolvix", base] > 0) \
        disposal = disposal sprintf(" %s: %.2fx the time of %s", pic, rate["play/kolvix", base] / p, base) }
    }
    print "play: drawn with --gif89a, delays on virtual time, each frame disposed of; play/draw: its time over the plain draw"
    if (disposal != "") print "restore to previous (d3) beside the same frames left (d0):" disposal
    if (!any_wuffs) print "decode/wuffs not measured (left out of this build, or filtered out): its goals are not checked"
    if (below != "") print "below goal (decode >= 1.2x wuffs, draw >= 1.0x giflib and >= 0.5x wuffs):" below
    else if (missing == "") print "goals met: decode >= 1.2x wuffs, draw >= 1.0x giflib and >= 0.5x wuffs on every input"
  }' "$LIST" "$CSV" "$MEMCSV" "$BRKCSV"
