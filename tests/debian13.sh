#!/usr/bin/env bash
# The README's test command on a fresh Debian 13 machine, as CI runs it:
# makes a minimal Debian 13 root with debootstrap from Debian's archive,
# puts a clean clone of the commit under test in it, mounts it as a booted
# machine has it (/ a mount point; /proc, /sys, /dev, /dev/pts; fresh tmpfs
# on /dev/shm and /tmp) and runs there, as root:
#   ./setup.sh test, then installs the package that test built (a Debian 13
#   package) with apt, as a user would, and so the package DEB if one is
#   given (one built on Debian 12, say), which it also tries as
#   tests/package/smoke.sh does.
# With a COMMAND, runs that in the clone instead. The root starts empty
# every time (nothing is cached between runs), and goes afterwards.
#
#   debian13.sh [--package DEB] [--keep] [-- COMMAND...]
#
# Everything happens in a mount namespace of its own, so the mounts never
# reach the rest of the machine and vanish with the run however it ends; a
# trap unmounts them and ends what is left running in the root anyway.
set -euo pipefail

release=trixie
mirror=http://deb.debian.org/debian
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)

usage() {
  echo "usage: $0 [--package DEB] [--keep] [-- COMMAND...]" >&2
  exit 2
}

package='' keep=''
while [ $# -gt 0 ]; do
  case $1 in
  --package) package=$(realpath "${2:?--package needs a .deb}") && shift 2 ;;
  --keep) keep=1 && shift ;;
  --) shift && break ;;
  *) usage ;;
  esac
done
command=("$@")

[ "$(id -u)" -eq 0 ] || {
  echo "debian13: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
}

# Into a private mount namespace first: no mount made here propagates to the
# machine's, and the kernel drops them all when the run's last process ends.
if [ -z "${QUELTA_DEBIAN13_NAMESPACE:-}" ]; then
  args=()
  [ -n "$package" ] && args+=(--package "$package")
  [ -n "$keep" ] && args+=(--keep)
  exec env QUELTA_DEBIAN13_NAMESPACE=1 unshare --mount --propagation private \
    "$0" "${args[@]}" -- "${command[@]}"
fi

start=$SECONDS
part_start=$SECONDS
# part NAME: prints how long the part that ends here took.
part() {
  echo "debian13: $1 took $((SECONDS - part_start)) s"
  part_start=$SECONDS
}

root=$(mktemp -d /var/tmp/quelta-debian13.XXXXXX)
running='' # the command that interruptible waits for
# A machine's / is open to every user: the tests run programs as nobody.
chmod 755 "$root"
clone=/root/quelta

