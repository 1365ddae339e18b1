#!/bin/sh
# Installs the Debian packages KOLVIX needs: "viewer" (the default) what
# building and running the viewer take; "test" also what the tests, the
# benchmarks and the Debian package take. Uses sudo when not run as root.
# Does nothing when all are present; on a machine without apt it names them.
# Usage: sh scripts/setup.sh [viewer|test]
set -e
VIEWER="build-essential cmake pkg-config zlib1g-dev libpng-dev libsdl2-dev libchafa-dev libgif-dev
  console-setup-linux"
TEST="libgtest-dev libbenchmark-dev libstb-dev clang libclang-rt-14-dev clang-format-14 xvfb xauth libxtst6 tmux
  giflib-tools dpkg-dev lintian desktop-file-utils appstream bash-completion kitty-terminfo ncurses-term"
case "${1:-viewer}" in
  viewer) PACKAGES="$VIEWER" ;;
  test) PACKAGES="$VIEWER $TEST" ;;
  *) echo "usage: $0 [viewer|test]" >&2; exit 2 ;;
esac
exec sh "$(dirname "$0")/install-packages.sh" $PACKAGES
