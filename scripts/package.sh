#!/usr/bin/env bash
# Installs what is missing and builds the release Debian package in dist/:
# a portable build (runs on any x86-64 machine: no code tuned to this CPU),
# with Debian's hardening flags, no benchmarks and no tests.
#
#   scripts/package.sh            # -> dist/talvex_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD=build-package
# Debian's compiler and linker flags (stack protector, fortify, relro, now).
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS" CFLAGS="$CPPFLAGS $CFLAGS"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEX_PORTABLE=ON -DTALVEX_BENCH=OFF \
      -DTALVEX_ONLY_AREAS= >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target talvex talvex_package_files
mkdir -p dist
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$BUILD/cpack" >"$BUILD/cpack.log" \
  || { cat "$BUILD/cpack.log" >&2; exit 1; }
for deb in "$BUILD"/cpack/talvex_*.deb; do
  mv -f "$deb" dist/
  echo "dist/$(basename "$deb")"
done
