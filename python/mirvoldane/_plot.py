"""The dendrogram drawn with matplotlib (optional)."""

import numpy as np

from . import _derived, _layout


def plot(a, k, ax=None, height="cumulative"):
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError("plot() needs matplotlib (Debian: python3-matplotlib; "
                          "elsewhere: pip install matplotlib)") from e
    raw = a.raw
    p = a.p
    h = _derived.heights(raw, height)
    own_figure = ax is None
    if own_figure:
        _, ax = plt.subplots(figsize=(7.0, max(3.0, 0.3 * p)))

    # Leaves top to bottom in walk order; an internal node sits at the middle
    # of its children, at its height.
    y = [0.0] * (2 * p)
    for position, v in enumerate(raw["leaforder"]):
        y[int(v)] = float(position)
    cluster_of = np.zeros(2 * p, dtype=np.int64)  # node -> cluster number, 0 above the cut
    clusters = _derived.cut(raw, k)
    colours = plt.rcParams["axes.prop_cycle"].by_key().get("color", ["C0"])

    def mark(node, number):
        cluster_of[node] = number
        if node > p:
            row = _layout.merge_row(p, node)
            mark(int(raw["merge"][row, 0]), number)
            mark(int(raw["merge"][row, 1]), number)

    for j, (node, _, _) in enumerate(clusters):
        mark(node, j + 1)
    for node in range(p + 1, 2 * p):
        first, second = (int(c) for c in raw["merge"][_layout.merge_row(p, node), :2])
        y[node] = (y[first] + y[second]) / 2.0
        number = cluster_of[node]
        colour = colours[(number - 1) % len(colours)] if number else "0.4"
        ax.plot([h[first], h[node], h[node], h[second]], [y[first], y[first], y[second], y[second]],
                color=colour, linewidth=1.2)
    ax.set_yticks(range(p))
    ax.set_yticklabels(a.leaf_names)
    for label, v in zip(ax.get_yticklabels(), raw["leaforder"]):
        number = cluster_of[int(v)]
        label.set_color(colours[(number - 1) % len(colours)])
    ax.invert_yaxis()
    ax.set_xlabel("cumulative merge loss" if height == "cumulative" else "merge loss")
    ax.set_title(f"{k} cluster{'s' if k != 1 else ''}")
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    if own_figure:
        ax.figure.tight_layout()
    return ax
