#!/usr/bin/env bash
# The desktop program in its windowless test mode, idle with a configured service: time from
# exec to "e2e: pair payload written", resident memory with no window, and CPU over 60 s.
# Runs inside a private network namespace (only lo), so its DNS-SD advertisement stays there.
# Usage: bench/desktop_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
seconds=${2:-60}
if [ -z "${MARVOLIN_IN_NAMESPACE:-}" ]; then
  MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" marvolin-desktop >/dev/null
  exec unshare -n -- env MARVOLIN_IN_NAMESPACE=1 dbus-run-session -- "$0" "$build" "$seconds"
fi
ip link set lo up

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/data" "$tmp/target" "$tmp/home"
printf '{"target_dir": "%s", "server_name": "bench"}\n' "$tmp/target" >"$tmp/data/config.json"
ticks=$(getconf CLK_TCK)
start=$(date +%s.%N)
HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share \
  XDG_RUNTIME_DIR=$tmp MARVOLIN_DATA_DIR=$tmp/data MARVOLIN_E2E=1 \
  "$build/desktop/native/marvolin-desktop" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -f "$tmp/data/pair-payload.json" ] && break
  sleep 0.05
done
ready=$(date +%s.%N)
[ -f "$tmp/data/pair-payload.json" ] || { echo "the program wrote no pair payload" >&2; exit 1; }

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 2
before=$(cpu)
sleep "$seconds"
after=$(cpu)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")

awk -v s="$start" -v r="$ready" -v b="$before" -v a="$after" -v t="$ticks" -v n="$seconds" \
  -v rss="$rss" 'BEGIN {
    printf "exec to pair payload: %.0f ms\n", (r - s) * 1000
    printf "resident memory, no window: %.1f MiB\n", rss / 1024
    printf "CPU while idle: %.2f s over %d s (%.2f %%)\n", (a - b) / t, n, (a - b) / t / n * 100
  }'
