#!/usr/bin/env bash
# Compares our BLAKE3 throughput with b3sum on one thread, on the same 1 GiB file.
# Usage: bench/hash.sh [BUILD_DIR]   (builds hash_bench first; default build dir: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${MARVOLIN_BUILD_DIR:-$root/build}}
# Through the project's build script, so that a fresh folder is configured with clang.
MARVOLIN_BUILD_DIR=$build "$root/scripts/build.sh" hash_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
input=$tmp/input.bin
head -c $((1 << 30)) /dev/urandom >"$input"
bytes=$(stat -c %s "$input")

best() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || a + 0 > b + 0) print a; else print b }'; }

# Ours and b3sum take turns, so that other load on the machine hits both alike; best of three.
# b3sum without memory mapping reads like hash_file and runs on one thread.
mem= file= b3=
for _ in 1 2 3; do
  ours=$("$build/bench/hash_bench" "$input" best 1)
  mem=$(best "$(awk '$1 == "memory_64k_updates" { print $3 }' <<<"$ours")" "$mem")
  file=$(best "$(awk '$1 == "hash_file" { print $3 }' <<<"$ours")" "$file")
  start=$(date +%s.%N)
  b3_hex=$(b3sum --num-threads 1 --no-mmap --no-names "$input")
  end=$(date +%s.%N)
  b3=$(best "$(awk -v s="$start" -v e="$end" -v n="$bytes" 'BEGIN { print n / (e - s) / 2^30 }')" "$b3")
done

# The same hash, or the figures mean nothing.
our_hex=$(awk '$1 == "hex" { print $2 }' <<<"$ours")
if [ "$b3_hex" != "$our_hex" ]; then
  echo "hash differs from b3sum: $our_hex vs $b3_hex" >&2
  exit 1
fi

kernel=$(awk '$1 == "kernel" { print $2 }' <<<"$ours")
awk -v mem="$mem" -v file="$file" -v b3="$b3" -v kernel="$kernel" 'BEGIN {
  printf "input: 1 GiB, best of 3 alternating runs each; our kernel: %s\n", kernel
  printf "ours, in memory (64 KiB updates):    %6.2f GiB/s  (%.2f of b3sum)\n", mem, mem / b3
  printf "ours, from file (hash_file):         %6.2f GiB/s  (%.2f of b3sum)\n", file, file / b3
  printf "b3sum --num-threads 1 --no-mmap:     %6.2f GiB/s\n", b3
}'
