"""Numbers derived from a finished analysis: the clusters of a cut, their
summaries and scores, the suggested number of clusters and the tree heights.
Each follows the project's one written definition, operation by operation
and in the same order, so that every host gets the same bits."""

import numpy as np


def loss(raw, node):
    """The merge loss of internal node `node` (1-based): the smaller eigenvalue."""
    p = raw["p"]
    return float(raw["nodes"][node - p - 1, 1])


def _at_least(value, bound):
    # The larger of value and bound, value winning ties and not-a-number,
    # like std::max(value, bound).
    return bound if value < bound else value


def heights(raw, kind="cumulative"):
    """Height of every node, indexed by node number (entry 0 unused)."""
    p = raw["p"]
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
    p = raw["p"]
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
    p = raw["p"]
    total = 0.0
    for node in range(p + 1, 2 * p):
        value = loss(raw, node)
        if value > 0.0:  # also skips not-a-number
            total = total + value
    return total / float(p - 1)


def jump(raw, k, floor=None):
    """The ratio weighed for k clusters (2 <= k <= p - 1)."""
    p = raw["p"]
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
    for k in range(2, raw["p"]):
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
    p = raw["p"]
    return whole_number(k, 1, p, "k", "(the number of variables)",
                        f"k = {k}: the table has {p} variables, so k goes from 1 to {p}")


def cut(raw, k):
    """The k clusters of a cut, left to right: [(node, variables, sides)], with
    variables 1-based in walk order and sides member(v, node)."""
    p = raw["p"]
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
    p = raw["p"]
    col = p - k
    number = np.zeros(2 * p, dtype=np.int64)
    for j, (node, _, _) in enumerate(cut(raw, k)):
        number[node] = j + 1
    return number[raw["part"][:, col]]


def r2_table(raw, clusters):
    """p x k squared correlations of every variable with every cluster's latent variable."""
    p = raw["p"]
    vcov, ccov, cor = raw["vcov"], raw["ccov"], raw["cor"]
    r2 = np.empty((p, len(clusters)), dtype=np.float64)
    for j, (node, _, _) in enumerate(clusters):
        if node > p:
            c = 2 * (node - p) - 1 - 1  # component column, 0-based
            r2[:, j] = (vcov[:, c] * vcov[:, c]) / ccov[c, c]
        else:
            r2[:, j] = cor[:, node - 1] * cor[:, node - 1]
            r2[node - 1, j] = 1.0
    return r2


def summary(raw, names, k):
    p = raw["p"]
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
            variance = float(raw["nodes"][node - p - 1, 0])
            quality = float(raw["nodes"][node - p - 1, 7])
        else:
            variance = float(raw["cor"][node - 1, node - 1])
            quality = 1.0
        rows.append({"cluster": j + 1, "node": node, "size": size, "variance": variance,
                     "quality": quality, "explained": quality / float(size),
                     "variables": [names[v - 1] for v in members],
                     "sides": [int(s) for s in sides]})
        total = total + quality
    return rows, variables, total / float(p)


def coefficients(raw, k):
    """p x k coefficients of the standardised variables in each cluster's latent variable."""
    p = raw["p"]
    weight = raw["weight"]
    clusters = cut(raw, k)
    coef = np.zeros((p, len(clusters)), dtype=np.float64)
    for j, (node, members, _) in enumerate(clusters):
        if node <= p:
            coef[node - 1, j] = 1.0
        else:
            coef[members - 1, j] = weight[members - 1, 0] / weight[node - 1, 0]
    return coef


def new_scores(raw, x, k):
    """Scores of the rows of x (m x p) for the k clusters: each cell shifted as
    its analysed column was and standardised with the analysed means and
    standard deviations, then the coefficients added up in increasing
    variable order."""
    clusters = cut(raw, k)
    coef = coefficients(raw, k)
    # A column analysed shifted is shifted here too, and standardised with the
    # mean of its shifted values (a shift of 0 changes no bit).
    z = ((x - raw["shift"]) - raw["mean"]) / np.sqrt(raw["var"])
    out = np.zeros((x.shape[0], len(clusters)), dtype=np.float64, order="F")
    for j, (_, members, _) in enumerate(clusters):
        acc = out[:, j]
        for v in np.sort(members):
            acc += coef[v - 1, j] * z[:, v - 1]
    return out


def analysed_scores(raw, k):
    """Scores of the analysed rows: the library's own components (a single
    variable's cluster is its standardised column)."""
    p = raw["p"]
    clusters = cut(raw, k)
    out = np.empty((raw["z"].shape[0], len(clusters)), dtype=np.float64, order="F")
    for j, (node, _, _) in enumerate(clusters):
        out[:, j] = raw["comp"][:, 2 * (node - p) - 2] if node > p else raw["z"][:, node - 1]
    return out
