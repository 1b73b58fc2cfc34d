#!/usr/bin/env bash
# Power cuts: the service's data folder and target folder on a loop-mounted XFS or ext4 file
# system, a paired phone uploads COUNT files, each answered 201, then the file system is shut
# down as a power cut does (what was never synced is dropped; xfs_io's shutdown without a log
# flush), the service killed, the file system mounted again and the service started on it.
# A second scenario cuts shortly after the service's first start: its identity just made, a
# phone paired and one file uploaded.
# Prints per cut whether the service started again and how many acknowledged index entries
# and stored files (size and content hash) were kept. Every cut starts from a new file system.
# Usage: bench/powercut.sh [BUILD_DIR]   (FILESYSTEMS="xfs ext4" CUTS=3 COUNT_XFS=40
#   COUNT_EXT4=2 SIZE_KIB=256). Needs root, losetup, mkfs.xfs (xfsprogs), mkfs.ext4, xfs_io, b3sum.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
filesystems=${FILESYSTEMS:-xfs ext4}
cuts=${CUTS:-3}
size_kib=${SIZE_KIB:-256}
for tool in losetup mkfs.xfs mkfs.ext4 xfs_io b3sum; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop mounts)" >&2; exit 1; }
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" smallfiles_bench marvolin-serve \
  marvolin-phone >/dev/null

# shellcheck source=bench/servers.sh
. "$root/bench/servers.sh"
mnt=$tmp/mnt
image=$tmp/fs.img
unmount() {
  if mountpoint -q "$mnt"; then umount "$mnt" || umount -l "$mnt"; fi
}
trap 'kill -9 "$serve_pid" 2>/dev/null || true; wait 2>/dev/null || true; unmount; cleanup' EXIT

# A new file system of type $1 at $mnt, holding the data and target folders ($tmp/data and
# $tmp/target point there), with the service configured; nothing of the phone yet.
fresh_fs() {
  unmount
  rm -f "$image" "$cert" "$key"
  truncate -s 2G "$image"
  if [ "$1" = xfs ]; then mkfs.xfs -q "$image"; else mkfs.ext4 -q -F "$image"; fi
  mkdir -p "$mnt"
  mount -o loop "$image" "$mnt"
  mkdir -p "$mnt/data" "$mnt/target"
  ln -sfn "$mnt/data" "$tmp/data"
  ln -sfn "$mnt/target" "$tmp/target"
  printf '{"target_dir": "%s", "server_name": "bench", "preferred_port": 0}\n' "$tmp/target" \
    >"$mnt/data/config.json"
  sync -f "$mnt"
}

# The cut: the file system drops what was never synced, the service dies with it.
power_cut() {
  xfs_io -x -c shutdown "$mnt"
  kill -9 "$serve_pid" 2>/dev/null || true
  wait "$serve_pid" 2>/dev/null || true
  serve_pid=
  umount "$mnt"
  mount -o loop "$image" "$mnt"
}

# Starts the service on the surviving data; sets started to "yes", or "no: " and why not.
restart() {
  MARVOLIN_DATA_DIR=$tmp/data "$build/tools/serve/marvolin-serve" >"$tmp/serve.out" \
    2>"$tmp/serve.err" &
  serve_pid=$!
  started="no: not listening after 20 s"
  for _ in $(seq 400); do
    if grep -q "Pairing link" "$tmp/serve.out" 2>/dev/null; then
      serve_port=$(sed -n 's/.*listening local_addr=[0-9.]*:\([0-9]*\).*/\1/p' "$tmp/serve.err")
      pin=$(sed -n 's/.* fingerprint=\([A-Za-z0-9_-]*\).*/\1/p' "$tmp/serve.err" | head -n1)
      started=yes
      return
    fi
    if ! kill -0 "$serve_pid" 2>/dev/null; then
      wait "$serve_pid" 2>/dev/null || true
      serve_pid=
      started="no: $(tail -n1 "$tmp/serve.err")"
      return
    fi
    sleep 0.05
  done
}

stop_now() {
  [ -z "$serve_pid" ] || { kill -9 "$serve_pid"; wait "$serve_pid" 2>/dev/null || true; }
  serve_pid=
}

# The sizes in bytes of the phone's index file and of sessions.json ("none" when missing).
state_sizes() {
  local index
  index=$(find "$mnt/data/index" -name '*.json' -printf '%s\n' 2>/dev/null | head -n1 || true)
  echo "${index:-none} $(stat -c %s "$mnt/data/sessions.json" 2>/dev/null || echo none)"
}

