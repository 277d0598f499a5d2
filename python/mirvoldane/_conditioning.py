"""Columns that sit far from zero for their spread.

The library's statistics sum raw squares and cross-products before they
subtract the means, so on such a column the subtraction cancels most of the
digits. Each column is measured first, and a column on which the library's
sums would lose more than the results can bear is analysed minus its median
instead: a shift that changes no correlation, standardised value, merge or
component, and that the subtraction makes exactly. docs/offsets.md defines
every step and derives the threshold; the command-line tool and the R package
follow it to the bit.
"""

import warnings

import numpy as np

# 6 (n + 1) u (1 + kappa) bounds the error of the library's correlations
# (u = 2**-53); a column is shifted when that bound passes 1e-10, that is
# when (n + 1)(1 + kappa) > 1e-10 / (6 u), about 150 120.
_LIMIT = 150000.0
# The shift leaves kappa at 1 or below, so a column already there keeps its values.
_FLOOR = 1.0
_NAMED = 10  # names given in the note; the rest are counted
_BLOCK = 1 << 20  # cells measured at a time


def conditioning(x):
    """Per column of the n x p table: its mean squared over its variance, by
    two passes (the mean, then the squares of the deviations from it).
    np.cumsum adds down the rows one by one, one rounding per addition, so
    these are the bits of the tool's loops."""
    n, p = x.shape
    count = float(n)
    out = np.empty(p, dtype=np.float64)
    step = max(1, _BLOCK // max(n, 1))
    with np.errstate(all="ignore"):
        for j0 in range(0, p, step):
            block = x[:, j0:j0 + step]
            mean = np.cumsum(block, axis=0)[-1] / count
            d = block - mean
            squares = np.cumsum(d * d, axis=0)[-1]
            out[j0:j0 + step] = (mean * mean) / (squares / count)
    return out


def needs_shift(kappa, n):
    """Whether the library's sums would lose more than the results can bear
    (False for not-a-number)."""
    with np.errstate(all="ignore"):
        return (kappa > _FLOOR) & ((float(n) + 1.0) * (1.0 + kappa) > _LIMIT)


def note(names, columns):
    """The note that names the shifted columns (the same words in every host)."""
    quoted = [f'"{names[j]}"' for j in columns[:_NAMED]]
    if len(columns) > _NAMED:
        listed = ", ".join(quoted) + f" and {len(columns) - _NAMED} more"
    elif len(quoted) > 1:
        listed = ", ".join(quoted[:-1]) + " and " + quoted[-1]
    else:
        listed = quoted[0]
    if len(columns) == 1:
        return (f"column {listed} lies far from zero for its spread: it was analysed minus its "
                "median, which changes no result but keeps the precision that raw sums of "
                "squares would lose; its mean is given in the data's units")
    return (f"columns {listed} lie far from zero for their spread: each was analysed minus its "
            "median, which changes no result but keeps the precision that raw sums of squares "
            "would lose; their means are given in the data's units")


def shift_columns(table):
    """Shifts the columns of table.x that need it, in a copy (the caller's
    array is never written), and tells the user. Returns the table to
    analyse, with the note added, and the shift of every column, 0.0 for
    none."""
    x = table.x
    n, p = x.shape
    shift = np.zeros(p, dtype=np.float64)
    columns = [int(j) for j in np.flatnonzero(needs_shift(conditioning(x), n))]
    if not columns:
        return table, shift
    middle = (n - 1) // 2  # the lower median: a value of the column itself
    x = x.copy(order="F")
    for j in columns:
        shift[j] = np.partition(x[:, j], middle)[middle]
        x[:, j] -= shift[j]
    message = note(table.names, columns)
    warnings.warn(message, UserWarning, stacklevel=3)
    return table._replace(x=x, notes=[*table.notes, message]), shift
