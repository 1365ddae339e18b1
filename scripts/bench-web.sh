#!/bin/sh
# The web page's goals, measured like with like: for a 640 x 480, a
# 2048 x 2048 and a 4096 x 4096 picture, the page's own work on the picture
# at most 2x the native program's, and the page under 1.5 MB with gzip.
# Both sides leave out their start-up the same way: native, a headless
# run's processor time less that of a 1 x 1 picture's run in the same round
# (the median of NATIVE_RUNS rounds, so that the 640 x 480 picture's
# fraction of a millisecond is not lost in the noise of single runs); in
# the page, the time from the first frame to the finished picture (the
# end-of-picture tone) less the same time of the 1 x 1 picture (which is
# the program's own start and the first frame's drawing on the canvas).
# Usage: sh scripts/bench-web.sh [BUILD] (after make web-test's set-up;
# RUNS=N page runs of each picture, default 7; NATIVE_RUNS=N, default 101).
set -e
BUILD=${1:-build}
RUNS=${RUNS:-7}
NATIVE_RUNS=${NATIVE_RUNS:-101}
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
# Processor time of native headless runs, each picture and the 1 x 1 one
# taken in turn in every round: per picture the median over the rounds of
# its run less that round's 1 x 1 run.
native=$(/usr/bin/python3 - "$BUILD/kolvix" "$NATIVE_RUNS" "$WORK/1x1.gif" $PICTURES <<'PY'
import json, resource, subprocess, sys
binary, runs, pictures = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def cpu_ms(picture):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([binary, "--display=headless", "--keys=q", picture], stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
base, work = [], {p: [] for p in pictures[1:]}
for _ in range(runs):
    one = cpu_ms(pictures[0])
    base.append(one)
    for p in pictures[1:]:
        work[p].append(cpu_ms(p) - one)
median = lambda t: sorted(t)[len(t) // 2]
result = {p.rsplit("/", 1)[-1]: median(t) for p, t in work.items()}
result["1x1.gif"] = median(base)
print(json.dumps(result))
PY
)
page=$(node tests/web/measure.js "$BUILD" "$RUNS" "$WORK/1x1.gif" $PICTURES)
/usr/bin/python3 - "$native" "$page" <<'PY'
import json, sys
native = json.loads(sys.argv[1])
page = json.loads(sys.argv[2])
pictures = [p for p in page["pictures"] if p["picture"] != "1x1.gif"]
page_base = [p for p in page["pictures"] if p["picture"] == "1x1.gif"][0]["programMs"]
print("native headless run of a 1 x 1 picture, processor time   %8.2f ms" % native["1x1.gif"])
print("page: first frame to the finished 1 x 1 picture           %8.2f ms" % page_base)
print("%-22s %12s %12s %12s %12s %10s" % ("picture", "native work", "page work", "page raw", "page start", "page/native"))
below = []
for p in pictures:
    work = max(native[p["picture"]], 0.01)
    own = max(p["programMs"] - page_base, 0.0)
    ratio = own / work
    print("%-22s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %9.2fx" % (p["picture"], work, own, p["programMs"], p["startUpMs"], ratio))
    if ratio > 2: below.append(p["picture"])
print("native work: a headless run's processor time less the 1 x 1 run's; page work: first frame to the")
print("finished picture less the 1 x 1 picture's (page raw: without that); medians")
print("page: first load (fetch and compile)       %7d ms" % page["pageLoadMs"])
print("page: transferred with gzip                %7.1f KiB (goal: under 1.5 MB)" % (page["gzipBytes"] / 1024))
if page["gzipBytes"] >= 1.5e6: below.append("size")
print("below goal (page work at most 2x native): " + " ".join(below) if below else "goals met: page work within 2x native on every picture, size under 1.5 MB")
PY
