#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARVOLIN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
if [ -x "$build/tools/serve/marvolin-serve" ]; then
  exec "$build/tools/serve/marvolin-serve" "$@"
fi
echo "The receiving service is not built yet; the core library and its tests are."
