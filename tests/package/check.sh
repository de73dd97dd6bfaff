#!/usr/bin/env bash
# A Debian package of quelta, checked without installing it:
#   check.sh build  CPACK BUILD_DIR OUT_DIR   makes the package from a build
#   check.sh fields DEB ARCH                  its control fields
#   check.sh files  DEB EXPECTED              its files, modes and owners
#   check.sh lint   DEB                       lintian's verdict
#   check.sh paths  DEB DIR...                no file names a build folder
#   check.sh readme DEB README                the README names its files
set -euo pipefail

fail() {
  echo "FAIL: $*"
  exit 1
}

# The control field $2 of package $1.
field() { dpkg-deb -f "$1" "$2"; }

build() {
  local cpack=$1 build=$2 out=$3
  rm -rf "$out"
  "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "cpack failed"; }
  ls "$out"/*.deb
}

fields() {
  local deb=$1 arch=$2
  [ "$(basename "$deb")" = "quelta_$(field "$deb" Version)_$arch.deb" ] || fail "named $(basename "$deb")"
  [ "$(field "$deb" Package)" = quelta ] || fail "Package: $(field "$deb" Package)"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(field "$deb" Architecture)"
  [ "$(field "$deb" Section)" = hamradio ] || fail "Section: $(field "$deb" Section)"
  [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field "$deb" Maintainer)"
  # Computed from the binaries: the C library, Xlib and the simulator at least.
  local depends
  depends=$(field "$deb" Depends)
  for lib in libc6 libx11-6 libsimavr2; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends: $depends (no $lib)"
  done
  # What the programs' options use, when a user asks for it: avrdude and
  # picocom, and the old bootloader (quelta-board --bootloader old).
  local suggests
  suggests=$(field "$deb" Suggests)
  for pkg in avrdude arduino-core-avr picocom; do
    [[ ", $suggests," == *", $pkg,"* ]] || fail "Suggests: $suggests (no $pkg)"
  done
  echo "fields: $(field "$deb" Package) $(field "$deb" Version) $(field "$deb" Architecture), Depends: $depends, Suggests: $suggests"
}

# dpkg-deb -c without sizes and dates: mode, owner, path (and a link's
# target), in the order of the paths.
listing() { dpkg-deb -c "$1" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | LC_ALL=C sort -k3; }

files() {
  local deb=$1 expected=$2 diff
  if ! diff=$(diff -u <(grep -v "^#" "$expected" | LC_ALL=C sort -k3) <(listing "$deb")); then
    echo "$diff"
    fail "the package's files differ from $expected (- expected, + in the package)"
  fi
  echo "files: as expected, $(listing "$deb" | wc -l) entries"
}

# paths DEB DIR...: no file of the package names a folder of the build
# (the source or the build tree), which is not there on a user's machine.
paths() {
  local deb=$1 found dir
  shift
  tree=$(mktemp -d) # global: the trap runs after the function has returned
  trap 'rm -rf "$tree"' EXIT
  dpkg-deb -x "$deb" "$tree"
  for dir in "$@"; do
    found=$(grep -rlF "$dir/" "$tree" | sed "s|^$tree/|/|") || true
    [ -z "$found" ] || fail "these name $dir: $(tr "\n" " " <<<"$found")"
  done
  echo "paths: no file names $*"
}

# readme DEB README: the README's Installing section names every file the
# package holds: its path below /usr (a program as bin/NAME), or, but for
# a program, its name (the icons' sizes are given as a range).
readme() {
  local deb=$1 text path rel name missing=()
  text=$(sed -n '/^## Installing/,/^## [^I]/p' "$2")
  [ -n "$text" ] || fail "$2 has no Installing section"
  while read -r path; do
    rel=${path#./usr/}
    name=$(basename "${rel%.gz}")
    grep -qF "\`$rel\`" <<<"$text" && continue
    [[ $rel != bin/* ]] && grep -qF "$name" <<<"$text" && continue
    missing+=("$rel")
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
  [ ${#missing[@]} -eq 0 ] || fail "the README's Installing section does not name: ${missing[*]}"
  echo "readme: names all $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/' | wc -l) files of the package"
}

# Tags of warning level or worse fail, but for these, kept on purpose:
#   initial-upload-closes-no-bugs: a package of our own, not an upload to
#   Debian, so there is no bug asking for it to close.
#   appstream-metadata-missing-modalias-provide (Debian 13's lintian, which
#   reads /usr/lib/udev/rules.d): the udev rule gives the user at the seat
#   the boards' serial line, generic USB serial adapters among them;
#   declared as modaliases, software centres would offer the panel for
#   every such adapter plugged in.
kept_tags=(initial-upload-closes-no-bugs appstream-metadata-missing-modalias-provide)

lint() {
  local deb=$1 out bad
  command -v lintian >/dev/null || { echo "SKIP: lintian is not installed"; exit 0; }
  # lintian leaves a cache of the ELF files it read in TMPDIR: one of ours.
  scratch=$(mktemp -d) # global, as tree above
  trap 'rm -rf "$scratch"' EXIT
  out=$(TMPDIR=$scratch lintian --pedantic --display-info --fail-on none "$deb" 2>&1 |
    grep -v '^running with root privileges' || true)
  echo "${out:-lintian: nothing to report}"
  bad=$(grep -E '^[EW]: ' <<<"$out" | grep -vwF "${kept_tags[@]/#/-e}" || true)
  [ -z "$bad" ] || fail "lintian: errors or warnings"
}

cmd=$1
shift
"$cmd" "$@"
