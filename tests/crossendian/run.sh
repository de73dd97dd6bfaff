#!/usr/bin/env bash
# The panel cross-built for s390x (big-endian) and run under
# qemu-user-static against this machine's Xvfb, compared with the native
# build at depths 8, 16 and 24 (test_crossendian.cpp). Needs the s390x
# cross compiler and the emulator, which ./setup.sh crossendian installs
# before it runs this. The s390x X libraries are fetched here with apt's
# own lists kept in the build folder and unpacked there: nothing of this
# machine's dpkg changes.
#
#   run.sh [NATIVE_BUILD [S390X_BUILD]]   (default build/ and build-s390x/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# Absolute: the panels run in directories of their own.
native=$(realpath -m "${1:-$root/build}")
foreign=$(realpath -m "${2:-$root/build-s390x}")

# What the panel links, and what those need in turn at run time (the C and
# C++ libraries come with the cross compiler).
target_libraries=(libx11-6 libx11-dev libxext6 libxext-dev libxcb1 libxau6 libxdmcp6 libbsd0 libmd0)

# fetch_target_libraries DIR: the s390x packages above, unpacked into DIR/root.
fetch_target_libraries() {
  local dir=$1 deb
  local apt=(-o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
    -o APT::Architectures::=s390x -o Debug::NoLocking=1)
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/debs"
  apt-get "${apt[@]}" -qq update
  (cd "$dir/debs" && apt-get "${apt[@]}" -qq download "${target_libraries[@]/%/:s390x}" 2>/dev/null)
  rm -rf "$dir/root"
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
}

[ -f "$native/CMakeCache.txt" ] || cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j "$(nproc)" --target test_crossendian >/dev/null
[ -f "$foreign/target/root/usr/lib/s390x-linux-gnu/libX11.so" ] || fetch_target_libraries "$foreign/target"
cmake -S "$root" -B "$foreign" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-s390x.cmake" -DQUELTA_TARGET_LIBS="$foreign/target/root" \
  -DQUELTA_TESTS=OFF -DQUELTA_BENCH=OFF >/dev/null
cmake --build "$foreign" -j "$(nproc)" --target quelta >/dev/null

if QUELTA_FOREIGN_BIN="$foreign/app/quelta" QUELTA_EMULATOR=qemu-s390x-static \
  "$native/tests/crossendian/test_crossendian"; then
  echo "crossendian: PASS: the s390x panel under qemu shows what the native one shows at depths 8, 16 and 24"
else
  echo "crossendian: FAIL: the s390x panel's window differs from the native one's (above)"
  exit 1
fi
