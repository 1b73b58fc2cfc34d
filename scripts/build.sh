#!/usr/bin/env bash
# Configures with clang and builds everything into build/ (or $MARVOLIN_BUILD_DIR); with
# arguments, only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARVOLIN_BUILD_DIR:-$root/build}
export CC=${CC:-clang} CXX=${CXX:-clang++}
# A build folder configured with another compiler cannot switch; start it afresh.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$CXX")\$" "$cache"; then
  rm -rf "$build"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
