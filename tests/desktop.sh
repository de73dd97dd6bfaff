#!/usr/bin/env bash
# What the desktop and man read: the desktop entry, the AppStream metadata
# and the manual page pass their checkers, the install puts the icons where
# the entry's Icon= finds them, and the window's icon table is the one the
# SVG gives.
# Usage: desktop.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
for tool in desktop-file-validate appstreamcli mandoc rsvg-convert python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
status=0
fail() { echo "FAIL: $*"; status=1; }

# Both checkers print nothing for a clean file; hints and style count too.
out=$(desktop-file-validate "$src/docs/quelta.desktop" 2>&1) || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(mandoc -T lint "$src/docs/quelta.1" 2>&1)
[ -z "$out" ] || fail "mandoc -T lint: $out"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root" >/dev/null || fail "cmake --install failed"
icon=$(sed -n 's/^Icon=//p' "$root/share/applications/quelta.desktop")
[ "$icon" = quelta ] || fail "the installed entry's Icon= is '$icon'"
hicolor=$root/share/icons/hicolor
[ -s "$hicolor/scalable/apps/$icon.svg" ] || fail "no scalable/apps/$icon.svg"

# The metadata alone, then as the package installs it under /usr, where
# the desktop entry it launches must be; infos and pedantic hints count
# too, without the network.
metainfo=("$root"/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "no AppStream metadata installed"
DESTDIR=$root/package cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install into a DESTDIR failed"
# AppStream 1.0 (Debian 13) wants <developer id=...><name>, which 0.16
# (Debian 12) does not know yet, and calls 0.16's <developer_name>
# deprecated: no one file is clean to both. The file has the newer form,
# and the older validator may note only that it does not know it.
allowed='^$'
as_major=$(appstreamcli --version | sed -nE 's/.*version: ([0-9]+)\..*/\1/p' | head -n 1)
[ "${as_major:-1}" -lt 1 ] && allowed='^ *I: [^ ]+:[0-9]+: unknown-tag developer$'
for check in "validate ${metainfo[0]}" "validate-tree $root/package"; do
  # shellcheck disable=SC2086 # the check and its argument
  out=$(appstreamcli $check --no-net --pedantic 2>&1) || fail "appstreamcli $check: $out"
  grep -E '^ *[EWIP]: ' <<<"$out" | grep -qvE "$allowed" && fail "appstreamcli $check: $out"
done
for size in 16 32 48 64 128; do
  png=$hicolor/${size}x$size/apps/$icon.png
  # Width and height: the IHDR chunk's first two 32-bit big-endian words.
  got=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null |
    awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$got" = "${size}x$size" ] || fail "$png is '$got', not ${size}x$size"
done

"$src/tools/make_icon_table.py" "$src/docs/icons/quelta.svg" | diff -u "$src/graphics/icon_data.cpp" - >/dev/null ||
  fail "graphics/icon_data.cpp is not what docs/icons/quelta.svg gives: run tools/make_icon_table.py docs/icons/quelta.svg > graphics/icon_data.cpp"

[ "$status" -eq 0 ] && echo "desktop entry, AppStream metadata, manual page and icons: clean"
exit "$status"
