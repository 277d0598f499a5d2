#!/usr/bin/env bash
# Builds the library and runs the whole test suite as an optimised build,
# once on every SIMD path this CPU has (MIRVOLDANE_ISA), with the Python
# package's tests and the R package's tests and R CMD check against it; its
# library tests once more under valgrind, the suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the tests that start
# threads under ThreadSanitizer, and the fuzz targets for about three
# minutes.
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

# The R package against the library just built: installed under a scratch
# prefix, found through its pkg-config file, tested and checked (in a
# subshell, so that its environment stays there).
r_package() (
  prefix=$PWD/build/r/prefix lib=$PWD/build/r/library
  rm -rf build/r && mkdir -p "$lib"
  # The package ships copies of the bundled table and the shared fixture.
  cmp data/mtcars.csv r/inst/extdata/mtcars.csv
  cmp tests/fixtures/mtcars_summaries.json r/tests/testthat/fixtures/mtcars_summaries.json
  cmp tests/cli/data/misplaced.csv r/tests/testthat/fixtures/misplaced.csv
  cmake --install build/release --prefix "$prefix" >/dev/null
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig MIRVOLDANE_REQUIRE_ALL_TESTS=1
  (cd build/r && R CMD build --no-build-vignettes ../../r >/dev/null)
  R CMD INSTALL --library="$lib" build/r/mirvoldane_*.tar.gz >/dev/null
  R_LIBS="$lib" Rscript -e 'testthat::test_dir("r/tests/testthat", package = "mirvoldane",
                                load_package = "installed", stop_on_failure = TRUE)'
  # R CMD check looks its dependencies up in the package repositories: an
  # empty local one keeps the check offline.
  mkdir -p build/r/repo/src/contrib && : >build/r/repo/src/contrib/PACKAGES
  echo "options(repos = c(local = 'file://$PWD/build/r/repo'))" >build/r/offline.Rprofile
  (cd build/r && R_LIBS="$lib" R_PROFILE_USER=$PWD/offline.Rprofile _R_CHECK_FORCE_SUGGESTS_=true \
     R CMD check --no-manual mirvoldane_*.tar.gz >/dev/null) || {
    cat build/r/mirvoldane.Rcheck/00check.log; exit 1; }
  # No ERROR or WARNING; NOTEs are shown.
  grep -E '^\* .*(NOTE|WARNING|ERROR)$' build/r/mirvoldane.Rcheck/00check.log || true
  if grep -qE '^\* .*(WARNING|ERROR)$' build/r/mirvoldane.Rcheck/00check.log; then
    echo "R CMD check reported a WARNING or an ERROR (build/r/mirvoldane.Rcheck)" >&2
    exit 1
  fi
)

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
echo "== R package: install, testthat, R CMD check =="
r_package
echo "== library suite under valgrind memcheck (reads of uninitialised memory) =="
# The two tests that exhaust the address space on purpose are left to the
# other runs: valgrind flags their huge requests by design. So is the test
# of the rounding mode workers inherit: valgrind does not model the SSE
# control word's rounding and flush-to-zero bits.
valgrind --quiet --error-exitcode=9 build/release/tests/mv_tests \
  --gtest_brief=1 --gtest_filter='-FatalErrors.*:Qualvar.ScratchSizeIsCheckedBeforeAnythingIsAllocated:ParallelFor.WorkersTakeTheCallersFloatingPointControl'
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_SANITIZE=ON -DMV_BUILD_BENCH=OFF
echo "== ThreadSanitizer: the tests that run threads =="
# Only the library test binary, and only the tests that start threads.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_TSAN=ON -DMV_BUILD_BENCH=OFF \
  -DMV_BUILD_CLI=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target mv_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/mv_tests --gtest_brief=1 \
  --gtest_filter='ParallelFor.*:ThreadCount.*:*SameBitsForEveryThreadCount:*EveryThreadCount*:WholeAnalysis.Concurrent*'
echo "== fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
scripts/fuzz.sh
echo "All tests passed in every build."
