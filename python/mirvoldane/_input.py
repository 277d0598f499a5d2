"""From what the user hands over to the one Fortran-ordered float64 table the
library reads, with the command-line tool's refusals in the user's words."""

from __future__ import annotations

import math
import warnings
from typing import NamedTuple

import numpy as np

INT32_MAX = 2**31 - 1


class Table(NamedTuple):
    """The numeric table of an analysis and how to name its parts."""

    x: np.ndarray          # n x p, float64, Fortran order
    names: list[str]       # p variable names
    row_labels: list[str]  # n row labels
    skipped: list[str]     # columns left out as not numeric
    notes: list[str]       # what the user was told
    source: str            # "DataFrame" or "array"


def is_dataframe(data):
    return type(data).__module__.split(".")[0] == "pandas" and hasattr(data, "columns") \
        and hasattr(data, "dtypes")


def show_number(v):
    """A number as the tool writes it in messages: shortest form, 5 not 5.0."""
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Inf" if v > 0 else "-Inf"
    if v == int(v) and abs(v) < 1e16:
        return str(int(v))
    return repr(v)


def _quote(name):
    return '"' + str(name) + '"'


def _row_name(labels, i):
    return f"row {labels[i]!r}" if labels is not None else f"row index {i}"


def _check_names(names, p):
    names = [str(n) for n in names]
    if len(names) != p:
        raise ValueError(f"{len(names)} names for {p} columns: give one name per column")
    seen = {}
    for j, name in enumerate(names):
        if name in seen:
            raise ValueError(f"the column name {_quote(name)} appears twice (columns "
                             f"{seen[name] + 1} and {j + 1})")
        seen[name] = j
    return names


def _from_dataframe(df):
    import pandas as pd  # present, since df is one of its frames
    from pandas.api.types import is_numeric_dtype, is_complex_dtype

    kept, skipped = [], []
    for j, label in enumerate(df.columns):
        dtype = df.dtypes.iloc[j]
        if is_numeric_dtype(dtype) and not is_complex_dtype(dtype):
            kept.append(j)
        else:
            skipped.append(str(label))
    notes = []
    if skipped:
        for label in skipped:
            notes.append(f"column {_quote(label)} is not numeric: left out")
        warnings.warn("; ".join(notes), UserWarning, stacklevel=4)
    n, p = df.shape[0], len(kept)
    # One conversion, column by column, straight into the Fortran-ordered table.
    x = np.empty((n, p), dtype=np.float64, order="F")
    for k, j in enumerate(kept):
        col = df.iloc[:, j]
        x[:, k] = col.to_numpy(dtype=np.float64, na_value=np.nan)
    names = [str(df.columns[j]) for j in kept]
    columns = [df.iloc[:, j] for j in kept]
    if isinstance(df.index, pd.RangeIndex) and df.index.start == 0 and df.index.step == 1:
        labels = None
    else:
        labels = [str(v) for v in df.index]
    return x, names, labels, skipped, notes, missing_kinds(frame=columns)


