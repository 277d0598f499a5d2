"""Numbers derived from a finished analysis: the clusters of a cut, their
summaries and scores, the suggested number of clusters and the tree heights.
Each follows the project's one written definition, operation by operation
and in the same order, so that every host gets the same bits."""

import ctypes
import math
import re

import numpy as np

from . import _layout, _library


def loss(raw, node):
    """The merge loss of internal node `node` (1-based): the smaller eigenvalue."""
    p = _layout.variable_count(raw)
    return float(raw["nodes"][_layout.merge_row(p, node), _layout.LOSS])


def quality(raw, node):
    """The quality of a cluster: its node's, or 1 for a single variable."""
    p = _layout.variable_count(raw)
    return float(raw["nodes"][_layout.merge_row(p, node), _layout.QUALITY]) if node > p else 1.0


def _at_least(value, bound):
    # The larger of value and bound, value winning ties and not-a-number,
    # like std::max(value, bound).
    return bound if value < bound else value


def heights(raw, kind="cumulative"):
    """Height of every node, indexed by node number (entry 0 unused)."""
    p = _layout.variable_count(raw)
    r = 2 * p - 1
    h = [0.0] * (r + 1)
    if kind == "cumulative":
        acc = 0.0
        for node in range(p + 1, r + 1):
            acc = acc + _at_least(loss(raw, node), 0.0)
            h[node] = acc
    elif kind == "loss":
        for node in range(p + 1, r + 1):
            h[node] = loss(raw, node)
    else:
        raise ValueError(f'height must be "cumulative" or "loss", not {kind!r}')
    return h


def linkage(raw, kind="cumulative"):
    p = _layout.variable_count(raw)
    h = heights(raw, kind)
    merge = raw["merge"]
    z = np.empty((p - 1, 4), dtype=np.float64)
    z[:, 0] = merge[:, 0] - 1
    z[:, 1] = merge[:, 1] - 1
    z[:, 2] = h[p + 1:]
    z[:, 3] = merge[:, 2]
    return z


def _loss_floor(raw):
    """The mean of the positive merge losses, added in node order."""
    p = _layout.variable_count(raw)
    total = 0.0
    for node in range(p + 1, 2 * p):
        value = loss(raw, node)
        if value > 0.0:  # also skips not-a-number
            total = total + value
    return total / float(p - 1)


def jump(raw, k, floor=None):
    """The ratio weighed for k clusters (2 <= k <= p - 1)."""
    p = _layout.variable_count(raw)
    if floor is None:
        floor = _loss_floor(raw)
    nxt = _at_least(loss(raw, 2 * p - k + 1), 0.0)
    made = _at_least(loss(raw, 2 * p - k), floor)
    if nxt != nxt or made != made or not made > 0.0:
        return 0.0
    return nxt / made


def suggestion(raw):
    """(k, ratio): the smallest k with the largest jump above 0, else (1, 0)."""
    floor = _loss_floor(raw)
    best_k, best = 1, 0.0
    for k in range(2, _layout.variable_count(raw)):
        ratio = jump(raw, k, floor)
        if ratio > best:
            best_k, best = k, ratio
    return best_k, best


