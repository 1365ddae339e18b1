#!/bin/sh
# Installs the Debian packages of the web page: "build" what makes it
# (emscripten and the console font), "test" also what tests it in a real
# browser (chromium, node and npm). Uses sudo when not run as root; does
# nothing when all are present.
set -e
case "${1:-build}" in
  build) PACKAGES="emscripten console-setup-linux" ;;
  test) PACKAGES="emscripten console-setup-linux chromium npm" ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # A node from elsewhere (its own npm included) serves as well as Debian's.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
