"""Output arrays for the library to fill."""

import numpy as np


def output(shape, dtype):
    """A Fortran-ordered array the library writes in full.

    numpy asks the kernel for huge pages on every block of 4 MiB and more, so
    the library's first writes to a large output do not pay one page fault per
    4 KiB (measured in the package notes; an aligned mmap gained nothing
    more). Zero-filled through calloc, which costs nothing until touched, so
    that the few entries the library leaves alone are defined."""
    return np.zeros(shape, dtype=dtype, order="F")
