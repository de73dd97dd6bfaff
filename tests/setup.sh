#!/usr/bin/env bash
# What setup.sh installs, checked without installing anything:
#   - the repository's scripts install nothing through apt without
#     --no-install-recommends;
#   - the README names the same packages as setup.sh;
#   - apt's simulation installs them, with the cross build's packages for
#     ARCH beside the native ones, both on this machine as it is and on a
#     fresh one (this machine's required packages alone);
#   - the same on Debian 12 and on Debian 13 from each release's own
#     package index, fetched with apt from Debian's archive into a folder
#     of this check's (not this machine's lists), so that a name only one
#     release has fails whichever release this is;
#   - every tool the build and the tests run comes from a package that the
#     fresh machine's install brings, not from one that happens to be here.
# Usage: setup.sh SOURCE_DIR [--arch ARCH]
# With --arch, ARCH must be among dpkg's architectures and its cross tools
# installed (as after `./setup.sh package --arch ARCH`); without it, the
# cross build's packages are simulated when dpkg already has arm64, and left
# out otherwise, and its tools are not looked for (a machine may have arm64
# enabled without its cross build installed).
set -uo pipefail
src=$(cd "$1" && pwd)
shift
status=0
fail() { echo "FAIL: $*"; status=1; }

# Tools the build and the tests run, by the name Debian installs them under.
tools=(cmake cpack g++ make Xvfb xdotool fluxbox icewm desktop-file-validate appstreamcli
  mandoc rsvg-convert python3 cmark-gfm lintian dpkg-deb dpkg-shlibdeps dpkg-buildflags clang
  clang++ clang-tidy cppcheck valgrind avr-gcc avr-objcopy avr-size strip objdump)
cross_tools=(qemu-aarch64-static aarch64-linux-gnu-g++ aarch64-linux-gnu-strip)
# Files of the build and the tests that no tool stands for.
files=(/usr/include/X11/extensions/XTest.h /usr/include/simavr/sim_avr.h
  /usr/share/fonts/X11/misc/6x13.pcf.gz /usr/include/gtest/gtest.h
  /usr/include/benchmark/benchmark.h /usr/lib/python3/dist-packages/serial/__init__.py)

# ---- Recommends: never ------------------------------------------------------

scripts=("$src/setup.sh" "$src/.ci/run")
while IFS= read -r f; do scripts+=("$f"); done < <(find "$src" -name '*.sh' -not -path '*/build*')
while IFS= read -r line; do
  [[ $line == *--no-install-recommends* ]] || fail "installs recommends: $line"
done < <(grep -HnE '\bapt-get\b.*\binstall\b|\bapt +install\b' "${scripts[@]}" | grep -v '^[^:]*:[0-9]*: *#')

# ---- The README's list ------------------------------------------------------

listed=$("$src/setup.sh" packages | sort)
readme=$(tr '\n' ' ' <"$src/README.md" | grep -o 'these are the Debian packages[^`]*`[^`]*`' |
  sed 's/.*`\([^`]*\)`/\1/' | tr -s ' ' '\n' | sort)
[ -n "$readme" ] || fail "README.md lists no packages"
[ "$readme" = "$listed" ] ||
  fail "README.md and setup.sh list different packages: $(diff <(echo "$readme") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"

# ---- apt's simulation -------------------------------------------------------

native=$(dpkg --print-architecture)
arch=
case "${1:-}" in
--arch)
  arch=${2:?--arch needs an architecture}
  dpkg --print-foreign-architectures | grep -qx "$arch" || fail "$arch is not among dpkg's architectures"
  tools+=("${cross_tools[@]}")
  ;;
"") dpkg --print-foreign-architectures | grep -qx arm64 && arch=arm64 ;;
*)
  echo "usage: setup.sh SOURCE_DIR [--arch ARCH]" >&2
  exit 2
  ;;
esac
if [ -n "$arch" ]; then
  mapfile -t wanted < <("$src/setup.sh" packages --arch "$arch")
else
  mapfile -t wanted < <("$src/setup.sh" packages)
  echo "cross build's packages not simulated: dpkg has no arm64 (.ci/run checks them after the arm64 package)"
fi

# ---- Both releases, from Debian's archive ----------------------------------

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # apt, as root, fetches as the user _apt

mirror=http://deb.debian.org/debian
releases=("12 bookworm" "13 trixie")

# apt_for RELEASE: apt's options that make it see RELEASE's archive alone,
# through lists in $work/RELEASE, as a machine with nothing installed.
apt_for() {
  local dir=$work/$1
  echo -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
    -o Dir::State::status="$dir/status" -o Dir::State::extended_states="$dir/extended_states" \
    -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/none" \
    -o Dir::Etc::Preferences="$dir/none" -o Dir::Etc::PreferencesParts="$dir/none" \
    -o Debug::NoLocking=1 -o Acquire::http::Timeout=30 -o APT::Architecture="$native" ${arch:+-o APT::Architectures::="$native" -o APT::Architectures::="$arch"}
}

