#!/usr/bin/env bash
# Resident memory of the receiving service around three bursts of 3,000 idle TLS connections
# from one paired phone's certificate: per idle connection, and what stays after they closed.
# Usage: bench/connections.sh [BUILD_DIR] [COUNT] [BURSTS]
# MARVOLIN_SERVE=PATH measures that service binary instead (e.g. one built from an older commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
serve=${MARVOLIN_SERVE:-}
# The phone client pairs the certificate: connections of an unpaired one are bounded.
targets=(marvolin-phone)
[ -n "$serve" ] || targets+=(marvolin-serve)
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" "${targets[@]}" >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
start_ours
/usr/bin/python3 "$root/bench/connections.py" "$serve_port" "$serve_pid" "$cert" "$key" \
  "${2:-3000}" "${3:-3}"
