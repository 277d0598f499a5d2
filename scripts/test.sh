#!/usr/bin/env bash
# Builds the library and runs the whole test suite as an optimised build,
# once on every SIMD path this CPU has (MIRVOLDANE_ISA), with the Python
# package's tests and the R package's tests and R CMD check against it, the
# packages installed as their users install them (pip, the R tarball, the
# Debian packages made by cpack); the bits on AArch64 (a cross build under
# emulation); its library tests once more under valgrind, the suite again under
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

# The R package both ways it finds the library (in a subshell, so that its
# environment stays there): its source tarball installed against the library
# just built, found through that library's pkg-config file, then tested; and
# the same tarball checked as CRAN would (offline) where pkg-config finds no
# mirvoldane, so that it builds the library's sources it carries with CMake
# and its tests run on that build.
r_package() (
  prefix=$PWD/build/r/prefix lib=$PWD/build/r/library
  rm -rf build/r && mkdir -p "$lib" build/r/no-pkgconfig
  # The package ships copies of the bundled table and the shared fixture.
  cmp data/mtcars.csv r/inst/extdata/mtcars.csv
  cmp tests/fixtures/mtcars_summaries.json r/tests/testthat/fixtures/mtcars_summaries.json
  cmp tests/fixtures/memory_need.json r/tests/testthat/fixtures/memory_need.json
  cmp share/report.html r/inst/report.html
  cmp tests/fixtures/offset_columns.json r/tests/testthat/fixtures/offset_columns.json
  cmp tests/cli/data/misplaced.csv r/tests/testthat/fixtures/misplaced.csv
  cmp tests/fixtures/bootstrap_mtcars.json r/tests/testthat/fixtures/bootstrap_mtcars.json
  cmake --install build/release --prefix "$prefix" >/dev/null
  export MIRVOLDANE_REQUIRE_ALL_TESTS=1
  export MIRVOLDANE_CLI=$PWD/build/release/cli/mirvoldane  # the report page against the tool's
  (cd build/r && R CMD build --no-build-vignettes ../../r >/dev/null)
  tarball=$(echo build/r/mirvoldane_*.tar.gz)
  # (Listings are read whole before they are searched: grep -q leaving a
  # pipe early would fail the writer under pipefail.)
  listing=$(tar -tzf "$tarball")
  for f in CMakeLists.txt include/mirvoldane.h src/driver/mirvoldane.cpp cmake/mirvoldane.map \
           bootstrap/CMakeLists.txt bootstrap/include/mirvoldane_bootstrap.h; do
    grep -qx "mirvoldane/tools/mirvoldane/$f" <<<"$listing" || {
      echo "the R source tarball lacks the library's $f" >&2; exit 1; }
  done
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig R CMD INSTALL --library="$lib" "$tarball" >/dev/null
  R_LIBS="$lib" Rscript -e 'testthat::test_dir("r/tests/testthat", package = "mirvoldane",
                                load_package = "installed", stop_on_failure = TRUE)'
  # R CMD check looks its dependencies up in the package repositories: an
  # empty local one keeps the check offline, and so do the switches that
  # leave out CRAN's incoming checks and the time server (file times are
  # checked against this machine's clock).
  mkdir -p build/r/repo/src/contrib && : >build/r/repo/src/contrib/PACKAGES
  echo "options(repos = c(local = 'file://$PWD/build/r/repo'))" >build/r/offline.Rprofile
  (cd build/r && PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$PWD/no-pkgconfig R_LIBS="$lib" \
     R_PROFILE_USER=$PWD/offline.Rprofile _R_CHECK_FORCE_SUGGESTS_=true \
     _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
     _R_CHECK_SYSTEM_CLOCK_=false \
     R CMD check --as-cran --no-manual mirvoldane_*.tar.gz >/dev/null) || {
    cat build/r/mirvoldane.Rcheck/00check.log; exit 1; }
  # The check ran on the package's own build of the library.
  grep -q 'carries its own build of the library' build/r/mirvoldane.Rcheck/00install.out &&
    [ -f build/r/mirvoldane.Rcheck/mirvoldane/lib/libmirvoldane.so.0 ] &&
    [ -f build/r/mirvoldane.Rcheck/mirvoldane/lib/libmirvoldane_bootstrap.so.0 ] || {
    echo "R CMD check did not install the package with its bundled library" >&2; exit 1; }
  # No ERROR or WARNING; NOTEs are shown. One warning is let pass: CRAN's
  # look for bashisms in configure and cleanup needs checkbashisms (Debian
  # devscripts, some 80 packages with what it recommends), and the check
  # warns that it is incomplete without it. Both scripts are plain POSIX sh.
  log=build/r/mirvoldane.Rcheck/00check.log
  grep -E '^\* .*(NOTE|WARNING|ERROR)$' "$log" || true
  problems=$(grep -E '^\* .*(WARNING|ERROR)$' "$log" || true)
  top=$(sed -n '/^\* checking top-level files \.\.\. WARNING$/,/^\* /p' "$log" | sed '1d;$d')
  if [ "$(head -n 1 <<<"$top")" = "A complete check needs the 'checkbashisms' script." ] &&
     [ "$(wc -l <<<"$top")" -le 3 ]; then
    problems=$(grep -v '^\* checking top-level files \.\.\. WARNING$' <<<"$problems" || true)
  fi
  if [ -n "$problems" ]; then
    echo "R CMD check reported a WARNING or an ERROR (build/r/mirvoldane.Rcheck)" >&2
    exit 1
  fi
)

