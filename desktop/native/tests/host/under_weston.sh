#!/usr/bin/env bash
# Runs a program on Wayland: weston's desktop shell nested in an X server of its own (drawn
# without GL, which the X server has not), with a runtime folder of its own.
#   under_weston.sh PROGRAM [ARGS...]
set -euo pipefail
if [ -z "${MARVOLIN_UNDER_XVFB:-}" ]; then
  exec env MARVOLIN_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
runtime=$(mktemp -d)
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --width=1280 --height=1024 \
  --use-pixman --socket=wayland-test --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill $weston 2>/dev/null || true; wait $weston 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 600); do
  [ -S "$runtime/wayland-test" ] && break
  kill -0 $weston 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-test GDK_BACKEND=wayland "$@"
