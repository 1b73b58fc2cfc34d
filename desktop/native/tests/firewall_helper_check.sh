#!/usr/bin/env bash
# The built program in its firewall helper mode, on a fresh data folder: it exits with the
# helper's code (0 when the rule was added, 2 when the authorization was declined, 1 on any
# other failure) and leaves its start line, and no line of a normal start, in the day's log file.
set -euo pipefail
program=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

day_before=$(date -u +%F)
set +e
MARVOLIN_DATA_DIR="$data/data" NO_COLOR=1 "$program" --firewall-allow >"$data/stdout" 2>"$data/stderr"
code=$?
set -e
day_after=$(date -u +%F)

fail() { echo "FAIL: $*" >&2; echo "--- stdout"; cat "$data/stdout"; echo "--- stderr"; cat "$data/stderr"; exit 1; }

log=""
for day in "$day_before" "$day_after"; do
  if [ -f "$data/data/logs/desktop.log.$day" ]; then log="$data/data/logs/desktop.log.$day"; fi
done
[ -n "$log" ] || fail "no log file desktop.log.$day_after in $data/data/logs"

start='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO marvolin_desktop_lib: Marvolin firewall helper starting version="1\.0\.12"$'
grep -Eq "$start" "$log" || fail "no helper start line in $log"
if grep -q "Marvolin desktop starting" "$log"; then fail "the helper logged a normal start"; fi
case $code in
  0) if grep -q "firewall helper failed" "$log"; then fail "exit 0 after a failure line"; fi ;;
  1|2) grep -Eq ' ERROR marvolin_desktop_lib: firewall helper failed error=.+$' "$log" \
       || fail "exit 1 without the failure line" ;;
  *) fail "exit code $code" ;;
esac
[ ! -s "$data/stderr" ] || fail "the helper wrote to standard error"
echo "helper exited with $code; log: $(cat "$log")"
