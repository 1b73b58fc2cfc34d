#!/usr/bin/env bash
# Resident memory of the receiving service around three bursts of 3,000 idle TLS connections
# from one paired phone's certificate: per idle connection, and what stays after they closed.
# Usage: bench/connections.sh [BUILD_DIR] [COUNT] [BURSTS]
# MARVOLIN_SERVE=PATH measures that service binary instead (e.g. one built from an older commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
serve=${MARVOLIN_SERVE:-}
if [ -z "$serve" ]; then
  MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" marvolin-serve >/dev/null
  serve=$build/tools/serve/marvolin-serve
fi

tmp=$(mktemp -d)
serve_pid=
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/data" "$tmp/target"
printf '{"target_dir": "%s", "server_name": "bench", "preferred_port": 0}\n' "$tmp/target" \
  >"$tmp/data/config.json"
# The connections belong to a paired phone: those of an unpaired certificate are bounded.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
  -keyout "$tmp/client.key" -out "$tmp/client.pem" 2>/dev/null
fingerprint=$(openssl x509 -in "$tmp/client.pem" -outform der | openssl dgst -sha256 -binary |
  basenc --base64url | tr -d '=')
printf '[{"fingerprint":"%s","display_name":"bench","folder_name":"bench","paired_at":"%s"}]\n' \
  "$fingerprint" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$tmp/data/paired_devices.json"
MARVOLIN_DATA_DIR=$tmp/data "$serve" >"$tmp/serve.out" 2>"$tmp/serve.err" &
serve_pid=$!
for _ in $(seq 400); do
  grep -q "listening" "$tmp/serve.err" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/.*listening local_addr=[0-9.]*:\([0-9]*\).*/\1/p' "$tmp/serve.err")
/usr/bin/python3 "$root/bench/connections.py" "$port" "$serve_pid" "$tmp/client.pem" \
  "$tmp/client.key" "${2:-3000}" "${3:-3}"
