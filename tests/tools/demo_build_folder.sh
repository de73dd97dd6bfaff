#!/usr/bin/env bash
# tools/demo.sh run as a user on a build folder that a run with sudo left
# partly or wholly root's: where the build fails for it, it names what is
# root's and the fix (CMake's write errors and the advice to install
# packages would mislead); where the build goes through anyway, as
# `./setup.sh run` does, it goes on.
# Usage: demo_build_folder.sh SOURCE_DIR
set -euo pipefail
src=$1
user=nobody

[ "$(id -u)" -eq 0 ] || {
  echo "SKIP: needs root, to leave a folder owned by root to another user"
  exit 0
}
as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$@"; }
as_user unshare --user --map-root-user --mount true 2>/dev/null || {
  echo "SKIP: no user namespaces for $user, which the demo needs first"
  exit 0
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
status=0

# The demo from a copy of what it reads of the source tree, which the user
# can read: the clone may lie where only its owner can (a home of mode
# 0700, as Debian 13 makes them). A project of the test's own stands in for
# the repository's, its targets writing where the real ones do, so that the
# demo's build takes a moment.
mkdir -p "$root/src/tools"
cp "$src/tools/demo.sh" "$src/tools/radiosim.cpp" "$root/src/tools/"
cat >"$root/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(quelta VERSION 0.0.0 LANGUAGES NONE)
foreach(target quelta quelta-classic radiosim screenshot)
  add_custom_target(${target} COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/app/${target}.made)
endforeach()
EOF

# demo BUILD: the demo as the user on BUILD; its output in $out, its status
# in $code.
demo() {
  code=0
  out=$(DISPLAY=:99 QUELTA_BUILD=$1 as_user "$root/src/tools/demo.sh" 2>&1) || code=$?
}

# refused NAME BUILD LOCKED: the build in BUILD failed on LOCKED, which is
# root's, and the demo said so last.
refused() {
  local expected="demo: cannot write the build folder $2:
$3 belongs to root, not to you (a run with sudo leaves it so).
Give it back to yourself:  sudo chown -R \"\$USER\": $2
or remove it:              sudo rm -rf $2"
  demo "$2"
  if [ "$code" -ne 1 ] || [ "$(tail -n 4 <<<"$out")" != "$expected" ]; then
    echo "FAIL: $1: the demo ended with $code and said:"
    echo "$out"
    status=1
  fi
}

# A whole folder of root's, as a sudo run leaves it.
mkdir -p "$root/all/app"
touch "$root/all/CMakeCache.txt"
refused "a folder of root's" "$root/all" "$root/all"
# The user's folder, with a folder in it that a sudo run made.
mkdir -p "$root/part/app"
chown "$user" "$root/part"
refused "a folder of root's in the user's" "$root/part" "$root/part/app"

# The user's folder with a file of root's in it (a sudo run on a user's
# build): CMake replaces it, and the demo builds and goes on to the panel
# (which the stand-in project does not make).
mkdir -p "$root/one/app"
touch "$root/one/CMakeCache.txt"
chown "$user" "$root/one" "$root/one/app"
demo "$root/one"
if [ "$code" -ne 1 ] || [ "$(tail -n 1 <<<"$out")" != "demo: no $root/one/app/quelta" ] ||
  [ ! -e "$root/one/app/quelta.made" ]; then
  echo "FAIL: a file of root's in the user's folder: the demo did not build; it ended with $code and said:"
  echo "$out"
  status=1
fi

[ "$status" -eq 0 ] && echo "the demo built where it could, and named what is root's where it could not"
exit "$status"
