#!/usr/bin/env bash
# What a new help window shows between the click on the tray's help entry and its drawn page:
# the configured program in its normal mode with the settings window open, on an X server of
# its own with a window manager that does not composite (openbox), without network but
# loopback. See help_window_frames.py. NO_WM=1 leaves the window manager out.
# Usage: bench/help_window_frames.sh [BUILD_DIR] [OPENS] (BUILD_DIR configured already)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
opens=${2:-20}
if [ -z "${MARVOLIN_IN_NAMESPACE:-}" ]; then
  # Only this benchmark needs a window manager; the project's set-up leaves it out.
  if [ -z "${NO_WM:-}" ] && ! command -v openbox >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends openbox >/dev/null
  fi
  cmake --build "$build" --parallel "${BUILD_JOBS:-3}" --target marvolin-desktop >/dev/null
  exec unshare -n -- env MARVOLIN_IN_NAMESPACE=1 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$opens"
fi
ip link set lo up
if [ -z "${NO_WM:-}" ]; then
  openbox --sm-disable &
  wm=$!
  trap 'kill $wm 2>/dev/null || true' EXIT
  # The window manager is up once it has taken the screen's selection.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi
/usr/bin/python3 "$root/bench/help_window_frames.py" "$build/desktop/native/marvolin-desktop" \
  "$opens"
