#!/usr/bin/env bash
# Runs the page and desktop tests while busy loops keep every core loaded, to show that they
# hold on a busy machine. Builds nothing: run scripts/build.sh first.
#
#   scripts/stress-tests.sh [-r ROUNDS] [-j JOBS] [-l LOOPS] [ctest arguments...]
#
#   -r  rounds, each a whole ctest run (default 3); the script fails when any round fails
#   -j  tests run at once (default 4)
#   -l  busy loops beside them (default: one per core, nproc)
# e.g. scripts/stress-tests.sh -r 5 -R '^desktop_host'   (a later -R replaces the default set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARVOLIN_BUILD_DIR:-$root/build}
rounds=3
jobs=4
loops=$(nproc)
while [ $# -ge 2 ]; do
  case $1 in
    -r) rounds=$2 ;;
    -j) jobs=$2 ;;
    -l) loops=$2 ;;
    *) break ;;
  esac
  shift 2
done

busy=()
stop_load() {
  # Only the loops started here.
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; i++)); do
  (while :; do :; done) &
  busy+=($!)
done

failed=0
for ((round = 1; round <= rounds; round++)); do
  start=$SECONDS
  if ctest --test-dir "$build" -R '^(page|desktop)' --parallel "$jobs" --output-on-failure \
    --timeout 300 "$@"; then
    echo "round $round of $rounds passed in $((SECONDS - start)) s beside $loops busy loops"
  else
    echo "round $round of $rounds FAILED after $((SECONDS - start)) s beside $loops busy loops"
    failed=1
  fi
done
exit $failed
