#!/usr/bin/env bash
# Runs the panel under the desktops users have, one set-up after the other,
# each headless: its window manager on an Xvfb of its own, or XWayland under
# a Wayland compositor's headless backend. Installs what each needs (without
# recommended packages) and prints one table row per set-up (see
# bench/desktop_check.cpp for the columns). Run by hand, as root: the
# packages are large, and the panel runs in a private /dev.
#   bench/desktops.sh                 every set-up, the light ones first
#   bench/desktops.sh i3-tiling weston   only those
#   bench/desktops.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."

# name: packages (beyond Xvfb), then how it runs
setups=(
  "fluxbox:fluxbox"
  "icewm:icewm"
  "i3-floating:i3-wm"
  "i3-tiling:i3-wm"
  "awesome:awesome"
  "awesome-tiling:awesome"
  "xfwm4:xfwm4 dbus-daemon"
  "xfwm4-compositing:xfwm4 dbus-daemon"
  # marco ends at once without the mouse settings' schema, which it does not ask for.
  "marco:marco mate-settings-daemon-common dbus-daemon"
  "marco-compositing:marco mate-settings-daemon-common dbus-daemon"
  "weston:weston xwayland"
  "cage:cage xwayland x11-xserver-utils"
  "sway:sway xwayland x11-xserver-utils"
  "mutter:mutter dbus-daemon"
  "kwin:kwin-x11 dbus-daemon"
  "kwin-compositing:kwin-x11 dbus-daemon libgl1-mesa-dri"
)

# The Wayland compositors refuse to run as root: this user runs them.
desktop_user=quelta-desktops

# GTK managers would start an accessibility bus that outlives them.
export NO_AT_BRIDGE=1

work=$(mktemp -d)
pids=()
runtimes=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -- "$pid" 2>/dev/null || true; done
  rm -rf "$work" "${runtimes[@]}"
}
trap cleanup EXIT

install() {
  local missing=() p
  for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return
  apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}" >"$work/apt.log" 2>&1 ||
    { tail -5 "$work/apt.log" >&2; return 1; }
}

# Starts a command in the background in a process group of its own, its
# output in the work directory. The set-up's end ends the group: a session
# bus and what the compositors start go with it.
started=
start() {
  local log=$1
  shift
  setsid "$@" >"$work/$log.log" 2>&1 &
  pids+=("-$!")
  started=$!
}

# Starts an Xvfb and sets DISPLAY to it.
xvfb() {
  local number=$work/display
  rm -f "$number"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$number" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    sleep 0.1
  done
  DISPLAY=:$(head -1 "$number")
  export DISPLAY
}

# The X display that appears next in /tmp/.X11-unix, waiting for it.
next_display() {
  local before=$1 s
  for _ in $(seq 100); do
    for s in /tmp/.X11-unix/X*; do
      grep -qx "$s" <<<"$before" || { echo ":${s##*/X}"; return; }
    done
    sleep 0.1
  done
  return 1
}

# The user's runtime directory, outside the work directory it cannot enter.
wayland_user() {
  id "$desktop_user" >/dev/null 2>&1 || useradd --system --create-home "$desktop_user"
  runtime=$(mktemp -d /tmp/quelta-wayland.XXXXXX)
  runtimes+=("$runtime")
  chown "$desktop_user" "$runtime"
}

# Runs set-up $1 and prints its row.
run() {
  local name=$1 server=Xvfb options=() before home=$work/home-$1
  mkdir -p "$home"
  export HOME=$home
  case $name in
  fluxbox | icewm) xvfb && start wm "$name" ;;
  i3-floating) xvfb && printf '# i3 config file (v4)\n' >"$home/i3" && start wm i3 -c "$home/i3" ;;
  i3-tiling)
    xvfb
    printf '# i3 config file (v4)\nfor_window [class="Quelta"] floating disable\n' >"$home/i3"
    start wm i3 -c "$home/i3"
    ;;
  awesome | awesome-tiling)
    xvfb
    # Tiling, and forced to: awesome keeps a fixed size inside the tile otherwise.
    local layout=floating floating=true
    if [ "$name" = awesome-tiling ]; then layout=tile floating=false; fi
    cat >"$home/rc.lua" <<EOF
local awful = require("awful")
require("awful.autofocus")
awful.layout.layouts = { awful.layout.suit.$layout }
awful.screen.connect_for_each_screen(function(s) awful.tag({ "1" }, s, awful.layout.layouts[1]) end)
awful.rules.rules = { { rule = {}, properties = { floating = $floating, size_hints_honor = $floating,
  focus = awful.client.focus.filter, screen = awful.screen.preferred } } }