def whole_number(value, low, high, what, why, beyond):
    """value as an int when it is a whole number from low to high. Else the
    refusal: in the R package's words for what is not a whole number
    (TypeError for what is not a number at all), `beyond` for one out of range."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a whole number from {low} to {high} {why}, "
                        f"not {type(value).__name__}")
    if not (value == value and abs(value) != float("inf") and value == int(value)):
        raise ValueError(f"{what} must be a whole number from {low} to {high} {why}; "
                         f"got {value}")
    if not low <= value <= high:
        raise ValueError(beyond)
    return int(value)


def check_k(raw, k):
    p = _layout.variable_count(raw)
    return whole_number(k, 1, p, "k", "(the number of variables)",
                        f"k = {k}: the table has {p} variables, so k goes from 1 to {p}")


def cut(raw, k):
    """The k clusters of a cut, left to right: [(node, variables, sides)], with
    variables 1-based in walk order and sides member(v, node)."""
    p = _layout.variable_count(raw)
    col = p - k  # column p - k + 1, 0-based
    clusord, partord, leaforder, member = raw["clusord"], raw["partord"], raw["leaforder"], raw["member"]
    out = []
    walk_nodes = partord[:, col]
    for j in range(p):
        node = int(clusord[j, col])
        if node == 0:
            break
        variables = leaforder[walk_nodes == node]
        sides = member[variables - 1, node - 1]
        out.append((node, variables.astype(np.int64), sides.astype(np.int64)))
    return out


def partition(raw, k):
    """Cluster number (1..k, left to right) of every variable in column order."""
    p = _layout.variable_count(raw)
    col = p - k
    number = np.zeros(2 * p, dtype=np.int64)
    for j, (node, _, _) in enumerate(cut(raw, k)):
        number[node] = j + 1
    return number[raw["part"][:, col]]


def r2_table(raw, clusters):
    """p x k squared correlations of every variable with every cluster's latent variable."""
    p = _layout.variable_count(raw)
    vcov, ccov, cor = raw["vcov"], raw["ccov"], raw["cor"]
    r2 = np.empty((p, len(clusters)), dtype=np.float64)
    for j, (node, _, _) in enumerate(clusters):
        if node > p:
            c = _layout.latent_column(p, node)
            r2[:, j] = (vcov[:, c] * vcov[:, c]) / ccov[c, c]
        else:
            r2[:, j] = cor[:, node - 1] * cor[:, node - 1]
            r2[node - 1, j] = 1.0
    return r2


def summary(raw, names, k):
    p = _layout.variable_count(raw)
    clusters = cut(raw, k)
    r2 = r2_table(raw, clusters)
    number = partition(raw, k)
    own = r2[np.arange(p), number - 1]
    if k == 1:
        nearest = np.zeros(p)
    else:
        others = r2.copy()
        others[np.arange(p), number - 1] = np.nan
        nearest = np.fmax.reduce(others, axis=1)  # skips not-a-number; all NaN gives NaN
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = (1.0 - own) / (1.0 - nearest)
    variables = [
        {"name": names[v], "cluster": int(number[v]), "own_r2": float(own[v]),
         "nearest_r2": float(nearest[v]), "ratio": float(ratio[v])}
        for v in range(p)
    ]
    rows, total = [], 0.0
    for j, (node, members, sides) in enumerate(clusters):
        size = len(members)
        if node > p:
            variance = float(raw["nodes"][_layout.merge_row(p, node), _layout.LAMBDA1])
        else:
            variance = float(raw["cor"][node - 1, node - 1])
        q = quality(raw, node)
        rows.append({"cluster": j + 1, "node": node, "size": size, "variance": variance,
                     "quality": q, "explained": q / float(size),
                     "variables": [names[v - 1] for v in members],
                     "sides": [int(s) for s in sides]})
        total = total + q
    return rows, variables, total / float(p)


def coefficients(raw, k):
    """p x k coefficients of the standardised variables in each cluster's latent variable."""
    p = _layout.variable_count(raw)
    weight = raw["weight"]
    clusters = cut(raw, k)
    coef = np.zeros((p, len(clusters)), dtype=np.float64)
    for j, (node, members, _) in enumerate(clusters):
        if node <= p:
            coef[node - 1, j] = 1.0
        else:
            coef[members - 1, j] = weight[members - 1, 0] / weight[node - 1, 0]
    return coef


def new_scores(raw, shift, x, k):
    """Scores of the rows of x (m x p) for the k clusters: each cell shifted as
    its analysed column was and standardised with the analysed means and
    standard deviations, then the coefficients added up in increasing
    variable order."""
    clusters = cut(raw, k)
    coef = coefficients(raw, k)
    # A column analysed shifted is shifted here too, and standardised with the
    # mean of its shifted values (a shift of 0 changes no bit).
    z = ((x - shift) - raw["mean"]) / np.sqrt(raw["var"])
    out = np.zeros((x.shape[0], len(clusters)), dtype=np.float64, order="F")
    for j, (_, members, _) in enumerate(clusters):
        acc = out[:, j]
        for v in np.sort(members):
            acc += coef[v - 1, j] * z[:, v - 1]
    return out


