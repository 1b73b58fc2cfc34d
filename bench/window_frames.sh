#!/usr/bin/env bash
# What a window shows between the click on its tray entry and its drawn page: the program in its
# normal mode on a display of its own, without network but loopback. See window_frames.py.
# KIND: help (default; with the settings window open beneath it on X11), settings, pair or
# wizard (the program unconfigured). SERVER: x11 (default) with a window manager that does not
# composite (openbox; NO_WM=1 for none), or wayland (weston's desktop shell, nested in the X
# server through its x11 back end; the grabs are of the X server's screen, which shows weston's
# output, the size of the screen at its top left corner; drawn without GL, which the X server
# has not). LOAD=N keeps N busy loops running beside it.
# Usage: bench/window_frames.sh [BUILD_DIR] [OPENS] (BUILD_DIR configured already)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
opens=${2:-20}
server=${SERVER:-x11}
size=1280x1024
if [ -z "${MARVOLIN_IN_NAMESPACE:-}" ]; then
  # Only this benchmark needs these; the project's set-up leaves them out.
  need=(python3-numpy)
  if [ "$server" = wayland ]; then
    need+=(weston)
  elif [ -z "${NO_WM:-}" ]; then
    need+=(openbox)
  fi
  missing=()
  for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
      >/dev/null
  fi
  cmake --build "$build" --parallel "${BUILD_JOBS:-3}" --target marvolin-desktop >/dev/null
  exec unshare -n -- env MARVOLIN_IN_NAMESPACE=1 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$build" "$opens"
fi
ip link set lo up
helpers=()
# A runtime folder of its own: the program's single start must not find another run's program.
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
trap 'for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$runtime"' EXIT
for _ in $(seq "${LOAD:-0}"); do
  (while :; do :; done) &
  helpers+=($!)
done
if [ "$server" = wayland ]; then
  # No panel (its clock would change the screen), no animations, a plain white background.
  cat >"$runtime/weston.ini" <<INI
[core]
idle-time=0
[shell]
panel-position=none
background-color=0xffffffff
animation=none
close-animation=none
startup-animation=none
focus-animation=none
INI
  weston --backend=x11-backend.so --width="${size%x*}" \
    --height="${size#*x}" --use-pixman --socket=wayland-bench --config="$runtime/weston.ini" \
    --idle-time=0 >"$runtime/weston.log" 2>&1 &
  helpers+=($!)
  for _ in $(seq 300); do
    [ -S "$runtime/wayland-bench" ] && break
    sleep 0.1
  done
  export WAYLAND_DISPLAY=wayland-bench GDK_BACKEND=wayland
elif [ -z "${NO_WM:-}" ]; then
  openbox --sm-disable &
  helpers+=($!)
  # The window manager is up once it has taken the screen's selection.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi
/usr/bin/python3 "$root/bench/window_frames.py" "$build/desktop/native/marvolin-desktop" \
  "${KIND:-help}" "$opens"
