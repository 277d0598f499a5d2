#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer, the library with -ffp-contract=off like every build) and runs
# each one for a bounded time from its checked-in corpus in fuzz/corpus/.
# Fails on any finding: a crash, a sanitizer report, a broken promise
# checked by the target, a leak, a timeout. The input that found it is left
# in build/fuzz/findings/<target>/; add it to the target's corpus with the
# fix, so that every later run replays it.
#
#   scripts/fuzz.sh                      every target, the default time each
#   MV_FUZZ_SECONDS=600 scripts/fuzz.sh  longer runs
#   scripts/fuzz.sh fuzz_csv_table       one target
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_entry_points fuzz_csv_table fuzz_tool_run)
# Seconds per target unless MV_FUZZ_SECONDS says otherwise: about three
# minutes in all, most of it where the most code is.
declare -A default_seconds=([fuzz_entry_points]=75 [fuzz_csv_table]=40 [fuzz_tool_run]=75)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMV_SANITIZE=ON -DMV_FUZZ=ON -DMV_BUILD_TESTS=OFF -DMV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  corpus=fuzz/corpus/${target#fuzz_}
  work=$build/work/$target
  findings=$build/findings/$target
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  # Absolute paths: the tool's target works in a directory of its own.
  work=$(realpath "$work") findings=$(realpath "$findings") corpus=$(realpath "$corpus")
  seconds=${MV_FUZZ_SECONDS:-${default_seconds[$target]:-30}}
  echo "== $target: ${seconds}s from $(ls "$corpus" | wc -l) seed inputs =="
  # New inputs go to the scratch corpus (first directory); the checked-in
  # one is only read. TMPDIR keeps the tool's scratch directories here.
  if TMPDIR="$work" "$build/fuzz/$target" "$work" "$corpus" \
       -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$findings/" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "$target: ${runs:-?} inputs tried, no finding"
  else
    echo "$target: FINDING (input kept in $findings/):"
    grep -v '^#[0-9]' "$work/log" | tail -60
    status=1
  fi
done
exit $status
