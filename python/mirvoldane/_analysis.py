"""The whole analysis as one call, and its results under readable names."""

import ctypes
import math

import numpy as np

from . import _conditioning, _derived, _input, _library
from ._memory import check_need, output

_NODE_FIELDS = (
    "lambda1", "lambda2_loss", "pct_of_pair_lambda1", "pct_of_pair_lambda2",
    "pct_of_total_lambda1", "pct_of_total_lambda2", "cumulative_pct_of_total_lost",
    "quality", "lambda1_over_quality",
)
_OUTPUTS = ("z", "mean", "var", "cov", "cor", "merge", "nodes", "coef", "weight", "tot",
            "leaforder", "nodeorder", "leaflist", "part", "partord", "clusord", "member",
            "comp", "vcov", "vload", "ccov", "ccor")


def _allocate(n, p):
    r, s, q = 2 * p - 1, 2 * p - 2, p - 1
    f8, i4 = np.float64, np.int32
    shapes = {
        "z": ((n, p), f8), "mean": ((p,), f8), "var": ((p,), f8), "cov": ((p, p), f8),
        "cor": ((p, p), f8), "merge": ((q, 3), i4), "nodes": ((q, 9), f8),
        "coef": ((q, 2), f8), "weight": ((r, 2), f8), "tot": ((3,), f8),
        "leaforder": ((p,), i4), "nodeorder": ((p,), i4), "leaflist": ((r, p), i4),
        "part": ((p, p), i4), "partord": ((p, p), i4), "clusord": ((p, p), i4),
        "member": ((p, r), i4), "comp": ((n, s), f8), "vcov": ((p, s), f8),
        "vload": ((p, s), f8), "ccov": ((s, s), f8), "ccor": ((s, s), f8),
    }
    return {name: output(*shapes[name]) for name in _OUTPUTS}


def call_library(x, eps, maxiter):
    """One call of mirvoldane_ on the Fortran-ordered float64 table x: (outputs, ierr).
    ctypes lets go of the GIL for the call, so analyses in threads run side by side."""
    if not (x.ndim == 2 and x.dtype == np.float64 and x.flags.f_contiguous):
        raise ValueError("internal error: the table must be a Fortran-ordered float64 matrix")
    lib = _library.load()
    n, p = x.shape
    check_need(n, p)
    out = _allocate(n, p)
    ints = [ctypes.c_int32(v) for v in (n, p, 2 * p - 1, 2 * p - 2)]
    c_eps, c_maxiter, c_ierr = ctypes.c_double(eps), ctypes.c_int32(maxiter), ctypes.c_int32(-1)
    ref = ctypes.byref
    addr = _library.address
    lib.mirvoldane_(
        ref(ints[0]), ref(ints[1]), ref(ints[2]), ref(ints[3]), addr(x), None,
        *(addr(out[name]) for name in _OUTPUTS), ref(c_eps), ref(c_maxiter), ref(c_ierr))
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


