#!/usr/bin/env bash
# tools/demo.sh run as a user on a build folder that a run with sudo left
# owned by root: it names the folder and the fix, and builds nothing
# (CMake's write errors and the advice to install packages would mislead).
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
# 0700, as Debian 13 makes them).
mkdir -p "$root/src/tools"
cp "$src/tools/demo.sh" "$src/tools/radiosim.cpp" "$root/src/tools/"
cp "$src/CMakeLists.txt" "$root/src/"

# try NAME BUILD LOCKED: the demo on BUILD, in which LOCKED is root's.
try() {
  local code=0 out expected
  out=$(DISPLAY=:99 QUELTA_BUILD=$2 as_user "$root/src/tools/demo.sh" 2>&1) || code=$?
  expected="demo: cannot write the build folder $2:
$3 belongs to root, not to you (a run with sudo leaves it so).
Give it back to yourself:  sudo chown -R \"\$USER\": $2
or remove it:              sudo rm -rf $2"
  if [ "$code" -ne 1 ] || [ "$out" != "$expected" ]; then
    echo "FAIL: $1: the demo ended with $code and said:"
    echo "$out"
    status=1
  fi
  if [ -n "$(find "$2" -newer "$root/stamp")" ]; then
    echo "FAIL: $1: the demo wrote into the folder"
    status=1
  fi
}

# A whole folder of root's, as a sudo run leaves it.
mkdir -p "$root/all/app"
touch "$root/all/CMakeCache.txt" "$root/all/app/quelta"
# The user's folder with one file of root's in it (a sudo run on a user's build).
mkdir "$root/one"
touch "$root/one/CMakeCache.txt"
chown "$user" "$root/one"
touch "$root/stamp"
try "a folder of root's" "$root/all" "$root/all"
try "a file of root's" "$root/one" "$root/one/CMakeCache.txt"

[ "$status" -eq 0 ] && echo "the demo named the build folder it cannot write, and the fix"
exit "$status"
