#!/bin/sh
# Lays out the C++ sources as .clang-format says, in place.
# Usage: sh scripts/format.sh [--check]
#   --check  changes nothing; lists what would change and exits 1 if anything would.
# Uses clang-format 14 (CLANG_FORMAT to choose another).
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$CLANG_FORMAT" ]; then
    echo "format.sh: clang-format not found (apt-get install clang-format-14)" >&2
    exit 2
fi
MODE=fix
case "${1:-}" in
    "") ;;
    --check) MODE=check ;;
    *) echo "usage: sh scripts/format.sh [--check]" >&2; exit 2 ;;
esac
# NUL-separated, so that no file name can split into two.
list_sources() {
    find src tests bench fuzz samples icons -type f \( -name '*.cpp' -o -name '*.h' \) -print0
}
if [ "$MODE" = check ]; then
    if ! list_sources | xargs -0 "$CLANG_FORMAT" --style=file --dry-run --Werror; then
        echo "format.sh: the files above are not laid out as .clang-format says; run sh scripts/format.sh" >&2
        exit 1
    fi
else
    list_sources | xargs -0 "$CLANG_FORMAT" --style=file -i
fi
