#!/usr/bin/env bash
# Static analysis of the product's sources: clang-tidy (checks in
# .clang-tidy) and cppcheck. Any finding fails it, with Debian 12's tools
# (clang-tidy 14, cppcheck 2.10) as with Debian 13's (19, 2.17).
# Usage: lint.sh SOURCE_DIR BUILD_DIR (LINT_JOBS=N: clang-tidy's jobs)
set -uo pipefail
src=$1
build=$2
cd "$src" || exit 1
status=0
dirs=(app serial graphics widgets tools)

for tool in run-clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done

if [ ! -f "$build/compile_commands.json" ]; then
  echo "FAIL: no $build/compile_commands.json for clang-tidy"
  exit 1
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# LLVM 14's run-clang-tidy asks for colours even into a pipe: without them
# stripped, no finding matches.
out=$(run-clang-tidy -j "${LINT_JOBS:-$(nproc)}" -p "$build" -quiet \
  "$src/(app|serial|graphics|widgets|tools|firmware)/" 2>"$errors")
ran=$?
# shellcheck disable=SC2001 # a regular expression: no glob says "digits and semicolons"
findings=$(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' <<<"$out" | grep -E ': (warning|error):')
if [ -n "$findings" ]; then
  echo "$findings"
  status=1
elif [ "$ran" -ne 0 ]; then
  echo "FAIL: run-clang-tidy exited with $ran:"
  tail -n 20 "$errors"
  status=1
fi

# cppcheck 2.11 and later follow only some branches of a long function
# unless told to check them all, and say so in notes that fail
# --error-exitcode; 2.10 checks them all and does not know the option.
level=()
read -r major minor < <(cppcheck --version | sed -nE 's/^Cppcheck ([0-9]+)\.([0-9]+).*/\1 \2/p')
if [ "${major:-0}" -gt 2 ] || { [ "${major:-0}" -eq 2 ] && [ "${minor:-0}" -ge 11 ]; }; then
  level=(--check-level=exhaustive)
fi
# cppcheck 2.10 cannot parse C++20 lambdas with template parameters
# (px::by_format's callers); clang-tidy still analyses those files.
# cppcheck 2.17 takes text.cpp's divisions by the scale for divisions by
# zero, the scale being a template parameter it has not yet bound to its 1
# or 2, or one the caller has tested above 0. The build gives
# the programs their version; 2.17 stops at a macro it does not know
# (--force: every configuration is still checked, as without a -D).
cppcheck "${level[@]}" --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet \
  --error-exitcode=1 --suppress=internalAstError --suppress=zerodiv:graphics/text.cpp \
  -DQUELTA_VERSION='"0"' --force \
  -I graphics -I serial -I widgets -I app "${dirs[@]}" || status=1
# The receiver's firmware, C for the AVR (its portable part is also in
# the host build, which clang-tidy sees).
cppcheck "${level[@]}" --enable=warning,performance,portability --std=c11 --quiet --error-exitcode=1 \
  -D__AVR_ATmega328P__ -DF_CPU=16000000UL firmware || status=1

[ "$status" -eq 0 ] && echo "clang-tidy and cppcheck: clean"
exit "$status"
