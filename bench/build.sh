#!/usr/bin/env bash
# Builds what a measuring script runs, in build/ as RelWithDebInfo, with one
# job per processor: the same build for every figure.
#   bench/build.sh TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target "$@" >/dev/null
