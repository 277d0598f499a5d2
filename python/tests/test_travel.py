"""Results sent elsewhere: pickled, copied, and through a process pool, as
joblib and multiprocessing send them."""

import copy
import multiprocessing
import pickle

import numpy as np
import pytest

import mirvoldane
from conftest import assert_same_bits, correlated_table


def _results(analysis):
    return {
        "analysis": analysis,
        "clusters": analysis.clusters(3),
        "cluster": analysis.clusters(3)[0],
        "summary": analysis.summary(3),
    }


def _same(a, b):
    """The same contents, whatever the kind of result."""
    assert type(a) is type(b)
    if isinstance(a, mirvoldane.Analysis):
        assert a.names == b.names and a.row_labels == b.row_labels
        assert a.raw.keys() == b.raw.keys()
        for key in a.raw:
            assert_same_bits(a.raw[key], b.raw[key], key)
        for rule in ("eigen", "explained", "jump"):
            assert a.suggested_k(rule) == b.suggested_k(rule)
        assert a.select(3)[0] == b.select(3)[0]
        assert a.clusters(3) == b.clusters(3)
        assert_same_bits(a.scores(k=3), b.scores(k=3))
        assert_same_bits(a.linkage(), b.linkage())
    elif isinstance(a, mirvoldane.Summary):
        assert a.to_dict() == b.to_dict()
    else:
        assert a == b
        if isinstance(a, mirvoldane.Cluster):
            assert (a.number, a.node, a.variables, a.sides) == (b.number, b.node, b.variables, b.sides)


@pytest.fixture(scope="module")
def analysis():
    return mirvoldane.analyse(correlated_table(60, 9, seed=11))


@pytest.mark.parametrize("kind", ["analysis", "clusters", "cluster", "summary"])
@pytest.mark.parametrize("travel", [
    pytest.param(lambda o: pickle.loads(pickle.dumps(o, protocol=pickle.HIGHEST_PROTOCOL)), id="pickle"),
    pytest.param(lambda o: pickle.loads(pickle.dumps(o, protocol=0)), id="pickle-0"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(copy.copy, id="copy"),
])
def test_every_result_pickles_and_copies(analysis, kind, travel):
    original = _results(analysis)[kind]
    _same(original, travel(original))


def _summary_in_child(analysis):
    # Runs in a worker process: the analysis arrived pickled, its clusters go back.
    return analysis.clusters(3), analysis.summary(3)


def test_results_go_through_a_process_pool(analysis):
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        clusters, summary = pool.apply(_summary_in_child, (analysis,))
    _same(clusters, analysis.clusters(3))
    _same(summary, analysis.summary(3))
    assert isinstance(clusters[0], mirvoldane.Cluster) and clusters[0].variables


def test_an_unpickled_analysis_keeps_its_outputs_read_only(analysis):
    back = pickle.loads(pickle.dumps(analysis))
    with pytest.raises(ValueError):
        back.mean[0] = 0.0
