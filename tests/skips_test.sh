#!/usr/bin/env bash
# tests/skips.py on what a real ctest run writes: a small project of its
# own whose tests pass, fail, and skip the two ways the repository's tests
# do (GoogleTest's output, and a script's "SKIP:" line), for a reason known
# by design and for others.
#   skips_test.sh SOURCE_DIR CTEST
set -euo pipefail
src=$1 ctest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
# GoogleTest's own words, as gtest_discover_tests' tests print them.
add_test(NAME gtest_known COMMAND printf "%s\n" "[ RUN      ] Depths/P.Fills/depth16"
         "test_palette.cpp:184: Skipped" "only an 8-bit colormap fills up"
         "[  SKIPPED ] Depths/P.Fills/depth16 (463 ms)")
add_test(NAME gtest_other COMMAND printf "%s\n" "x.cpp:9: Skipped" "Xvfb could not be started"
         "" "[  SKIPPED ] X.Starts (1 ms)")
add_test(NAME script_known COMMAND echo "SKIP: no private /dev: not root; unshare(CLONE_NEWUSER|CLONE_NEWNS): Operation not permitted")
add_test(NAME script_other COMMAND echo "SKIP: lintian is not installed")
set_tests_properties(gtest_known gtest_other PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
set_tests_properties(script_known script_other PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP:")
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
EOF
cmake -S "$work" -B "$work/build" >/dev/null
"$ctest" --test-dir "$work/build" --output-junit junit.xml >/dev/null 2>&1 || true
junit=$work/build/junit.xml

report=$(python3 "$src/tests/skips.py" "$junit") || fail "a plain report failed"
expected="skipped in $junit: 4 tests
  Xvfb could not be started:
    gtest_other
  lintian is not installed:
    script_other
  no private /dev: not root; unshare(CLONE_NEWUSER|CLONE_NEWNS): Operation not permitted:
    script_known
  only an 8-bit colormap fills up:
    gtest_known"
[ "$report" = "$expected" ] || fail "the report is not as expected:
$(diff <(echo "$expected") <(echo "$report"))"

if strict=$(python3 "$src/tests/skips.py" --strict "$junit"); then
  fail "--strict passed with reasons not known by design"
fi
grep -qx '  Xvfb could not be started \[not known by design\]:' <<<"$strict" || fail "--strict did not flag Xvfb: $strict"
grep -qx '  lintian is not installed \[not known by design\]:' <<<"$strict" || fail "--strict did not flag lintian: $strict"
grep -q 'fills up \[not' <<<"$strict" && fail "--strict flagged a reason known by design"
grep -qx 'FAIL: 2 tests skipped for reasons not known by design (tests/skips.py)' <<<"$strict" ||
  fail "--strict's last line: $(tail -n 1 <<<"$strict")"

[ "$status" -eq 0 ] && echo "skips: every skip listed with its reason, and only the unknown ones fail in CI"
exit "$status"
