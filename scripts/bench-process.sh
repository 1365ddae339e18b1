#!/bin/sh
# Whole-process start-up and headless run times, side by side with what
# they are measured against:
#   kolvix --version              vs  a C program linked with libpng and zlib
#   kolvix headless, a 320 x 200  vs  giflib's gif2rgb over the same file
#   picture, --keys=q --snapshot
#   kolvix --thumbnail=128 and    vs  gif2rgb over the same 640 x 480 picture
#   256 (a file manager's sizes)
# Goals: --version at most 2x the C program; the headless run at most 1.5x
# gif2rgb and no more wall time than processor time (it never sleeps); the
# thumbnails at most 2x gif2rgb.
# Usage: sh scripts/bench-process.sh [BUILD_DIR]   (RUNS=N, default 200)
set -eu
BUILD=${1:-build}
RUNS=${RUNS:-200}
TIMER="$BUILD/bench/kolvix_process_timer"
MINIMAL="$BUILD/bench/kolvix_minimal_png"
KOLVIX="$BUILD/kolvix"
PICTURE="$BUILD/samples/city.gif"
LARGE_PICTURE="$BUILD/samples/tiles.gif"  # 640 x 480
for f in "$TIMER" "$MINIMAL" "$KOLVIX" "$PICTURE" "$LARGE_PICTURE"; do
  if [ ! -e "$f" ]; then
    echo "bench-process.sh: $f not found (make build with KOLVIX_BENCH=ON first)" >&2
    exit 1
  fi
done
GIF2RGB=$(command -v gif2rgb || true)
if [ -z "$GIF2RGB" ]; then
  echo "bench-process.sh: gif2rgb not found (Debian package giflib-tools; scripts/setup.sh installs it)" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Absolute paths: the timer runs each program directly.
abs() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
KOLVIX=$(abs "$KOLVIX")
PICTURE=$(abs "$PICTURE")
LARGE_PICTURE=$(abs "$LARGE_PICTURE")

# A warm-up, so the page cache holds every file.
"$TIMER" 5 "$KOLVIX" --version >/dev/null
"$TIMER" 5 "$MINIMAL" >/dev/null

set -- $("$TIMER" "$RUNS" "$MINIMAL");                minimal_wall=$1
set -- $("$TIMER" "$RUNS" "$KOLVIX" --version);       version_wall=$1
set -- $("$TIMER" "$RUNS" "$GIF2RGB" -1 -o "$WORK/out.rgb" "$PICTURE"); gif2rgb_wall=$1
set -- $("$TIMER" "$RUNS" "$KOLVIX" --display=headless --keys=q --snapshot="$WORK/shot" "$PICTURE")
headless_wall=$1; headless_cpu=$2
set -- $("$TIMER" "$RUNS" "$GIF2RGB" -1 -o "$WORK/out.rgb" "$LARGE_PICTURE"); large_gif2rgb_wall=$1
set -- $("$TIMER" "$RUNS" "$KOLVIX" --gif89a --thumbnail=128 --output="$WORK/thumbnail.png" "$LARGE_PICTURE")
thumbnail_128_wall=$1
set -- $("$TIMER" "$RUNS" "$KOLVIX" --gif89a --thumbnail=256 --output="$WORK/thumbnail.png" "$LARGE_PICTURE")
thumbnail_256_wall=$1

echo
echo "Whole processes, median of $RUNS runs each (milliseconds of wall time)"
awk -v mw="$minimal_wall" -v vw="$version_wall" -v gw="$gif2rgb_wall" -v hw="$headless_wall" -v hc="$headless_cpu" \
    -v lw="$large_gif2rgb_wall" -v t1="$thumbnail_128_wall" -v t2="$thumbnail_256_wall" '
  BEGIN {
    printf "%-44s %8.2f\n", "C program with libpng and zlib (start-up)", mw
    printf "%-44s %8.2f   %5.2fx the C program (goal: 2x at most)\n", "kolvix --version", vw, vw / mw
    printf "%-44s %8.2f\n", "gif2rgb, 320 x 200 picture", gw
    printf "%-44s %8.2f   %5.2fx gif2rgb (goal: 1.5x at most)\n", "kolvix headless --keys=q --snapshot, same", hw, hw / gw
    printf "%-44s %8.2f   wall / processor %.2f (goal: 1.0 at most)\n", "  its processor time", hc, hw / hc
    printf "%-44s %8.2f\n", "gif2rgb, 640 x 480 picture", lw
    printf "%-44s %8.2f   %5.2fx gif2rgb (goal: 2x at most)\n", "kolvix --thumbnail=128 --output, same", t1, t1 / lw
    printf "%-44s %8.2f   %5.2fx gif2rgb (goal: 2x at most)\n", "kolvix --thumbnail=256 --output, same", t2, t2 / lw
    below = ""
    if (vw > 2 * mw) below = below " --version"
    if (hw > 1.5 * gw) below = below " headless-run"
    # Timer resolution and scheduling: a run that never sleeps may still
    # show a few per cent more wall than processor time.
    if (hw > hc * 1.10 + 0.2) below = below " headless-sleeps"
    if (t1 > 2 * lw || t2 > 2 * lw) below = below " thumbnail"
    if (below != "") print "below goal:" below
    else print "goals met: --version within 2x, the headless run within 1.5x, no time spent sleeping, thumbnails within 2x"
  }'
