#!/usr/bin/env bash
# Whether unpaired clients can keep new phones from pairing or take the service's CPU. Per run,
# COUNT connections with a certificate that is not paired trickle POST /pair requests one byte
# every 5 s and reconnect whenever the service ends them, beside 40 more that pipeline GET
# /info and never read the answers; all from one other address (127.0.0.2) or spread over
# SOURCES (127.0.0.2 on; 253 is every address one home network hands out). Meanwhile:
#   - new phones from an address of their own (127.0.255.201; the phone tool's probes below
#     come from 127.0.0.1), one at a time, send their POST /pair 0, 0.3, 1 and 2 s after their
#     handshake (20 tries each): how many were answered within 5 s, and the slowest;
#   - new phones pair with the phone tool and a paired phone reads /info, timed;
#   - the paired phone uploads a 64 MiB file: its speed beside the speed with no attack;
#   - the service's CPU per connection the attack made, and its peak resident memory.
# Each run starts the service afresh, for a new pairing code. With 8 cores or more, the service,
# the phones and the attack each get cores of their own, so that the attack's clients do not
# take the service's CPU as no attacker on another machine could. See bench/strangers.py.
# Usage: bench/strangers.sh [BUILD_DIR] [COUNTS, "300 1000"] [SOURCES, "1 50 64 128 253"]
#        [PROTOCOLS, "h1 h2"] [TRIES per delay, 20] [KIND, body; head, mixed, or churn:
#        each connection closed by the stranger as soon as its handshake is done]
# MARVOLIN_SERVE=PATH attacks that service binary instead (e.g. one built from an older commit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
counts=${2:-300 1000}
all_sources=${3:-1 50 64 128 253}
protocols=${4:-h1 h2}
tries=${5:-20}
kind=${6:-body}
holders=40
delays="0 0.3 1 2"
warm_up=10 # before the first phone: every stranger is connected and trickling
serve=${MARVOLIN_SERVE:-}
targets=(marvolin-phone upload_bench)
[ -n "$serve" ] || targets+=(marvolin-serve)
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" "${targets[@]}" >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
start_ours # pairs the phone whose certificate is $cert
for name in stranger newphone; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$name" \
    -keyout "$tmp/$name.key" -out "$tmp/$name.pem" 2>/dev/null
done
head -c $((64 << 20)) /dev/urandom >"$tmp/upload.bin"
pin_service() { :; }
attack_cpus=() phone_cpus=()
if [ "$(nproc)" -ge 8 ]; then
  half=$(($(nproc) / 2)) quarter=$(($(nproc) / 4))
  pin_service() { taskset -a -p -c "0-$((half - 1))" "$serve_pid" >/dev/null; }
  phone_cpus=(taskset -c "$half-$((half + quarter - 1))")
  attack_cpus=(taskset -c "$((half + quarter))-$(($(nproc) - 1))")
  pin_service
fi
# Uploads the file under the name NAME (each name once: the same one again is a duplicate).
upload() {
  "${phone_cpus[@]}" "$build/bench/upload_bench" marvolin "$tmp/upload.bin" --port "$serve_port" --pid "$serve_pid" \
    --cert "$cert" --key "$key" --chunk-mib 8 --name "$1.bin" |
    sed -n 's/^mib_per_s \([0-9.]*\).*/\1 MiB\/s/p'
}

# The service's CPU since its start per connection of the attack (N), and its peak resident
# memory.
service_usage() {
  local ticks peak
  ticks=$(awk '{ print $14 + $15 }' "/proc/$serve_pid/stat")
  peak=$(awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$serve_pid/status")
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$1" -v peak="$peak" 'BEGIN {
    printf "%.0f s CPU, %.2f ms per attack connection (%d), peak RSS %d MiB\n",
      t / hz, n ? t / hz * 1000 / n : 0, n, peak }'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "paired phone's 64 MiB upload with no attack: $(upload quiet)"
for count in $counts; do
  for sources in $all_sources; do
    for protocol in $protocols; do
      stop_ours
      # Else the restart could find the last run's pairing link and port before its own.
      rm -f "$tmp/serve.out" "$tmp/serve.err"
      start_ours
      pin_service
      link=$(sed -n 's/^Pairing link (valid for 10 minutes): //p' "$tmp/serve.out")
      work=$tmp/run-$count-$sources-$protocol
      mkdir -p "$work"
      # Long enough for every delayed phone, one after another, and the upload.
      seconds=$((warm_up + tries * 5 + 20))
      "${attack_cpus[@]}" /usr/bin/python3 "$root/bench/strangers.py" attack "$serve_port" "$tmp/stranger.pem" \
        "$tmp/stranger.key" "$count" "$protocol" "$kind" "$seconds" "$sources" "$holders" \
        >"$work/attack.txt" &
      attack_pid=$!
      sleep "$warm_up"
      "${phone_cpus[@]}" /usr/bin/python3 "$root/bench/strangers.py" phones "$serve_port" \
        "$build/tools/phone_client/marvolin-phone" "$link" "$cert" "$key" "$work" 20 \
        >"$work/phones.txt" &
      phones_pid=$!
      upload "$count-$sources-$protocol" >"$work/upload.txt"
      # shellcheck disable=SC2086
      "${phone_cpus[@]}" /usr/bin/python3 "$root/bench/strangers.py" delayed "$serve_port" "$tmp/newphone.pem" \
        "$tmp/newphone.key" "$protocol" "$tries" $delays >"$work/delayed.txt"
      wait "$phones_pid" "$attack_pid"
      echo "== $count strangers + $holders holders from $sources address(es), $protocol;" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg)"
      cat "$work/attack.txt" "$work/delayed.txt" "$work/phones.txt"
      echo "  paired phone's 64 MiB upload meanwhile: $(cat "$work/upload.txt")"
      # Every connection the strangers and the holders made.
      made=$(sed -n 's/.*: \([0-9]*\) connections made.*/\1/p' "$work/attack.txt" | awk '{ s += $1 } END { print s + 0 }')
      echo "  service: $(service_usage "${made:-0}")"
    done
  done
done
echo "machine afterwards: load average $(cut -d' ' -f1-3 /proc/loadavg)"
