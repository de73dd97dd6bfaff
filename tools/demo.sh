#!/usr/bin/env bash
# Tries the panel without a radio: starts the simulated FM radio on a
# pseudo-terminal and runs the panel on your display with that
# pseudo-terminal at /dev/ttyUSB0. The device is put there in a private mount
# namespace that only the panel sees, so nothing on the machine changes.
#
#   demo.sh [--classic] [--board [--bootloader B] [--no-auto-reset]] [--picture FILE]
#   demo.sh --help | --version
#
#   --classic        run quelta-classic instead of quelta
#   --board          the receiver's own firmware on the emulated board
#                    (quelta-board: an Uno with optiboot that resets when
#                    the line opens) in place of the simulated radio
#   --bootloader B   the board's bootloader: optiboot, old or none
#   --no-auto-reset  the board does not reset when the line opens
#   --picture FILE   run on a private X server instead of yours, write the
#                    panel as a PNG to FILE once the radio has reported its
#                    tuning, and end (this is how docs/panel.png is made;
#                    from the source tree only, and so only its help says so)
#
# From the source tree it builds what it runs first (into build/, or
# $QUELTA_BUILD); installed as quelta-demo it runs the installed programs.
# The radio's side of the conversation shows in the terminal.
set -euo pipefail

die() {
  echo "demo: $*" >&2
  exit 1
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=${0##*/}
# The install writes the version in; the source tree has it in CMakeLists.txt.
version=@PROJECT_VERSION@
from_source=
if [ -f "$here/radiosim.cpp" ]; then
  from_source=1
  version=$(sed -n 's/^project(quelta VERSION \([^ )]*\).*/\1/p' "$(dirname "$here")/CMakeLists.txt")
fi

usage() {
  echo "usage: $name [--classic] [--board [--bootloader B] [--no-auto-reset]]${from_source:+ [--picture FILE]}"
}

show_help() {
  usage
  cat <<EOF
Tries the panel without a radio: the simulated radio (or, with --board, the
receiver's own firmware on the emulated board) on a pseudo-terminal, and the
panel on your display, which finds it at /dev/ttyUSB0 in a private /dev.
The radio's side of the conversation shows here; Escape or EXIT ends the panel.

  --classic        run quelta-classic instead of quelta
  --board          the receiver's firmware on the emulated board, quelta-board
                   (an Uno with optiboot that resets when the line opens)
  --bootloader B   the board's bootloader: optiboot, old or none (implies --board)
  --no-auto-reset  the board does not reset when the line opens (implies --board)
EOF
  [ -z "$from_source" ] || cat <<EOF
  --picture FILE   run on a private X server instead of yours, write the
                   panel as a PNG to FILE once the radio has reported, and end
EOF
  cat <<EOF
  --help           show this help and end
  --version        show the version and end
EOF
  echo
  [ -z "$from_source" ] || echo "From the source tree it first builds what it runs, into build/ (or \$QUELTA_BUILD)."
  echo "See man quelta."
}

program=quelta
picture=
board=
board_args=()
while [ $# -gt 0 ]; do
  case $1 in
  --help)
    show_help
    exit 0
    ;;
  --version)
    echo "$name (quelta) $version"
    exit 0
    ;;
  --classic) program=quelta-classic ;;
  --board) board=1 ;;
  --bootloader)
    [ $# -ge 2 ] || die "--bootloader needs optiboot, old or none"
    board=1 board_args+=(--bootloader "$2")
    shift
    ;;
  --no-auto-reset) board=1 board_args+=(--no-auto-reset) ;;
  --picture)
    [ -n "$from_source" ] || die "--picture works from the source tree only"
    [ $# -ge 2 ] || die "--picture needs a file name"
    picture=$2
    shift
    ;;
  *) die "$(usage)" ;;
  esac
  shift
done

# ---- What to run ------------------------------------------------------------

