#!/usr/bin/env bash
# The lint fails on a finding of each of its checkers: tests/lint.sh over
# small trees laid out as the product's, each with a clean source in every
# folder and one planted fault. clang-tidy reads only the files of the
# compile database, cppcheck every file, so a plant left out of the
# database is cppcheck's alone. Usage: lint_fails.sh SOURCE_DIR
set -uo pipefail
src=$1
for tool in run-clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# compile_commands.json for FILE...
database() {
  local sep='' file
  printf '['
  for file in "$@"; do
    local compiler=c++ std=c++20
    if [[ $file == *.c ]]; then compiler=cc std=c11; fi
    printf '%s{"directory": "%s", "file": "%s", "arguments": ["%s", "-std=%s", "-c", "%s"]}' \
      "$sep" "${file%/*}" "$file" "$compiler" "$std" "$file"
    sep=,
  done
  printf ']\n'
}

# CHECKER FILE ID TEXT: lints a tree with FILE holding TEXT, in the compile
# database when CHECKER is clang-tidy, and expects the run to fail with a
# finding named ID and no other (another's would hide this one's status).
expect_finding() {
  local checker=$1 file=$2 id=$3 text=$4
  local tree=$tmp/$checker-${file%%/*} dir
  for dir in app serial graphics widgets tools; do
    mkdir -p "$tree/$dir"
    echo "int clean_$dir() { return 1; }" >"$tree/$dir/clean.cpp"
  done
  mkdir -p "$tree/firmware"
  echo 'int clean_firmware(void) { return 1; }' >"$tree/firmware/clean.c"
  cp "$src/.clang-tidy" "$tree/"
  printf '%s\n' "$text" >"$tree/$file"
  local seen=("$tree"/*/clean.c*)
  [ "$checker" = clang-tidy ] && seen+=("$tree/$file")
  database "${seen[@]}" >"$tree/compile_commands.json"

  local out rc others
  out=$("$src/tests/lint.sh" "$tree" "$tree" 2>&1)
  rc=$?
  others=$(grep -E ': (warning|error):' <<<"$out" | grep -vF "[$id]")
  if [ "$rc" -eq 0 ] || ! grep -qF "[$id]" <<<"$out" || [ -n "$others" ]; then
    echo "FAIL: $checker on $file: the lint exited with $rc, and should have failed on [$id] alone:"
    echo "$out"
    status=1
  fi
}

expect_finding clang-tidy app/planted.cpp modernize-use-nullptr 'int *planted() { return 0; }'
expect_finding clang-tidy firmware/planted.c bugprone-too-small-loop-variable \
  'void planted(unsigned char *b, int n) { for (unsigned char i = 0; i < n; i++) b[i] = 0; }'
expect_finding cppcheck app/planted.cpp arrayIndexOutOfBounds \
  'int planted() { int a[4] = {1, 2, 3, 4}; return a[4]; }'
expect_finding cppcheck firmware/planted.c arrayIndexOutOfBounds \
  'int planted(void) { int a[4] = {1, 2, 3, 4}; return a[4]; }'

[ "$status" -eq 0 ] && echo "the lint fails on a finding of clang-tidy, and of cppcheck in each of its runs"
exit "$status"
