#!/usr/bin/env bash
# Upload throughput and server CPU: our receiving service against nginx's WebDAV PUT, the same
# 1 GiB random file over one loopback connection, TLS 1.3 with a client certificate, HTTP/1.1
# and HTTP/2, in 8 MiB and 64 MiB requests. We also hash every byte and sync the file at the
# end; nginx only writes. Both servers run from a temporary folder, on 127.0.0.1 only.
# Usage: bench/upload.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
# Through the project's build script, so that a fresh folder is configured with clang.
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" upload_bench marvolin-serve marvolin-phone >/dev/null
command -v nginx >/dev/null || { echo "nginx is missing: scripts/setup.sh installs it" >&2; exit 1; }

tmp=$(mktemp -d)
serve_pid= nginx_pid=
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to 20 s for PATTERN in FILE.
wait_for() {
  for _ in $(seq 400); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1" >&2
  cat "$1" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

input=$tmp/input.bin
head -c $((1 << 30)) /dev/urandom >"$input"
cert=$tmp/phone.pem key=$tmp/phone.key

# Our service, with its own data directory and target folder.
mkdir -p "$tmp/data" "$tmp/target"
printf '{"target_dir": "%s", "server_name": "bench", "preferred_port": 0}\n' "$tmp/target" \
  >"$tmp/data/config.json"
MARVOLIN_DATA_DIR=$tmp/data "$build/tools/serve/marvolin-serve" >"$tmp/serve.out" 2>"$tmp/serve.err" &
serve_pid=$!
wait_for "$tmp/serve.out" "Pairing link"
serve_port=$(sed -n 's/.*listening local_addr=[0-9.]*:\([0-9]*\).*/\1/p' "$tmp/serve.err")
link=$(sed -n 's/^Pairing link (valid for 10 minutes): //p' "$tmp/serve.out")
pin=$(sed -n 's/.* fingerprint=\([A-Za-z0-9_-]*\).*/\1/p' "$tmp/serve.err")
"$build/tools/phone_client/marvolin-phone" --pair "$link" --name bench --port "$serve_port" \
  --cert "$cert" --key "$key" --new-cert "bench phone" >/dev/null

# nginx, TLS 1.3 only, a client certificate required (any one, like ours), PUT into a folder.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx/body" "$tmp/dav"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
  -keyout "$tmp/nginx/server.key" -out "$tmp/nginx/server.pem" 2>/dev/null
cat >"$tmp/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  client_max_body_size 0;
  client_body_buffer_size 1m;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_protocols TLSv1.3;
    ssl_certificate $tmp/nginx/server.pem;
    ssl_certificate_key $tmp/nginx/server.key;
    ssl_verify_client optional_no_ca;
    if (\$ssl_client_verify = NONE) { return 403; }
    root $tmp/dav;
    location / { dav_methods PUT; }
  }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
nginx_pid=$!
wait_for "$tmp/nginx/nginx.pid" .

common=(--cert "$cert" --key "$key")
printf '%-9s %-6s %12s %12s %14s %14s %8s %8s\n' protocol chunk "ours MiB/s" "nginx MiB/s" \
  "ours CPU s/GiB" "nginx CPU s/GiB" "speed" "CPU"
run=0
for proto in http1 http2; do
  flag=(); [ "$proto" = http1 ] && flag=(--http1)
  for chunk in 8 64; do
    run=$((run + 1))
    sync
    ours=$("$build/bench/upload_bench" marvolin "$input" --port "$serve_port" --pid "$serve_pid" \
      --pin "$pin" --chunk-mib "$chunk" --name "run$run.bin" "${flag[@]}" "${common[@]}")
    rm -rf "${tmp:?}/target/bench"
    sync
    theirs=$("$build/bench/upload_bench" put "$input" --port "$nginx_port" --pid "$nginx_pid" \
      --chunk-mib "$chunk" --name "run$run.bin" "${flag[@]}" "${common[@]}")
    rm -f "$tmp"/dav/*
    awk -v p="$proto" -v c="$chunk MiB" -v o="$ours" -v t="$theirs" 'BEGIN {
      split(o, a, " "); split(t, b, " ")
      printf "%-9s %-6s %12.1f %12.1f %14.3f %14.3f %7.2fx %7.2fx\n", p, c, a[2], b[2], a[4], b[4],
        a[2] / b[2], (b[4] > 0 ? a[4] / b[4] : 0)
    }'
  done
done
echo "speed: ours / nginx throughput; CPU: ours / nginx server CPU seconds per GiB"
echo "ours: hash of every byte and an fsync before the reply; nginx: write only"
