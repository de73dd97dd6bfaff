#!/usr/bin/env bash
# The system calls an idle panel makes with its radio found, counted by
# strace over SECONDS: per loop sleep (clock_nanosleep) one recvmsg, and per
# eleven a drain of the line (one poll). The panel runs on its own Xvfb, with
# the simulated radio at /dev/ttyUSB0 in a private mount namespace (root, or
# unprivileged user namespaces). Needs strace and Xvfb.
#   bench/idle_syscalls.sh [PROGRAM] [SECONDS]      (default build/app/quelta, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/app/quelta}")
seconds=${2:-5}
radiosim=$PWD/build/tools/radiosim
[ -x "$program" ] && [ -x "$radiosim" ] || { echo "build the panel and radiosim first" >&2; exit 1; }
dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
display=:$(cat "$dir/display")
coproc radio { exec "$radiosim" --hold --reply-after 0 'OK\r\n'; }
pids+=("$radio_PID")
read -r slave <&"${radio[0]}"

as_root=(--mount)
[ "$(id -u)" = 0 ] || as_root=(--user --map-root-user --mount)
# A /dev holding the basic devices and the radio alone: nothing else is probed.
DISPLAY=$display unshare "${as_root[@]}" bash -c '
  set -e
  dev=$1/dev slave=$2 program=$3
  mount --make-rprivate /
  mkdir "$dev" "$dev/pts"
  for n in null zero tty random urandom ptmx ttyUSB0; do touch "$dev/$n"; done
  for n in null zero tty random urandom ptmx; do mount --bind "/dev/$n" "$dev/$n"; done
  mount --bind /dev/pts "$dev/pts"
  mount --bind "$slave" "$dev/ttyUSB0"
  mount --rbind "$dev" /dev
  cd "$1"
  exec "$program"' _ "$dir" "$slave" "$program" >"$dir/out" 2>&1 &
panel=$!
pids+=("$panel")
for _ in $(seq 100); do
  [ "$(grep -c '^YES-- /dev/ttyUSB0 $' "$dir/out" 2>/dev/null)" = 2 ] && break
  sleep 0.1
done
grep -q ' found at /dev/ttyUSB0$' "$dir/out" || { cat "$dir/out" >&2; exit 1; }
sleep 1 # the first repaints are over
timeout -s INT "$seconds" strace -c -p "$panel" -o "$dir/strace" 2>/dev/null || true
cat "$dir/strace"
