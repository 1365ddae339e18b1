#!/bin/sh
# Batch rendering side by side with ImageMagick on the same folder of mixed
# pictures (sizes from 120 x 90 to 1024 x 768, 2 to 256 colours, some
# interlaced, some cut short, some GIF89a, a few not pictures), on all cores:
#   kolvix --render=OUT DIR/
#   mogrify -format png, the folder split into one share per core
#     (xargs -P, OMP_NUM_THREADS=1: a single mogrify with all its threads
#     takes some ten times longer still on GIF files)
# Goal: kolvix at least 5x faster. Also checks
# that a --jobs=1 batch writes the same files as the batch on all cores.
# Usage: sh scripts/bench-render.sh [BUILD_DIR] [PICTURES]   (default 2000)
set -eu
BUILD=${1:-build}
COUNT=${2:-2000}
KOLVIX="$BUILD/kolvix"
MAKE_COLLECTION="$BUILD/bench/kolvix_bench_collection"
for f in "$KOLVIX" "$MAKE_COLLECTION"; do
  if [ ! -x "$f" ]; then
    echo "bench-render.sh: $f not found (make build with KOLVIX_BENCH=ON first)" >&2
    exit 1
  fi
done
if ! command -v mogrify >/dev/null 2>&1; then
  echo "bench-render.sh: ImageMagick's mogrify is not installed; installing the Debian package imagemagick" >&2
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends imagemagick >/dev/null 2>&1 || true
fi
if ! command -v mogrify >/dev/null 2>&1; then
  echo "bench-render.sh: cannot find ImageMagick's mogrify (Debian package imagemagick): nothing to compare with" >&2
  exit 1
fi
CORES=$(nproc 2>/dev/null || echo 1)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PICS="$WORK/pictures"
"$MAKE_COLLECTION" "$PICS" "$COUNT"
# Read once, so that both start from the page cache.
cat "$PICS"/* >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

start=$(now)
"$KOLVIX" --render="$WORK/kolvix" "$PICS/" 2>"$WORK/kolvix.log" || true
kolvix_s=$(elapsed "$start" "$(now)")
summary=$(tail -n 1 "$WORK/kolvix.log")

mkdir "$WORK/shares"
start=$(now)
ls "$PICS"/*.gif | OMP_NUM_THREADS=1 xargs -P "$CORES" -n $(( (COUNT + CORES - 1) / CORES )) \
  mogrify -path "$WORK/shares" -format png 2>/dev/null || true
shares_s=$(elapsed "$start" "$(now)")

"$KOLVIX" --render="$WORK/one" --jobs=1 "$PICS/" 2>/dev/null || true
same="yes"
for f in "$WORK/kolvix"/*.png; do
  cmp -s "$f" "$WORK/one/$(basename "$f")" || { same="no: $(basename "$f")"; break; }
done

echo
echo "$COUNT mixed pictures, $CORES cores (seconds of wall time)"
awk -v k="$kolvix_s" -v s="$shares_s" -v n="$COUNT" \
    -v kn="$(ls "$WORK/kolvix" | wc -l)" -v sn="$(ls "$WORK/shares" | wc -l)" '
  BEGIN {
    printf "%-48s %7.2f  %5d files  %6.0f a second\n", "kolvix --render (EGA screens, 640 x 350 and up)", k, kn, n / k
    printf "%-48s %7.2f  %5d files  %5.1fx kolvix time\n", "mogrify -format png, one share per core", s, sn, s / k
    if (s >= 5 * k) printf "goal met: %.1fx faster than ImageMagick (goal: 5x)\n", s / k
    else printf "below goal: %.1fx faster than ImageMagick (goal: 5x)\n", s / k
  }'
echo "$summary"
echo "the same files with --jobs=1: $same"
