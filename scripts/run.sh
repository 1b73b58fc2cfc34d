#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program (tray, windows, the service
# with its DNS-SD advertisement). Without a reachable display it says so and runs the receiving
# service alone in the foreground.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARVOLIN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

display_reachable() {
    if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
        local socket=$WAYLAND_DISPLAY
        [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
        [[ -S $socket ]] && return 0
    fi
    [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1
}

if display_reachable; then
    exec "$build/desktop/native/marvolin-desktop" "$@"
fi
echo "No display reachable: running the receiving service alone (no tray, windows or DNS-SD)." >&2
exec "$build/tools/serve/marvolin-serve" "$@"
