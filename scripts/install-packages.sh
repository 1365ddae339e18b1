#!/bin/sh
# Installs those of the Debian packages named that are missing, with sudo
# when not run as root; does nothing when all are present. Where there is
# no apt (another distribution), it names them and leaves the rest to the
# build, which says what it cannot find.
# Usage: sh scripts/install-packages.sh PACKAGE...
set -e
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: no apt-get here to install packages; KOLVIX needs these Debian packages (or what your system" >&2
  echo "setup: calls them):" "$@" >&2
  exit 0
fi
missing=""
for p in "$@"; do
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