# After a failed build, a build folder that a run with sudo left partly or
# wholly root's: CMake's write errors read like a missing package, so name
# what is root's and the fix. (Files of root's in a folder of the user's
# stop nothing, since CMake replaces them: so the build is tried first.)
explain_locked() {
  local build=$1 locked
  if [ -e "$build" ]; then
    # A folder of root's first: the files in the user's own are replaceable.
    locked=$(find "$build" -type d ! -writable -print -quit 2>/dev/null) || true
    [ -n "$locked" ] || locked=$(find "$build" ! -writable -print -quit 2>/dev/null) || true
  elif [ ! -w "$(dirname "$build")" ]; then
    locked=$(dirname "$build")
  fi
  [ -z "${locked:-}" ] && return 0
  cat >&2 <<EOF
demo: cannot write the build folder $build:
$locked belongs to $(stat -c %U "$locked"), not to you (a run with sudo leaves it so).
Give it back to yourself:  sudo chown -R "\$USER": $build
or remove it:              sudo rm -rf $build
EOF
  exit 1
}

# The source tree: configure and build the few targets the demo runs.
build_from_source() {
  local root build log
  root=$(dirname "$here")
  build=${QUELTA_BUILD:-$root/build}
  log=$(mktemp)
  echo "demo: building in $build"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j "$(nproc)" --target quelta quelta-classic radiosim screenshot \
      ${board:+quelta-board}; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    explain_locked "$build"
    die "the build failed; ./setup.sh demo installs the packages it needs"
  fi
  rm -f "$log"
  panel=$build/app/$program
  radiosim=$build/tools/radiosim
  boardsim=$build/tools/board/quelta-board
  screenshot=$build/tools/screenshot
}

# Sets panel, radiosim and screenshot (empty where there is none).
find_programs() {
  if [ -n "$from_source" ]; then
    build_from_source
  else
    panel=$here/$program
    radiosim=$here/quelta-radiosim
    boardsim=$here/quelta-board
    screenshot=
  fi
  [ -x "$panel" ] || die "no $panel"
  if [ -n "$board" ]; then
    [ -x "$boardsim" ] || die "no $boardsim (the build needs libsimavr-dev and gcc-avr; ./setup.sh demo --board installs them)"
  else
    [ -x "$radiosim" ] || die "no $radiosim"
  fi
}

# ---- A private /dev ---------------------------------------------------------

# How to enter a new mount namespace: as root directly, otherwise inside a
# user namespace of our own (root there, ourselves outside).
namespace=()
find_namespace() {
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    namespace=(unshare --mount --propagation private)
  elif unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
    namespace=(unshare --user --map-root-user --mount --propagation private)
  else
    cat >&2 <<EOF
demo: cannot make a private /dev for the panel on this machine.
The panel looks for the radio only at fixed device names (/dev/ttyUSB0 first),
so the demo puts the simulated radio there in a mount namespace of its own.
That takes either of:
  - root:  sudo --preserve-env=DISPLAY,XAUTHORITY $0
  - unprivileged user namespaces, which Debian allows by default; where they
    are switched off:  sudo sysctl -w user.max_user_namespaces=15000
    (on some systems also kernel.unprivileged_userns_clone=1, or an AppArmor
    rule that lets unshare create them)
EOF
    exit 1
  fi
}

# Run inside the namespace as: sh -c "$make_dev" NAME STAGE SLAVE PROGRAM...
# Builds the new /dev in STAGE while the real one is still in sight (bind
# mounts of the basic devices and of the radio's line), moves it over /dev,
# and runs the program there. mount -n: in a user namespace the mount
# table in /run is not ours to write, and this namespace needs none.
# shellcheck disable=SC2016 # expanded by the inner shell
make_dev='
set -e
stage=$1 slave=$2
shift 2
mount -n -t tmpfs -o mode=0755 quelta-dev "$stage"
for name in null zero full random urandom tty ptmx; do
  [ -e "/dev/$name" ] || continue
  : >"$stage/$name"
  mount -n --bind "/dev/$name" "$stage/$name"