# Mounts below the root, deepest first.
mounts_below_root() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Every process whose root directory is the Debian 13 root (a test's
# leftover server, say), so that nothing keeps its mounts busy.
end_processes_in_root() {
  local p found=1 tries=0
  while [ "$found" -eq 1 ] && [ "$tries" -lt 10 ]; do
    found=0
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
      kill -KILL "${p#/proc/}" 2>/dev/null && found=1
    done
    tries=$((tries + 1))
    [ "$found" -eq 0 ] || sleep 0.2
  done
}

cleanup() {
  local status=$? m
  trap - EXIT INT TERM HUP
  # A signal to this script alone leaves the command it waited for running:
  # debootstrap would fill the root again after it is removed.
  [ -z "$running" ] || { kill -TERM "$running" && wait "$running"; } 2>/dev/null || true
  end_processes_in_root
  for m in $(mounts_below_root); do
    umount "$m" 2>/dev/null || umount --lazy "$m"
  done
  if [ -n "$(mounts_below_root)" ]; then
    # Never delete through a mount: the root's /dev is the machine's.
    echo "debian13: still mounted below $root, left in place:" >&2
    mounts_below_root >&2
    exit 1
  fi
  # debootstrap's log too, which an interrupted debootstrap leaves.
  rm -f "$root.debootstrap.log"
  if [ -n "$keep" ]; then
    echo "debian13: root kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
  echo "debian13: $((SECONDS - start)) s in all"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

make_root() {
  # minbase: the required packages and apt, less than any installer leaves,
  # so the set-up has to bring everything else itself.
  interruptible debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 30 "$root.debootstrap.log"
    rm -f "$root.debootstrap.log"
    echo "debian13: debootstrap failed" >&2
    return 1
  }
  rm -f "$root.debootstrap.log"
  # The sources a Debian 13 machine has, its updates included.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
EOF
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# A clean copy of the commit being tested: what is committed, not the state
# of this work tree.
clone_commit() {
  local commit
  # As root in a clone of another user's, git would call it unsafe.
  commit=$(git -c safe.directory='*' -C "$src" rev-parse HEAD)
  git -c safe.directory='*' clone --quiet --no-local --no-checkout \
    --upload-pack="git -c safe.directory='*' upload-pack" "$src" "$root$clone"
  git -C "$root$clone" checkout --quiet --detach "$commit"
  echo "debian13: testing $commit"
}

mount_root() {
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666,mode=0620,gid=5
  mount -t tmpfs tmpfs "$root/dev/shm" -o mode=1777,nosuid,nodev
  mount -t tmpfs tmpfs "$root/tmp" -o mode=1777,nosuid,nodev
}

# interruptible COMMAND...: COMMAND, waited for so that a signal to this
# script runs its trap at once (bash runs none while a command is in the
# foreground). The command keeps the default for Ctrl-C and this standard
# input, which an asynchronous command would not.
interruptible() {
  (
    trap - INT QUIT
    exec "$@"
  ) <&0 &
  running=$!
  local status=0
  wait "$running" || status=$?
  running='' # reaped: its number may soon be another process's
  return "$status"
}

# in_root COMMAND...: runs COMMAND in the clone with a login's plain
# environment, CI's flag passed on.
in_root() {
  interruptible chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI="${CI:-}" bash -c 'cd "$0" && exec "$@"' "$clone" "$@"
}

# install_package DEB NAME: installs DEB in the root with apt, as a user
# would, then removes it again.
install_package() {
  local deb=$1 name=$2
  cp "$deb" "$root/tmp/"
  in_root apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 || {
    cat "$root/tmp/install.log"
    echo "debian13: the package $name does not install" >&2
    return 1
  }
  in_root dpkg-query -W -f='debian13: installed ${Package} ${Version}, '"$name"', Depends: ${Depends}\n' quelta
  in_root apt-get remove -y quelta >/dev/null
}

make_root
part "debootstrap"
clone_commit
mount_root
part "clone and mounts"
if [ ${#command[@]} -gt 0 ]; then
  in_root "${command[@]}"
  part "${command[*]}"
  exit 0
fi
# What the tests left in the root's /tmp, fresh for them: each test must
# remove what it makes there (the X servers' socket folder stays, as on any
# machine).
left_in_tmp() {
  local left
  left=$(find "$root/tmp" -mindepth 1 -maxdepth 1 ! -name .X11-unix -printf '%f\n' | sort)
  [ -z "$left" ] && return
  echo "debian13: the tests left in /tmp: $(tr "\n" " " <<<"$left")" >&2
  return 1
}

# The packages are tried even after a failed test, to see all there is.
status=0
in_root ./setup.sh test || status=1
left_in_tmp || status=1
part "./setup.sh test"
built=$(echo "$root$clone"/build/tests/package/deb/quelta_*.deb)
if [ -f "$built" ]; then
  install_package "$built" "built on Debian 13" || status=1
else
  echo "debian13: the test command made no package" >&2
  status=1
fi
if [ -n "$package" ]; then
  install_package "$package" "$(basename "$package")" || status=1
  # Its control fields, files and lintian on this release, and its panel.
  in_root tests/package/smoke.sh "/tmp/$(basename "$package")" || status=1
fi
part "the packages"
exit "$status"