def analysed_scores(raw, k):
    """Scores of the analysed rows: the library's own components (a single
    variable's cluster is its standardised column)."""
    p = _layout.variable_count(raw)
    clusters = cut(raw, k)
    out = np.empty((raw["z"].shape[0], len(clusters)), dtype=np.float64, order="F")
    for j, (node, _, _) in enumerate(clusters):
        out[:, j] = raw["comp"][:, _layout.latent_column(p, node)] if node > p else raw["z"][:, node - 1]
    return out


# -- choosing k ---------------------------------------------------------------------------

DEFAULT_THRESHOLD = 1.0
DEFAULT_SHARE = 0.75


def parse_rule(text):
    """(kind, value) of a k rule: eigen[:THRESHOLD], explained[:SHARE] or jump."""
    if not isinstance(text, str):
        raise TypeError(f"rule must be a string, not {type(text).__name__}")
    use = f'k rule "{text}": use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)'
    name, colon, number = text.partition(":")
    if name == "jump" and not colon:
        return "jump", 0.0
    if name not in ("eigen", "explained"):
        raise ValueError(use)
    value = DEFAULT_THRESHOLD if name == "eigen" else DEFAULT_SHARE
    if not colon:
        return name, value
    if not re.fullmatch(r"([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?", number):
        raise ValueError(use)
    value = float(number)
    if name == "eigen" and not (math.isfinite(value) and value >= 0.0):
        raise ValueError(f'k rule "{text}": the threshold must be a number of at least 0')
    if name == "explained" and not (0.0 < value <= 1.0):
        raise ValueError(f'k rule "{text}": the share must be a number above 0 and at most 1')
    return name, value


def _nipals(a, eps, maxiter):
    """lambda of the library's nipals_ on the m x m Fortran-ordered matrix a, and u."""
    lib = _library.load()
    m = a.shape[0]
    u = np.zeros(m)
    v = np.zeros(m)
    dim, lam = ctypes.c_int32(m), ctypes.c_double(0.0)
    c_eps, c_maxiter = ctypes.c_double(eps), ctypes.c_int32(maxiter)
    lib.nipals_(_library.address(a), _library.address(u), _library.address(v),
                ctypes.byref(dim), ctypes.byref(dim), ctypes.byref(lam),
                ctypes.byref(c_eps), ctypes.byref(c_maxiter))
    return lam.value, u


def _reflect_and_run(c, eps, maxiter):
    """The reflection of the first axis and NIPALS on the reflected matrix:
    (reflected matrix, w, beta, lambda1, loading)."""
    m = c.shape[0]
    c = np.asfortranarray(c, dtype=np.float64)
    g = np.sqrt(np.arange(1, m + 1, dtype=np.float64))
    s = 0.0
    for j in range(m):
        s = s + g[j] * g[j]
    norm = math.sqrt(s)
    w = -(g / norm)
    w[0] = 1.0 - g[0] / norm
    ww = 0.0
    for j in range(m):
        ww = ww + w[j] * w[j]
    beta = 2.0 / ww
    y = np.zeros(m)
    for b in range(m):  # every row's sum over b in increasing order
        y = y + c[:, b] * w[b]
    gamma = 0.0
    for a in range(m):
        gamma = gamma + w[a] * y[a]
    delta = ((beta * beta) * gamma) / 2.0
    h = beta * y - delta * w
    r = np.asfortranarray((c - np.outer(w, h)) - np.outer(h, w))
    lambda1, u = _nipals(r, eps, maxiter)
    return r, w, beta, lambda1, u


def second_eigenvalue(c, eps, maxiter):
    """The second eigenvalue of the correlation matrix c (m x m), in the written order:
    a reflection of the first axis, NIPALS, deflation by the first component, NIPALS."""
    if c.shape[0] < 2:
        return 0.0
    r, _, _, lambda1, u = _reflect_and_run(c, eps, maxiter)
    t = math.sqrt(lambda1) * u
    d = np.asfortranarray(r - np.outer(t, u))
    lambda2, _ = _nipals(d, eps, maxiter)
    return math.sqrt(lambda2)


