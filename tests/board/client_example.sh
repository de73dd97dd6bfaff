#!/usr/bin/env bash
# The protocol guide's Python client, the very file the guide quotes, run
# against the default emulated board (an Uno with optiboot, reset on
# open): it finds the radio after the reset, tunes and reads the report;
# run again, it finds the radio without resetting the board (it cleared
# HUPCL); and it leaves alone a port another program holds.
# Usage: client_example.sh QUELTA_BOARD EXAMPLE
set -euo pipefail
board_bin=$1
example=$2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# Debian's python3, which python3-serial goes with (another python3 may
# come first in PATH).
if ! /usr/bin/python3 -c 'import serial' 2>/dev/null; then
  echo "SKIP: Debian's python3-serial is not installed"
  exit 0
fi

tmp=$(mktemp -d)
board_pid=
cleanup() {
  [ -z "$board_pid" ] || kill "$board_pid" 2>/dev/null || true
  [ -z "$board_pid" ] || wait "$board_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$board_bin" >"$tmp/log" 2>"$tmp/err" &
board_pid=$!
for _ in $(seq 100); do
  grep -q '^/dev/pts/' "$tmp/log" && break
  sleep 0.1
done
slave=$(head -n 1 "$tmp/log")
[[ $slave == /dev/pts/* ]] || {
  echo "FAIL: the board gave no line: $(cat "$tmp/err")"
  exit 1
}

# run CHANNEL EXPECTED: the example's standard output, and its status 0.
run() {
  local out
  out=$(/usr/bin/python3 "$example" "$slave" "$1" 2>"$tmp/client.err") || fail "the client ended with $?: $(cat "$tmp/client.err")"
  [ "$out" = "$2" ] || fail "the client printed '$out', not '$2'"
}
run 100 "radio on $slave
channel 100: 97.0 MHz"
run 42 "radio on $slave
channel 42: 91.2 MHz"
grep -qx -- '-> Frecuencia=912\\r\\n' "$tmp/log" || fail "the board never sent Frecuencia=912"
resets=$(grep -cx 'reset: external (DTR)' "$tmp/log" || true)
[ "$resets" -eq 1 ] || fail "the board was reset $resets times by two runs, not once"

# A port another program holds, with the lock the panel and picocom take.
exec {held}<"$slave"
flock -n "$held" || fail "no lock on the board's line for the test"
if /usr/bin/python3 "$example" "$slave" 50 >"$tmp/held.out" 2>"$tmp/held.err"; then
  fail "the client used a port another program holds"
fi
[ "$(cat "$tmp/held.err")" = "radio_client: $slave is in use by another program" ] ||
  fail "the client said '$(cat "$tmp/held.err")' of a held port"
exec {held}<&-
[ -s "$tmp/err" ] && fail "the board reported: $(cat "$tmp/err")"

[ "$status" -eq 0 ] && echo "the client found, tuned and read the board, reset once, and left a held port alone"
exit "$status"
