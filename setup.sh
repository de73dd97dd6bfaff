#!/usr/bin/env bash
# Set-up on a fresh Debian 12 machine, then build and either start the
# panel (run), run every test (test), or start the panel against the
# simulated radio (demo). As root, or a user with sudo.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need (keep README.md in step).
packages=(
  cmake g++ make
  libx11-dev libxext-dev libxtst-dev
  libgtest-dev libbenchmark-dev
  gcc-avr avr-libc binutils-avr
  libsimavr-dev libsimavrparts1
  xvfb xfonts-base
  clang libclang-rt-14-dev
  clang-tidy cppcheck valgrind
  librsvg2-bin
  fluxbox icewm xdotool desktop-file-utils mandoc python3
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installed for this machine's architecture: with another architecture
# enabled, the same name may be installed for that one only.
installed() {
  local status
  status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null) || true
  grep -Eq "^install ok installed ($(dpkg --print-architecture)|all)\$" <<<"$status"
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# build DIR [CMAKE OPTIONS...]
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$(nproc)"
}

case "${1:-}" in
run)
  install_missing
  build build
  exec ./build/app/quelta
  ;;
test)
  install_missing
  # Once as built for users, once more under AddressSanitizer and
  # UndefinedBehaviorSanitizer (tests that bring their own checker, such as
  # the fuzzer and valgrind, carry the label "nosan" and run only once).
  build build
  build build-sanitize -DQUELTA_SANITIZE=ON -DQUELTA_BENCH=OFF
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" -LE nosan
  ctest --test-dir build --output-on-failure -j "$(nproc)"
  ;;
demo)
  install_missing
  exec tools/demo.sh "${@:2}"
  ;;
*)
  echo "usage: $0 run|test|demo" >&2
  exit 2
  ;;
esac