# The Python package as pip users get it: an sdist that carries the
# library's sources, a platform wheel built from it that carries the library,
# the wheel installed into a scratch venv (Debian's numpy and friends seen
# through --system-site-packages), and the package's tests run against that
# copy with no MIRVOLDANE_LIBRARY and the source tree off the path.
python_install() (
  rm -rf build/pip && mkdir -p build/pip
  "$python" -m build --no-isolation --outdir build/pip/dist python >build/pip/build.log 2>&1 || {
    cat build/pip/build.log; exit 1; }
  sdist=$(echo build/pip/dist/mirvoldane-*.tar.gz) wheel=$(echo build/pip/dist/mirvoldane-*.whl)
  case $wheel in *-none-any.whl) echo "the wheel is pure Python: $wheel" >&2; exit 1 ;; esac
  listing=$("$python" -m zipfile -l "$wheel")
  grep -q '^mirvoldane/libmirvoldane\.so\.0 ' <<<"$listing" || {
    echo "the wheel lacks mirvoldane/libmirvoldane.so.0" >&2; exit 1; }
  listing=$(tar -tzf "$sdist")
  for f in CMakeLists.txt include/mirvoldane.h src/driver/mirvoldane.cpp cmake/mirvoldane.map; do
    grep -q "^mirvoldane-[^/]*/libsrc/$f\$" <<<"$listing" || {
      echo "the sdist lacks the library's $f" >&2; exit 1; }
  done
  "$python" -m venv --system-site-packages build/pip/venv
  build/pip/venv/bin/python -m pip install -q --no-index --no-deps "$wheel"
  # Run from the scratch directory, so that the current directory does not
  # put the source tree's package on the path either.
  (cd build/pip && env -u MIRVOLDANE_LIBRARY -u PYTHONPATH MIRVOLDANE_TEST_INSTALLED=1 \
     MIRVOLDANE_CLI="$OLDPWD/build/release/cli/mirvoldane" \
     venv/bin/python -m pytest -q -p no:cacheprovider -k 'not test_pip_installs_the_package_offline' \
       "$OLDPWD/python/tests")
)

