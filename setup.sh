#!/usr/bin/env bash
# Set-up on a fresh Debian 12 machine, then build and either start the
# panel (run), run every test (test), start the panel against the
# simulated radio (demo), or make the Debian package (package [--arch
# arm64]). As root, or a user with sudo.
set -euo pipefail
cd "$(dirname "$0")"

# The libraries the programs link, as -dev packages: a cross build installs
# them for its target architecture too.
libraries=(libx11-dev libxext-dev libsimavr-dev)

# Debian packages the build and the tests need (keep README.md in step).
packages=(
  cmake g++ make
  "${libraries[@]}" libxtst-dev
  libgtest-dev libbenchmark-dev
  gcc-avr avr-libc binutils-avr
  libsimavrparts1
  xvfb xfonts-base
  clang libclang-rt-14-dev
  clang-tidy cppcheck valgrind strace tk
  librsvg2-bin
  fluxbox icewm xdotool desktop-file-utils mandoc python3
  dpkg-dev lintian
)

# A cross build's tools and libraries for ARCH: the cross compiler, the
# target's libraries (their run-time packages too, which the package's
# dependencies are computed from), and an emulator to try the result.
cross_packages() {
  local arch=$1 lib
  echo "crossbuild-essential-$arch qemu-user-static libstdc++6:$arch libgcc-s1:$arch"
  for lib in "${libraries[@]}"; do echo "$lib:$arch"; done
}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installed for this machine's architecture, or the one a NAME:ARCH names:
# with another architecture enabled, the same name may be installed for
# that one only.
installed() {
  local status arch
  arch=$(dpkg --print-architecture)
  [[ $1 == *:* ]] && arch=${1##*:}
  status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null) || true
  grep -Eq "^install ok installed ($arch|all)\$" <<<"$status"
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=900 update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
}

# Makes the Debian package for ARCH (this machine's, or another's by cross
# compiling, which adds ARCH to dpkg's architectures) from a build of its
# own with Debian's hardening flags, and leaves it in this directory.
package() {
  local native arch=$1 dir deb
  native=$(dpkg --print-architecture)
  local options=(-DQUELTA_TESTS=OFF -DQUELTA_BENCH=OFF)
  if [ "$arch" != "$native" ]; then
    case $arch in
    arm64) options+=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake) ;;
    *)
      echo "package: no cross build for $arch (arm64 is the one there is)" >&2
      exit 2
      ;;
    esac
    dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
    # shellcheck disable=SC2207 # one package name a line
    packages+=($(cross_packages "$arch"))
  fi
  install_missing
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=$arch
  options+=(
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  )
  dir=build-package-$arch
  build "$dir" "${options[@]}"
  rm -f "$dir"/quelta_*.deb
  (cd "$dir" && cpack -G DEB)
  deb=$(cd "$dir" && echo quelta_*_"$arch".deb)
  mv "$dir/$deb" .
  echo "package: $PWD/$deb"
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
package)
  arch=$(dpkg --print-architecture)
  case "${2:-}" in
  "") ;;
  --arch) arch=${3:?--arch needs an architecture, such as arm64} ;;
  *)
    echo "usage: $0 package [--arch arm64]" >&2
    exit 2
    ;;
  esac
  package "$arch"
  ;;
*)
  echo "usage: $0 run|test|demo|package [--arch arm64]" >&2
  exit 2
  ;;
esac
