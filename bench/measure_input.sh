#!/usr/bin/env bash
# Runs the real panel against a device that writes report lines as fast as
# a pseudo-terminal takes them, and prints how long Escape took to end it
# and the most bytes one drain read; then how late a click reaches the
# radio after a burst of 1000 pointer motions. Needs root or unprivileged
# user namespaces.
#   bench/measure_input.sh [SECONDS]      (how long the source writes; default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
bench/build.sh quelta quelta_drain_probe quelta_measure_input
exec build/bench/quelta_measure_input build/app/quelta "$PWD/build/bench/libquelta_drain_probe.so" "${1:-10}"
