#!/usr/bin/env bash
# Static analysis of the product's sources: clang-tidy (checks in
# .clang-tidy) and cppcheck. Usage: lint.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
cd "$src"
status=0
dirs=(app serial graphics widgets tools)

if command -v run-clang-tidy >/dev/null; then
  out=$(run-clang-tidy -p "$build" -quiet "$src/(app|serial|graphics|widgets|tools|firmware)/" 2>/dev/null |
    grep -E ': (warning|error):')
  if [ -n "$out" ]; then
    echo "$out"
    status=1
  fi
else
  echo "SKIP: clang-tidy is not installed"
  exit 0
fi

if command -v cppcheck >/dev/null; then
  # cppcheck 2.10 cannot parse C++20 lambdas with template parameters
  # (px::by_format's callers); clang-tidy still analyses those files.
  cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet \
    --error-exitcode=1 --suppress=internalAstError -I graphics -I serial -I widgets -I app \
    "${dirs[@]}" || status=1
  # The receiver's firmware, C for the AVR (its portable part is also in
  # the host build, which clang-tidy sees).
  cppcheck --enable=warning,performance,portability --std=c11 --quiet --error-exitcode=1 \
    -D__AVR_ATmega328P__ -DF_CPU=16000000UL firmware || status=1
else
  echo "SKIP: cppcheck is not installed"
  exit 0
fi
[ "$status" -eq 0 ] && echo "clang-tidy and cppcheck: clean"
exit "$status"
