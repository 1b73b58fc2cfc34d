#!/usr/bin/env bash
# Builds the project with sanitizers in a build folder of its own and runs the test suite on it.
#
#   scripts/sanitize.sh [address|thread] [core] [ctest arguments...]
#
#   address (default): AddressSanitizer + UndefinedBehaviorSanitizer with scripts/lsan.supp,
#                      in build-asan/
#   thread:            ThreadSanitizer with scripts/tsan.supp, in build-tsan/
#   core:              only the core's test programs and fuzz corpus replays, not the desktop
#
# e.g. scripts/sanitize.sh core   or   scripts/sanitize.sh thread core -R Connection
# BUILD_JOBS sets the build's parallelism (default 3: the machine is shared; under CI=true, one
# job per core, as CI has the machine to itself).
#
# -fsanitize=function is left out: clang 14 cannot compile our coroutines with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=address
if [ $# -gt 0 ] && [[ $1 == address || $1 == thread ]]; then
  kind=$1
  shift
fi

case $kind in
  address)
    build=${MARVOLIN_SANITIZE_BUILD_DIR:-$root/build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
    # Options of single programs come from scripts/asan-options/<program>: those that run the
    # web engine unwind every allocation the slow way, which sees the engine's frames in its
    # code built without frame pointers (the suppressions name such frames); elsewhere that
    # costs and finds nothing more.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:include_if_exists=$root/scripts/asan-options/%b}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # What GTK and WebKit keep for the process's life, by their own frames, never a library as
    # a whole: a suppression matches any frame of a stack, so a library's name would also hide
    # a leak of ours made through a call into that library.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}
    ;;
  thread)
    build=${MARVOLIN_SANITIZE_BUILD_DIR:-$root/build-tsan}
    flags="-fsanitize=thread"
    # Boost.Asio's reference counts release with a fence, which ThreadSanitizer does not see.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1}
    ;;
esac
flags="$flags -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARVOLIN_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
targets=()
skip=()
if [ $# -gt 0 ] && [ "$1" = core ]; then
  shift
  for target in $(ninja -C "$build" -t targets all |
    sed -n 's/^\(core_[A-Za-z0-9_]*\|fuzz_[a-z0-9_]*\|mdns-namespace-probe\): phony$/\1/p'); do
    targets+=(--target "$target")
  done
  # Test programs that were not built, and the desktop's tests.
  skip=(-E '_NOT_BUILT$|^page[.]|^desktop_|^help_generator$')
fi
jobs=3
if [ "${CI:-}" = true ]; then
  jobs=$(nproc)
fi
cmake --build "$build" --parallel "${BUILD_JOBS:-$jobs}" "${targets[@]}"
ctest --test-dir "$build" --output-on-failure --timeout 600 "${skip[@]}" "$@"