def analyse(data, names=None, *, eps=1e-12, maxiter=1000, method="pearson"):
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
        table.x = _derived.ranks(values)
    shift = _conditioning.shift_columns(table)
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
        self._raw = dict(out, p=p, shift=shift)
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
            [self.internal_nodes] + [nodes[:, j] for j in range(9)]
            + [out["coef"][:, 0], out["coef"][:, 1]],
            names=("node",) + _NODE_FIELDS + ("coef_first_child", "coef_second_child"))
        weight = out["weight"]
        self.weights = np.rec.fromarrays(
            [np.arange(1, 2 * p, dtype=np.int64), weight[:, 0], weight[:, 1]],
            names=("node", "weight", "weight_squared"))
        tot = out["tot"]
        self.variance_totals = {"lost_by_merges": float(tot[0]), "root_lambda1": float(tot[1]),
                                "trace": float(tot[2])}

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

        self.suggested_jump_ratio = _derived.suggestion(self._raw)[1]
        self._second = _derived.SecondEigenvalues(self._raw, eps, maxiter)
        self._suggested = None

    def __setstate__(self, state):
        # pickle and copy keep the arrays' contents, not their flags: the
        # library's outputs stay read-only in the copy too.
        self.__dict__.update(state)
        for a in (*self.raw.values(), self.shift, self.mean):
            a.flags.writeable = False

    def __repr__(self):
        return (f"<mirvoldane.Analysis of {self.n} rows x {self.p} variables; "
                f"suggested k = {self.suggested_k()}>")

    # -- how many clusters ------------------------------------------------------------

    def k_rules(self, rule="eigen"):
        """Every rule's k with the rows the tool's report shows: a dict with
        threshold, share, eigen, explained, jump, jump_ratio and rows (k, jump,
        largest_second_eigenvalue, total_explained). rule sets the threshold
        ("eigen:0.7") or the share ("explained:0.8")."""
        return _derived.k_rules(self._raw, self.eps, self.maxiter, rule, self._second)

    def suggested_k(self, rule="eigen"):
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

    def second_eigenvalue(self, node):
        """The second eigenvalue of the correlations of the variables under a node."""
        if not 1 <= node <= 2 * self.p - 1:
            raise ValueError(f"node {node}: nodes go from 1 to {2 * self.p - 1}")
        return self._second.of(node)

    # -- nodes and cuts ---------------------------------------------------------------

    def node_label(self, node):
        """The variable's name for a leaf, "node N" for an internal node."""
        return self.names[node - 1] if 1 <= node <= self.p else f"node {node}"

    def leaves_under(self, node):
        """Names of the variables under a node (1-based node number), in the library's order."""
        node = _derived.whole_number(node, 1, 2 * self.p - 1, "node", "(the nodes of the tree)",
                                     f"node {node}: nodes go from 1 to {2 * self.p - 1}")
        row = self.raw["leaflist"][node - 1]
        return [self.names[v - 1] for v in row[row != 0]]

    def _k(self, k):
        return self.suggested_k() if k is None else _derived.check_k(self._raw, k)

    def partition(self, k=None):
        """Cluster number (1..k, left to right in the dendrogram) of every variable,
        in column order; k defaults to the suggested number."""
        return _derived.partition(self._raw, self._k(k))

    def clusters(self, k=None):
        """The k clusters, left to right: a list of Cluster(number, node,
        variables, sides) with the variables' names in dendrogram order and
        the side (1 or 2; 0 for a single variable) of each in the cluster's
        two-way split by sign."""
        k = self._k(k)
        return [Cluster(j + 1, node, tuple(self.names[v - 1] for v in members),
                        tuple(int(s) for s in sides))
                for j, (node, members, sides) in enumerate(_derived.cut(self._raw, k))]

    def linkage(self, height="cumulative"):
        """scipy's linkage matrix: row i joins ids merge(p+1+i) - 1 (node number - 1)
        at the given height, with the leaf count in column 4. height="cumulative"
        (default) adds the merge losses up and never decreases; height="loss" is
        the raw merge loss, which can decrease."""
        return _derived.linkage(self._raw, height)

    def heights(self, height="cumulative"):
        """Height of every node 1..2p-1 (index 0 is node 1)."""
        return np.array(_derived.heights(self._raw, height)[1:])

    def jump(self, k):
        """The ratio weighed when suggesting k clusters (2 <= k <= p - 1)."""
        k = _derived.whole_number(k, 2, self.p - 1, "k", "(a jump needs a merge on each side)",
                                  f"k = {k}: jumps are defined for k from 2 to {self.p - 1}")
        return _derived.jump(self._raw, k)

    # -- summaries and scores ---------------------------------------------------------

    def summary(self, k=None):
        """Per-variable and per-cluster summaries of the cut into k clusters
        (default: the suggested number)."""
        k = self._k(k)
        clusters, variables, total = _derived.summary(self._raw, self.names, k)
        return Summary(k, clusters, variables, total)

    def coefficients(self, k=None):
        """p x k: the coefficient of every standardised variable in each cluster's
        latent variable (0 outside the cluster)."""
        return _derived.coefficients(self._raw, self._k(k))

    def scores(self, data=None, k=None):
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
            return _derived.analysed_scores(self._raw, k)
        if self.method == "spearman":
            raise ValueError(RANKS_REFUSAL)
        frame = _input.is_dataframe(data)
        if frame:
            columns = [str(c) for c in data.columns]
            missing = [name for name in self.names if name not in columns]
            if missing:
                raise ValueError("the new rows lack the analysed column"
                                 + ("s " if len(missing) > 1 else " ")
                                 + ", ".join(f'"{m}"' for m in missing))
            at = []
            for name in self.names:
                where = [j for j, c in enumerate(columns) if c == name]
                if len(where) > 1:
                    raise ValueError(f'the column name "{name}" appears twice (columns '
                                     f"{where[0] + 1} and {where[1] + 1})")
                at.append(where[0])
            x = np.empty((data.shape[0], self.p), dtype=np.float64, order="F")
            picked = [data.iloc[:, j] for j in at]
            for j, (name, col) in enumerate(zip(self.names, picked)):
                try:
                    x[:, j] = col.to_numpy(dtype=np.float64, na_value=np.nan)
                except (TypeError, ValueError):
                    raise TypeError(f'column "{name}" of the new rows is not numeric') from None
            labels = [str(v) for v in data.index]
            kind = _input.missing_kinds(frame=picked)
        else:
            x, mask = _input._from_array(data)
            if x.shape[1] != self.p:
                raise ValueError(f"the new rows have {x.shape[1]} columns; the analysis had "
                                 f"{self.p} ({', '.join(self.names)})")
            labels = None
            kind = _input.missing_kinds(mask=mask)
        if not np.isfinite(x).all():
            raise _input._first_non_finite(x, self.names, labels, kind)
        scores = _derived.new_scores(self._raw, x, k)
        if frame:
            import pandas as pd
            return pd.DataFrame(scores, index=data.index,
                                columns=[f"cluster {j + 1}" for j in range(k)])
        return scores

    def select(self, k=None):
        """The variable kept from each of the k clusters (smallest ratio, then
        larger own R-squared, then column order) and the reduced table: the
        input values of those columns (not their ranks), a DataFrame when the
        analysed data were one, else an array. Returns (names, table)."""
        k = self._k(k)
        chosen = _derived.select(self._raw, self.names, k)
        names = [self.names[v] for v in chosen]
        table = self._values[:, chosen]
        if self.source == "DataFrame":
            import pandas as pd
            table = pd.DataFrame(table, index=list(self.row_labels), columns=names)
        return names, table

    def refine(self, k=None):
        """The cut into k clusters refined (off by default elsewhere): every
        variable moved to the cluster whose first principal component it
        correlates with most, in absolute value, the components recomputed,
        until none moves or 100 rounds. Returns a dict: cluster (1..k of every
        variable, column order), moved (variables whose cluster changed) and
        rounds."""
        k = self._k(k)
        cluster, moved, rounds = _derived.refine(self._raw, k, self.eps, self.maxiter)
        return {"cluster": cluster, "moved": moved, "rounds": rounds}

    def scales(self, k=None):
        """The k clusters as scales: a list of dicts (cluster, variables in
        column order, keys -1 for the reverse-keyed minority side, alpha_raw,
        alpha_standardised, item_rest) and the n x k sum scores of the
        standardised variables. Returns (scales, sum_scores)."""
        k = self._k(k)
        found = _derived.scales(self._raw, k)
        out = [{"cluster": j + 1, "variables": [self.names[v] for v in variables],
                "keys": keys, "alpha_raw": alpha_raw, "alpha_standardised": alpha_std,
                "item_rest": rest}
               for j, (variables, keys, alpha_raw, alpha_std, rest) in enumerate(found)]
        return out, _derived.sum_scores(self._raw, found)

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

    def to_dict(self, k=None):
        """Every output under the field names of the command-line tool's JSON
        (not-a-number and infinite values as None); k picks the partition of
        "chosen_partition" (default: the suggested number)."""
        from ._export import to_dict
        return to_dict(self, k)

    def to_html(self, path=None, k=None):
        """The interactive report as one self-contained HTML page, the page the
        tool's --html writes; saved to path when given, and returned."""
        from ._html import page
        text = page(self, k)
        if path is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return text

    def _repr_html_(self):
        from ._html import inline
        return inline(self)

    def plot(self, k=None, ax=None, height="cumulative"):
        """Draw the dendrogram with matplotlib, the k clusters in colour; returns the axes."""
        from ._plot import plot
        return plot(self, self._k(k), ax, height)


