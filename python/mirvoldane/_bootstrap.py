"""Bootstrap support of every internal node (docs/bootstrap.md), over the
companion library libmirvoldane_bootstrap.so.0.

The companion does all the arithmetic: it draws each replicate's rows,
builds the replicate's hierarchy with the library's own routines, counts the
nodes of the analysed tree that come back, and fits the multiscale model to
the counts. This module finds it, hands it the analysed table, splits the
replicates into blocks (run here, one after another, or on the workers of a
Dask cluster), adds the blocks' whole-number counts in replicate order and
turns the fit into a table with the variables' names beside it.
"""

import ctypes
import math

import numpy as np

from . import _derived, _library

SONAME = "libmirvoldane_bootstrap.so.0"
_FIT_COLUMNS = ("bp", "bp_se", "au", "au_se", "bp_fit", "bp_fit_se", "v", "c", "rss", "df",
                "fit_p")
_MESSAGE_BYTES = 512
INT32_MAX = 2**31 - 1

# Blocks per Dask worker when `block` is not given. On a LocalCluster a task
# costs about 3.5 ms of the cluster's time beyond its compute (measured with
# bench/bootstrap_peers.py: tasks of no replicate on the scattered table),
# while one replicate number at ten scales computes in about 1 ms at
# 1,000 x 50 and 0.07 ms at 32 x 11. Two blocks per worker keep that cost
# near 1% of the default 1,000 replicates from 1,000 x 50 tables up, and
# still let a worker that finishes early take a second block.
_BLOCKS_PER_WORKER = 2

