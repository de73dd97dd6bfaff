#!/usr/bin/env bash
# The panel cross-built for s390x (big-endian) and run under
# qemu-user-static against this machine's Xvfb, compared with the native
# build at depths 8, 16 and 24 (test_crossendian.cpp). Needs the s390x
# cross compiler, libraries and emulator, which ./setup.sh crossendian
# installs (it adds s390x to dpkg's architectures) before it runs this.
#
#   run.sh [NATIVE_BUILD [S390X_BUILD]]   (default build/ and build-s390x/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# Absolute: the panels run in directories of their own.
native=$(realpath -m "${1:-$root/build}")
foreign=$(realpath -m "${2:-$root/build-s390x}")

[ -f "$native/CMakeCache.txt" ] || cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j "$(nproc)" --target test_crossendian >/dev/null
cmake -S "$root" -B "$foreign" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-s390x.cmake" -DQUELTA_TESTS=OFF -DQUELTA_BENCH=OFF >/dev/null
cmake --build "$foreign" -j "$(nproc)" --target quelta >/dev/null

if QUELTA_FOREIGN_BIN="$foreign/app/quelta" QUELTA_EMULATOR=qemu-s390x-static \
  "$native/tests/crossendian/test_crossendian"; then
  echo "crossendian: PASS: the s390x panel under qemu shows what the native one shows at depths 8, 16 and 24"
else
  echo "crossendian: FAIL: the s390x panel's window differs from the native one's (above)"
  exit 1
fi