def first_component(c, eps, maxiter):
    """(eigenvalue, unit loading) of the first component of c (m >= 2), through the
    same reflection, turned back to the variables' axes."""
    _, w, beta, lambda1, u = _reflect_and_run(c, eps, maxiter)
    s = 0.0
    for b in range(len(u)):
        s = s + w[b] * u[b]
    return math.sqrt(lambda1), u - w * (beta * s)


def refine(raw, k, eps, maxiter):
    """(cluster of every variable after refinement, moved, rounds)."""
    p, cor = _layout.variable_count(raw), raw["cor"]
    cluster = partition(raw, k).copy()
    start = cluster.copy()
    rounds = 0
    for rounds in range(1, 101):
        size = np.bincount(cluster, minlength=k + 1)
        r = np.empty((p, k))
        for j in range(1, k + 1):
            members = np.flatnonzero(cluster == j)
            if len(members) >= 2:
                value, u = first_component(cor[np.ix_(members, members)], eps, maxiter)
                root = math.sqrt(value)
            else:
                u, root = np.ones(1), 1.0
            acc = np.zeros(p)
            for b, c in enumerate(members):  # over the members in increasing order
                acc = acc + u[b] * cor[:, c]
            r[:, j - 1] = np.abs(acc / root)
        moved = 0
        for v in range(p):
            frm = int(cluster[v])
            best = frm
            for j in range(1, k + 1):
                if r[v, j - 1] > r[v, best - 1]:
                    best = j
            if best == frm or size[frm] == 1:
                continue
            size[frm] -= 1
            size[best] += 1
            cluster[v] = best
            moved += 1
        if moved == 0:
            break
    return cluster, int(np.count_nonzero(cluster != start)), rounds


class SecondEigenvalues:
    """Second eigenvalue of every node's cluster, computed once when first asked for."""

    def __init__(self, raw, eps, maxiter):
        self.raw, self.eps, self.maxiter = raw, eps, maxiter
        self.cache = {}

    def of(self, node):
        if node not in self.cache:
            p = _layout.variable_count(self.raw)
            if node <= p:
                self.cache[node] = 0.0
            else:
                row = self.raw["leaflist"][node - 1]
                members = np.sort(row[row != 0]) - 1
                sub = self.raw["cor"][np.ix_(members, members)]
                self.cache[node] = second_eigenvalue(sub, self.eps, self.maxiter)
        return self.cache[node]

    def largest(self, k):
        best = math.nan
        for node, _, _ in cut(self.raw, k):
            v = self.of(node)
            if v != v:
                continue
            if best != best or v > best:
                best = v
        return best


def total_explained(raw, k):
    p = _layout.variable_count(raw)
    total = 0.0
    for node, _, _ in cut(raw, k):
        total = total + quality(raw, node)
    return total / float(p)


def k_rules(raw, eps, maxiter, rule="eigen", second=None):
    """Every rule's k, and the rows k = smallest pick - 2 .. largest pick + 2."""
    kind, value = parse_rule(rule)
    p = _layout.variable_count(raw)
    threshold = value if kind == "eigen" else DEFAULT_THRESHOLD
    share = value if kind == "explained" else DEFAULT_SHARE
    second = second or SecondEigenvalues(raw, eps, maxiter)
    jump_k, jump_ratio = suggestion(raw)
    eigen_k = next(k for k in range(1, p + 1) if not second.largest(k) > threshold)
    explained_k = next(k for k in range(1, p + 1) if total_explained(raw, k) >= share)
    picks = (eigen_k, explained_k, jump_k)
    floor = _loss_floor(raw)
    rows = [{"k": k, "jump": jump(raw, k, floor) if 2 <= k <= p - 1 else math.nan,
             "largest_second_eigenvalue": second.largest(k),
             "total_explained": total_explained(raw, k)}
            for k in range(max(1, min(picks) - 2), min(p, max(picks) + 2) + 1)]
    return {"threshold": threshold, "share": share, "eigen": eigen_k, "explained": explained_k,
            "jump": jump_k, "jump_ratio": jump_ratio, "rule": kind, "rows": rows}


