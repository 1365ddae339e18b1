#!/bin/sh
# Installs the Debian packages KOLVIX needs to build, test and run.
# Uses sudo when not run as root. Does nothing when all are present.
set -e
PACKAGES="build-essential cmake pkg-config zlib1g-dev libpng-dev libsdl2-dev libchafa-dev \
libgif-dev libstb-dev libgtest-dev libbenchmark-dev console-setup-linux clang libclang-rt-14-dev \
xvfb xauth libxtst6 tmux giflib-tools"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
