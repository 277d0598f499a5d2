"""Builds the mirvoldane shared library with the project's own CMake and ships
it inside the package.

The library is compiled by its CMake project, never by setuptools: its flags
(-ffp-contract=off, baseline x86-64 with the wider SIMD paths chosen at run
time) are what make its results the same bits everywhere, and Python's
compiler flags must not replace them. Only the library and its bootstrap
companion are built; the companion finds the library through its own
directory, so both are copied side by side.

The C++ sources are found in libsrc/ (links into the source tree in a
checkout, copies in an sdist). MIRVOLDANE_CMAKE names another cmake program;
MIRVOLDANE_BUILD_JOBS the number of parallel compile jobs.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:  # setuptools 70.1 and later carry bdist_wheel themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
LIBSRC = HERE / "libsrc"
SONAME = "libmirvoldane.so.0"
BOOTSTRAP_SONAME = "libmirvoldane_bootstrap.so.0"
# The flags a caller's environment might hand to CMake as its defaults; the
# library's own CMake flags are the only ones it is built with.
FOREIGN_FLAGS = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")


def _say(message):
    print(f"mirvoldane: {message}", file=sys.stderr, flush=True)


def build_library(build_dir):
    """Configures and builds the library and the bootstrap companion; returns
    the built library's file (the companion's lies beside it)."""
    if not (LIBSRC / "CMakeLists.txt").exists():
        raise SystemExit(f"mirvoldane: the library's sources are missing ({LIBSRC} has no "
                         "CMakeLists.txt); build from a source checkout or an sdist")
    cmake = os.environ.get("MIRVOLDANE_CMAKE") or shutil.which("cmake")
    if cmake is None:
        raise SystemExit("mirvoldane: CMake 3.25 or later is needed to build the library "
                         "(Debian: apt-get install cmake g++)")
    env = {k: v for k, v in os.environ.items() if k not in FOREIGN_FLAGS}
    jobs = os.environ.get("MIRVOLDANE_BUILD_JOBS") or str(os.cpu_count() or 2)
    steps = (
        [cmake, "-S", str(LIBSRC), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
         "-DMV_BUILD_TESTS=OFF", "-DMV_BUILD_BENCH=OFF", "-DMV_BUILD_CLI=OFF"],
        [cmake, "--build", str(build_dir), "--target", "mirvoldane", "mirvoldane_bootstrap",
         "-j", jobs],
    )
    _say(f"building the library with CMake in {build_dir}")
    for step in steps:
        subprocess.run(step, check=True, env=env)
    for name in (SONAME, BOOTSTRAP_SONAME):
        if not (build_dir / name).exists():
            raise SystemExit(f"mirvoldane: the CMake build made no {build_dir / name}")
    return build_dir / SONAME


def library_version(built):
    """The library's version, from the file the SONAME link points to."""
    match = re.fullmatch(r"libmirvoldane\.so\.(\d+\.\d+\.\d+)", built.resolve().name)
    return match.group(1) if match else ""


class BuildWithLibrary(build_py):
    """Copies the modules, then builds the library and puts it beside them."""

    def run(self):
        super().run()
        temp = Path(self.get_finalized_command("build").build_temp).resolve()
        built = build_library(temp / "libmirvoldane")
        package = Path(self.build_lib) / "mirvoldane"
        package.mkdir(parents=True, exist_ok=True)
        for name in (SONAME, BOOTSTRAP_SONAME):
            shutil.copyfile(built.parent / name, package / name)  # the real file, never a link
            os.chmod(package / name, 0o755)
        (package / "_bundled_version.txt").write_text(library_version(built) + "\n")


class WithMachineCode(Distribution):
    """The package holds machine code (the library), so it installs and
    builds as a platform package, not as pure Python."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """The wheel holds machine code for one platform but no Python extension:
    it suits every Python 3 on that platform (py3-none-<platform>)."""

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(distclass=WithMachineCode,
      cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel})