# -- the variable to keep, scales, ranks -----------------------------------------------------

def _smaller_first(a, b):
    """-1 when a comes first, 1 when b does, 0 for neither; NaN after every number."""
    if a != a or b != b:
        return 0 if (a != a) == (b != b) else (1 if a != a else -1)
    return -1 if a < b else (1 if b < a else 0)


def select(raw, names, k):
    """The variable kept from each cluster (0-based, cluster order)."""
    _, variables, _ = summary(raw, names, k)
    out = []
    for _, members, _ in cut(raw, k):
        best = None
        for v in (int(m) - 1 for m in members):
            if best is None:
                best = v
                continue
            a, b = variables[v], variables[best]
            by = _smaller_first(a["ratio"], b["ratio"])
            if by == 0:
                by = _smaller_first(-a["own_r2"], -b["own_r2"])
            if by == 0:
                by = -1 if v < best else 1
            if by < 0:
                best = v
        out.append(best)
    return out


def _keyed_sums(s, members, keys):
    diagonal = 0.0
    for a in members:
        diagonal = diagonal + s[a, a]
    total = 0.0
    for i, a in enumerate(members):
        for j, b in enumerate(members):
            total = total + float(keys[i] * keys[j]) * s[a, b]
    return diagonal, total


def _alpha(diagonal, total, m):
    if m < 2:
        return math.nan
    with np.errstate(divide="ignore", invalid="ignore"):
        return (float(m) / (float(m) - 1.0)) * (1.0 - np.float64(diagonal) / np.float64(total))


def scales(raw, k):
    """Per cluster: (0-based variables in column order, keys, alpha_raw,
    alpha_standardised, item_rest)."""
    out = []
    cor, cov = raw["cor"], raw["cov"]
    for _, members, sides in cut(raw, k):
        side1 = int(np.count_nonzero(sides == 1))
        side2 = int(np.count_nonzero(sides == 2))
        reversed_side = 1 if side1 <= side2 else 2
        order = np.argsort(members, kind="stable")
        variables = [int(members[j]) - 1 for j in order]
        keys = [-1 if int(sides[j]) == reversed_side else 1 for j in order]
        m = len(variables)
        alpha_raw = _alpha(*_keyed_sums(cov, variables, keys), m)
        diagonal, total = _keyed_sums(cor, variables, keys)
        alpha_std = _alpha(diagonal, total, m)
        rest = []
        for i, a in enumerate(variables):
            if m < 2:
                rest.append(math.nan)
                continue
            c = 0.0
            for j, b in enumerate(variables):
                if j != i:
                    c = c + float(keys[i] * keys[j]) * cor[a, b]
            rest.append(float(np.float64(c) / np.sqrt(np.float64((total - 2.0 * c) - 1.0))))
        out.append((variables, keys, float(alpha_raw), float(alpha_std), rest))
    return out


def sum_scores(raw, scale_list):
    z = raw["z"]
    out = np.zeros((z.shape[0], len(scale_list)), order="F")
    for j, (variables, keys, _, _, _) in enumerate(scale_list):
        acc = out[:, j]
        for v, key in zip(variables, keys):
            acc += float(key) * z[:, v]
    return out


def ranks(x):
    """Every column replaced by its ranks; ties share the average of their positions."""
    n, p = x.shape
    out = np.empty((n, p), dtype=np.float64, order="F")
    for j in range(p):
        col = x[:, j]
        order = np.argsort(col, kind="stable")
        values = col[order]
        first = 0
        while first < n:
            last = first
            while last + 1 < n and values[last + 1] == values[first]:
                last += 1
            out[order[first:last + 1], j] = float((first + 1) + (last + 1)) / 2.0
            first = last + 1
    return out
