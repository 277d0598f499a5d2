#!/usr/bin/env bash
# Builds the library and runs the whole test suite as an optimised build,
# once on every SIMD path this CPU has (MIRVOLDANE_ISA), with the Python
# package's tests against it; its library tests once more under valgrind,
# the suite again under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the fuzz targets for about three minutes.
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

# The SIMD paths this CPU can take; the suite runs once on each, the widest
# last, so that every kernel and every whole routine is tested on each path.
isa_values=(baseline)
grep -qw avx2 /proc/cpuinfo 2>/dev/null && isa_values+=(avx2)
grep -qw avx512f /proc/cpuinfo 2>/dev/null && isa_values+=(avx512)

echo "== optimised build =="
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
for isa in "${isa_values[@]}"; do
  echo "== optimised build, MIRVOLDANE_ISA=$isa =="
  MIRVOLDANE_ISA=$isa ctest --test-dir build/release --output-on-failure -j "$jobs"
done
echo "== Python package against the optimised library =="
python=/usr/bin/python3
[ -x "$python" ] || python=python3
MIRVOLDANE_LIBRARY="$PWD/build/release/libmirvoldane.so.0" \
  MIRVOLDANE_CLI="$PWD/build/release/cli/mirvoldane" \
  "$python" -m pytest -q -p no:cacheprovider python/tests
echo "== library suite under valgrind memcheck (reads of uninitialised memory) =="
# The two tests that exhaust the address space on purpose are left to the
# other runs: valgrind flags their huge requests by design.
valgrind --quiet --error-exitcode=9 build/release/tests/mv_tests \
  --gtest_brief=1 --gtest_filter='-FatalErrors.*:Qualvar.ScratchSizeIsCheckedBeforeAnythingIsAllocated'
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_SANITIZE=ON -DMV_BUILD_BENCH=OFF
echo "== fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
scripts/fuzz.sh
echo "All tests passed in every build."
