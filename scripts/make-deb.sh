#!/bin/sh
# Builds the Debian package kolvix_VERSION_ARCH.deb in BUILD_DIR: the
# program built for /usr in a tree of its own (no tests, no benchmarks),
# installed into a staging root, stripped, the man page compressed, the
# copyright file and changelog added, Depends from dpkg-shlibdeps, then
# dpkg-deb with root as the owner of every file.
# Usage: sh scripts/make-deb.sh [BUILD_DIR] [JOBS]
# DEB_MAINTAINER overrides the Maintainer field.
set -eu
BUILD=${1:-build}
JOBS=${2:-$(nproc 2>/dev/null || echo 2)}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture dpkg-buildflags strip; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "make-deb.sh: $tool not found (Debian package dpkg-dev; scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
MAINTAINER=${DEB_MAINTAINER:-The KOLVIX developers <kolvix@kolvix.example>}
TREE=$BUILD/deb-build
STAGE=$BUILD/deb-root
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
TREE=$BUILD/deb-build
STAGE=$BUILD/deb-root

# Debian's hardening flags (fortified functions, stack protector, read-only
# relocations bound at start) beside the build's own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LINK=$(dpkg-buildflags --get LDFLAGS)
# zlib, libpng and the C++ runtime as Debian's shared libraries, not static copies:
# Debian's packages carry no copies of another package's library.
cmake -S "$SOURCE" -B "$TREE" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKOLVIX_TESTS=OFF -DKOLVIX_BENCH=OFF -DKOLVIX_STATIC_LIBS=OFF -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_C_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LINK" -DCMAKE_MODULE_LINKER_FLAGS="$LINK" -DCMAKE_SHARED_LINKER_FLAGS="$LINK" >/dev/null
cmake --build "$TREE" -j "$JOBS"
rm -rf "$STAGE"
DESTDIR=$STAGE cmake --install "$TREE" >/dev/null
# Stripped as Debian's own packages are: no symbols for linking, no comments.
strip --remove-section=.comment --remove-section=.note "$STAGE/usr/bin/kolvix"
find "$STAGE/usr/lib" -name 'kolvix-*.so' -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +

# What the build says of itself: version, release date, licence.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$TREE/CMakeCache.txt"; }
VERSION=$(sed -n 's/^project(kolvix VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
VERSION=$VERSION$(sed -n 's/^set(KOLVIX_VERSION_LETTER \([a-z]*\))/\1/p' "$SOURCE/CMakeLists.txt")
DATE=$(sed -n 's/^set(KOLVIX_RELEASE_DATE \([0-9-]*\))/\1/p' "$SOURCE/CMakeLists.txt")
LICENSE=$(cache KOLVIX_LICENSE)
ARCH=$(dpkg-architecture -qDEB_HOST_ARCH)

DOC=$STAGE/usr/share/doc/kolvix
mkdir -p "$DOC"
sed "s/@KOLVIX_LICENSE@/$LICENSE/" "$SOURCE/packaging/copyright" >"$DOC/copyright"
{
  echo "kolvix ($VERSION) unstable; urgency=medium"
  echo
  echo "  * Release $VERSION."
  echo
  echo " -- $MAINTAINER  $(LC_ALL=C date -u -d "$DATE 12:00" -R)"
} | gzip -9n >"$DOC/changelog.gz"
gzip -9nf "$STAGE/usr/share/man/man1/kolvix.1"
# Files 0644 and directories 0755, whatever the umask; the program and the
# modules keep their execute bits.
find "$STAGE" -type d -exec chmod 0755 {} +
find "$STAGE" -type f -exec chmod 0644 {} +
chmod 0755 "$STAGE/usr/bin/kolvix"

# dpkg-shlibdeps reads the package's names from a debian/control of its own.
SHLIBS=$BUILD/deb-shlibs
rm -rf "$SHLIBS"
mkdir -p "$SHLIBS/debian"
printf 'Source: kolvix\n\nPackage: kolvix\nArchitecture: any\n' >"$SHLIBS/debian/control"
set -- "$STAGE/usr/bin/kolvix"
for module in $(find "$STAGE/usr/lib" -name 'kolvix-*.so'); do set -- "$@" "$module"; done
DEPENDS=$(cd "$SHLIBS" && dpkg-shlibdeps -O "$@" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
rm -rf "$SHLIBS"
[ -n "$DEPENDS" ] || { echo "make-deb.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

mkdir -p "$STAGE/DEBIAN"
(cd "$STAGE" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$STAGE/DEBIAN/md5sums"
chmod 0644 "$STAGE/DEBIAN/md5sums"
SIZE=$(du -sk --exclude=DEBIAN "$STAGE" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@MAINTAINER@/$MAINTAINER/" \
  -e "s/@INSTALLED_SIZE@/$SIZE/" -e "s/@DEPENDS@/$DEPENDS/" "$SOURCE/packaging/control" >"$STAGE/DEBIAN/control"

PACKAGE=$BUILD/kolvix_${VERSION}_$ARCH.deb
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$PACKAGE" >/dev/null
echo "$PACKAGE"
