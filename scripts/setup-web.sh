#!/bin/sh
# Installs the Debian packages of the web page: "build" what makes it
# (emscripten and the console font), "test" also what tests it in a real
# browser (chromium, node and npm). Uses sudo when not run as root; does
# nothing when all are present.
set -e
case "${1:-build}" in
  build) PACKAGES="emscripten console-setup-linux" ;;
  test)
    PACKAGES="emscripten console-setup-linux chromium"
    # A node from elsewhere (its own npm included) serves as well as Debian's.
    command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
    ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
exec sh "$(dirname "$0")/install-packages.sh" $PACKAGES
