#!/usr/bin/env bash
# The idle panel with its radio found and waiting for one (no device):
# instructions a tick (callgrind) and system calls a second (strace, each
# by name), over SECONDS each. PROGRAM measures another build's panel with
# the same harness. Needs valgrind, strace, and root or unprivileged user
# namespaces.
#   bench/measure_waiting.sh [SECONDS] [PROGRAM]      (default 5, build/app/quelta)
set -euo pipefail
cd "$(dirname "$0")/.."
bench/build.sh quelta radiosim quelta_measure_waiting
exec build/bench/quelta_measure_waiting build/tools/radiosim \
  "$(realpath "${2:-build/app/quelta}")" "${1:-5}"
