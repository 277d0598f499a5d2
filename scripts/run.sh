#!/usr/bin/env bash
# Builds the command-line tool (optimised) and runs it; every argument is
# passed on to the tool. Without arguments it analyses the bundled table.
# Installs the few Debian packages the build needs when they are missing.
# What it does goes to standard error, one line per step, with the build's
# own progress while it compiles; standard output is the tool's alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/run"
say() { echo "run.sh: $*" >&2; }

. "$root/scripts/ensure-packages.sh"
ensure_packages "${MV_RUN_PACKAGES[@]}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "configuring an optimised build of the tool in build/run (cmake)"
  if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMV_BUILD_TESTS=OFF \
         -DMV_BUILD_BENCH=OFF -DMV_BUILD_CLI=ON >"$log" 2>&1; then
    cat "$log" >&2
    say "configuring failed (output above)"
    exit 1
  fi
  say "building the library and the tool (a few minutes the first time)"
fi
# The compiler's progress lines show while it works; an up-to-date build
# prints nothing, and a failed one prints everything it said.
jobs="$(nproc 2>/dev/null || echo 2)"
if ! cmake --build "$build" --target mirvoldane_cli -j "$jobs" 2>&1 | tee "$log" |
     { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' >&2 || true; }; then
  cat "$log" >&2
  say "the build failed (output above)"
  exit 1
fi
exec "$build/cli/mirvoldane" "$@"
