#!/usr/bin/env bash
# An update package of SIZE MiB (512 by default, the updater's limit) served over loopback
# HTTPS, once with its length announced and once without (each with a short first record, so
# the body does not grow in powers of two of a full record), read by the updater component: its
# peak resident memory must stay within the package's size plus 64 MiB.
# Usage: bench/update_download.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
size=${2:-512}
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" update_download_bench >/dev/null

# On disk beside the build, not in a /tmp that may live in memory.
work=$(mktemp -d "$build/update-bench.XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work"
printf 'subjectAltName=IP:127.0.0.1\n' >ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.pem -days 1 -subj '/CN=Bench CA' 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
  -out server.csr -subj '/CN=localhost' 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 1 -extfile ext.cnf 2>/dev/null
minisign -G -W -p key.pub -s key.sec >/dev/null
mkdir www
head -c "$((size * 1024 * 1024))" /dev/urandom >www/package
minisign -S -s key.sec -m www/package -x www/package.minisig >/dev/null
pubkey=$(base64 -w0 key.pub)

exec 3< <(/usr/bin/python3 "$root/desktop/native/tests/update/https_feed_server.py" \
  server.pem server.key www)
server=$!
read -r port <&3

for path in short-first/package unsized/package; do
  form=${path%%/*}
  /usr/bin/python3 - "$port" "$path" <<'PY' >www/latest.json
import json, sys
port, path = sys.argv[1:3]
sig = open("www/package.minisig").read()
print(json.dumps({"version": "1.0.13", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                  "platforms": {"linux-x86_64": {"url": f"https://127.0.0.1:{port}/{path}",
                                                 "signature": sig}}}))
PY
  echo "-- $form"
  out=$("$build/bench/update_download_bench" "https://127.0.0.1:$port/latest.json" ca.pem \
    "$pubkey" "$work/home-$form")
  echo "$out"
  rm -rf "$work/home-$form"
  over=$(echo "$out" | sed -n 's/.*(package + \([0-9.]*\) MiB).*/\1/p')
  awk -v o="$over" 'BEGIN { if (o > 64) { print "over the limit of package + 64 MiB"; exit 1 } }'
done
