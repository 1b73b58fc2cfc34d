#!/usr/bin/env bash
# Compares our BLAKE3 throughput with b3sum on one thread, on the same 1 GiB file.
# Usage: bench/hash.sh [BUILD_DIR]   (builds hash_bench first; default build dir: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --target hash_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
input=$tmp/input.bin
head -c $((1 << 30)) /dev/urandom >"$input"
bytes=$(stat -c %s "$input")

ours=$("$build/bench/hash_bench" "$input")

# b3sum without memory mapping reads like hash_file and runs single-threaded; best of three.
b3_best=
for _ in 1 2 3; do
  start=$(date +%s.%N)
  b3_hex=$(b3sum --num-threads 1 --no-mmap --no-names "$input")
  end=$(date +%s.%N)
  b3_best=$(awk -v s="$start" -v e="$end" -v b="$b3_best" \
    'BEGIN { t = e - s; if (b == "" || t < b) print t; else print b }')
done

# The same hash, or the figures mean nothing.
our_hex=$(awk '$1 == "hex" { print $2 }' <<<"$ours")
if [ "$b3_hex" != "$our_hex" ]; then
  echo "hash differs from b3sum: $our_hex vs $b3_hex" >&2
  exit 1
fi

awk -v bytes="$bytes" -v b3="$b3_best" '
  $1 == "memory_64k_updates" { mem = $3 }
  $1 == "hash_file" { file = $3 }
  END {
    b3rate = bytes / b3 / 2^30
    printf "input: 1 GiB, best of 3 runs each\n"
    printf "ours, in memory (64 KiB updates):    %6.2f GiB/s  (%.2f of b3sum)\n", mem, mem / b3rate
    printf "ours, from file (hash_file):         %6.2f GiB/s  (%.2f of b3sum)\n", file, file / b3rate
    printf "b3sum --num-threads 1 --no-mmap:     %6.2f GiB/s\n", b3rate
  }' <<<"$ours"