done
mkdir "$stage/pts" "$stage/shm"
mount -n --bind /dev/pts "$stage/pts"
mount -n -t tmpfs -o mode=1777 quelta-shm "$stage/shm"
ln -s /proc/self/fd "$stage/fd"
ln -s fd/0 "$stage/stdin"
ln -s fd/1 "$stage/stdout"
ln -s fd/2 "$stage/stderr"
: >"$stage/ttyUSB0"
mount -n --bind "$slave" "$stage/ttyUSB0"
mount -n --move "$stage" /dev
exec "$@"
'

# ---- Cleaning up ------------------------------------------------------------

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quelta-demo.XXXXXX")
radio_pid='' forward_pid='' panel_pid='' xvfb_pid=''
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local pid
  for pid in $panel_pid $radio_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $panel_pid $radio_pid $forward_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- The pieces -------------------------------------------------------------

# Starts the simulated radio (or the emulated board); its first line is the
# line's path, the rest its traffic, shown here and kept in $tmp/traffic.
start_radio() {
  local radio=("$radiosim" --fm) label=radio
  [ -n "$board" ] && radio=("$boardsim" "${board_args[@]}") label=board
  mkfifo "$tmp/radio"
  "${radio[@]}" </dev/null >"$tmp/radio" &
  radio_pid=$!
  exec 3<"$tmp/radio"
  IFS= read -r -t 10 slave <&3 || die "the simulated $label did not start"
  case $slave in /dev/pts/*) ;; *) die "the simulated $label said: $slave" ;; esac
  while IFS= read -r l; do
    printf '  %s %s\n' "$label" "$l"
    printf '%s\n' "$l" >>"$tmp/traffic"
  done <&3 &
  forward_pid=$!
  exec 3<&-
}

# A private X server for --picture; DISPLAY points at it.
start_xvfb() {
  command -v Xvfb >/dev/null || die "--picture needs Xvfb (apt-get install --no-install-recommends xvfb)"
  Xvfb -displayfd 4 -screen 0 640x480x24 -nolisten tcp 4>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
  done
  [ -s "$tmp/display" ] || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  DISPLAY=:$(head -n 1 "$tmp/display")
  export DISPLAY
}

# Waits up to $2 seconds until the radio's traffic holds a line starting with $1.
wait_traffic() {
  for _ in $(seq $(($2 * 10))); do
    grep -q "^$1" "$tmp/traffic" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

take_picture() {
  # The tuning report comes a second after the search; the panel shows it
  # on its next read of the line, a tenth of a second later at most.
  wait_traffic '-> Frecuencia=' 40 || die "the radio never reported (the panel's lines are above)"
  sleep 0.5
  "$screenshot" "$picture"
  echo "demo: wrote $picture"
}

# ---- Main -------------------------------------------------------------------

find_namespace
[ -n "$picture" ] || [ -n "${DISPLAY:-}" ] ||
  die "no X display (DISPLAY is not set): run it in your desktop session"
find_programs
[ -z "$picture" ] || start_xvfb
start_radio
if [ -n "$board" ]; then
  echo "demo: the receiver's firmware runs on the emulated board, its line on $slave;" \
    "the panel finds it at /dev/ttyUSB0"
else
  echo "demo: the simulated radio is on $slave; the panel finds it at /dev/ttyUSB0"
fi
echo "demo: the search takes about two seconds; Escape or EXIT ends the panel"
mkdir "$tmp/stage"
"${namespace[@]}" sh -c "$make_dev" quelta-dev "$tmp/stage" "$slave" "$panel" &
panel_pid=$!
if [ -n "$picture" ]; then
  take_picture
  kill "$panel_pid"
fi
status=0
wait "$panel_pid" || status=$?
panel_pid=
[ -n "$picture" ] && status=0
exit "$status"
