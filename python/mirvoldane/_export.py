"""The analysis as the plain dictionary of the command-line tool's JSON."""

import math

import numpy as np

from . import _derived, _layout


def _number(v):
    v = float(v)
    return v if math.isfinite(v) else None


def _matrix(m, rows, columns):
    values = m.tolist()
    if m.dtype.kind == "f" and not np.isfinite(m).all():
        values = [[_number(v) for v in row] for row in values]
    return {"rows": list(rows), "columns": list(columns), "values": values}


def to_dict(a, k, given):
    """The tool's JSON document of analysis `a`, its chosen partition cut into
    k clusters (given: whether the user named k, or it is the suggestion)."""
    p, n, r = a.p, a.n, 2 * a.p - 1
    names = list(a.names)
    raw = a.raw

    def per_variable(values):
        return {names[j]: _number(values[j]) for j in range(p)}

    doc = {}
    doc["input"] = {"source": a.source, "rows": n, "variables": p,
                    "row_lines": None, "skipped_columns": list(a.skipped_columns),
                    "dropped_row_lines": [], "notes": list(a.notes)}
    # Every matrix is carried, as the tool writes with --json-full.
    doc["settings"] = {"eps": a.eps, "maxiter": a.maxiter, "json_full": True}
    doc["node_numbering"] = (
        f"Nodes 1..{p} are the variables in the order of \"variables\"; merge i creates node "
        f"{p}+i, so nodes {p + 1}..{r} are the clusters in the order made and node {r} (all "
        "variables) is the root. Not-a-number and infinite values are written as null.")
    doc["variables"] = names
    doc["mean"] = per_variable(a.mean)
    if a.shift.any():  # only a table with columns analysed shifted says by how much
        doc["shift"] = per_variable(a.shift)
    doc["variance"] = per_variable(a.variance)
    doc["covariance"] = _matrix(a.covariance, names, names)
    doc["correlation"] = _matrix(a.correlation, names, names)
    doc["standardised"] = _matrix(a.standardised, a.row_labels, names)

    weight = raw["weight"]
    doc["leaves"] = [{"node": v, "name": names[v - 1], "weight": _number(weight[v - 1, 0]),
                      "weight_squared": _number(weight[v - 1, 1])} for v in range(1, p + 1)]
    internal = []
    for i, node in enumerate(range(p + 1, r + 1)):
        under = [int(v) for v in raw["leaflist"][node - 1] if v != 0]
        first, second = int(raw["merge"][i, 0]), int(raw["merge"][i, 1])
        entry = {"node": node, "merge": node - p, "first_child": first,
                 "first_child_label": a.node_label(first), "second_child": second,
                 "second_child_label": a.node_label(second),
                 "leaf_count": int(raw["merge"][i, 2]),
                 "variables": [names[v - 1] for v in under]}
        for j, field in enumerate(_layout.NODE_FIELDS):
            entry[field] = _number(raw["nodes"][i, j])
        entry["coef_first_child"] = _number(raw["coef"][i, 0])
        entry["coef_second_child"] = _number(raw["coef"][i, 1])
        entry["weight"] = _number(weight[node - 1, 0])
        entry["weight_squared"] = _number(weight[node - 1, 1])
        entry["split_side"] = {names[v - 1]: int(raw["member"][v - 1, node - 1]) for v in under}
        internal.append(entry)
    doc["internal_nodes"] = internal
    doc["variance_totals"] = {key: _number(v) for key, v in a.variance_totals.items()}

    leaf_nodes = [int(v) for v in raw["leaforder"]]
    doc["walk_order"] = {"leaves": [names[v - 1] for v in leaf_nodes], "leaf_nodes": leaf_nodes,
                         "internal_nodes": [int(v) for v in a.internal_node_order]}
    partitions = []
    for c in range(1, p + 1):
        col = c - 1
        listed = []
        for v in raw["clusord"][:, col]:
            if v == 0:
                break
            listed.append(int(v))
        partitions.append({
            "clusters": p - c + 1, "after_merges": c - 1,
            "cluster_of": {names[v]: int(raw["part"][v, col]) for v in range(p)},
            "cluster_of_in_walk_order": [int(v) for v in raw["partord"][:, col]],
            "clusters_in_walk_order": listed})
    doc["partitions"] = partitions
    doc["membership"] = _matrix(a.membership, names, list(range(1, r + 1)))

    labels = [f"{kind} {node}" for node, kind in a.component_columns]
    doc["components"] = {
        "columns": [{"column": col + 1, "node": node, "kind": kind}
                    for col, (node, kind) in enumerate(a.component_columns)],
        "scores": _matrix(a.components, a.row_labels, labels),
        "variable_covariance": _matrix(a.variable_covariance, names, labels),
        "scaled_loadings": _matrix(a.scaled_loadings, names, labels),
        "covariance": _matrix(a.component_covariance, labels, labels),
        "correlation": _matrix(a.component_correlation, labels, labels),
    }

    chosen = []
    for cl in a.clusters(k):
        quality = _derived.quality(raw, cl.node)
        chosen.append({"node": cl.node, "variables": list(cl.variables),
                       "side": dict(zip(cl.variables, cl.sides)),
                       "quality": _number(quality),
                       "explained_share": _number(quality / float(len(cl.variables)))})
    doc["chosen_partition"] = {"k": k, "given": given, "suggested_k": a.suggested_k(),
                               "suggested_jump_ratio": _number(a.suggested_jump_ratio),
                               "clusters": chosen}
    doc["summary"] = a.summary(k).to_dict()
    rules = a.k_rules()
    doc["k_rules"] = {key: rules[key] for key in ("threshold", "share", "eigen", "explained", "jump")}
    doc["k_rules"]["rows"] = [{key: _number(v) for key, v in row.items()} for row in rules["rows"]]
    return doc
