#!/usr/bin/env bash
# Runs the real panel against the simulated radio, one copy path after the
# other on one Xvfb, and prints per report line (at 9600 baud, each line
# changing the frequency field) the panel's CPU, the X server's CPU and the
# bytes written to the X connection (CPU with idle taken out); idle CPU and
# wake-ups (next to a bare X loop), peak memory and the system calls of an
# idle tick. Needs strace, and root or unprivileged user namespaces.
#   bench/measure.sh [SECONDS] [ROUNDS]      (default 10 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
bench/build.sh quelta radiosim quelta_bare_loop quelta_measure \
  quelta_copy_shared quelta_copy_plain quelta_copy_whole
exec build/bench/quelta_measure build/tools/radiosim build/bench/quelta_bare_loop \
  "${1:-10}" "${2:-3}" \
  "whole copy (before)=build/bench/quelta_copy_whole" \
  "shared, every change=build/bench/quelta_copy_shared" \
  "plain, changes only=build/bench/quelta_copy_plain" \
  "quelta (shared if big)=build/app/quelta"
