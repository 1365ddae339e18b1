#!/bin/sh
# make install's desktop pieces, installed into a scratch DESTDIR under
# /usr: the desktop entry and the metainfo pass their validators, every icon
# is a PNG of its folder's size, and the thumbnailer and the completion are
# where the desktop looks for them. Exit 77 (skipped) without the validators.
# Usage: sh tests/install_test.sh BUILD_DIR CMAKE
set -eu
BUILD=$1
CMAKE=$2
for tool in desktop-file-validate appstreamcli; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
DESTDIR=$ROOT "$CMAKE" --install "$BUILD" --prefix /usr >/dev/null
SHARE=$ROOT/usr/share
failed=0
fail() { echo "FAILED: $*"; failed=1; }

desktop-file-validate "$SHARE/applications/kolvix.desktop" || fail "desktop entry"
grep -q '^Exec=kolvix .*%F$' "$SHARE/applications/kolvix.desktop" || fail "desktop entry: Exec with %F"
grep -q '^MimeType=image/gif;$' "$SHARE/applications/kolvix.desktop" || fail "desktop entry: MimeType"
set -- "$SHARE"/metainfo/*.metainfo.xml
[ -f "$1" ] || fail "no metainfo"
appstreamcli validate --no-net "$1" || fail "metainfo"
grep -q '<launchable type="desktop-id">kolvix.desktop</launchable>' "$1" || fail "metainfo: no launchable"

# Each icon's size from its PNG header (width and height at bytes 16 to 23).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 32 48 64 128 256; do
  icon=$SHARE/icons/hicolor/${size}x$size/apps/kolvix.png
  if [ ! -f "$icon" ]; then fail "no icon of $size px"; continue; fi
  [ "$(od -An -c -j1 -N3 "$icon" | tr -d ' ')" = PNG ] || fail "$icon is not a PNG"
  [ "$(png_size "$icon")" = "${size}x$size" ] || fail "$icon is $(png_size "$icon")"
done
for icon in "$SHARE"/icons/hicolor/*/apps/kolvix.png; do
  folder=$(basename "$(dirname "$(dirname "$icon")")")
  [ "$(png_size "$icon")" = "$folder" ] || fail "$icon is $(png_size "$icon")"
done

grep -q '^Exec=kolvix .*%s.*%o.*%i' "$SHARE/thumbnailers/kolvix.thumbnailer" || fail "thumbnailer Exec"
grep -q '^MimeType=image/gif;$' "$SHARE/thumbnailers/kolvix.thumbnailer" || fail "thumbnailer MimeType"
grep -q 'complete -F _kolvix kolvix' "$SHARE/bash-completion/completions/kolvix" || fail "completion"
[ -x "$ROOT/usr/bin/kolvix" ] || fail "no program"
[ -f "$SHARE/man/man1/kolvix.1" ] || fail "no man page"
# The installed program finds its modules where they were installed.
[ -n "$(find "$ROOT/usr/lib" -name kolvix-terminal.so)" ] || fail "no terminal module"
"$ROOT/usr/bin/kolvix" --version >/dev/null || fail "the installed program does not start"
[ $failed -eq 0 ] && echo "desktop pieces installed and valid"
exit $failed