# The Debian packages made by cpack from the optimised build, checked with
# lintian, unpacked into a scratch root: the README's C example built against
# them through their pkg-config file and run, and the tool run from there.
deb_packages() (
  root=$PWD/build/deb/root
  rm -rf build/deb && mkdir -p "$root"
  # (CPack warns that the maintainer scripts named in cmake/packaging.cmake
  # are missing: they are, on purpose.)
  (cd build/release && cpack -G DEB -B "$PWD/../deb") >build/deb/cpack.log 2>&1 || {
    cat build/deb/cpack.log; exit 1; }
  for pkg in libmirvoldane0 libmirvoldane-bootstrap0 libmirvoldane-dev mirvoldane; do
    dpkg-deb -x build/deb/${pkg}_*.deb "$root"
  done
  # Locally built packages cannot have a multiarch pkg-config path without
  # a build configured for /usr alone; that tag is for cross-compilation.
  if ! lint=$(lintian --fail-on error,warning \
                 --suppress-tags pkg-config-unavailable-for-cross-compilation build/deb/*.deb 2>&1); then
    echo "$lint" >&2; echo "lintian found errors or warnings" >&2; exit 1
  fi
  # The C example of the README, as a user compiles it.
  sed -n '/^## Calling the library/,/^## /p' README.md | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' \
    >build/deb/host.c
  (cd build/deb && PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig \
     sh -c 'cc host.c $(pkg-config --cflags --libs mirvoldane) -o host')
  # The scratch root is not on the loader's path as /usr would be.
  grep -q "$root/usr/lib/libmirvoldane.so.0" <<<"$(LD_LIBRARY_PATH=$root/usr/lib ldd build/deb/host)"
  LD_LIBRARY_PATH=$root/usr/lib build/deb/host
  # The tool finds its library and bundled table beside itself: the bundled
  # table's 11 variables merge 10 times.
  tool=$root/usr/bin/mirvoldane
  grep -q "$root/usr/bin/../lib/libmirvoldane.so.0" <<<"$(ldd "$tool")"
  "$tool" --help >build/deb/help.txt
  "$tool" -q --linkage build/deb/linkage.csv 2>/dev/null
  [ "$(wc -l <build/deb/linkage.csv)" -eq 10 ]
  page=$root/usr/share/man/man1/mirvoldane.1.gz
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man: $warnings" >&2; exit 1; }
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for option in $(grep -oE -- '--[a-z][a-z-]+' build/deb/help.txt | sort -u); do
    grep -q -- "$option" <<<"$text" || {
      echo "the manual page does not describe $option" >&2; exit 1; }
  done
)

# The same bits on AArch64: the library cross-built with Debian's cross
# compiler, and under user-mode emulation the golden digests of the whole
# analysis on every path there, every SIMD kernel against its reference,
# the checks on the built library (no fused multiply-add) and the
# floating-point environment host. Only what it runs is built.
aarch64_emulated() {
  local dir=build/aarch64
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMV_BUILD_BENCH=OFF -DMV_BUILD_CLI=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target mv_cross_tests mv_fpenv_host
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
echo "== the HTML report and the SVG picture in Chromium =="
# Every cut of two tables checked in a real browser, network off;
# screenshots stay in build/release/html_report.
cmp share/report.html python/mirvoldane/report.html
"$python" tests/cli/html_browser_test.py build/release/cli/mirvoldane build/release/html_report
echo "== Python package: sdist and wheel, installed into a scratch venv and tested there =="
python_install
echo "== R package: installed against the library, then checked with its own build of it =="
r_package
echo "== Debian packages: cpack, lintian, the C example and the tool from them =="
deb_packages
echo "== AArch64 cross build under qemu: golden digests, kernels, no FMA, FP environment =="
aarch64_emulated
echo "== library suite under valgrind memcheck (reads of uninitialised memory) =="
# The tests labelled no_valgrind are left to the other runs: those that
# exhaust the address space on purpose (valgrind flags their huge requests
# by design), and the test of the rounding mode workers inherit (valgrind
# does not model the SSE control word's rounding and flush-to-zero bits).
valgrind --quiet --error-exitcode=9 build/release/tests/mv_tests \
  --gtest_brief=1 --mv_without_label=no_valgrind
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_SANITIZE=ON -DMV_BUILD_BENCH=OFF
echo "== ThreadSanitizer: the tests that run threads =="
# Only the library test binary, and only the tests labelled threads.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_TSAN=ON -DMV_BUILD_BENCH=OFF \
  -DMV_BUILD_CLI=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target mv_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/mv_tests --gtest_brief=1 \
  --mv_label=threads
echo "== fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
scripts/fuzz.sh
echo "All tests passed in every build."