def _declare(lib):
    i64, i32, f64, u64, ptr = (ctypes.c_int64, ctypes.c_int32, ctypes.c_double,
                               ctypes.c_uint64, ctypes.c_void_p)
    signatures = {
        "mvb_default_scales": (i32, [ptr]),
        "mvb_rows_at_scale": (i64, [f64, i64]),
        "mvb_check": (i32, [i64, f64, i64, ptr, f64, ctypes.c_char_p, i64]),
        "mvb_draw_rows": (i32, [u64, f64, i64, i64, i64, ptr]),
        "mvb_support": (i32, [i64, i64, ptr, ptr, i64, ptr, u64, i64, i64, i32, ptr, ptr]),
        "mvb_fit": (i32, [i64, i64, ptr, i64, ptr, ptr, ptr, ptr]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes


def load():
    """The loaded companion library (ctypes.CDLL): found as the library is,
    by its own file name, once the library itself is loaded."""
    return _library.load_library(SONAME, "mvb_support", _declare)


def _address(a):
    return ctypes.c_void_p(a.ctypes.data)


def default_scales():
    out = np.empty(16, dtype=np.float64)
    count = load().mvb_default_scales(_address(out))
    return out[:count].copy()


def draw_rows(seed, scale, replicate, n, count):
    """The 0-based rows replicate `replicate` at `scale` draws under `seed`
    from a table of n rows (count of them)."""
    rows = np.empty(max(count, 1), dtype=np.int64)
    status = load().mvb_draw_rows(seed, scale, replicate, n, count, _address(rows))
    if status != 0:
        raise ValueError(f"the rows of replicate {replicate} cannot be drawn (code {status})")
    return rows[:count]


# -- the user's settings ------------------------------------------------------------------

def _number(value, what):
    """A user's count or seed as the double the companion checks; TypeError
    for what is not a real number."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer,
                                                                     np.floating)):
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:  # an int beyond every double: refused as out of range
        return math.inf if value > 0 else -math.inf


def _scales(scales):
    if scales is None:
        return default_scales()
    if isinstance(scales, (str, bytes)) or not np.iterable(scales):
        raise TypeError(f"scales must be a sequence of numbers, not {type(scales).__name__}")
    values = list(scales)
    for r in values:
        if isinstance(r, (bool, np.bool_)) or not isinstance(r, (int, float, np.integer,
                                                                 np.floating)):
            raise TypeError(f"scales must be numbers, not {type(r).__name__}")
    return np.array([float(r) for r in values], dtype=np.float64)


def _whole(value, what, low, why):
    return _derived.whole_number(value, low, INT32_MAX, what, why,
                                 f"{what} must be a whole number from {low} to {INT32_MAX} "
                                 f"{why}; got {value}")


def check(n, replicates, scales, seed):
    """(replicates, scales, seed) checked by the companion; ValueError with
    its words for a setting it refuses."""
    count, seed_value = _number(replicates, "the number of replicates"), _number(seed, "the seed")
    scales = _scales(scales)
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    status = load().mvb_check(n, count, len(scales), _address(scales), seed_value, message,
                              _MESSAGE_BYTES)
    if status != 0:
        raise ValueError(message.value.decode("utf-8"))
    return int(count), scales, int(seed_value)


# -- the work -----------------------------------------------------------------------------

def analysed_table(analysis):
    """The n x p table the analysis gave the library: the input's columns
    (their ranks for method "spearman") minus the shift of the columns that
    lie far from zero, computed by the same operations as the analysis, so
    the same bits."""
    x = analysis._values
    if analysis.method == "spearman":
        x = _derived.ranks(x)
    if analysis.shift.any():
        x = x - analysis.shift  # 0.0 off the shifted columns: x - 0.0 is x, bit for bit
    return np.asfortranarray(x, dtype=np.float64)


def children_of(analysis):
    """The first and second child of every internal node, (p-1) x 2, int32."""
    return np.asfortranarray(analysis.raw["merge"][:, :2], dtype=np.int32)


def run_block(x, children, scales, seed, first, count, threads=1):
    """Support counts of replicates first .. first+count-1 at every scale:
    ((p-1) x nscales int64 counts, nscales int64 replicates that count).
    A top-level function of its own, so that a Dask worker imports it and
    runs a block by itself."""
    x = np.asfortranarray(x, dtype=np.float64)
    children = np.asfortranarray(children, dtype=np.int32)
    scales = np.ascontiguousarray(scales, dtype=np.float64)
    n, p = x.shape
    support = np.zeros((p - 1, len(scales)), dtype=np.int64, order="F")
    valid = np.zeros(len(scales), dtype=np.int64)
    status = load().mvb_support(n, p, _address(x), _address(children), len(scales),
                                _address(scales), seed, first, count, threads,
                                _address(support), _address(valid))
    if status == 9:
        raise MemoryError("the bootstrap's scratch could not be allocated")
    if status != 0:
        raise RuntimeError(f"internal error: the bootstrap library refused a block (code {status})")
    return support, valid


def _blocks(replicates, size):
    return [(first, min(size, replicates - first)) for first in range(0, replicates, size)]


def _on_dask(client, x, children, scales, seed, replicates, block, threads):
    """Every block on the workers: the table shipped once to each of them,
    one task per block, the counts back here."""
    if block is None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        block = max(1, -(-replicates // (_BLOCKS_PER_WORKER * workers)))
    # Keys of our own (hash=False, pure=False): a content-derived key would be
    # shared with the same array scattered by the caller or by a bootstrap
    # running beside this one, and cancelling ours would cancel theirs.
    table = client.scatter(x, broadcast=True, hash=False)
    futures = [client.submit(run_block, table, children, scales, seed, first, count, threads,
                             pure=False)
               for first, count in _blocks(replicates, block)]
    try:
        return client.gather(futures)
    except BaseException:
        # Stops the blocks still running. (Not after a success: cancel waits
        # about a second for the scheduler, while futures that go out of
        # scope are released in the background.)
        client.cancel(futures + [table])
        raise


def bootstrap(analysis, replicates=1000, scales=None, seed=1, threads=None, client=None,
              block=None):
    replicates, scales, seed = check(analysis.n, replicates, scales, seed)
    if threads is not None:
        threads = _whole(threads, "threads", 0, "(0: the library's rule)")
    if block is not None:
        block = _whole(block, "block", 1, "(replicates per block)")
    x, children = analysed_table(analysis), children_of(analysis)
    if client is not None:
        # The workers are the parallelism: one thread each unless told otherwise.
        parts = _on_dask(client, x, children, scales, seed, replicates, block,
                         1 if threads is None else threads)
    else:
        threads = 0 if threads is None else threads
        parts = [run_block(x, children, scales, seed, first, count, threads)
                 for first, count in _blocks(replicates, block or replicates)]
    support = np.zeros((analysis.p - 1, len(scales)), dtype=np.int64, order="F")
    valid = np.zeros(len(scales), dtype=np.int64)
    for part_support, part_valid in parts:  # in replicate order (whole numbers: exact anyway)
        support += part_support
        valid += part_valid
    return Bootstrap(analysis, scales, replicates, seed, support, valid)


def fit(n, scales, support, valid):
    """The companion's fit of the summed counts: (nnodes x 11 table, flags)."""
    nodes = support.shape[0]
    table = np.zeros((nodes, len(_FIT_COLUMNS)), dtype=np.float64, order="F")
    flags = np.zeros(nodes, dtype=np.int32)
    status = load().mvb_fit(nodes, len(scales), _address(scales), n, _address(support),
                            _address(valid), _address(table), _address(flags))
    if status != 0:
        raise RuntimeError(f"internal error: the bootstrap fit refused the counts (code {status})")
    return table, flags


def _number_text(r):
    """The shortest of 15, 16, 17 significant digits that reads back as r:
    0.5 -> "0.5", 1.0 -> "1" (the library writes scales in its messages so)."""
    for digits in (15, 16, 17):
        text = f"{r:.{digits}g}"
        if float(text) == r:
            return text
    return text


def _flag_text(flags):
    return "no fit" if flags & 2 else "poor" if flags & 1 else ""


def share_names(scales):
    names, seen = [], {}
    for r in scales:
        name = f"share_{_number_text(r)}"
        seen[name] = seen.get(name, 0) + 1
        names.append(name if seen[name] == 1 else f"{name} ({seen[name]})")
    return names


class Bootstrap:
    """Bootstrap support of every internal node of an analysis (docs/bootstrap.md).

    table       numpy record array, one row per internal node p+1 .. 2p-1:
                node, size (variables under it), bp, bp_se, au, au_se, bp_fit,
                bp_fit_se, v, c, rss, df, fit_p, flag ("", "poor" or "no
                fit"), then share_<r> per scale (share_0.5, ..., share_1,
                ...): the node's supporting replicates over those that count
    support     (p-1) x nscales int64: supporting replicates per node and scale
    valid       nscales int64: replicates that count at each scale (a
                replicate that draws a column of one value has no tree)
    scales      the scales r, in the order given; rows: the rows n' each draws
    replicates  replicates per scale; seed: the generator's seed

    frame() gives the table as a pandas DataFrame indexed by node, with
    valid, scales, replicates and seed in its attrs; node(k) one node's row
    as a dict with the variables under it. Indexing by a column name
    (result["au"]) reads the table.
    """

    def __init__(self, analysis, scales, replicates, seed, support, valid):
        p = analysis.p
        self.scales = tuple(float(r) for r in scales)
        self.rows = tuple(int(load().mvb_rows_at_scale(r, analysis.n)) for r in self.scales)
        self.replicates, self.seed = replicates, seed
        self.support, self.valid = support, valid
        self._names = analysis.names
        self._leaves = [tuple(analysis.leaves_under(node)) for node in range(p + 1, 2 * p)]
        values, flags = fit(analysis.n, np.asarray(scales, dtype=np.float64), support, valid)
        with np.errstate(invalid="ignore", divide="ignore"):
            shares = support / valid.astype(np.float64)
        merge = analysis.raw["merge"]
        columns = ([np.arange(p + 1, 2 * p, dtype=np.int64), merge[:, 2].astype(np.int64)]
                   + [values[:, k] for k in range(len(_FIT_COLUMNS))]
                   + [np.array([_flag_text(f) for f in flags], dtype="U6")]
                   + [shares[:, s] for s in range(len(self.scales))])
        names = ("node", "size") + _FIT_COLUMNS + ("flag",) + tuple(share_names(self.scales))
        self.table = np.rec.fromarrays(columns, names=names)

    def __getitem__(self, column):
        return self.table[column]

    def __len__(self):
        return len(self.table)

    def node(self, node):
        """One node's row as a dict, with `variables`: the names under it."""
        first = int(self.table["node"][0])
        if not first <= node < first + len(self.table):
            raise ValueError(f"node {node}: internal nodes go from {first} to "
                             f"{first + len(self.table) - 1}")
        row = self.table[node - first]
        out = {name: row[name].item() for name in self.table.dtype.names}
        out["variables"] = self._leaves[node - first]
        return out

    def frame(self):
        """The table as a pandas DataFrame indexed by node; attrs holds valid
        (the replicates that count, one per scale), scales, replicates and seed."""
        import pandas as pd
        frame = pd.DataFrame({name: self.table[name] for name in self.table.dtype.names[1:]},
                             index=pd.Index(self.table["node"], name="node"))
        frame.attrs.update(valid=tuple(self.valid.tolist()),
                           scales=self.scales, replicates=self.replicates, seed=self.seed)
        return frame

    def __repr__(self):
        counted = ", ".join(f"{_number_text(r)}: {v}" for r, v in zip(self.scales, self.valid))
        lines = [f"Bootstrap support: {self.replicates} replicates at each of "
                 f"{len(self.scales)} scale{'s' if len(self.scales) != 1 else ''}, seed "
                 f"{self.seed} (replicates that count per scale: {counted})", "",
                 f"{'node':>5} {'size':>5} {'AU':>6} {'BP':>6} {'flag':>6}  variables"]
        for i, row in enumerate(self.table):
            lines.append(f"{row['node']:>5} {row['size']:>5} {row['au']:>6.3f} {row['bp']:>6.3f} "
                         f"{row['flag']:>6}  " + ", ".join(self._leaves[i]))
        return "\n".join(lines)

    __str__ = __repr__