class Cluster(tuple):
    """One cluster of a cut: number (1..k), node, variables, sides."""

    __slots__ = ()
    _fields = ("number", "node", "variables", "sides")

    def __new__(cls, number, node, variables, sides):
        return tuple.__new__(cls, (number, node, variables, sides))

    def __getnewargs__(self):
        # pickle and copy rebuild a tuple subclass from these arguments; the
        # tuple's own would hand all four fields over as one.
        return tuple(self)

    number = property(lambda self: self[0])
    node = property(lambda self: self[1])
    variables = property(lambda self: self[2])
    sides = property(lambda self: self[3])

    def __repr__(self):
        return (f"Cluster(number={self.number}, node={self.node}, variables={self.variables}, "
                f"sides={self.sides})")


class Summary:
    """Summaries of a cut into k clusters.

    variables: one dict per variable (column order) with name, cluster, own_r2,
    nearest_r2 and ratio = (1 - own_r2) / (1 - nearest_r2). clusters: one dict
    per cluster (left to right) with cluster, node, size, variance, quality,
    explained, variables and sides. total_explained: the share of the variance
    the k clusters explain."""

    def __init__(self, k, clusters, variables, total_explained):
        self.k = k
        self.clusters = clusters
        self.variables = variables
        self.total_explained = total_explained

    def to_dict(self):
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

    def frames(self):
        """(variables, clusters) as pandas DataFrames."""
        import pandas as pd
        variables = pd.DataFrame(self.variables).set_index("name")
        clusters = pd.DataFrame(self.clusters).set_index("cluster")
        return variables, clusters

    def __repr__(self):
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

    __str__ = __repr__
