#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for a bounded time over the
# kept corpus. Usage: run.sh BUILD_DIR SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
if ! command -v clang++ >/dev/null; then
  echo "SKIP: clang++ is not installed"
  exit 0
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
corpus="$build/corpus"
mkdir -p "$corpus"
# Every input that once crashed stays in crashes/ and runs first.
"$build/fuzz_link" -runs=0 "$here/crashes" "$here/seeds"
status=0
"$build/fuzz_link" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$here/seeds" \
  >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY)' "$build/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$build/fuzz.log"
  echo "the fuzzer failed: add the crash-* input above to tests/fuzz/crashes/"
fi
exit "$status"
