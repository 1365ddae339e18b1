#!/bin/bash
# The bash completion, sourced in bash with bash-completion as a shell
# loads it, completing lines as readline hands them over ("=" a word of its
# own). Exit 77 (skipped) without bash-completion.
# Usage: bash tests/completion_test.sh COMPLETION_FILE KOLVIX
set -u
COMPLETION=$1
KOLVIX=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
if [[ ! -f /usr/share/bash-completion/bash_completion ]]; then
    echo "skipped: bash-completion is not installed (scripts/setup.sh installs it)"
    exit 77
fi
source /usr/share/bash-completion/bash_completion
source "$COMPLETION"
compopt() { :; }  # readline's own, only inside a completion it started

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/pics" "$WORK/empty"
touch "$WORK/pics/city.gif" "$WORK/pics/CAT.GIF" "$WORK/pics/notes.txt"
cd "$WORK" || exit 1

# The completions of line, sorted, on one line.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    local spaced=${1//=/ = }
    read -r -a COMP_WORDS <<<"$spaced"
    [[ $1 == *" " || $1 == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kolvix
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
expect() {
    local got
    got=$(complete_line "$KOLVIX $1")
    if [[ $got != "$2" ]]; then
        echo "FAILED: kolvix $1<TAB>: \"$got\", not \"$2\""
        failed=1
    fi
}

expect "--dis" "--display="
expect "--display=w" "window"
expect "--display=" "auto headless terminal window"
expect "--terminal-graphics=s" "sixel symbols"
expect "--render-rows=" "all screen"
expect "--thumb" "--thumbnail="
expect "--vers" "--version"
expect "--render=" "empty pics"
expect "--output=pics/n" "pics/notes.txt"
expect "--aspect --gif89a --sc" "--scale= --scaler="
expect "-g" "-g -g1 -g2"
expect "-v pics/" "pics/CAT.GIF pics/city.gif"
expect "pics/c" "pics/city.gif"
expect "--gif89a pi" "pics"
# Host options end at a lone "--" or the first other argument.
expect "-- --dis" ""
expect "-v --dis" ""
# Straight from --help: whichever host option the program has completes.
if "$KOLVIX" --help | grep -q -e "--colours="; then
    expect "--col" "--colours="
    expect "--colours=" "$("$KOLVIX" --help | sed -n 's/^  --colours=\([^ ]*\).*/\1/p' | tr '|' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
else
    echo "this build has no --colours: its completion is not checked"
fi
[[ $failed -eq 0 ]] && echo "completion as expected"
exit $failed
