"""The arrays the library's analysis writes, as the package reads them.

mirvoldane_ fills 22 Fortran-ordered arrays whose shapes follow from the
table's n rows and p variables; several of them are read by column or by
row position. Their names, shapes, types and the meaning of those positions
are written here once, and every other module takes them from here.

Nodes are numbered as the library numbers them: the variables are nodes
1..p, merge i makes node p + i, the root is 2p - 1.
"""

from __future__ import annotations

from typing import Any, Mapping

import numpy as np

Shape = tuple[int, ...]


def sizes(n: int, p: int) -> tuple[int, int, int, int]:
    """The four sizes mirvoldane_ takes first: n, p, the r = 2p - 1 nodes and
    the s = 2p - 2 component columns."""
    return n, p, 2 * p - 1, 2 * p - 2


def outputs(n: int, p: int) -> dict[str, tuple[Shape, Any]]:
    """name -> (shape, dtype) of every output, in the order of mirvoldane_'s
    arguments (r nodes and s component columns as in sizes(), q = p - 1
    merges)."""
    _, _, r, s = sizes(n, p)
    q = p - 1
    f8, i4 = np.float64, np.int32
    return {
        "z": ((n, p), f8), "mean": ((p,), f8), "var": ((p,), f8), "cov": ((p, p), f8),
        "cor": ((p, p), f8), "merge": ((q, 3), i4), "nodes": ((q, 9), f8),
        "coef": ((q, 2), f8), "weight": ((r, 2), f8), "tot": ((3,), f8),
        "leaforder": ((p,), i4), "nodeorder": ((p,), i4), "leaflist": ((r, p), i4),
        "part": ((p, p), i4), "partord": ((p, p), i4), "clusord": ((p, p), i4),
        "member": ((p, r), i4), "comp": ((n, s), f8), "vcov": ((p, s), f8),
        "vload": ((p, s), f8), "ccov": ((s, s), f8), "ccor": ((s, s), f8),
    }


# The columns of `nodes`, one row per internal node p+1 .. 2p-1.
NODE_FIELDS = (
    "lambda1", "lambda2_loss", "pct_of_pair_lambda1", "pct_of_pair_lambda2",
    "pct_of_total_lambda1", "pct_of_total_lambda2", "cumulative_pct_of_total_lost",
    "quality", "lambda1_over_quality",
)
LAMBDA1 = NODE_FIELDS.index("lambda1")
LOSS = NODE_FIELDS.index("lambda2_loss")
QUALITY = NODE_FIELDS.index("quality")

# The three entries of `tot`.
TOTAL_FIELDS = ("lost_by_merges", "root_lambda1", "trace")


def variable_count(raw: Mapping[str, np.ndarray]) -> int:
    """p, read off the outputs themselves."""
    return int(raw["mean"].shape[0])


def merge_row(p: int, node: int) -> int:
    """The row (0-based) of internal node `node` in merge, nodes and coef."""
    return node - p - 1


def latent_column(p: int, node: int) -> int:
    """The column (0-based) of comp, vcov, vload, ccov and ccor that holds the
    latent variable of internal node `node`; its contrast is the next one."""
    return 2 * (node - p) - 2
