#!/bin/sh
# The web page's goals, measured like with like: for a 640 x 480, a
# 2048 x 2048 and a 4096 x 4096 picture, the page's own picture work (first
# frame to the finished picture, the end-of-picture tone) at most 2x the
# native program's work on the same picture (a headless run's processor
# time less that of a 1 x 1 picture's run, so that neither side counts its
# start-up); and the page under 1.5 MB with gzip.
# Usage: sh scripts/bench-web.sh [BUILD] (after make web-test's set-up; RUNS=N, default 7).
set -e
BUILD=${1:-build}
RUNS=${RUNS:-7}
BENCH="$BUILD/bench/kolvix_bench"
[ -f "$BUILD/web/kolvix.wasm" ] || { echo "bench-web: build the page first (make web)" >&2; exit 1; }
[ -x "$BENCH" ] || { echo "bench-web: $BENCH not found (make build first)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BENCH" --write-inputs="$WORK"
# The smallest picture there is: 1 x 1, two colours, one index.
printf 'GIF87a\001\000\001\000\200\000\000\000\000\000\377\377\377,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' \
  >"$WORK/1x1.gif"
PICTURES="$WORK/640x480x16.gif $WORK/2048x2048x256.gif $WORK/4096x4096x256noise.gif"
# Processor time of native headless runs, median of RUNS, each picture
# and the 1 x 1 one taken in turn.
native=$(/usr/bin/python3 - "$BUILD/kolvix" "$RUNS" "$WORK/1x1.gif" $PICTURES <<'PY'
import json, resource, subprocess, sys
binary, runs, pictures = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {p: [] for p in pictures}
for _ in range(runs):
    for p in pictures:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([binary, "--display=headless", "--keys=q", p], stdout=subprocess.DEVNULL, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        times[p].append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
print(json.dumps({p.rsplit("/", 1)[-1]: sorted(t)[len(t) // 2] for p, t in times.items()}))
PY
)
page=$(node tests/web/measure.js "$BUILD" "$RUNS" $PICTURES)
/usr/bin/python3 - "$native" "$page" <<'PY'
import json, sys
native = json.loads(sys.argv[1])
page = json.loads(sys.argv[2])
base = native["1x1.gif"]
print("native headless run of a 1 x 1 picture, processor time   %8.2f ms" % base)
print("%-22s %12s %12s %12s %10s" % ("picture", "native work", "page work", "page start", "page/native"))
below = []
for p in page["pictures"]:
    work = max(native[p["picture"]] - base, 0.01)
    ratio = p["programMs"] / work
    print("%-22s %9.2f ms %9.2f ms %9.2f ms %9.2fx" % (p["picture"], work, p["programMs"], p["startUpMs"], ratio))
    if ratio > 2: below.append(p["picture"])
print("page work: first frame to the finished picture; native work: a headless run's processor time less the 1 x 1 run's")
print("page: first load (fetch and compile)       %7d ms" % page["pageLoadMs"])
print("page: transferred with gzip                %7.1f KiB (goal: under 1.5 MB)" % (page["gzipBytes"] / 1024))
if page["gzipBytes"] >= 1.5e6: below.append("size")
print("below goal (page work at most 2x native): " + " ".join(below) if below else "goals met: page work within 2x native on every picture, size under 1.5 MB")
PY