# fetch_index RELEASE: RELEASE's package index, with its updates.
fetch_index() {
  local rel=$1 dir=$work/$1
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/none"
  : >"$dir/status"
  cat >"$dir/sources.list" <<EOF2
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $rel main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $rel-updates main
EOF2
  # shellcheck disable=SC2046 # one option a word
  apt-get $(apt_for "$rel") update >"$dir/update.log" 2>&1 && ! grep -qE '^(E:|Err:)' "$dir/update.log"
}

for entry in "${releases[@]}"; do
  read -r number rel <<<"$entry"
  if ! fetch_index "$rel"; then
    grep -E '^(E:|Err:)' "$work/$rel/update.log"
    echo "SKIP: Debian's archive ($mirror) could not be reached for Debian $number's package index"
    exit "$status"
  fi
  # shellcheck disable=SC2046 # one option a word
  if ! apt-get -s $(apt_for "$rel") install --no-install-recommends "${wanted[@]}" >"$work/$rel/simulation" 2>&1; then
    grep -E '^ |^E:' "$work/$rel/simulation"
    fail "apt cannot install the set-up's packages on Debian $number ($rel)"
  else
    echo "Debian $number ($rel) from its archive: $(grep -c '^Inst ' "$work/$rel/simulation") packages to install"
  fi
done

# ---- This machine -----------------------------------------------------------

if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  echo "SKIP: apt has no package lists to simulate with (apt-get update makes them)"
  exit "$status"
fi

# The status of a fresh machine of this architecture: the required and
# essential packages installed here, with what they depend on.
python3 - /var/lib/dpkg/status "$native" >"$work/status" <<'EOF'
import re, sys

def field(stanza, name):
    m = re.search(r'^%s: (.*(?:\n .*)*)' % name, stanza, re.M)
    return m.group(1).replace('\n', ' ') if m else ''

stanzas, provider = {}, {}
for s in open(sys.argv[1]).read().split('\n\n'):
    if 'install ok installed' not in field(s, 'Status'):
        continue
    if field(s, 'Architecture') not in (sys.argv[2], 'all'):
        continue
    name = field(s, 'Package')
    stanzas[name] = s
    for p in field(s, 'Provides').split(','):
        provider.setdefault(p.strip().split(' ')[0], name)

def base(s):
    return re.search(r'^(Priority: required|Essential: yes)$', s, re.M)

todo = [n for n, s in stanzas.items() if base(s)] + ['apt']
kept = set()
while todo:
    n = todo.pop()
    if n in kept or n not in stanzas:
        continue
    kept.add(n)
    for dep in (field(stanzas[n], 'Depends') + ',' + field(stanzas[n], 'Pre-Depends')).split(','):
        for alt in dep.split('|'):
            a = alt.strip().split(' ')[0].split(':')[0]
            a = a if a in stanzas else provider.get(a)
            if a:
                todo.append(a)
                break
print('\n\n'.join(stanzas[n].strip() for n in sorted(kept)) + '\n')
EOF

# simulate NAME [APT OPTIONS]: apt-get -s of the wanted packages, its
# output kept in $work/NAME.
simulate() {
  local name=$1
  shift
  if ! apt-get -s -o Debug::NoLocking=1 "$@" install --no-install-recommends "${wanted[@]}" \
    >"$work/$name" 2>&1; then
    grep -E '^ |^E:' "$work/$name"
    fail "apt cannot install the set-up's packages together on $name"
  fi
  echo "$name: $(grep -c '^Inst ' "$work/$name") packages to install or upgrade"
}
simulate "this machine"
simulate "a fresh machine" -o Dir::State::status="$work/status"

# ---- Where the tools come from ---------------------------------------------

# The packages on the fresh machine after the install, with their architecture.
{
  sed -n 's/^Package: //p' "$work/status"
  sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/a fresh machine"
} | sed 's/:.*//' | sort -u >"$work/fresh"

for tool in "${tools[@]}"; do
  path=
  for dir in /usr/bin /usr/sbin /bin /sbin; do
    [ -e "$dir/$tool" ] && path=$dir/$tool && break
  done
  [ -n "$path" ] && files+=("$path") || fail "$tool is not installed"
done
# Each file with the package dpkg says it belongs to, in one query, the
# links resolved (a tool is often a link through /etc/alternatives).
declare -A owner
resolved=()
for path in "${files[@]}"; do
  [ -e "$path" ] || { fail "$path is not installed"; continue; }
  resolved+=("$(readlink -f "$path")")
done
while IFS= read -r line; do
  owner[${line#*: }]=${line%%[:,]*}
done < <(dpkg -S "${resolved[@]}" 2>/dev/null)
for path in "${resolved[@]}"; do
  pkg=${owner[$path]:-}
  [ -n "$pkg" ] || { fail "no package owns $path"; continue; }
  grep -qx "$pkg" "$work/fresh" || fail "$path comes from $pkg, which a fresh machine's set-up does not install"
done

[ "$status" -eq 0 ] && echo "set-up: no recommends, lists in step, installable side by side on Debian 12 and 13, every tool from the set-up"
exit "$status"
