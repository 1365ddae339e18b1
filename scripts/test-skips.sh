#!/bin/sh
# After a ctest run: how many tests skipped themselves for want of the peer
# corpus (KOLVIX_SHARED_DIR/corpus; a clone of the project alone has none),
# and how many for other reasons (no Xvfb, no tmux, ...), from the run's log.
# Usage: sh scripts/test-skips.sh BUILD_DIR
set -eu
LOG="$1/Testing/Temporary/LastTest.log"
[ -f "$LOG" ] || exit 0
# Each test's block begins with "N/M Testing: NAME"; a skipped one says
# "Skip regular expression found in output".
awk '
  function tally() { if (skipped) { if (corpus) corpus_skips++; else other_skips++ } corpus = skipped = 0 }
  / Testing: / { tally() }
  /no peer corpus at/ { corpus = 1 }
  /Skip regular expression found in output/ { skipped = 1 }
  END {
    tally()
    if (corpus_skips > 0)
      printf "make test: %d tests skipped: no peer corpus (KOLVIX_SHARED_DIR/corpus; by default ../shared/corpus)\n", corpus_skips
    if (other_skips > 0)
      printf "make test: %d tests skipped for want of a tool (ctest -V -R NAME says which)\n", other_skips
  }' "$LOG"
