#!/usr/bin/env bash
# Runs the X tests many times in a row while every core is kept busy, to
# bring out a test that fails one run in many (a race with the X server, a
# wait too short under load). By hand, not from ctest; it takes a while.
#
#   tests/soak.sh [BUILD [REPEATS [TESTS]]]
#
# BUILD defaults to build/ (configured and built if need be), REPEATS to
# 20 runs of each test (ctest --repeat until-fail), TESTS to a ctest -R
# pattern for every test that talks to an X server. The load is one busy
# loop per core (SOAK_LOAD=N for N of them, on a machine shared with
# others) beside ctest's own -j of one job per core (SOAK_JOBS=N for N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
repeats=${2:-20}
tests=${3:-'Depths|Window|Servers|Ways|Managers|Discovery|Faults|Frame|Pressure|Install|Demo'}
cores=$(nproc)

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${SOAK_JOBS:-$cores}" >/dev/null

load=()
stop_load() {
  [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true
}
trap stop_load EXIT
for _ in $(seq "${SOAK_LOAD:-$cores}"); do
  yes >/dev/null &
  load+=($!)
done

log=$build/soak.log
start=$(date +%s)
status=0
ctest --test-dir "$build" -R "$tests" --repeat until-fail:"$repeats" -j "${SOAK_JOBS:-$cores}" \
  --output-on-failure >"$log" 2>&1 || status=$?
stop_load
load=()

echo "soak: $(grep -cE 'Test +#[0-9]+: .* Passed' "$log") passed, $(grep -cE '\*\*\*(Failed|Timeout)|Exception' "$log") failed, $(grep -cE '\*\*\*Skipped' "$log") skipped runs, $(($(date +%s) - start)) s, ${SOAK_LOAD:-$cores} busy loops; log: $log"
grep -E '^[0-9]+% tests passed' "$log" || true
grep -E '\*\*\*(Failed|Timeout)|Exception|X Error of failed request' "$log" || true
exit "$status"
