#!/usr/bin/env bash
# What a report line costs, side by side on one Xvfb: the panel, the floor
# program that repaints its picture carefully (floor_panel.cpp) and a plain
# Tk panel doing the same job (tk_panel.tcl). Instructions per line over a
# burst of lines that change the frequency and one of lines that change
# nothing, the start-up's first Repaint, and per idle tick (callgrind, idle
# share subtracted), recvmsg calls per idle tick (strace), and the panel's
# and the X server's CPU per line at the line's pace, idle taken out. Needs valgrind, strace, wish, and root or unprivileged
# user namespaces.
#   bench/measure_line.sh [SECONDS] [ROUNDS] [LINES]      (default 10, 3 and 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
bench/build.sh quelta radiosim quelta_bare_loop quelta_floor_panel \
  quelta_measure_line
exec build/bench/quelta_measure_line build/tools/radiosim build/bench/quelta_bare_loop \
  "${1:-10}" "${2:-3}" "${3:-1000}" \
  "quelta=search:$PWD/build/app/quelta" \
  "floor=path:$PWD/build/bench/quelta_floor_panel" \
  "Tk panel=path:wish $PWD/bench/tk_panel.tcl"
