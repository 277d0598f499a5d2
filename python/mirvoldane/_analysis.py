"""The whole analysis as one call, and its results under readable names."""

from __future__ import annotations

import ctypes
import math
import os
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _conditioning, _derived, _export, _html, _input, _layout, _library, _plot
from ._memory import check_need, output

if TYPE_CHECKING:  # named in the hints only; neither is needed to run
    import pandas as pd
    from matplotlib.axes import Axes

Height = Literal["cumulative", "loss"]


def _allocate(n, p):
    # In the order of mirvoldane_'s arguments, which the call below relies on.
    return {name: output(shape, dtype) for name, (shape, dtype) in _layout.outputs(n, p).items()}


def call_library(x, eps, maxiter):
    """One call of mirvoldane_ on the Fortran-ordered float64 table x: (outputs, ierr).
    ctypes lets go of the GIL for the call, so analyses in threads run side by side."""
    if not (x.ndim == 2 and x.dtype == np.float64 and x.flags.f_contiguous):
        raise ValueError("internal error: the table must be a Fortran-ordered float64 matrix")
    lib = _library.load()
    n, p = x.shape
    check_need(n, p)
    out = _allocate(n, p)
    ints = [ctypes.c_int32(v) for v in _layout.sizes(n, p)]
    c_eps, c_maxiter, c_ierr = ctypes.c_double(eps), ctypes.c_int32(maxiter), ctypes.c_int32(-1)
    ref = ctypes.byref
    addr = _library.address
    lib.mirvoldane_(
        ref(ints[0]), ref(ints[1]), ref(ints[2]), ref(ints[3]), addr(x), None,
        *(addr(array) for array in out.values()), ref(c_eps), ref(c_maxiter), ref(c_ierr))
    return out, c_ierr.value


def _check_settings(eps, maxiter):
    try:
        eps = float(eps)
    except (TypeError, ValueError):
        raise TypeError(f"eps must be a number, not {type(eps).__name__}") from None
    if not (eps > 0.0 and math.isfinite(eps)):
        raise ValueError("eps must be a positive number")
    if isinstance(maxiter, bool) or not isinstance(maxiter, (int, np.integer)):
        raise TypeError(f"maxiter must be an integer, not {type(maxiter).__name__}")
    if not 1 <= maxiter <= _input.INT32_MAX:
        raise ValueError(f"maxiter must be an integer from 1 to {_input.INT32_MAX}")
    return eps, int(maxiter)


RANKS_REFUSAL = ('scores of new rows are not available for an analysis of ranks (method "spearman"); '
                 'analyse the new rows together with the analysed ones')


def analyse(data: Any, names: Optional[Sequence[str]] = None, *, eps: float = 1e-12,
            maxiter: int = 1000, method: Literal["pearson", "spearman"] = "pearson") -> Analysis:
    """Cluster the variables (columns) of a table around latent components.

    data: a 2-D array-like (rows x columns; any integer or float dtype, C or
    Fortran order) or a pandas DataFrame, whose non-numeric columns are left
    out with a warning naming them. names: one name per analysed column
    (default: the DataFrame's column labels, or V1, V2, ...). eps and maxiter:
    tolerance and iteration limit of the cluster quality. method="spearman"
    analyses the ranks of every column (ties get their average rank), so the
    correlations are Spearman's; scores of new rows are then refused.

    Returns an Analysis. Raises ValueError, in the words of the command-line
    tool, for a table that cannot be analysed: fewer than 2 columns or rows,
    a missing (NaN, NA or masked) or infinite cell, a constant column, values
    whose variance overflows or underflows; TypeError for data that are not
    real numbers (dates and durations included); MemoryError, before anything
    is reserved, when the analysis cannot fit in what the process can have
    (docs/memory.md).

    A column so far from zero against its spread that the library's sums of
    raw squares would cost its correlations more than 1e-10 is analysed minus
    its median, which changes no result (docs/offsets.md): a UserWarning names
    it, `mean` stays in the data's units and `shift` gives the shift.
    """
    eps, maxiter = _check_settings(eps, maxiter)
    if method not in ("pearson", "spearman"):
        raise ValueError(f'method must be "pearson" or "spearman", not {method!r}')
    table = _input.prepare(data, names)
    values = table.x
    if method == "spearman":
        table = table._replace(x=_derived.ranks(values))
    table, shift = _conditioning.shift_columns(table)
    out, ierr = call_library(table.x, eps, maxiter)
    if ierr == 2:
        raise RuntimeError("internal error: the library refused the analysis (code 2)")
    refusal = _input.refuse_statistics(table, out["mean"], out["var"], out["cor"], ierr)
    if refusal is not None:
        raise refusal
    return Analysis(table, out, eps, maxiter, shift, method, values)


