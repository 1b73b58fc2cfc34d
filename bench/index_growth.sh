#!/usr/bin/env bash
# Index growth: the time and server CPU per file, and the service's resident memory, with 1k,
# 10k and 100k entries already in the phone's index (the index file is written directly, the
# service restarted on it). COUNT uploads of SIZE_KIB each over one HTTP/2 connection per size.
# Usage: bench/index_growth.sh [BUILD_DIR]   (COUNT=300 SIZE_KIB=3072 SIZES="1000 10000 100000")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
count=${COUNT:-300}
size_kib=${SIZE_KIB:-3072}
sizes=${SIZES:-1000 10000 100000}
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" smallfiles_bench marvolin-serve \
  marvolin-phone >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
start_ours
phone=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["fingerprint"])' \
  "$tmp/data/paired_devices.json")

# The phone's index with N entries, as the service writes it (compact, one object per file).
write_index() {
  python3 - "$1" "$tmp/data/index/$phone.json" "$tmp/target/bench" <<'PY'
import base64, hashlib, json, sys
n, path, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
entries = []
for i in range(n):
    name = "IMG_%06d.jpg" % i
    entries.append({"name": name, "size": 2_000_000 + i,
                    "hash": base64.urlsafe_b64encode(hashlib.sha256(name.encode()).digest())
                            .decode().rstrip("="),
                    "stored_path": "%s/2024/%02d/%s" % (folder, i % 12 + 1, name),
                    "capture_time": "2024-%02d-01T10:00:00Z" % (i % 12 + 1)})
with open(path, "w") as out:
    json.dump({"entries": entries}, out, separators=(",", ":"))
PY
}

printf '%-9s %10s %10s %10s %12s\n' entries "ms/file" "CPU ms" "RSS MiB" "RSS idle MiB"
for n in $sizes; do
  stop_ours
  mkdir -p "$tmp/data/index"
  rm -f "$tmp/data/index/$phone".*
  write_index "$n"
  rm -rf "${tmp:?}/target/bench"
  sync
  start_ours
  out=$("$build/bench/smallfiles_bench" marvolin --port "$serve_port" --pid "$serve_pid" \
    --pin "$pin" --count "$count" --size-kib "$size_kib" --tag "grow$n" --cert "$cert" \
    --key "$key")
  sleep 1
  idle=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$serve_pid/status")
  awk -v n="$n" -v o="$out" -v i="$idle" 'BEGIN {
    split(o, a, " "); printf "%-9s %10.2f %10.2f %10.1f %12s\n", n, a[4], a[6], a[8], i
  }'
done
echo "$count files of $size_kib KiB per row over HTTP/2; RSS right after the uploads and 1 s later"
