#!/usr/bin/env bash
# Builds the library and runs the whole test suite as an optimised build
# (and its library tests once more under valgrind), under AddressSanitizer +
# UndefinedBehaviorSanitizer, and with the SIMD dispatch held to baseline
# x86-64, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${MV_TEST_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== optimised build =="
run_suite build/release -DCMAKE_BUILD_TYPE=Release
echo "== library suite under valgrind memcheck (reads of uninitialised memory) =="
# The two tests that exhaust the address space on purpose are left to the
# other runs: valgrind flags their huge requests by design.
valgrind --quiet --error-exitcode=9 build/release/tests/mv_tests \
  --gtest_brief=1 --gtest_filter='-FatalErrors.*:Qualvar.ScratchSizeIsCheckedBeforeAnythingIsAllocated'
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_SANITIZE=ON -DMV_BUILD_BENCH=OFF
echo "== baseline x86-64 dispatch (no AVX2/AVX-512 paths) =="
run_suite build/baseline -DCMAKE_BUILD_TYPE=Release -DMV_BASELINE_ONLY=ON -DMV_BUILD_BENCH=OFF
echo "== ThreadSanitizer: the tests that run threads =="
# Only the library test binary, and only the tests that start threads.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_TSAN=ON -DMV_BUILD_BENCH=OFF \
  -DMV_BUILD_CLI=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target mv_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/mv_tests --gtest_brief=1 \
  --gtest_filter='ParallelFor.*:ThreadCount.*:Crossprod.EveryThreadCount*:WholeAnalysis.EveryThreadCount*:WholeAnalysis.Concurrent*'
echo "All tests passed in every build."
