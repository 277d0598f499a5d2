# Sourced by the scripts: ensure_packages PKG... installs, with apt-get, the
# Debian packages among PKG that are not installed yet (progress on stderr).
ensure_packages() {
  command -v dpkg >/dev/null 2>&1 || return 0
  local missing=() pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}" >&2
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >&2
}

# What building, testing and benchmarking need.
MV_TEST_PACKAGES=(g++ cmake make binutils pkg-config valgrind libgtest-dev libgmock-dev
                  libbenchmark-dev libopenblas-dev libcli11-dev nlohmann-json3-dev libfast-float-dev
                  libxml2-utils
                  python3 python3-numpy python3-scipy python3-pandas python3-matplotlib
                  python3-pytest python3-setuptools python3-pip python3-wheel python3-venv
                  python3-build python3-dask python3-distributed dpkg-dev file lintian man-db
                  r-base-core r-cran-testthat r-cran-jsonlite r-cran-dplyr clang-14 libclang-rt-14-dev
                  chromium chromium-driver python3-selenium librsvg2-bin fonts-dejavu-core
                  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest)
# What the command-line tool alone needs.
MV_RUN_PACKAGES=(g++ cmake make libcli11-dev nlohmann-json3-dev libfast-float-dev)
