#!/usr/bin/env bash
# Small files: COUNT distinct uploads of SIZE_KIB each over one loopback connection, HTTP/1.1
# and HTTP/2, our service against nginx's WebDAV PUT (the set-up of bench/upload.sh). Prints the
# time and server CPU per file, and ours beyond the bytes: per-file figures less what the same
# bytes cost ours in one bulk upload (64 MiB requests) measured in the same run.
# Usage: bench/smallfiles.sh [BUILD_DIR]   (COUNT=2000 SIZE_KIB=3072 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
count=${COUNT:-2000}
size_kib=${SIZE_KIB:-3072}
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" smallfiles_bench upload_bench marvolin-serve \
  marvolin-phone >/dev/null
command -v nginx >/dev/null || { echo "nginx is missing: scripts/setup.sh installs it" >&2; exit 1; }

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
start_ours
start_nginx
common=(--cert "$cert" --key "$key")

# The bulk cost of the bytes: 192 MiB in 64 MiB requests, scaled to one file.
head -c $((192 << 20)) /dev/urandom >"$tmp/bulk.bin"

printf '%-7s %9s %9s %10s %10s | %10s %12s %12s\n' protocol "ours ms" "nginx ms" "ours CPU" \
  "nginx CPU" "bulk ms" "beyond ms" "beyond CPU"
for proto in http1 http2; do
  flag=(); [ "$proto" = http1 ] && flag=(--http1)
  sync
  bulk=$("$build/bench/upload_bench" marvolin "$tmp/bulk.bin" --port "$serve_port" \
    --pid "$serve_pid" --pin "$pin" --chunk-mib 64 --name "bulk-$proto.bin" "${flag[@]}" \
    "${common[@]}")
  rm -rf "${tmp:?}/target/bench"
  sync
  ours=$("$build/bench/smallfiles_bench" marvolin --port "$serve_port" --pid "$serve_pid" \
    --pin "$pin" --count "$count" --size-kib "$size_kib" --tag "$proto" "${flag[@]}" \
    "${common[@]}")
  rm -rf "${tmp:?}/target/bench"
  sync
  theirs=$("$build/bench/smallfiles_bench" put --port "$nginx_port" --pid "$nginx_pid" \
    --count "$count" --size-kib "$size_kib" --tag "$proto" "${flag[@]}" "${common[@]}")
  rm -f "$tmp"/dav/*
  awk -v p="$proto" -v k="$size_kib" -v b="$bulk" -v o="$ours" -v t="$theirs" 'BEGIN {
    split(b, u, " "); split(o, a, " "); split(t, n, " ")
    mib = k / 1024
    bulk_ms = mib / u[2] * 1000; bulk_cpu = u[4] * mib / 1024 * 1000
    printf "%-7s %9.2f %9.2f %10.2f %10.2f | %10.2f %12.2f %12.2f\n", p, a[4], n[4], a[6], n[6],
      bulk_ms, a[4] - bulk_ms, a[6] - bulk_cpu
  }'
done
echo "per file: ms of wall time, CPU in ms of server CPU; $count files of $size_kib KiB each"
echo "bulk ms: the same bytes in one bulk upload to ours; beyond: ours per file less the bulk cost"
