#!/usr/bin/env bash
# Upload throughput and server CPU with several phones at once: N paired phones, each with its
# own certificate and connection, upload the same random file together (each its own upload),
# to our service and to nginx's WebDAV PUT with one worker process per CPU; TLS 1.3 with client
# certificates, HTTP/1.1 and HTTP/2, in 8 MiB and 64 MiB requests. We also hash every byte and
# sync each file before its last reply; nginx only writes. Both on 127.0.0.1 only.
# Usage: bench/parallel.sh [BUILD_DIR]
# PHONES="4 16" (the phone counts), CHUNKS="8 64" (request sizes in MiB), TOTAL_MIB=2048 (the
# bytes of one run, all phones together), RUNS=1 (repeats of the whole table).
# TMPDIR=/dev/shm runs both servers from a folder in memory, where the disk binds neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
phones_list=${PHONES:-4 16}
chunks=${CHUNKS:-8 64}
total_mib=${TOTAL_MIB:-2048}
runs=${RUNS:-1}
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" parallel_bench marvolin-serve marvolin-phone \
  >/dev/null
command -v nginx >/dev/null || { echo "nginx is missing: scripts/setup.sh installs it" >&2; exit 1; }

nginx_workers=auto
# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"

# Every phone pairs with a start of its own: a pairing code pairs one phone.
most=0
for n in $phones_list; do [ "$n" -gt "$most" ] && most=$n; done
mkdir -p "$tmp/phones"
for i in $(seq "$most"); do
  cert=$tmp/phones/phone$i.pem key=$tmp/phones/phone$i.key phone_name="bench phone $i"
  start_ours
  stop_ours
done
start_ours
start_nginx

printf '%-6s %-9s %-6s %11s %11s %9s %9s %7s %7s %13s %7s\n' phones protocol chunk \
  "ours MiB/s" "nginx MiB/s" "ours s/GiB" "nginx s/GiB" speed CPU "client CPUs" "load"
for _ in $(seq "$runs"); do
  for n in $phones_list; do
    # Each phone's file; the last piece of it may be short.
    size=$((total_mib / n))
    head -c $((size << 20)) /dev/urandom >"$tmp/input.bin"
    for proto in http1 http2; do
      flag=(); [ "$proto" = http1 ] && flag=(--http1)
      for chunk in $chunks; do
        common=(--certs "$tmp/phones" --phones "$n" --chunk-mib "$chunk" "${flag[@]}")
        load=$(cut -d' ' -f1 /proc/loadavg)
        ours=$("$build/bench/parallel_bench" marvolin "$tmp/input.bin" --port "$serve_port" \
          --pid "$serve_pid" --pin "$pin" --name "$proto-$chunk" "${common[@]}")
        rm -rf "${tmp:?}/target/bench phone"*
        theirs=$("$build/bench/parallel_bench" put "$tmp/input.bin" --port "$nginx_port" \
          --pid "$nginx_pid" --name "$proto-$chunk" "${common[@]}")
        rm -f "$tmp"/dav/*
        awk -v n="$n" -v p="$proto" -v c="$chunk MiB" -v o="$ours" -v t="$theirs" -v l="$load" \
          'BEGIN {
          split(o, a, " "); split(t, b, " ")
          printf "%-6s %-9s %-6s %11.1f %11.1f %9.3f %9.3f %6.2fx %6.2fx %6.2f/%-6.2f %7s\n", n,
            p, c, a[2], b[2], a[4], b[4], a[2] / b[2], (b[4] > 0 ? a[4] / b[4] : 0), a[8], b[8], l
        }'
      done
    done
  done
done
echo "MiB/s: all phones' bytes over the wall time; s/GiB: server CPU seconds (every process"
echo "of it) per GiB received; speed, CPU: ours / nginx; client CPUs: the phones' CPU time over"
echo "the wall time, ours/nginx; load: the 1-minute load average before the run"
echo "HTTP/2: the phones' curl polls without pause while a flow-control window is closed; ours"
echo "opens 1 MiB per stream and connection, nginx 2 GiB per connection, so with more phones than"
echo "CPUs our phones' polling takes the CPUs our server would use (see their client CPUs)"
echo "ours: hash of every byte, each file synced before its last reply; nginx: $(nproc) workers,"
echo "page cache only; folder on $(stat -f -c %T "$tmp")"
