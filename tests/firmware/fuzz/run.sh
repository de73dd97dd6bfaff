#!/usr/bin/env bash
# Builds the firmware's fuzz target with clang and runs it for a bounded
# time over the kept seeds. Usage: run.sh BUILD_DIR SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "SKIP: clang is not installed"
  exit 0
fi
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j 4 >/dev/null
corpus="$build/corpus"
mkdir -p "$corpus"
status=0
"$build/fuzz_radio" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/" \
  "$corpus" "$here/seeds" \
  >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY)' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$build/fuzz.log"
  echo "the fuzzer failed: keep the crash-* input above in tests/firmware/fuzz/seeds/"
fi
exit "$status"
