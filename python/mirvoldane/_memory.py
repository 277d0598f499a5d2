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

import mmap

import numpy as np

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
