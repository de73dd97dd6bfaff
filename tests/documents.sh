#!/usr/bin/env bash
# The documents as they are installed, read the way a user follows them:
# installed into a DESTDIR under /usr as the package lays them out, every
# relative link of a Markdown document, every .so of a manual page and
# every /usr/... path a document names leads to something installed; the
# manual page names the protocol guide's and the firmware's folders under
# any other prefix too; the protocol guide quotes its client example as
# the file holds it; the package's copyright file carries the LICENSE text,
# and gives each program the licence it is distributed under.
# Usage: documents.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# install_under PREFIX NAME: into the DESTDIR $root/NAME.
install_under() {
  DESTDIR=$root/$2 cmake --install "$build" --prefix "$1" >/dev/null || fail "cmake --install --prefix $1 failed"
}

install_under /usr package
tree=$root/package
mapfile -t documents < <(find "$tree" -type f \( -name '*.md' -o -name '*.[1-9]' -o -name copyright \
  -o -name '*.xml' -o -name '*.desktop' \))
[ ${#documents[@]} -gt 0 ] || fail "no documents installed"

checked=0
for doc in "${documents[@]}"; do
  name=${doc#"$tree"}
  dir=$(dirname "$doc")
  # Markdown links, but those to the web, to mail and within the page.
  while IFS= read -r link; do
    target=${link%%#*}
    [ -e "$dir/$target" ] || fail "$name links to $link, which is not installed"
    checked=$((checked + 1))
  done < <(grep -oE '\]\([^)]+\)' "$doc" | sed 's/^](\(.*\))$/\1/' | grep -vE '^(https?:|mailto:|#)')
  # A manual page that is another's alias names it from the top of the pages.
  while IFS= read -r page; do
    [ -e "$(dirname "$dir")/$page" ] || fail "$name sources $page, which is not installed"
    checked=$((checked + 1))
  done < <(sed -n 's/^\.so //p' "$doc")
  # Paths on the installed system, with the punctuation after them left off;
  # the system's own (no quelta in them, such as /usr/bin/env) are on this
  # machine.
  while IFS= read -r path; do
    [ -e "$tree$path" ] || { [[ $path != *quelta* ]] && [ -e "$path" ]; } ||
      fail "$name names $path, which is not installed"
    checked=$((checked + 1))
  done < <(grep -oE '(^|[^[:alnum:]_.~/-])/usr/[[:alnum:]_./+-]*[[:alnum:]_+-]' "$doc" | sed 's|^[^/]*||' | sort -u)
done

# Another prefix: the manual page follows it.
install_under /opt/quelta other
page=$root/other/opt/quelta/share/man/man1/quelta.1
grep -q '/opt/quelta/share/doc/quelta' "$page" ||
  fail "the manual page installed under /opt/quelta does not name /opt/quelta/share/doc/quelta"
grep -q '/usr/share/doc/quelta' "$page" && fail "the manual page installed under /opt/quelta names /usr/share/doc/quelta"
grep -q '/opt/quelta/share/quelta/firmware' "$page" ||
  fail "the manual page installed under /opt/quelta does not name /opt/quelta/share/quelta/firmware"
grep -q '/usr/share/quelta' "$page" && fail "the manual page installed under /opt/quelta names /usr/share/quelta"

# The protocol guide quotes its client example whole (the python block),
# and installs it beside itself.
quoted=$(sed -n '/^```python$/,/^```$/p' "$src/docs/protocol.md" | sed '1d;$d')
[ -n "$quoted" ] || fail "the protocol guide quotes no python example"
[ "$quoted" = "$(cat "$src/docs/examples/radio_client.py")" ] ||
  fail "the protocol guide's example is not docs/examples/radio_client.py"
cmp -s "$src/docs/examples/radio_client.py" "$tree/usr/share/doc/quelta/examples/radio_client.py" ||
  fail "the client example is not installed beside the protocol guide"

# The licence text, from "Permission" on, in the copyright file's own
# format: indented by one blank, empty lines as " .".
licence=$(sed -n '/^Permission/,$p' "$src/LICENSE")
copyright=$(sed -n '/^ Permission/,/^[^ ]/p' "$tree/usr/share/doc/quelta/copyright" | grep '^ ' |
  sed 's/^ //; s/^\.$//')
[ "$licence" = "$copyright" ] || fail "the copyright file's licence text is not LICENSE's"

# Each installed program's licence as the copyright file gives it (the
# last Files: stanza that matches wins): the panels MIT, the board, which
# links libsimavr (GPL-3+), the GPL-3+; and that licence's text is there.
# licence_of PATH: the License: of the last stanza whose patterns match.
licence_of() {
  local path=$1 found="" patterns="" in_files=0 line p
  local -a globs
  while IFS= read -r line; do
    case $line in
    Files:*) patterns=${line#Files:} in_files=1 ;;
    " "*) [ "$in_files" = 1 ] && patterns+=" $line" ;;
    License:*)
      read -ra globs <<<"$patterns" # split, not expanded against this folder
      for p in "${globs[@]}"; do
        # shellcheck disable=SC2053 # the pattern is meant as a glob
        [[ $path == $p ]] && found=${line#License: }
      done
      patterns="" in_files=0
      ;;
    *) in_files=0 ;;
    esac
  done <"$tree/usr/share/doc/quelta/copyright"
  echo "$found"
}
for program in quelta quelta-classic quelta-board; do
  want=Expat
  readelf -d "$tree/usr/bin/$program" | grep -q 'NEEDED.*libsimavr' && want=GPL-3+
  got=$(licence_of "usr/bin/$program")
  [ "$got" = "$want" ] || fail "the copyright file gives usr/bin/$program the licence '$got', not $want"
done
grep -qx 'License: GPL-3+' "$tree/usr/share/doc/quelta/copyright" ||
  fail "the copyright file has no GPL-3+ licence paragraph"
grep -q 'libsimavr.*GPL\|GPL.*libsimavr' <(tr '\n' ' ' <"$src/README.md") ||
  fail "the README does not say that quelta-board links libsimavr, under the GPL"

[ "$status" -eq 0 ] && echo "installed documents: ${#documents[@]} files, $checked links and paths, all there"
exit "$status"
