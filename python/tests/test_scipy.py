"""The tree handed to scipy: valid, monotone, drawn in the library's leaf
order, and cut into the library's partitions."""

import numpy as np
import pytest

import mirvoldane
from conftest import correlated_table

hierarchy = pytest.importorskip("scipy.cluster.hierarchy")


def tables():
    yield "mtcars", None
    for seed, (n, p, groups) in enumerate([(60, 12, 3), (200, 25, 5), (40, 7, 2), (15, 3, 1)]):
        yield f"random {n}x{p}", correlated_table(n, p, seed=100 + seed, groups=groups)


@pytest.fixture(params=[name for name, _ in tables()])
def analysis(request, mtcars):
    table = dict(tables())[request.param]
    return mtcars if table is None else mirvoldane.analyse(table)


def same_grouping(a, b):
    """Two labellings describe the same partition."""
    pairs = set(zip(a.tolist(), b.tolist()))
    return len(pairs) == len(set(a.tolist())) == len(set(b.tolist()))


def test_default_linkage_is_valid_and_monotone(analysis):
    z = analysis.linkage()
    assert hierarchy.is_valid_linkage(z, throw=True)
    assert hierarchy.is_monotonic(z)
    assert z[-1, 3] == analysis.p


def test_dendrogram_draws_the_library_leaf_order(analysis):
    drawn = hierarchy.dendrogram(analysis.linkage(), no_plot=True,
                                 labels=list(analysis.names))
    assert drawn["leaves"] == analysis.leaf_order.tolist()
    assert drawn["ivl"] == list(analysis.leaf_names)


def test_fcluster_cuts_as_the_library_partitions(analysis):
    z = analysis.linkage()
    heights = np.concatenate([[0.0], z[:, 2]])  # before the first merge, then after each
    assert np.all(np.diff(heights) > 0), "the table needs distinct heights"
    p = analysis.p
    for k in range(1, p + 1):
        ours = analysis.partition(k)
        assert sorted(set(ours.tolist())) == list(range(1, k + 1))
        # A cut between the heights of the merges that make and unmake k clusters.
        below, above = heights[p - k], heights[p - k + 1] if k > 1 else np.inf
        t = below + (above - below) / 2.0 if k > 1 else below + 1.0
        assert same_grouping(hierarchy.fcluster(z, t, criterion="distance"), ours), k
        # scipy's maxclust never cuts below its second-lowest merge, so it
        # reaches at most p - 2 clusters.
        if k <= p - 2:
            assert same_grouping(hierarchy.fcluster(z, k, criterion="maxclust"), ours), k


def test_loss_heights_are_the_raw_merge_losses(mtcars):
    z = mtcars.linkage(height="loss")
    assert np.array_equal(z[:, 2], mtcars.node_table.lambda2_loss)
    assert np.array_equal(z[:, [0, 1, 3]], mtcars.linkage()[:, [0, 1, 3]])
    assert hierarchy.is_valid_linkage(z)
    with pytest.raises(ValueError, match='height must be "cumulative" or "loss"'):
        mtcars.linkage(height="max")


def test_cumulative_height_clamps_negative_losses():
    # Three pairs of perfectly correlated columns: merging them loses nothing
    # but rounding, here of either sign (seed and scale chosen so that one
    # loss is negative); the cumulative height must still never decrease.
    base = correlated_table(30, 3, seed=0)
    a = mirvoldane.analyse(np.column_stack([base, base * 3.0 + 1.0]))
    losses = a.node_table.lambda2_loss
    assert (losses < 0).any(), "the table no longer has a negative merge loss"
    z = a.linkage()
    assert hierarchy.is_monotonic(z) and np.all(z[:, 2] >= 0)
    expected = np.cumsum(np.maximum(losses, 0.0))
    np.testing.assert_allclose(z[:, 2], expected, rtol=1e-15, atol=1e-300)
