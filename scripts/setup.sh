#!/bin/sh
# Installs the Debian packages KOLVIX needs to build, test and run.
# Uses sudo when not run as root. Does nothing when all are present.
set -e
exec sh "$(dirname "$0")/install-packages.sh" build-essential cmake pkg-config zlib1g-dev libpng-dev \
  libsdl2-dev libchafa-dev libgif-dev libstb-dev libgtest-dev libbenchmark-dev console-setup-linux clang \
  libclang-rt-14-dev clang-format-14 xvfb xauth libxtst6 tmux giflib-tools \
  dpkg-dev lintian desktop-file-utils appstream bash-completion kitty-terminfo ncurses-term
