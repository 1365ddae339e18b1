#!/bin/sh
# Batch rendering side by side with ImageMagick and with Pillow:
#   kolvix --render=OUT DIR/ on all cores against mogrify -format png on the
#     same folder of mixed pictures (sizes from 120 x 90 to 1024 x 768, 2 to
#     256 colours, some interlaced, some cut short, some GIF89a, a few not
#     pictures), split into one share per core (xargs -P, OMP_NUM_THREADS=1:
#     a single mogrify with all its threads takes some ten times longer
#     still on GIF files). mogrify is given only the files it can read
#     (identify finds them first, untimed): one it cannot read would end its
#     share there.
#   kolvix --render=OUT --jobs=1 against a plain Pillow script
#     (bench/pillow_convert.py) over a folder of small pictures (16 x 16 to
#     320 x 200), one after another.
# Goals: kolvix at least 5x ImageMagick's speed, one job at least 1.5x
# Pillow's. Both sides must have written the same files, and a --jobs=1
# batch the same files as the batch on all cores.
# Usage: sh scripts/bench-render.sh [BUILD_DIR] [PICTURES] [SMALL]   (default 2000, 300)
set -eu
BUILD=${1:-build}
COUNT=${2:-2000}
SMALL=${3:-300}
PYTHON=/usr/bin/python3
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
if ! "$PYTHON" -c 'import PIL' 2>/dev/null; then
  echo "bench-render.sh: installing the Debian package python3-pil for the Pillow side" >&2
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-pil >/dev/null 2>&1 || true
fi
CORES=$(nproc 2>/dev/null || echo 1)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PICS="$WORK/pictures"
"$MAKE_COLLECTION" "$PICS" "$COUNT"
SMALL_PICS="$WORK/small"
"$MAKE_COLLECTION" "$SMALL_PICS" "$SMALL" small
# Read once, so that both start from the page cache.
cat "$PICS"/* "$SMALL_PICS"/* >/dev/null
# The files ImageMagick can read, one name a line.
for f in "$PICS"/*.gif; do identify "$f" >/dev/null 2>&1 && echo "$f"; done >"$WORK/readable"
readable=$(wc -l <"$WORK/readable")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

start=$(now)
"$KOLVIX" --gif89a --render="$WORK/kolvix" "$PICS/" 2>"$WORK/kolvix.log" || true
kolvix_s=$(elapsed "$start" "$(now)")
summary=$(tail -n 1 "$WORK/kolvix.log")

mkdir "$WORK/shares"
start=$(now)
OMP_NUM_THREADS=1 xargs -P "$CORES" -n $(( (readable + CORES - 1) / CORES )) \
  mogrify -path "$WORK/shares" -format png <"$WORK/readable" 2>/dev/null || true
shares_s=$(elapsed "$start" "$(now)")

# One job against Pillow, alternately, the median of five rounds each.
for round in 1 2 3 4 5; do
  rm -rf "$WORK/one_small" "$WORK/pillow"
  start=$(now)
  "$KOLVIX" --gif89a --render="$WORK/one_small" --jobs=1 "$SMALL_PICS/" 2>/dev/null || true
  elapsed "$start" "$(now)" >>"$WORK/one_small.times"; echo >>"$WORK/one_small.times"
  start=$(now)
  "$PYTHON" "$(dirname "$0")/../bench/pillow_convert.py" "$SMALL_PICS" "$WORK/pillow" >/dev/null
  elapsed "$start" "$(now)" >>"$WORK/pillow.times"; echo >>"$WORK/pillow.times"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
one_s=$(median "$WORK/one_small.times")
pillow_s=$(median "$WORK/pillow.times")

"$KOLVIX" --gif89a --render="$WORK/one" --jobs=1 "$PICS/" 2>/dev/null || true
same="yes"
for f in "$WORK/kolvix"/*.png; do
  cmp -s "$f" "$WORK/one/$(basename "$f")" || { same="no: $(basename "$f")"; break; }
done
# The names each side wrote.
names() { ls "$1" | sed 's/\.png$//' | sort; }
names "$WORK/one_small" >"$WORK/k.names"
names "$WORK/pillow" >"$WORK/p.names"
if cmp -s "$WORK/k.names" "$WORK/p.names"; then
  pillow_same="yes"
else
  pillow_same="no: $(comm -3 "$WORK/k.names" "$WORK/p.names" | tr -d "\t" | tr "\n" " ")"
fi
names "$WORK/shares" >"$WORK/m.names"
names "$WORK/kolvix" >"$WORK/km.names"
sed 's#.*/##; s/\.gif$//' "$WORK/readable" | sort >"$WORK/r.names"
# mogrify wrote one file for each it was given, and kolvix those too.
if cmp -s "$WORK/m.names" "$WORK/r.names" && [ -z "$(comm -23 "$WORK/m.names" "$WORK/km.names")" ]; then
  mogrify_same="yes"
else
  mogrify_same="no"
fi

echo
echo "$COUNT mixed pictures, $CORES cores (seconds of wall time)"
awk -v k="$kolvix_s" -v s="$shares_s" -v n="$COUNT" -v r="$readable" \
    -v kn="$(ls "$WORK/kolvix" | wc -l)" -v sn="$(ls "$WORK/shares" | wc -l)" '
  BEGIN {
    printf "%-52s %7.2f  %5d files  %6.0f a second\n", "kolvix --render (EGA screens, 640 x 350 and up)", k, kn, n / k
    printf "%-52s %7.2f  %5d files  %5.1fx kolvix time\n", "mogrify -format png, one share per core (" r " it reads)", s, sn, s / k
    if (s >= 5 * k) printf "goal met: %.1fx faster than ImageMagick (goal: 5x)\n", s / k
    else printf "below goal: %.1fx faster than ImageMagick (goal: 5x)\n", s / k
  }'
echo "$summary"
echo "the same files with --jobs=1: $same; mogrify wrote every file it was given, and kolvix them too: $mogrify_same"
echo
echo "$SMALL small pictures, one job (seconds of wall time, median of 5 rounds)"
awk -v k="$one_s" -v p="$pillow_s" -v n="$SMALL" -v kn="$(ls "$WORK/one_small" | wc -l)" -v pn="$(ls "$WORK/pillow" | wc -l)" '
  BEGIN {
    printf "%-52s %7.3f  %5d files  %6.0f a second\n", "kolvix --render --jobs=1", k, kn, n / k
    printf "%-52s %7.3f  %5d files  %6.0f a second\n", "Pillow, Image.open(f).save(png), one after another", p, pn, n / p
    if (p >= 1.5 * k) printf "goal met: %.2fx Pillow (goal: 1.5x)\n", p / k
    else printf "below goal: %.2fx Pillow (goal: 1.5x)\n", p / k
  }'
echo "both wrote the same files: $pillow_same"
