#!/usr/bin/env bash
# Upload throughput and server CPU: our receiving service against nginx's WebDAV PUT, the same
# 1 GiB random file over one loopback connection, TLS 1.3 with a client certificate, HTTP/1.1
# and HTTP/2, in 8 MiB and 64 MiB requests. We also hash every byte and sync the file at the
# end; nginx only writes. Both servers run from a temporary folder, on 127.0.0.1 only.
# Usage: bench/upload.sh [BUILD_DIR]
# TMPDIR=/dev/shm runs both servers from a folder in memory, where the disk binds neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
# Through the project's build script, so that a fresh folder is configured with clang.
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" upload_bench marvolin-serve marvolin-phone >/dev/null
command -v nginx >/dev/null || { echo "nginx is missing: scripts/setup.sh installs it" >&2; exit 1; }

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"

input=$tmp/input.bin
head -c $((1 << 30)) /dev/urandom >"$input"
start_ours
start_nginx

# MiB/s the disk below the folder takes right now: 1 GiB in 1 MiB direct writes one at a time,
# then a sync. Ours writes every byte through to the disk before its last reply, nginx only
# hands its bytes to the page cache, and this disk's rate swings between runs.
disk_rate() {
  sync
  local started ended
  started=$(date +%s%N)
  dd if="$input" of="$tmp/disk.bin" bs=1M oflag=direct conv=fsync status=none
  ended=$(date +%s%N)
  rm -f "$tmp/disk.bin"
  awk -v ns=$((ended - started)) 'BEGIN { printf "%.1f", 1024 / (ns / 1e9) }'
}

common=(--cert "$cert" --key "$key")
printf '%-9s %-6s %12s %12s %14s %14s %8s %8s %10s %8s %12s\n' protocol chunk "ours MiB/s" \
  "nginx MiB/s" "ours CPU s/GiB" "nginx CPU s/GiB" "speed" "CPU" "disk MiB/s" "of disk" \
  "client busy"
run=0
for proto in http1 http2; do
  flag=(); [ "$proto" = http1 ] && flag=(--http1)
  for chunk in 8 64; do
    run=$((run + 1))
    disk=$(disk_rate)
    sync
    ours=$("$build/bench/upload_bench" marvolin "$input" --port "$serve_port" --pid "$serve_pid" \
      --pin "$pin" --chunk-mib "$chunk" --name "run$run.bin" "${flag[@]}" "${common[@]}")
    rm -rf "${tmp:?}/target/bench"
    sync
    theirs=$("$build/bench/upload_bench" put "$input" --port "$nginx_port" --pid "$nginx_pid" \
      --chunk-mib "$chunk" --name "run$run.bin" "${flag[@]}" "${common[@]}")
    rm -f "$tmp"/dav/*
    awk -v p="$proto" -v c="$chunk MiB" -v o="$ours" -v t="$theirs" -v d="$disk" 'BEGIN {
      split(o, a, " "); split(t, b, " ")
      printf "%-9s %-6s %12.1f %12.1f %14.3f %14.3f %7.2fx %7.2fx %10.1f %7.2fx %7.2f/%.2f\n", p,
        c, a[2], b[2], a[4], b[4], a[2] / b[2], (b[4] > 0 ? a[4] / b[4] : 0), d, a[2] / d, a[8],
        b[8]
    }'
  done
done
echo "speed: ours / nginx throughput; CPU: ours / nginx server CPU seconds per GiB"
echo "disk: 1 GiB by dd in 1 MiB direct writes just before ours; of disk: ours / disk"
echo "client busy: the client's CPU time / wall time, ours/nginx (near 1: the client set the pace)"
echo "ours: hash of every byte, written through to the disk, synced before the last reply;"
echo "nginx: page cache only; folder on $(stat -f -c %T "$tmp")"