class Analysis:
    """Every output of one analysis, variables by name.

    Node numbers are the library's: the variables are nodes 1..p in column
    order, merge i makes node p + i, the root is 2p - 1. Arrays of the
    library's own layout stay available, unchanged, in `raw` (keys: the
    argument names of mirvoldane_).
    """

    n: int
    p: int
    names: tuple[str, ...]
    row_labels: tuple[str, ...]
    skipped_columns: tuple[str, ...]
    notes: tuple[str, ...]
    source: str  # "DataFrame" or "array"
    method: str
    eps: float
    maxiter: int
    raw: dict[str, np.ndarray]
    shift: np.ndarray
    mean: np.ndarray
    variance: np.ndarray
    covariance: np.ndarray
    correlation: np.ndarray
    standardised: np.ndarray
    internal_nodes: np.ndarray
    merges: np.recarray
    node_table: np.recarray
    weights: np.recarray
    variance_totals: dict[str, float]
    leaf_order: np.ndarray
    leaf_names: tuple[str, ...]
    internal_node_order: np.ndarray
    membership: np.ndarray
    component_columns: tuple[tuple[int, str], ...]
    components: np.ndarray
    variable_covariance: np.ndarray
    scaled_loadings: np.ndarray
    component_covariance: np.ndarray
    component_correlation: np.ndarray
    suggested_jump_ratio: float

    def __init__(self, table, out, eps, maxiter, shift, method="pearson", values=None):
        n, p = table.x.shape
        self.method = method
        self._values = table.x if values is None else values  # the input, not its ranks
        self.n, self.p = n, p
        self.names = tuple(table.names)
        self.row_labels = tuple(table.row_labels)
        self.skipped_columns = tuple(table.skipped)
        self.notes = tuple(table.notes)
        self.source = table.source
        self.eps, self.maxiter = eps, maxiter
        self.raw = out
        # The constant subtracted from each column before the analysis (0.0
        # for none; see docs/offsets.md): raw["mean"] is the mean of the
        # shifted column, `mean` the mean in the data's units.
        self.shift = shift
        mean = out["mean"]
        if shift.any():
            mean = mean + shift
        for a in (*out.values(), shift, mean):
            a.flags.writeable = False

        # Descriptive statistics.
        self.mean = mean
        self.variance = out["var"]
        self.covariance = out["cov"]
        self.correlation = out["cor"]
        self.standardised = out["z"]

        # The hierarchy: one row per internal node p+1 .. 2p-1.
        self.internal_nodes = np.arange(p + 1, 2 * p, dtype=np.int64)
        merge = out["merge"]
        self.merges = np.rec.fromarrays(
            [self.internal_nodes, merge[:, 0], merge[:, 1], merge[:, 2]],
            names=("node", "first_child", "second_child", "leaf_count"))
        nodes = out["nodes"]
        self.node_table = np.rec.fromarrays(
            [self.internal_nodes] + [nodes[:, j] for j in range(len(_layout.NODE_FIELDS))]
            + [out["coef"][:, 0], out["coef"][:, 1]],
            names=("node",) + _layout.NODE_FIELDS + ("coef_first_child", "coef_second_child"))
        weight = out["weight"]
        self.weights = np.rec.fromarrays(
            [np.arange(1, 2 * p, dtype=np.int64), weight[:, 0], weight[:, 1]],
            names=("node", "weight", "weight_squared"))
        self.variance_totals = {field: float(v)
                                for field, v in zip(_layout.TOTAL_FIELDS, out["tot"])}

        # Orders, partitions, membership.
        self.leaf_order = out["leaforder"].astype(np.int64) - 1
        self.leaf_names = tuple(self.names[v] for v in self.leaf_order)
        self.internal_node_order = out["nodeorder"][: p - 1].astype(np.int64)
        self.membership = out["member"]

        # Components: columns 2i-1 and 2i (1-based) belong to node p+i.
        self.component_columns = tuple(
            (p + (col + 1) // 2, "latent" if col % 2 == 1 else "contrast")
            for col in range(1, 2 * p - 1))
        self.components = out["comp"]
        self.variable_covariance = out["vcov"]
        self.scaled_loadings = out["vload"]
        self.component_covariance = out["ccov"]
        self.component_correlation = out["ccor"]

        self.suggested_jump_ratio = _derived.suggestion(self.raw)[1]
        self._second = _derived.SecondEigenvalues(self.raw, eps, maxiter)
        self._suggested = None

    def __setstate__(self, state):
        # pickle and copy keep the arrays' contents, not their flags: the
        # library's outputs stay read-only in the copy too.
        self.__dict__.update(state)
        for a in (*self.raw.values(), self.shift, self.mean):
            a.flags.writeable = False

    def __repr__(self) -> str:
        return (f"<mirvoldane.Analysis of {self.n} rows x {self.p} variables; "
                f"suggested k = {self.suggested_k()}>")

    # -- how many clusters ------------------------------------------------------------

    def k_rules(self, rule: str = "eigen") -> dict[str, Any]:
        """Every rule's k with the rows the tool's report shows: a dict with
        threshold, share, eigen, explained, jump, jump_ratio and rows (k, jump,
        largest_second_eigenvalue, total_explained). rule sets the threshold
        ("eigen:0.7") or the share ("explained:0.8")."""
        return _derived.k_rules(self.raw, self.eps, self.maxiter, rule, self._second)

    def suggested_k(self, rule: str = "eigen") -> int:
        """The number of clusters a rule picks: "eigen" (the suggestion: the
        smallest k whose clusters have no second eigenvalue above 1;
        "eigen:THRESHOLD" for another threshold), "explained" (the smallest k
        whose clusters explain at least 75% of the variance; "explained:SHARE")
        or "jump" (the largest jump of the merge loss)."""
        if rule == "eigen":
            if self._suggested is None:
                self._suggested = self.k_rules()["eigen"]
            return self._suggested
        kind, _ = _derived.parse_rule(rule)
        return self.k_rules(rule)[kind]

    def second_eigenvalue(self, node: int) -> float:
        """The second eigenvalue of the correlations of the variables under a node."""
        if not 1 <= node <= 2 * self.p - 1:
            raise ValueError(f"node {node}: nodes go from 1 to {2 * self.p - 1}")
        return self._second.of(node)

    # -- nodes and cuts ---------------------------------------------------------------

    def node_label(self, node: int) -> str:
        """The variable's name for a leaf, "node N" for an internal node."""
        return self.names[node - 1] if 1 <= node <= self.p else f"node {node}"

    def leaves_under(self, node: int) -> list[str]:
        """Names of the variables under a node (1-based node number), in the library's order."""
        node = _derived.whole_number(node, 1, 2 * self.p - 1, "node", "(the nodes of the tree)",
                                     f"node {node}: nodes go from 1 to {2 * self.p - 1}")
        row = self.raw["leaflist"][node - 1]
        return [self.names[v - 1] for v in row[row != 0]]

    def _k(self, k: Optional[int]) -> int:
        return self.suggested_k() if k is None else _derived.check_k(self.raw, k)

    def partition(self, k: Optional[int] = None) -> np.ndarray:
        """Cluster number (1..k, left to right in the dendrogram) of every variable,
        in column order; k defaults to the suggested number."""
        return _derived.partition(self.raw, self._k(k))

    def clusters(self, k: Optional[int] = None) -> list[Cluster]:
        """The k clusters, left to right: a list of Cluster(number, node,
        variables, sides) with the variables' names in dendrogram order and
        the side (1 or 2; 0 for a single variable) of each in the cluster's
        two-way split by sign."""
        k = self._k(k)
        return [Cluster(j + 1, node, tuple(self.names[v - 1] for v in members),
                        tuple(int(s) for s in sides))
                for j, (node, members, sides) in enumerate(_derived.cut(self.raw, k))]

    def linkage(self, height: Height = "cumulative") -> np.ndarray:
        """scipy's linkage matrix: row i joins ids merge(p+1+i) - 1 (node number - 1)
        at the given height, with the leaf count in column 4. height="cumulative"
        (default) adds the merge losses up and never decreases; height="loss" is
        the raw merge loss, which can decrease."""
        return _derived.linkage(self.raw, height)

    def heights(self, height: Height = "cumulative") -> np.ndarray:
        """Height of every node 1..2p-1 (index 0 is node 1)."""
        return np.array(_derived.heights(self.raw, height)[1:])

    def jump(self, k: int) -> float:
        """The ratio weighed when suggesting k clusters (2 <= k <= p - 1)."""
        k = _derived.whole_number(k, 2, self.p - 1, "k", "(a jump needs a merge on each side)",
                                  f"k = {k}: jumps are defined for k from 2 to {self.p - 1}")
        return _derived.jump(self.raw, k)

    # -- summaries and scores ---------------------------------------------------------

    def summary(self, k: Optional[int] = None) -> Summary:
        """Per-variable and per-cluster summaries of the cut into k clusters
        (default: the suggested number)."""
        k = self._k(k)
        clusters, variables, total = _derived.summary(self.raw, self.names, k)
        return Summary(k, clusters, variables, total)

    def coefficients(self, k: Optional[int] = None) -> np.ndarray:
        """p x k: the coefficient of every standardised variable in each cluster's
        latent variable (0 outside the cluster)."""
        return _derived.coefficients(self.raw, self._k(k))

    def scores(self, data: Any = None, k: Optional[int] = None) -> Union[np.ndarray, pd.DataFrame]:
        """Scores of the k clusters' latent variables.

        data=None: the analysed rows, as the library computed them. Otherwise
        new rows (an array with the analysed columns in order, or a DataFrame
        holding columns of the analysed names): each cell standardised with the
        analysed means and standard deviations, then combined with
        `coefficients(k)` in increasing variable order. On the analysed rows
        this agrees with the library to a few units in the last place, not bit
        for bit. Returns an m x k array, or a DataFrame for a DataFrame.
        """
        k = self._k(k)
        if data is None:
            return _derived.analysed_scores(self.raw, k)
        if self.method == "spearman":
            raise ValueError(RANKS_REFUSAL)
        x = _input.new_rows(data, self.names)
        scores = _derived.new_scores(self.raw, self.shift, x, k)
        if _input.is_dataframe(data):
            import pandas as pd
            return pd.DataFrame(scores, index=data.index,
                                columns=[f"cluster {j + 1}" for j in range(k)])
        return scores

    def select(self, k: Optional[int] = None) -> tuple[list[str], Union[np.ndarray, pd.DataFrame]]:
        """The variable kept from each of the k clusters (smallest ratio, then
        larger own R-squared, then column order) and the reduced table: the
        input values of those columns (not their ranks), a DataFrame when the
        analysed data were one, else an array. Returns (names, table)."""
        k = self._k(k)
        chosen = _derived.select(self.raw, self.names, k)
        names = [self.names[v] for v in chosen]
        table = self._values[:, chosen]
        if self.source == "DataFrame":
            import pandas as pd
            table = pd.DataFrame(table, index=list(self.row_labels), columns=names)
        return names, table

    def refine(self, k: Optional[int] = None) -> dict[str, Any]:
        """The cut into k clusters refined (off by default elsewhere): every
        variable moved to the cluster whose first principal component it
        correlates with most, in absolute value, the components recomputed,
        until none moves or 100 rounds. Returns a dict: cluster (1..k of every
        variable, column order), moved (variables whose cluster changed) and
        rounds."""
        k = self._k(k)
        cluster, moved, rounds = _derived.refine(self.raw, k, self.eps, self.maxiter)
        return {"cluster": cluster, "moved": moved, "rounds": rounds}

    def scales(self, k: Optional[int] = None) -> tuple[list[dict[str, Any]], np.ndarray]:
        """The k clusters as scales: a list of dicts (cluster, variables in
        column order, keys -1 for the reverse-keyed minority side, alpha_raw,
        alpha_standardised, item_rest) and the n x k sum scores of the
        standardised variables. Returns (scales, sum_scores)."""
        k = self._k(k)
        found = _derived.scales(self.raw, k)
        out = [{"cluster": j + 1, "variables": [self.names[v] for v in variables],
                "keys": keys, "alpha_raw": alpha_raw, "alpha_standardised": alpha_std,
                "item_rest": rest}
               for j, (variables, keys, alpha_raw, alpha_std, rest) in enumerate(found)]
        return out, _derived.sum_scores(self.raw, found)

    def bootstrap(self, replicates=1000, scales=None, seed=1, threads=None, client=None,
                  block=None):
        """Bootstrap support of every internal node (docs/bootstrap.md).

        Each replicate draws n' = r n rows of the analysed table with
        replacement at each scale r (default 0.5, 0.6, ..., 1.4) and builds
        their hierarchy; a node is supported when its variables are those
        under a node of the replicate's tree. Returns a Bootstrap: per node
        BP (the share at r = 1), AU (the multiscale fit's approximately
        unbiased p-value), their standard errors, the fit and the share at
        every scale, with the replicates that count per scale.

        replicates: per scale. seed: a whole number from 0 to 2**53 - 1; the
        rows of every replicate follow from (seed, scale, replicate number)
        alone, so the numbers are the same bits for any threads, client or
        block. threads: the library's threads (None: its rule,
        MIRVOLDANE_NUM_THREADS or every CPU). client: a
        dask.distributed.Client whose workers run blocks of `block`
        replicates (default: two blocks per worker), each on one thread
        unless `threads` says otherwise; the workers must be able to import
        mirvoldane. Without a client, `block` runs the blocks one after
        another here.

        Raises ValueError in the library's words for a setting it refuses,
        TypeError for one that is not a number.
        """
        from ._bootstrap import bootstrap
        return bootstrap(self, replicates, scales, seed, threads, client, block)

    # -- exports ----------------------------------------------------------------------

    def to_dict(self, k: Optional[int] = None) -> dict[str, Any]:
        """Every output under the field names of the command-line tool's JSON
        (not-a-number and infinite values as None); k picks the partition of
        "chosen_partition" (default: the suggested number)."""
        return _export.to_dict(self, self._k(k), k is not None)

    def to_html(self, path: Union[str, os.PathLike, None] = None,
                k: Optional[int] = None) -> str:
        """The interactive report as one self-contained HTML page, the page the
        tool's --html writes; saved to path when given, and returned."""
        text = _html.page(self, self._k(k), k is not None)
        if path is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return text

    def _repr_html_(self) -> str:
        return _html.inline(self, self._k(None), False)

    def plot(self, k: Optional[int] = None, ax: Optional[Axes] = None,
             height: Height = "cumulative") -> Axes:
        """Draw the dendrogram with matplotlib, the k clusters in colour; returns the axes."""
        return _plot.plot(self, self._k(k), ax, height)


class Cluster(NamedTuple):
    """One cluster of a cut: number (1..k), node, variables, sides."""

    number: int
    node: int
    variables: tuple[str, ...]
    sides: tuple[int, ...]


class Summary(NamedTuple):
    """Summaries of a cut into k clusters.

    variables: one dict per variable (column order) with name, cluster, own_r2,
    nearest_r2 and ratio = (1 - own_r2) / (1 - nearest_r2). clusters: one dict
    per cluster (left to right) with cluster, node, size, variance, quality,
    explained, variables and sides. total_explained: the share of the variance
    the k clusters explain."""

    k: int
    clusters: list[dict[str, Any]]
    variables: list[dict[str, Any]]
    total_explained: float

    def to_dict(self) -> dict[str, Any]:
        """The summaries as the tool's JSON writes them (NaN and infinities as None)."""
        def number(v):
            return v if math.isfinite(v) else None
        return {
            "k": self.k,
            "total_explained": number(self.total_explained),
            "clusters": [{key: number(v) if isinstance(v, float) else v for key, v in c.items()}
                         for c in self.clusters],
            "variables": [{key: number(v) if isinstance(v, float) else v for key, v in row.items()}
                          for row in self.variables],
        }

    def frames(self) -> tuple[pd.DataFrame, pd.DataFrame]:
        """(variables, clusters) as pandas DataFrames."""
        import pandas as pd
        variables = pd.DataFrame(self.variables).set_index("name")
        clusters = pd.DataFrame(self.clusters).set_index("cluster")
        return variables, clusters

    def __repr__(self) -> str:
        lines = [f"Partition into {self.k} cluster{'s' if self.k != 1 else ''}: "
                 f"{100.0 * self.total_explained:.1f}% of the variance explained", "",
                 f"{'cluster':>7} {'node':>5} {'size':>5} {'variance':>9} {'quality':>8} "
                 f"{'explained':>9}  variables"]
        for c in self.clusters:
            lines.append(f"{c['cluster']:>7} {c['node']:>5} {c['size']:>5} {c['variance']:>9.4f} "
                         f"{c['quality']:>8.4f} {100.0 * c['explained']:>8.1f}%  "
                         + ", ".join(c["variables"]))
        width = max([len("variable")] + [len(v["name"]) for v in self.variables])
        lines += ["", f"{'variable':<{width}} {'cluster':>7} {'own R2':>7} {'nearest R2':>10} "
                  f"{'1-R2 ratio':>10}"]
        order = sorted(range(len(self.variables)), key=lambda i: self.variables[i]["cluster"])
        for i in order:
            v = self.variables[i]
            lines.append(f"{v['name']:<{width}} {v['cluster']:>7} {v['own_r2']:>7.4f} "
                         f"{v['nearest_r2']:>10.4f} {v['ratio']:>10.4f}")
        return "\n".join(lines)
