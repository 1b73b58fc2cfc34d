#!/usr/bin/env bash
# Builds the fuzz harnesses for libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer
# in their own build folder and runs each for SECONDS, two at a time (one process each).
#
#   bench/fuzz.sh SECONDS [HARNESS...]     (harnesses: marvolin-core/fuzz/CMakeLists.txt)
#
# The stored corpus is only read. New inputs and crash inputs go to
# $MARVOLIN_FUZZ_FINDS (default build-fuzz/finds/HARNESS/{corpus,crashes}); a crash input worth
# keeping is copied into marvolin-core/fuzz/corpus/HARNESS/ with its mend, so that the corpus
# replay in ctest guards it. FUZZ_PARALLEL sets how many harnesses run at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARVOLIN_FUZZ_BUILD_DIR:-$root/build-fuzz}
finds=${MARVOLIN_FUZZ_FINDS:-$build/finds}
parallel=${FUZZ_PARALLEL:-2}

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [HARNESS...]" >&2
  exit 2
fi
seconds=$1
shift
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(base64 connection index_files json_records names pem upload_bodies upload_offset)
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARVOLIN_FUZZ=ON -DMARVOLIN_BUILD_BENCH=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=(--target "fuzz_$h"); done
cmake --build "$build" --parallel "${BUILD_JOBS:-3}" "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local h=$1
  mkdir -p "$finds/$h/corpus" "$finds/$h/crashes"
  local extra=()
  # A connection input costs a TLS handshake; longer inputs reach more of the framing. The
  # service's tables grow across inputs by design, which would make libFuzzer scan the heap for
  # leaks after every input; leaks still show when the run ends.
  if [ "$h" = connection ]; then extra=(-max_len=16384 -timeout=60 -detect_leaks=0); fi
  # An upload input sends up to a few MiB through a service of its own; past 8 requests (80
  # bytes) the rest of an input is not read.
  if [ "$h" = upload_bodies ]; then extra=(-max_len=80 -timeout=60); fi
  "$build/marvolin-core/fuzz/fuzz_$h" "$finds/$h/corpus" "$root/marvolin-core/fuzz/corpus/$h" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$finds/$h/crashes/" "${extra[@]}" >"$finds/$h/log" 2>&1
  local rc=$?
  local crashes
  crashes=$(find "$finds/$h/crashes" -type f | wc -l)
  printf '%-14s exit %d, %s, %d new inputs, %d crash inputs\n' "$h" "$rc" \
    "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$finds/$h/log" | tail -1 | sed 's/.*: /runs /')" \
    "$(find "$finds/$h/corpus" -type f | wc -l)" "$crashes"
}
export -f run_one
export build finds seconds root
printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
echo "logs and finds: $finds"
