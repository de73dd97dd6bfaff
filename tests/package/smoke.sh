#!/usr/bin/env bash
# Tries a package made by ./setup.sh package, for this machine or another
# architecture, without installing it: its control fields, its files,
# lintian, and its panel run from an unpacked copy against its simulated
# radio on a private X server (under qemu-user-static when the package is
# for another architecture). The test program is the host's, from BUILD
# (default build/, configured if need be).
#
#   smoke.sh DEB [BUILD]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deb=$(realpath "${1:?usage: smoke.sh DEB [BUILD]}")
build=${2:-$root/build}

arch=$(dpkg-deb -f "$deb" Architecture)
emulator=
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case $arch in
  arm64) emulator=qemu-aarch64-static ;;
  *)
    echo "smoke: no emulator known for $arch" >&2
    exit 2
    ;;
  esac
  command -v "$emulator" >/dev/null || {
    echo "smoke: $emulator is missing (./setup.sh package --arch $arch installs it)" >&2
    exit 2
  }
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target test_packaged_panel >/dev/null

passed=0 failed=0
check() {
  echo "== $1"
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
check fields "$here/check.sh" fields "$deb" "$arch"
check files "$here/check.sh" files "$deb" "$here/contents.txt"
check lintian "$here/check.sh" lint "$deb"
check "panel${emulator:+ under $emulator}" \
  env QUELTA_DEB="$deb" QUELTA_EMULATOR="$emulator" "$build/tests/package/test_packaged_panel"
echo "smoke $arch: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