EOF
    start wm awesome -c "$home/rc.lua"
    ;;
  xfwm4) xvfb && start wm dbus-run-session xfwm4 --compositor=off ;;
  xfwm4-compositing) xvfb && start wm dbus-run-session xfwm4 --compositor=on ;;
  marco) xvfb && start wm dbus-run-session marco --no-composite ;;
  marco-compositing) xvfb && start wm dbus-run-session marco --composite ;;
  mutter) xvfb && start wm dbus-run-session mutter --x11 --replace --sm-disable ;;
  kwin) xvfb && KWIN_COMPOSE=N start wm dbus-run-session kwin_x11 --replace ;;
  kwin-compositing) xvfb && start wm dbus-run-session kwin_x11 --replace ;;
  weston)
    # Its XWayland ends when XTest moves the pointer, whatever the client: no click.
    server="XWayland (weston headless)"
    options=(--no-xtest)
    before=$(ls -d /tmp/.X11-unix/X* 2>/dev/null || true)
    mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
    XDG_RUNTIME_DIR=$work/runtime start wm weston --backend=headless-backend.so --xwayland \
      --width=1024 --height=768 --socket=quelta-weston
    DISPLAY=$(next_display "$before")
    export DISPLAY
    ;;
  sway | cage)
    # Run as a user of their own; their XWayland lets root in by xhost.
    server="XWayland ($name headless)"
    # sway's XWayland, headless and without input devices, ends on XTest's
    # first pointer motion, as weston's does: no click there.
    if [ "$name" = sway ]; then options=(--no-xtest); fi
    wayland_user
    before=$(ls -d /tmp/.X11-unix/X* 2>/dev/null || true)
    local allow='sleep 2; xhost +si:localuser:root'
    if [ "$name" = sway ]; then
      printf 'xwayland enable\nexec sh -c "%s"\n' "$allow" >"$runtime/sway"
      chmod 644 "$runtime/sway"
      start wm runuser -u "$desktop_user" -- env XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
        WLR_LIBINPUT_NO_DEVICES=1 sway -c "$runtime/sway"
    else
      start wm runuser -u "$desktop_user" -- env XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
        WLR_LIBINPUT_NO_DEVICES=1 cage -- sh -c "$allow; exec sleep 300" # its one application
    fi
    DISPLAY=$(next_display "$before")
    export DISPLAY
    # Until their XWayland has started and let root in.
    for _ in $(seq 100); do
      xhost >/dev/null 2>&1 && break
      sleep 0.2
    done
    ;;
  *)
    echo "unknown set-up $name" >&2
    return 1
    ;;
  esac
  "$PWD/build/bench/quelta_desktop_check" "$PWD/build/app/quelta" "$PWD/build/tools/radiosim" \
    "$server" "$name" \
    "${options[@]}" || echo "| $server | $name | the check failed |"
  # A row without its manager says nothing of the manager.
  kill -0 "$started" 2>/dev/null || { echo "  ($name had ended; its last words:)"; tail -3 "$work/wm.log"; }
  local pid
  for pid in "${pids[@]}"; do kill -- "$pid" 2>/dev/null || true; done
  pids=()
  sleep 1
}

packages_of() {
  local s
  for s in "${setups[@]}"; do
    if [ "${s%%:*}" = "$1" ]; then echo "${s#*:}"; fi
  done
}

if [ "${1:-}" = --list ]; then
  for s in "${setups[@]}"; do echo "${s%%:*}"; done
  exit 0
fi
chosen=("$@")
[ ${#chosen[@]} -eq 0 ] && for s in "${setups[@]}"; do chosen+=("${s%%:*}"); done

install cmake g++ make libx11-dev libxext-dev libxtst-dev libgtest-dev xvfb xfonts-base
bench/build.sh quelta radiosim quelta_desktop_check

echo "| server | desktop | maps at its size | picture exact | repaint | click | close | idle CPU | sent to the manager in 10 s |"
echo "|---|---|---|---|---|---|---|---|---|"
for name in "${chosen[@]}"; do
  packages=$(packages_of "$name")
  [ -n "$packages" ] || { echo "unknown set-up $name (see --list)" >&2; exit 2; }
  # shellcheck disable=SC2086 # one package name a word
  if ! install $packages; then
    echo "| - | $name | not installed: $packages |"
    continue
  fi
  run "$name"
done
