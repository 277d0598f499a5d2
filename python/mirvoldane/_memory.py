"""Output arrays for the library to fill.

On these machines the first write to a 4 KiB page costs about as much as
the arithmetic of a whole analysis on a large table, so large outputs are
placed in private anonymous mappings aligned to 2 MiB and advised as huge
pages: a 240 MB output is then first written in about 0.03 s instead of
about 1 s with np.zeros (calloc, 4 KiB pages) and 0.1 s with np.empty
(numpy advises huge pages but its blocks are not aligned to them). The
mapping comes zero-filled, like np.zeros, so the few entries the library
leaves alone are defined. The array keeps the mapping alive and releases it
when it is collected.
"""

import math
import mmap
import os
import re

import numpy as np

from . import _layout

_HUGE_PAGE = 2 << 20
_LARGE = 4 << 20  # below this a page fault or two do not matter


def output(shape, dtype):
    """A zero-filled, Fortran-ordered array for the library to write."""
    dtype = np.dtype(dtype)
    nbytes = int(np.prod(shape, dtype=np.int64)) * dtype.itemsize
    if nbytes < _LARGE or not hasattr(mmap, "MADV_HUGEPAGE"):
        return np.zeros(shape, dtype=dtype, order="F")
    # Private, not shared: shared anonymous memory is shmem, which takes no
    # transparent huge pages.
    block = mmap.mmap(-1, nbytes + _HUGE_PAGE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    whole = np.frombuffer(block, dtype=np.uint8)
    start = -whole.ctypes.data % _HUGE_PAGE
    length = -(-nbytes // mmap.PAGESIZE) * mmap.PAGESIZE
    try:
        block.madvise(mmap.MADV_HUGEPAGE, start, length)
    except OSError:
        pass  # a kernel without transparent huge pages: 4 KiB pages, same contents
    return whole[start:start + nbytes].view(dtype).reshape(shape, order="F")


# -- what an analysis needs, and what the process can have ------------------------
# docs/memory.md defines these numbers; every host computes them alike and
# tests them against tests/fixtures/memory_need.json.

_MIB = 1 << 20
_MAX_THREADS = 256


def outputs_bytes(n, p):
    """Bytes of the outputs of one analysis of n rows x p variables."""
    return sum(math.prod(shape) * np.dtype(dtype).itemsize
               for shape, dtype in _layout.outputs(n, p).values())


def scratch_bytes(p, threads):
    """Bytes of the library's largest working space beside the outputs: the
    last stage's (2p-1)^2 doubles and two p x p integer tables, with a p x p
    double matrix for every thread working out the cluster qualities."""
    r = 2 * p - 1
    return 8 * r * r + 8 * p * p + 8 * p * p * threads + 64 * _MIB


def thread_count():
    """The number of threads the library will run, read as it reads it."""
    # strtol's reading: blanks before an optional sign and digits, nothing after.
    match = re.fullmatch(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", os.environ.get("MIRVOLDANE_NUM_THREADS", ""))
    value = int(match.group(1)) if match else 0
    if value > 2**63 - 1:  # out of strtol's range: not taken
        value = 0
    if value < 1:
        try:
            value = len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            value = 1
    return max(1, min(value, _MAX_THREADS))


def need(n, p, threads):
    """(memory, address space) in bytes that an analysis needs."""
    memory = outputs_bytes(n, p) + scratch_bytes(p, threads)
    return memory, memory + threads * 72 * _MIB


def _proc_value(path, key):
    """A "Key: <value> kB" line of a /proc file, in bytes (None if absent)."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def address_space_room():
    """Bytes the address-space limit (ulimit -v) still allows, None if unlimited."""
    try:
        import resource
        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    except (ImportError, OSError, ValueError):
        return None
    if limit == resource.RLIM_INFINITY:
        return None
    used = _proc_value("/proc/self/status", "VmSize") or 0
    return max(limit - used, 0)


def memory_available():
    """MemAvailable plus SwapFree, None where /proc/meminfo does not say."""
    available = _proc_value("/proc/meminfo", "MemAvailable")
    if available is None:
        return None
    return available + (_proc_value("/proc/meminfo", "SwapFree") or 0)


def size_text(b, up):
    """Bytes in the words of the messages: tenths of GB from 1 GB, else MB,
    rounded up for a need and down for what can be had."""
    unit = 10**8 if b >= 10**9 else 10**6
    count = -(-b // unit) if up else b // unit
    return f"{count // 10}.{count % 10} GB" if unit == 10**8 else f"{count} MB"


def shortage(n, p, threads, room, available):
    """The sentence refusing the analysis, or None when it fits."""
    memory, address = need(n, p, threads)
    if room is not None and address > room:
        wanted, have, why = address, room, "its address-space limit less what it uses"
    elif available is not None and memory > available:
        wanted, have, why = memory, available, "the memory available, free swap included"
    else:
        return None
    return (f"the analysis of {n} rows x {p} variables needs about {size_text(wanted, True)} of "
            f"memory and this process can have {size_text(have, False)} ({why}); use fewer "
            "variables or rows, or a machine with more memory")


def check_need(n, p):
    """MemoryError, before anything is reserved, when the analysis cannot fit:
    the library would otherwise end the whole process when its scratch
    cannot be had."""
    message = shortage(n, p, thread_count(), address_space_room(), memory_available())
    if message is not None:
        raise MemoryError(message)
