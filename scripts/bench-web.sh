#!/bin/sh
# The web page's goals, measured: from picking a 640 x 480 picture to the
# finished picture at most 2x the native headless run's processor time plus
# the page's start-up for the run, and the page under 1.5 MB with gzip.
# Usage: sh scripts/bench-web.sh [BUILD] (after make web-test's set-up).
set -e
BUILD=${1:-build}
RUNS=${RUNS:-15}
PICTURE=$BUILD/samples/tiles.gif
[ -f "$BUILD/web/kolvix.wasm" ] || { echo "bench-web: build the page first (make web)" >&2; exit 1; }
# Processor time of the native headless run, median of RUNS.
native_ms=$(python3 - "$BUILD/kolvix" "$PICTURE" "$RUNS" <<'PY'
import resource, subprocess, sys
binary, picture, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = []
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([binary, "--display=headless", "--keys=q", picture], stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
times.sort()
print("%.2f" % times[len(times) // 2])
PY
)
page=$(node tests/web/measure.js "$BUILD" "$PICTURE" "$RUNS")
python3 - "$native_ms" "$page" <<'PY'
import json, sys
native = float(sys.argv[1])
page = json.loads(sys.argv[2])
print("native headless run, processor time       %7.2f ms" % native)
print("page: start-up (files read, instance, first frame) %7.2f ms" % page["startUpMs"])
print("page: first frame to the finished picture  %7.2f ms   %.2fx native (goal: 2x at most)" % (page["programMs"], page["programMs"] / native))
print("page: picked to finished                   %7.2f ms" % page["wholeMs"])
print("page: first load (fetch and compile)       %7d ms" % page["pageLoadMs"])
print("page: transferred with gzip                %7.1f KiB (goal: under 1.5 MB)" % (page["gzipBytes"] / 1024))
PY
