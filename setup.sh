#!/usr/bin/env bash
# Set-up on a fresh Debian 12 or 13 machine, then build and either start the
# panel (run), run every test (test), start the panel against the
# simulated radio or the emulated board (demo [--board]), make the
# Debian package (package [--arch arm64]), compare the panel built for a
# big-endian machine with the native one (crossendian), or run the test
# command in a fresh Debian 13 root (debian13, as root: tests/debian13.sh);
# `packages [--arch arm64]` prints what the set-up installs. As root, or a
# user with sudo.
set -euo pipefail
cd "$(dirname "$0")"

# The libraries the programs link, as -dev packages: a cross build installs
# them for its target architecture too.
libraries=(libx11-dev libxext-dev libsimavr-dev)

# Debian packages the build and the tests need (keep README.md in step).
# Every name is one that Debian 12 and Debian 13 both have, so the list
# serves either (tests/setup.sh checks it against both archives): a
# version-free name such as libclang-rt-dev takes each release's own.
packages=(
  cmake g++ make
  "${libraries[@]}" libxtst-dev
  libgtest-dev libbenchmark-dev
  gcc-avr avr-libc binutils-avr
  libsimavrparts1 arduino-core-avr avrdude
  xvfb xfonts-base
  clang libclang-rt-dev
  clang-tidy cppcheck valgrind strace tk
  librsvg2-bin
  fluxbox icewm i3-wm xfwm4 dbus-daemon xdotool desktop-file-utils appstream
  mandoc python3 python3-serial cmark-gfm
  dpkg-dev lintian
  picocom udev
)

# A cross build's tools and libraries for ARCH: the cross compiler, the
# target's libraries (their run-time packages too, which the package's
# dependencies are computed from; the C library named, or apt finds no way
# to install them beside this machine's), and an emulator to try the result.
cross_packages() {
  local arch=$1 lib
  echo "crossbuild-essential-$arch qemu-user-static libc6:$arch libstdc++6:$arch libgcc-s1:$arch"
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

# Only what a package depends on, never what it merely recommends: on a
# machine with many packages, recommended ones (arm64 builds of tools the
# machine has natively, say) can conflict with what is there.
apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "$@"
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=900 update
  apt_install "${missing[@]}"
}

# The toolchain file of a cross build for ARCH; none for this machine's.
toolchain() {
  local arch=$1
  [ "$arch" = "$(dpkg --print-architecture)" ] && return
  case $arch in
  arm64) echo cmake/toolchain-aarch64.cmake ;;
  *)
    echo "setup: no cross build for $arch (arm64 is the one there is)" >&2
    exit 2
    ;;
  esac
}

# Adds the cross build's packages for ARCH to the list.
with_cross_packages() {
  local arch=$1 file
  file=$(toolchain "$arch")
  [ -n "$file" ] || return 0
  # shellcheck disable=SC2207 # one package name a line
  packages+=($(cross_packages "$arch"))
}

# Makes the Debian package for ARCH (this machine's, or another's by cross
# compiling, which adds ARCH to dpkg's architectures) from a build of its
# own with Debian's hardening flags, and leaves it in this directory.
package() {
  local arch=$1 dir deb file
  local options=(-DQUELTA_TESTS=OFF -DQUELTA_BENCH=OFF)
  file=$(toolchain "$arch")
  if [ -n "$file" ]; then
    options+=("-DCMAKE_TOOLCHAIN_FILE=$file")
    dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
    with_cross_packages "$arch"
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

# configure DIR [CMAKE OPTIONS...]
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# build DIR [CMAKE OPTIONS...]: configures and builds everything.
build() {
  configure "$@"
  cmake --build "$1" -j "$(nproc)"
}

# run_tests DIR [CTEST OPTIONS...]: every test of the build in DIR, each
# test's result kept in DIR/junit.xml, several to a core since most wait
# (tests/CMakeLists.txt: QUELTA_TESTS_PER_CORE). A failure is remembered,
# not fatal, so that the other run still runs.
failed=0
run_tests() {
  local dir=$1 per_core
  shift
  per_core=$(sed -n 's/^QUELTA_TESTS_PER_CORE:STRING=//p' "$dir/CMakeCache.txt")
  rm -f "$dir/junit.xml"
  ctest --test-dir "$dir" --output-on-failure -j "$((${per_core:-1} * $(nproc)))" \
    --output-junit junit.xml "$@" || failed=1
}

# report_skips DIR...: the tests that skipped in those builds' last runs,
# and why. In CI (CI=true) a skip for a reason not known by design fails,
# since there the set-up has installed everything (tests/skips.py keeps the
# reasons that may skip).
report_skips() {
  local dir files=() strict=()
  for dir in "$@"; do
    if [ -f "$dir/junit.xml" ]; then files+=("$dir/junit.xml"); else failed=1; fi
  done
  [ "${CI:-}" = true ] && strict=(--strict)
  [ ${#files[@]} -eq 0 ] || python3 tests/skips.py "${strict[@]}" "${files[@]}" || failed=1
}

# The architecture that `--arch ARCH` names in "$@", else this machine's.
arch_option() {
  case "${1:-}" in
  "") dpkg --print-architecture ;;
  --arch) echo "${2:?--arch needs an architecture, such as arm64}" ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
  esac
}

usage="usage: $0 run | test | demo [--board] [--classic] | package [--arch arm64] | packages [--arch arm64] | crossendian | debian13 [--package DEB] [-- COMMAND...]"
case "${1:-}" in
run)
  install_missing
  # The panel alone: the tests are for `test`.
  configure build
  cmake --build build -j "$(nproc)" --target quelta
  exec ./build/app/quelta
  ;;
test)
  install_missing
  # Once as built for users, once more under AddressSanitizer and
  # UndefinedBehaviorSanitizer (tests that bring their own checker, such as
  # the fuzzer and valgrind, carry the label "nosan" and run only once).
  build build
  build build-sanitize -DQUELTA_SANITIZE=ON -DQUELTA_BENCH=OFF
  run_tests build-sanitize -LE nosan
  run_tests build
  report_skips build-sanitize build
  exit "$failed"
  ;;
demo)
  install_missing
  exec tools/demo.sh "${@:2}"
  ;;
package)
  arch=$(arch_option "${@:2}")
  package "$arch"
  ;;
packages)
  arch=$(arch_option "${@:2}")
  with_cross_packages "$arch"
  printf '%s\n' "${packages[@]}"
  ;;
debian13)
  # The test command once more in a fresh Debian 13 root of its own, with
  # a clone of this repository's commit (git: a fresh machine may lack it).
  packages+=(debootstrap git)
  install_missing
  exec tests/debian13.sh "${@:2}"
  ;;
crossendian)
  # The cross compiler and the emulator; run.sh fetches the s390x X
  # libraries into its build folder, leaving dpkg's architectures alone.
  packages+=(crossbuild-essential-s390x qemu-user-static)
  install_missing
  exec tests/crossendian/run.sh build build-s390x
  ;;
*)
  echo "$usage" >&2
  exit 2
  ;;
esac
