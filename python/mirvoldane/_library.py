"""Finding and loading the shared library, and the one call into it."""

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

from . import _elf

_SONAMES = ("libmirvoldane.so.0", "libmirvoldane.so")
_ENV = "MIRVOLDANE_LIBRARY"

_lock = threading.Lock()
_handle = None


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


def _package_dir():
    return Path(__file__).resolve().parent


def _candidates():
    """Places to look after the environment variable, in order, as paths."""
    here = _package_dir()
    out = []
    # A copy shipped inside the package itself.
    for name in _SONAMES:
        out.append(here / name)
    # An install by cmake: the package sits in <prefix>/lib/python3/dist-packages
    # (or site-packages), the library in <prefix>/lib or <prefix>/lib/<multiarch>.
    multiarch = getattr(sys.implementation, "_multiarch", "") or ""
    for up in list(here.parents)[:5]:
        for sub in ("lib", "lib64", os.path.join("lib", multiarch) if multiarch else None):
            if sub is None:
                continue
            for name in _SONAMES:
                out.append(up / sub / name)
    # The source tree: python/mirvoldane beside the build directories that the
    # scripts make (the optimised build first).
    root = here.parent.parent
    for build in ("release", "lib", "run"):
        for name in _SONAMES:
            out.append(root / "build" / build / name)
    seen, unique = set(), []
    for path in out:
        if path not in seen:
            seen.add(path)
            unique.append(path)
    return unique


def _declare(lib):
    fn = lib.mirvoldane_
    # Every argument is an address; the arrays are prepared by the caller of
    # call_analysis, so plain pointers keep the call cheap.
    fn.argtypes = [ctypes.c_void_p] * 31
    fn.restype = None
    return lib


def _open(path):
    if os.sep in str(path):
        _elf.check(path)  # a file cut short would end the process in the loader
    lib = ctypes.CDLL(str(path))  # CDLL releases the GIL for the duration of each call
    if not hasattr(lib, "mirvoldane_"):
        raise LibraryNotFoundError(f"{path} does not export mirvoldane_: not the mirvoldane library")
    return _declare(lib)


def library_path_hint():
    return (
        "Build it from the source tree with\n"
        "    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release\n"
        "and install it with `cmake --install build/release --prefix PREFIX`, or point the "
        f"{_ENV} environment variable at libmirvoldane.so.0."
    )


def load():
    """The loaded library (ctypes.CDLL), found once per process."""
    global _handle
    with _lock:
        if _handle is not None:
            return _handle
        env = os.environ.get(_ENV)
        if env:
            path = Path(env)
            if path.is_dir():
                found = [path / n for n in _SONAMES if (path / n).exists()]
                if not found:
                    raise LibraryNotFoundError(
                        f"{_ENV}={env} is a directory without libmirvoldane.so.0 in it. "
                        + library_path_hint())
                path = found[0]
            try:
                _handle = _open(path)
            except OSError as e:
                raise LibraryNotFoundError(
                    f"cannot load the mirvoldane library named by {_ENV}={env}: {e}") from e
            return _handle
        tried = []
        for path in _candidates():
            if path.exists():
                try:
                    _handle = _open(path)
                    return _handle
                except OSError as e:
                    tried.append(f"{path} ({e})")
        for name in (ctypes.util.find_library("mirvoldane"),) + _SONAMES:
            if not name:
                continue
            try:
                _handle = _open(name)
                return _handle
            except OSError:
                tried.append(name)
        detail = ("; could not load: " + ", ".join(tried)) if tried else ""
        raise LibraryNotFoundError(
            "cannot find the mirvoldane shared library (libmirvoldane.so.0): not named by "
            f"{_ENV}, not installed beside this package, not on the loader path{detail}.\n"
            + library_path_hint())


def address(arr):
    return ctypes.c_void_p(arr.ctypes.data)
