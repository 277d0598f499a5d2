"""Finding and loading the shared libraries the package calls.

Every library is found by its file name (its SONAME) the same way, in this
order, and loaded once per process:

1. MIRVOLDANE_LIBRARY, when set: the main library's file, or the directory
   that holds it; another library is taken from that same directory. A
   wrong value is an error, never a reason to look elsewhere.
2. The package's own directory, where pip puts the copy it builds.
3. Where the package's installation keeps libraries: the prefix's lib/,
   lib64/ or lib/<multiarch>/ for a package that `cmake --install` put in
   <prefix>/lib/python3.../{dist,site}-packages, or the source tree's
   build/release when the package runs from a checkout (python/ beside the
   project's CMakeLists.txt).
4. The system's loader, by file name alone.

Nothing else is walked: a library in some directory above the package, or
in another build of the source tree, could be an older one whose bits
differ from this package's. A companion library (one that needs
libmirvoldane.so.0) is looked for only once the main library is loaded.
"""

from __future__ import annotations

import ctypes
import os
import re
import sys
import threading
from pathlib import Path
from typing import Callable, Optional, Union

from . import _elf

SONAME = "libmirvoldane.so.0"
ENTRY = "mirvoldane_"
_ENV = "MIRVOLDANE_LIBRARY"

_lock = threading.Lock()
_handles: dict[str, ctypes.CDLL] = {}


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


def package_dir() -> Path:
    """The directory of the package's modules (and of a bundled library)."""
    return Path(__file__).resolve().parent


def _installation_dirs() -> list[Path]:
    """Where this installation of the package keeps its libraries, if it
    is one of the two layouts the project makes besides pip's."""
    here = package_dir()
    up1, up2, up3 = here.parent, here.parent.parent, here.parent.parent.parent
    # cmake --install: <prefix>/lib/python3[.X]/{dist,site}-packages/mirvoldane.
    if (up1.name in ("dist-packages", "site-packages")
            and re.fullmatch(r"python3(\.\d+)?", up2.name) and up3.name in ("lib", "lib64")):
        prefix = up3.parent
        dirs = [prefix / "lib", prefix / "lib64"]
        multiarch = getattr(sys.implementation, "_multiarch", "")
        if multiarch:
            dirs.append(prefix / "lib" / multiarch)
        return dirs
    # A checkout: <root>/python/mirvoldane, with the project's CMakeLists.txt in <root>.
    if up1.name == "python" and (up2 / "CMakeLists.txt").is_file():
        return [up2 / "build" / "release"]
    return []


def _open(path: Union[Path, str], entry: str) -> ctypes.CDLL:
    if os.sep in str(path):
        _elf.check(path)  # a file cut short would end the process in the loader
    lib = ctypes.CDLL(str(path))  # CDLL releases the GIL for the duration of each call
    if not hasattr(lib, entry):
        raise LibraryNotFoundError(f"{path} does not export {entry}: not the mirvoldane library")
    return lib


def library_path_hint() -> str:
    return (
        "Build it from the source tree with\n"
        "    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release\n"
        "and install it with `cmake --install build/release --prefix PREFIX`, or point the "
        f"{_ENV} environment variable at {SONAME}."
    )


def _named_by_environment(env: str, file_name: str, entry: str) -> ctypes.CDLL:
    path = Path(env)
    if path.is_dir():
        path = path / file_name
        if not path.exists():
            raise LibraryNotFoundError(
                f"{_ENV}={env} is a directory without {file_name} in it. " + library_path_hint())
    elif file_name != SONAME:
        path = path.parent / file_name  # a companion sits beside the library named
    try:
        return _open(path, entry)
    except OSError as e:
        raise LibraryNotFoundError(
            f"cannot load the mirvoldane library named by {_ENV}={env}: {e}") from e


def _find(file_name: str, entry: str) -> ctypes.CDLL:
    env = os.environ.get(_ENV)
    if env:
        return _named_by_environment(env, file_name, entry)
    tried = []
    for directory in [package_dir()] + _installation_dirs():
        path = directory / file_name
        if path.exists():
            try:
                return _open(path, entry)
            except OSError as e:
                tried.append(f"{path} ({e})")
    try:
        return _open(file_name, entry)
    except OSError:
        tried.append(file_name)
    raise LibraryNotFoundError(
        f"cannot find the mirvoldane shared library ({file_name}): not named by "
        f"{_ENV}, not installed beside this package, not on the loader path; could not load: "
        + ", ".join(tried) + ".\n" + library_path_hint())


def load_library(file_name: str, entry: str,
                 declare: Optional[Callable[[ctypes.CDLL], None]] = None) -> ctypes.CDLL:
    """The library `file_name` (a file name such as libmirvoldane.so.0),
    found as the module's documentation says and loaded once per process;
    it must export `entry`. `declare` sets the argument types of its entry
    points once, when it is first loaded."""
    if file_name != SONAME:
        # A companion library needs libmirvoldane.so.0. Loaded first, the one
        # this search found is the one the loader binds the companion to (it
        # matches by SONAME), rather than whichever the companion's own path
        # would reach.
        load()
    with _lock:
        lib = _handles.get(file_name)
        if lib is None:
            lib = _find(file_name, entry)
            if declare is not None:
                declare(lib)
            _handles[file_name] = lib
        return lib


def _declare(lib: ctypes.CDLL) -> None:
    # Every argument is an address; the arrays are prepared by the caller of
    # the analysis, so plain pointers keep the call cheap.
    lib.mirvoldane_.argtypes = [ctypes.c_void_p] * 31
    lib.mirvoldane_.restype = None


def load() -> ctypes.CDLL:
    """The mirvoldane library (ctypes.CDLL), found once per process."""
    return load_library(SONAME, ENTRY, _declare)


def address(arr) -> ctypes.c_void_p:
    return ctypes.c_void_p(arr.ctypes.data)
