#!/usr/bin/env bash
# Runs the real panel against the simulated radio and prints its idle CPU
# (next to a bare X loop), its CPU per report line at 9600 baud and its
# peak memory. Needs root or unprivileged user namespaces.
#   bench/measure.sh [SECONDS]      (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quelta radiosim quelta_bare_loop quelta_measure >/dev/null
exec build/bench/quelta_measure build/app/quelta build/tools/radiosim build/bench/quelta_bare_loop "${1:-10}"
