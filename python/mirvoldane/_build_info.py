"""What the package runs on: which library file it loaded, its version, and
the SIMD path the library's routines take here."""

from __future__ import annotations

import ctypes
import os
import re
from pathlib import Path
from typing import Any, Optional

from . import _bootstrap, _library

_PATHS = ("baseline", "avx2", "avx512")


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _loaded_path(lib, entry="mirvoldane_"):
    """The file the loader actually mapped for this handle (dladdr on an entry
    point), which names the real file even when the library was found on the
    loader path by its SONAME alone."""
    try:
        libc = ctypes.CDLL(None)
        info = _DlInfo()
        addr = ctypes.cast(getattr(lib, entry), ctypes.c_void_p)
        if libc.dladdr(addr, ctypes.byref(info)) and info.dli_fname:
            return Path(os.fsdecode(info.dli_fname)).resolve()
    except (AttributeError, OSError):
        pass
    return Path(lib._name).resolve()


def _version_of(path):
    """The library's version: from the versioned file name a CMake install or
    a Debian package gives (libmirvoldane.so.X.Y.Z), or, for the copy built
    into this package, from the note written beside it at build time."""
    match = re.fullmatch(r"libmirvoldane\.so\.(\d+\.\d+\.\d+)", path.name)
    if match:
        return match.group(1)
    note = path.parent / "_bundled_version.txt"
    if path.parent == _library.package_dir() and note.exists():
        return note.read_text().strip() or None
    return None


def _cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def simd_path(flags: Optional[set[str]] = None, cap: Optional[str] = None) -> str:
    """The widest SIMD path the library's kernels take: the CPU's own (from
    the flags the kernel reports), lowered by MIRVOLDANE_ISA when it names a
    narrower one, as the library reads it at every call."""
    flags = _cpu_flags() if flags is None else flags
    cap = os.environ.get("MIRVOLDANE_ISA") if cap is None else cap
    cpu = "avx512" if "avx512f" in flags else "avx2" if "avx2" in flags else "baseline"
    widest = _PATHS.index(cpu)
    if cap in _PATHS:
        widest = min(widest, _PATHS.index(cap))
    return _PATHS[widest]


def build_info() -> dict[str, Any]:
    """A dict describing the library this process uses:

    library      the path of the loaded libmirvoldane file
    bundled      True when it is the copy installed inside this package
    version      the library's version (None when its file does not tell)
    simd_path    "baseline", "avx2" or "avx512": the widest path the
                 library's routines take on this CPU under the current
                 MIRVOLDANE_ISA
    cpu_flags    the SIMD flags of this CPU that decide it
    isa_cap      the value of MIRVOLDANE_ISA, or None
    bootstrap_library  the path of the bootstrap companion (bootstrap()),
                 None when it is not found

    The library does not report the path it takes (it exports its analysis
    routines only); the path is worked out here by the library's own rule,
    and every path gives the same bits. Loads the library when it is not
    loaded yet, so it raises LibraryNotFoundError as analyse() would.
    """
    lib = _library.load()
    path = _loaded_path(lib)
    flags = _cpu_flags()
    return {
        "library": str(path),
        "bundled": path.parent == _library.package_dir(),
        "version": _version_of(path),
        "simd_path": simd_path(flags),
        "cpu_flags": sorted(flags & {"avx2", "avx512f"}),
        "isa_cap": os.environ.get("MIRVOLDANE_ISA"),
        "bootstrap_library": _bootstrap_path(),
    }


def _bootstrap_path():
    try:
        return str(_loaded_path(_bootstrap.load(), "mvb_support"))
    except OSError:  # bootstrap() would raise the same, saying where it looked
        return None
