#!/usr/bin/env bash
# Whether unpaired clients can keep new phones from pairing: 70 and then 1,000 connections with
# a certificate that is not paired trickle their requests one byte every 5 s (the body after
# the head, then the head itself; over HTTP/1.1, then over HTTP/2) and reconnect whenever the
# service ends them, while new phones pair and a paired phone reads /info. Prints, per run, what
# the service did to the strangers and how long each phone waited for its answer. Each run
# starts the service afresh, for a new pairing code. See bench/strangers.py.
# Usage: bench/strangers.sh [BUILD_DIR] [SECONDS per run, 40] [COUNTS, "70 1000"]
#        [KINDS, "body head"; "mixed" is half and half]
# MARVOLIN_SERVE=PATH attacks that service binary instead (e.g. one built from an older commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
seconds=${2:-40}
counts=${3:-70 1000}
kinds=${4:-body head}
warm_up=10  # before the first phone: every stranger is connected and trickling
serve=${MARVOLIN_SERVE:-}
targets=(marvolin-phone)
[ -n "$serve" ] || targets+=(marvolin-serve)
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" "${targets[@]}" >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
start_ours  # pairs the phone whose certificate is $cert
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=stranger \
  -keyout "$tmp/stranger.key" -out "$tmp/stranger.pem" 2>/dev/null
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for count in $counts; do
  for kind in $kinds; do
    for protocol in h1 h2; do
      stop_ours
      # Else the restart could find the last run's pairing link and port before its own.
      rm -f "$tmp/serve.out" "$tmp/serve.err"
      start_ours
      link=$(sed -n 's/^Pairing link (valid for 10 minutes): //p' "$tmp/serve.out")
      work=$tmp/run-$count-$kind-$protocol
      mkdir -p "$work"
      /usr/bin/python3 "$root/bench/strangers.py" attack "$serve_port" "$tmp/stranger.pem" \
        "$tmp/stranger.key" "$count" "$protocol" "$kind" "$seconds" >"$work/attack.txt" &
      attack_pid=$!
      sleep "$warm_up"
      /usr/bin/python3 "$root/bench/strangers.py" phones "$serve_port" \
        "$build/tools/phone_client/marvolin-phone" "$link" "$cert" "$key" "$work" \
        $((seconds - warm_up)) >"$work/phones.txt"
      wait "$attack_pid"
      cat "$work/attack.txt" "$work/phones.txt"
    done
  done
done
echo "machine afterwards: load average $(cut -d' ' -f1-3 /proc/loadavg)"