def _from_array(data):
    """The table as Fortran-ordered float64, and the mask of a masked array
    (None otherwise): masked cells become not-a-number, missing like NaN."""
    mask = None
    if isinstance(data, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(data)
        data = np.ma.getdata(data)
    arr = data if isinstance(data, np.ndarray) else np.asarray(data)
    if arr.ndim != 2:
        raise ValueError(f"the data must be a 2-D table (rows x columns); got an array of "
                         f"{arr.ndim} dimension{'s' if arr.ndim != 1 else ''}, shape {arr.shape}")
    kind = arr.dtype.kind
    if kind in "fiub":
        # Every integer and float type converts to float64 in one copy (none when
        # the table is already Fortran-ordered float64).
        x = np.asarray(arr, dtype=np.float64, order="F")
    elif kind == "c":
        raise TypeError("the data are complex numbers; the analysis needs real numbers")
    elif kind in "mM":
        # numpy would convert them to counts of their unit, which are not the
        # user's numbers.
        raise TypeError(f"the data are dates or durations ({arr.dtype}), not real numbers; "
                        "convert them to numbers first")
    else:
        try:
            x = np.asarray(arr, dtype=np.float64, order="F")
        except (TypeError, ValueError) as e:
            raise TypeError(f"the data are not numeric ({arr.dtype}): {e}") from None
    if mask is not None and mask.any():
        x = np.array(x, dtype=np.float64, order="F")  # never write into the caller's data
        x[mask] = np.nan
    return x, mask


def missing_kinds(mask=None, frame=None):
    """How a missing cell (row i, column j of the analysed columns) is named
    in messages: "masked" for a masked cell, "NA" for pandas' NA or None,
    "NaN" for a not-a-number."""
    def kind(i, j):
        if mask is not None and mask[i, j]:
            return "masked"
        if frame is not None:
            import pandas as pd
            v = frame[j].iloc[i]
            if v is None or v is pd.NA or v is pd.NaT:
                return "NA"
        return "NaN"
    return kind


def _first_non_finite(x, names, labels, kind=missing_kinds()):
    bad_rows = np.flatnonzero(~np.isfinite(x).all(axis=1))
    i = int(bad_rows[0])
    j = int(np.flatnonzero(~np.isfinite(x[i]))[0])
    v = x[i, j]
    where = f"{_row_name(labels, i)}, column {_quote(names[j])}"
    if math.isnan(v):
        return ValueError(f"{where}: missing value ({kind(i, j)}); leave out incomplete rows first "
                          "(for example with DataFrame.dropna())")
    return ValueError(f"{where}: {show_number(v)} is infinite; the analysis needs finite numbers")


def prepare(data, names):
    """The validated table, or ValueError/TypeError in the tool's words."""
    if is_dataframe(data):
        x, default_names, labels, skipped, notes, kind = _from_dataframe(data)
        source = "DataFrame"
    else:
        x, mask = _from_array(data)
        kind = missing_kinds(mask=mask)
        default_names = [f"V{j + 1}" for j in range(x.shape[1])]
        labels, skipped, notes, source = None, [], [], "array"
    n, p = x.shape
    if p < 2:
        msg = f"the {source} has {p} numeric column" + ("" if p == 1 else "s")
        if p == 1:
            only = names[0] if names is not None and len(names) == 1 else default_names[0]
            msg += f" ({_quote(only)})"
        msg += "; the analysis needs at least 2"
        if skipped:
            msg += " (not numeric: " + ", ".join(skipped) + ")"
        raise ValueError(msg)
    names = _check_names(default_names if names is None else names, p)
    if n < 2:
        raise ValueError(f"the {source} has {n} data row" + ("" if n == 1 else "s")
                         + "; the analysis needs at least 2")
    if n > INT32_MAX or p > INT32_MAX // 2:
        raise ValueError(f"the {source} is too large for the library's 32-bit sizes")
    if not np.isfinite(x).all():
        raise _first_non_finite(x, names, labels, kind)
    # A constant column has no variance to share: refuse it by name, before the
    # library flags it (which it does only for an exactly zero variance).
    constant = np.flatnonzero((x == x[0]).all(axis=0))
    if constant.size:
        j = int(constant[0])
        raise ValueError(f"column {_quote(names[j])} is constant (every row holds "
                         f"{show_number(x[0, j])}): a variable without variance cannot be "
                         "clustered; leave it out")
    row_labels = labels if labels is not None else [f"row {i + 1}" for i in range(n)]
    return Table(x, names, row_labels, skipped, notes, source)


def new_rows(data, names):
    """Rows to score against an analysis of the variables `names`, as an
    m x p Fortran-ordered float64 table: a DataFrame's columns picked by
    name, an array's columns taken in order. ValueError/TypeError in the
    tool's words, as prepare() refuses."""
    p = len(names)
    if is_dataframe(data):
        columns = [str(c) for c in data.columns]
        missing = [name for name in names if name not in columns]
        if missing:
            raise ValueError("the new rows lack the analysed column"
                             + ("s " if len(missing) > 1 else " ")
                             + ", ".join(_quote(m) for m in missing))
        at = []
        for name in names:
            where = [j for j, c in enumerate(columns) if c == name]
            if len(where) > 1:
                raise ValueError(f"the column name {_quote(name)} appears twice (columns "
                                 f"{where[0] + 1} and {where[1] + 1})")
            at.append(where[0])
        x = np.empty((data.shape[0], p), dtype=np.float64, order="F")
        picked = [data.iloc[:, j] for j in at]
        for j, (name, col) in enumerate(zip(names, picked)):
            try:
                x[:, j] = col.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError):
                raise TypeError(f"column {_quote(name)} of the new rows is not numeric") from None
        labels = [str(v) for v in data.index]
        kind = missing_kinds(frame=picked)
    else:
        x, mask = _from_array(data)
        if x.shape[1] != p:
            raise ValueError(f"the new rows have {x.shape[1]} columns; the analysis had "
                             f"{p} ({', '.join(names)})")
        labels = None
        kind = missing_kinds(mask=mask)
    if not np.isfinite(x).all():
        raise _first_non_finite(x, names, labels, kind)
    return x


def refuse_statistics(table, mean, var, cor, ierr):
    """After the library's statistics: the tool's refusals of columns whose
    variance is zero, overflows or underflows in double precision."""
    names = table.names
    for j in range(len(names)):
        v = float(var[j])
        column = f"column {_quote(names[j])}"
        if ierr == 1 and v == 0.0:
            return ValueError(f"{column} has zero variance in double precision (its values are "
                              "too close to one another for their size): leave it out")
        if not (math.isfinite(float(mean[j])) and math.isfinite(v) and math.isfinite(v * v)):
            return ValueError(f"{column}: its values are too large for double precision (their "
                              "squared variance overflows); rescale the column")
        if not (v > 0.0) or not (v * v >= np.finfo(np.float64).tiny):
            return ValueError(f"{column}: its variance is too small for double precision (zero, "
                              "negative by rounding, or underflowing when squared); rescale or "
                              "centre the column")
    if ierr != 0:
        return ValueError("a variable has zero variance")
    finite = np.isfinite(cor)
    if not finite.all():
        a, b = (int(i) for i in np.argwhere(~finite)[0])  # row by row, as the tool looks
        return ValueError(f"column {_quote(names[a])} and column {_quote(names[b])}: their "
                          "correlation is not finite in double precision; rescale the columns")
    return None
