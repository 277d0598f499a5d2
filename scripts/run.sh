#!/usr/bin/env bash
# Builds the command-line tool (optimised, quietly) and runs it; every
# argument is passed on to the tool. Without arguments it analyses the
# bundled table. Installs the few Debian packages the build needs when they
# are missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/run"

. "$root/scripts/ensure-packages.sh"
ensure_packages "${MV_RUN_PACKAGES[@]}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMV_BUILD_TESTS=OFF \
         -DMV_BUILD_BENCH=OFF -DMV_BUILD_CLI=ON &&
       cmake --build "$build" --target mirvoldane_cli -j "$(nproc 2>/dev/null || echo 2)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (output above)" >&2
  exit 1
fi
exec "$build/cli/mirvoldane" "$@"