# Of the COUNT files tagged $2 the phone was answered 201 for: entries in the manifest, and
# files in the target folder with their size and announced hash. Prints "entries files status".
kept() {
  local count=$1 tag=$2 status=none
  : >"$tmp/manifest"
  if [ -n "$serve_pid" ]; then
    "$build/tools/phone_client/marvolin-phone" --port "$serve_port" --pin "$pin" --cert "$cert" \
      --key "$key" GET /manifest >"$tmp/manifest" 2>/dev/null || true
    status=$(head -n1 "$tmp/manifest")
  fi
  python3 - "$tmp/manifest" "$tmp/target" "$count" "$tag" "$((size_kib << 10))" "$status" <<'PY'
import base64, json, os, subprocess, sys
manifest, target, count, tag, size, status = sys.argv[1:]
count, size = int(count), int(size)
text = open(manifest, encoding="utf-8", errors="replace").read()
body = text.split("\n\n", 1)[1] if "\n\n" in text else ""
hashes = {}
for line in body.splitlines():
    try:
        entry = json.loads(line)
        hashes[entry["name"]] = entry["hash"]
    except (ValueError, KeyError):
        pass
names = ["%s-%d.jpg" % (tag, i) for i in range(count)]
paths = {}
for folder, _, files in os.walk(target):
    for f in files:
        paths.setdefault(f, os.path.join(folder, f))
files = 0
for name in names:
    path = paths.get(name)
    if not path or os.path.getsize(path) != size or name not in hashes:
        continue
    digest = subprocess.run(["b3sum", "--no-names", path], capture_output=True, text=True).stdout
    files += base64.urlsafe_b64encode(bytes.fromhex(digest.strip())).decode().rstrip("=") == \
        hashes[name]
print(sum(name in hashes for name in names), files, status)
PY
}

# One cut on a new file system of type $1: the phone pairs (and, when $3 is "synced", that is
# made durable, as for a phone paired long before), uploads $2 files answered 201, then the
# cut, and the service started again. Prints a row of the table.
cut_after_uploads() {
  local fs=$1 count=$2 scenario=$4 acknowledged=$2 entries files status index_bytes session_bytes
  fresh_fs "$fs"
  start_ours
  [ "$3" != synced ] || sync -f "$mnt"
  local phone_pin=$pin tag=cut$cut
  "$build/bench/smallfiles_bench" marvolin --port "$serve_port" --pid "$serve_pid" \
    --pin "$pin" --count "$count" --size-kib "$size_kib" --tag "$tag" --cert "$cert" \
    --key "$key" >/dev/null || acknowledged="failed"
  power_cut
  read -r index_bytes session_bytes < <(state_sizes)
  restart
  # The phone knows the server by the fingerprint it paired with.
  if [ "$started" = yes ] && [ "$pin" != "$phone_pin" ]; then
    started="yes, but with a new identity"
  fi
  pin=$phone_pin
  read -r entries files status < <(kept "$count" "$tag")
  printf "$row" "$fs" "$scenario" "$cut" "$acknowledged" "$entries" "$files" "$status" \
    "$index_bytes" "$session_bytes" "$started"
  stop_now
}

row='%-5s %-11s %3s %12s %7s %5s %8s %9s %9s  %s\n'
printf "$row" fs scenario cut acknowledged entries files manifest "index B" "sessions B" \
  "service started"
for fs in $filesystems; do
  count_var=COUNT_${fs^^}
  count=${!count_var:-$([ "$fs" = xfs ] && echo 40 || echo 2)}
  for cut in $(seq "$cuts"); do
    cut_after_uploads "$fs" "$count" synced uploads
    # Shortly after the first start: identity, pairing and one upload, nothing synced before.
    cut_after_uploads "$fs" 1 unsynced "first start"
  done
done
echo "uploads: a phone paired long before uploads, then the cut; first start: the service's"
echo "first start, a phone pairs and uploads one file, then the cut. acknowledged: uploads"
echo "answered 201 before the cut; entries: of those, in the phone's manifest after the restart;"
echo "files: of those, in the target folder whole (size and hash); index B, sessions B: the"
echo "sizes of the phone's index file and of sessions.json after the cut"
