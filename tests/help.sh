#!/usr/bin/env bash
# Every installed program's --help and --version, as a user runs them: on
# standard output, status 0, nothing on standard error, the program named
# as installed, the version the project has; and the options its --help
# lists are the options the manual page's synopsis gives it, each also
# described in the page. The source tree's demo alone offers --picture.
# Usage: help.sh SOURCE_DIR BUILD_DIR
set -uo pipefail # no -e: every failure is reported, not the first alone
src=$1
build=$2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# Every program the package installs.
programs=(quelta-radiosim quelta-demo quelta-board quelta quelta-classic)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null || fail "cmake --install failed"
page=$src/docs/quelta.1
version=$(sed -n 's/^project(quelta VERSION \([^ )]*\).*/\1/p' "$src/CMakeLists.txt")

# The options the synopsis gives NAME: its own entries (between .br lines)
# and the one for every program ("program --help | --version").
synopsis_options() {
  sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | awk -v name="$1" '
    /^\.SH/ { next }
    /^\.br/ { entry = ""; next }
    entry == "" { split($0, w, " "); entry = w[2] }
    entry == name || entry == "program" {
      line = $0
      while (match(line, /--[a-z][a-z0-9-]*/)) {
        print substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
      }
    }' | sort -u
}

# The options a --help text lists: the lines that begin with one, after
# blanks (a short form before it allowed: "  -h, --help").
help_options() {
  grep -oE '^ +(-[A-Za-z0-9], )?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}

# Whether the page's text outside the synopsis names OPTION.
body=$(sed '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/d; s/\\-/-/g' "$page")
described() { grep -qE -- "$1([^a-z0-9-]|\$)" <<<"$body"; }

# NAME named as a word of its own (not the quelta of quelta-board).
names() { grep -qE "(^|[ /])$1( |\$)"; }

checked=0
for name in "${programs[@]}"; do
  bin=$root/usr/bin/$name
  [ -x "$bin" ] || {
    fail "$name is not installed"
    continue
  }
  for option in --help --version; do
    out=$("$bin" "$option" 2>"$root/err" </dev/null)
    code=$?
    [ "$code" -eq 0 ] || fail "$name $option ended with $code"
    [ -s "$root/err" ] && fail "$name $option wrote on standard error: $(cat "$root/err")"
    [ -n "$out" ] || fail "$name $option printed nothing"
    names "$name" <<<"$(head -n 1 <<<"$out")" || fail "$name $option's first line does not name $name: $(head -n 1 <<<"$out")"
  done
  grep -qF "$version" <<<"$("$bin" --version 2>/dev/null)" || fail "$name --version does not say $version"
  page_options=$(synopsis_options "$name")
  its_options=$("$bin" --help 2>/dev/null | help_options)
  [ "$page_options" = "$its_options" ] ||
    fail "$name: the manual page gives $(echo $page_options), its --help lists $(echo $its_options)"
  for option in $page_options; do
    described "$option" || fail "the manual page gives $name $option but never describes it"
  done
  checked=$((checked + 1))
done

# --picture needs the source tree: its demo offers it, the installed one not.
grep -qx -- --picture <<<"$("$src/tools/demo.sh" --help | help_options)" ||
  fail "the source tree's demo.sh --help does not offer --picture"
grep -q -- --picture <<<"$("$root/usr/bin/quelta-demo" --help)" &&
  fail "the installed quelta-demo --help offers --picture"

[ "$status" -eq 0 ] && echo "help and version: $checked programs, their options as the manual page gives them"
exit "$status"
