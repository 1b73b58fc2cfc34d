#!/usr/bin/env bash
# The desktop program's memory with no window, with its windows open and after closing them,
# and the time from each open call to the window's first painted frame: the configured program
# in its normal mode on an X server of its own, driven through its tray menu, without network
# but loopback (its DNS-SD advertisement stays in the namespace); beside it the least a bare
# WebKitGTK program pays for one and two windows. See desktop_windows.py.
# Usage: bench/desktop_windows.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
runs=${2:-3}
if [ -z "${MARVOLIN_IN_NAMESPACE:-}" ]; then
  MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" marvolin-desktop webkit_floor >/dev/null
  exec unshare -n -- env MARVOLIN_IN_NAMESPACE=1 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$runs"
fi
ip link set lo up
exec /usr/bin/python3 "$root/bench/desktop_windows.py" "$build/desktop/native/marvolin-desktop" \
  "$build/desktop/native/src/host/webkit_floor" "$runs"
