#!/bin/sh
# Lists the Debian package's contents and checks them: every piece where
# Debian and the desktop look for it, the man page compressed, Depends on
# the run-time libraries, lintian without errors, and the program unpacked
# elsewhere still starting and finding its modules.
# Usage: sh scripts/check-deb.sh PACKAGE.deb
set -eu
DEB=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "== $DEB"
dpkg-deb --info "$DEB" control | sed 's/^/  /'
dpkg-deb --contents "$DEB" | awk '{ print "  " $1 " " $2 " " $NF }'
dpkg-deb --contents "$DEB" | awk '{ print $NF }' | sed 's|^\./||' >"$WORK/files"

failed=0
need() {
  if ! grep -q -x -e "$1" "$WORK/files"; then
    echo "missing: $1"
    failed=1
  fi
}
need usr/bin/kolvix
for module in window terminal speaker; do need "usr/lib/.*kolvix/kolvix-$module.so"; done
need usr/share/man/man1/kolvix.1.gz
need usr/share/applications/kolvix.desktop
need 'usr/share/metainfo/.*\.metainfo\.xml'
need usr/share/thumbnailers/kolvix.thumbnailer
need usr/share/bash-completion/completions/kolvix
need usr/share/doc/kolvix/copyright
need usr/share/doc/kolvix/changelog.gz
for size in 16 32 48 64 128 256; do need "usr/share/icons/hicolor/${size}x$size/apps/kolvix.png"; done
if grep -q -v -e '^usr/' -e '^$' "$WORK/files"; then
  echo "outside /usr:"
  grep -v -e '^usr/' -e '^$' "$WORK/files"
  failed=1
fi
depends=$(dpkg-deb --field "$DEB" Depends)
# The window's and the terminal's libraries at least; the program file holds
# some others itself where Debian has their static libraries.
for library in libc6 libsdl2 libchafa; do
  case "$depends" in
    *"$library"*) ;;
    *) echo "Depends lacks $library: $depends"; failed=1 ;;
  esac
done

if command -v lintian >/dev/null 2>&1; then
  if ! lintian --fail-on error "$DEB" >"$WORK/lintian" 2>&1; then
    echo "lintian: errors"
    failed=1
  fi
  grep -v 'running with root privileges' "$WORK/lintian" || true
else
  echo "lintian is not installed: not run"
fi

dpkg-deb --extract "$DEB" "$WORK/root"
"$WORK/root/usr/bin/kolvix" --version >/dev/null || { echo "the unpacked program does not start"; failed=1; }
[ $failed -eq 0 ] && echo "package contents as expected"
exit $failed
