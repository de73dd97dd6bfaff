#!/usr/bin/env bash
# Builds the fuzz targets with clang, or runs one of them for a bounded
# time over its kept inputs.
# Usage: run.sh build BUILD_DIR
#        run.sh run BUILD_DIR TARGET INPUTS SECONDS [LIBFUZZER OPTIONS...]
# INPUTS names the target's kept inputs: seeds/INPUTS and crashes/INPUTS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v clang++ >/dev/null; then
  echo "SKIP: clang++ is not installed"
  exit 0
fi
step=$1
build=$2
if [ "$step" = build ]; then
  cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  exit 0
fi
target=$3
seeds=$here/seeds/$4
crashes=$here/crashes/$4
seconds=$5
shift 5
fuzzer=$build/$target
log=$build/$target.log
corpus=$build/corpus/$target
mkdir -p "$corpus"
# Every input that once crashed stays in crashes/ and runs first.
"$fuzzer" -runs=0 "$@" "$crashes" "$seeds"
status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$target-" \
  "$@" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|stat::(number_of_executed_units|average_exec_per_sec)|==[0-9]+==|SUMMARY)' \
  "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "the fuzzer failed: add the input it saved ($build/$target-crash-*) to $crashes/"
fi
exit "$status"
