#!/usr/bin/env bash
# What a TLS 1.3 connection with a client certificate costs the server: our service beside
# nginx on the same certificate and key (ECDSA P-256, as the phones' and the client's), the same
# OpenSSL and the same client. Server CPU per 1,000 connections, each a handshake, one small
# answer (our 404 for a path we do not serve, nginx's 403 for GET /) and the close; in turns,
# one server after the other, so that both meet the same load of a shared machine, and each
# turn's ratio printed.
#   unpaired: a certificate the service does not know, as a churning stranger's; nginx sends
#             its default two tickets, as it does to everyone;
#   paired:   the paired phone's full handshake;
#   resumed:  the paired phone offering a ticket from its last connection.
# With 8 cores or more the servers share the first half, the client has the rest.
# Usage: bench/handshakes.sh [BUILD_DIR] [COUNT per turn, 2000] [TURNS, 5] [KINDS]
# MARVOLIN_BASE=PATH runs that service binary (e.g. one built from an older commit) in the same
# turns, on a copy of the same data. CLIENTS=N connects from N threads at once (4); with 1 no
# two handshakes overlap, which shows what OpenSSL's shared locks cost a server that runs
# several at once (nginx runs one worker here).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
count=${2:-2000}
turns=${3:-5}
kinds=${4:-unpaired paired resumed}
base=${MARVOLIN_BASE:-}
clients=${CLIENTS:-4}
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" marvolin-serve marvolin-phone handshake_bench >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
base_pid=
trap '[ -z "$base_pid" ] || kill "$base_pid" 2>/dev/null || true; cleanup' EXIT
start_ours # pairs the phone whose certificate is $cert
nginx_cert=$tmp/data/identity/cert.pem nginx_key=$tmp/data/identity/key.pem start_nginx
if [ -n "$base" ]; then
  cp -r "$tmp/data" "$tmp/data-base"
  MARVOLIN_DATA_DIR=$tmp/data-base "$base" >"$tmp/base.out" 2>"$tmp/base.err" &
  base_pid=$!
  wait_for "$tmp/base.out" "Pairing link"
  base_port=$(sed -n 's/.*listening local_addr=[0-9.]*:\([0-9]*\).*/\1/p' "$tmp/base.err")
fi
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=stranger \
  -keyout "$tmp/stranger.key" -out "$tmp/stranger.pem" 2>/dev/null
client=()
if [ "$(nproc)" -ge 8 ]; then
  half=$(($(nproc) / 2))
  for pid in "$serve_pid" "$nginx_pid" $base_pid; do
    taskset -a -p -c "0-$((half - 1))" "$pid" >/dev/null
  done
  client=(taskset -c "$half-$(($(nproc) - 1))")
fi

# The server's CPU ms per 1,000 connections of KIND against PORT/PID (with PATH asked).
measure() {
  local kind=$1 port=$2 pid=$3 path=$4 args
  case $kind in
  unpaired) args=(--cert "$tmp/stranger.pem" --key "$tmp/stranger.key") ;;
  paired) args=(--cert "$cert" --key "$key") ;;
  resumed) args=(--cert "$cert" --key "$key" --resume) ;;
  esac
  "${client[@]}" "$build/bench/handshake_bench" --port "$port" --pid "$pid" --path "$path" \
    --count "$count" --threads "$clients" "${args[@]}" >"$tmp/measured"
  read -r _ cpu _ rate _ resumed _ tickets _ failed <"$tmp/measured"
  [ "$failed" = 0 ] || echo "  ($failed of $count connections failed)" >&2
  echo "$cpu $rate $resumed $tickets"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server CPU ms per 1,000 connections ($count per turn, $clients client threads); ours/nginx per turn"
for kind in $kinds; do
  echo "== $kind"
  : >"$tmp/ratios" >"$tmp/base-ratios"
  for turn in $(seq "$turns"); do
    read -r ours ours_rate ours_resumed ours_tickets < <(measure "$kind" "$serve_port" "$serve_pid" /none)
    line="  turn $turn: ours $ours (resumed $ours_resumed, tickets $ours_tickets)"
    if [ -n "$base" ]; then
      read -r before _ before_resumed before_tickets < <(measure "$kind" "$base_port" "$base_pid" /none)
      line+=", base $before (resumed $before_resumed, tickets $before_tickets)"
    fi
    read -r theirs _ theirs_resumed theirs_tickets < <(measure "$kind" "$nginx_port" "$nginx_pid" /)
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    echo "$ratio" >>"$tmp/ratios"
    line+=", nginx $theirs (resumed $theirs_resumed, tickets $theirs_tickets): ours/nginx $ratio"
    if [ -n "$base" ]; then
      base_ratio=$(awk -v a="$before" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
      echo "$base_ratio" >>"$tmp/base-ratios"
      line+=", base/nginx $base_ratio"
    fi
    echo "$line; $ours_rate/s"
  done
  summary="  median ours/nginx $(median <"$tmp/ratios")"
  [ -z "$base" ] || summary+=", base/nginx $(median <"$tmp/base-ratios")"
  echo "$summary"
done
echo "machine afterwards: load average $(cut -d' ' -f1-3 /proc/loadavg)"
