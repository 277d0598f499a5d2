"""Choosing k, the variable to keep, scales and ranks: hand-worked cases, numpy's
eigenvalues, and the shared fixture that the tool and the R package also read."""

import json
import math

import numpy as np
import pytest

import mirvoldane
from mirvoldane import _derived
from conftest import REPO, correlated_table

FIXTURE = REPO / "tests" / "fixtures" / "mtcars_summaries.json"

# The 3-variable table worked on paper (the tool's test has the arithmetic):
# cor = [[1, .6, -.8], [.6, 1, 0], [-.8, 0, 1]], variances 1.25, 5, 1.25;
# x3 is reverse-keyed; alpha raw 0.6, standardised 21/29; item-rest
# 1.4/sqrt(2), 1/sqrt(10), 1/sqrt(5).
THREE = np.array([[1, 4, 4], [2, 2, 2], [3, 8, 3], [4, 6, 1]], dtype=float)


@pytest.mark.parametrize("text, want", [
    ("eigen", ("eigen", 1.0)), ("eigen:0.7", ("eigen", 0.7)), ("eigen:2e-1", ("eigen", 0.2)),
    ("explained", ("explained", 0.75)), ("explained:.9", ("explained", 0.9)), ("jump", ("jump", 0.0)),
])
def test_rule_texts(text, want):
    assert _derived.parse_rule(text) == want


@pytest.mark.parametrize("text, words", [
    (t, "use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)")
    for t in ("", "Eigen", "jump:2", "eigen:", "eigen:-1", "eigen:+1", "eigen:inf", "explained:0x1",
              "explained:1,5", "eigen: 1", "second")
] + [("eigen:1e999", "the threshold must be a number of at least 0")]
  + [(t, "the share must be a number above 0 and at most 1")
     for t in ("explained:0", "explained:1.5", "explained:0e5")])
def test_rule_refusals_use_the_tools_words(text, words, mtcars):
    with pytest.raises(ValueError) as e:
        mtcars.suggested_k(text)
    assert str(e.value) == f'k rule "{text}": {words}'


@pytest.mark.parametrize("cor, want", [
    ([[1, 0.6], [0.6, 1]], 0.4),                                 # 1 - |r|
    ([[1, -0.3], [-0.3, 1]], 0.7),
    ([[1, .5, .5], [.5, 1, .5], [.5, .5, 1]], 0.5),              # 1 + 2r once, 1 - r twice
    ([[1, .8, 0], [.8, 1, 0], [0, 0, 1]], 1.0),                  # a pair beside a lone variable
    (np.eye(3), 1.0),
    ([[1.0]], 0.0),
])
def test_second_eigenvalue_worked_by_hand(cor, want):
    assert abs(_derived.second_eigenvalue(np.array(cor, dtype=float), 1e-14, 10000) - want) < 1e-10


@pytest.mark.parametrize("seed", range(40))
def test_second_eigenvalue_against_numpy(seed):
    # With the analysis's default tolerance and iteration limit.
    rng = np.random.default_rng(seed)
    m = int(rng.integers(2, 30))
    x = rng.standard_normal((int(rng.integers(m + 2, 100)), m)) @ rng.standard_normal((m, m))
    cor = np.corrcoef(x, rowvar=False)
    want = np.linalg.eigvalsh(cor)[-2]
    assert abs(_derived.second_eigenvalue(cor, 1e-12, 1000) - want) < 1e-9


def test_rules_pick_their_k(mtcars):
    rules = mtcars.k_rules()
    for row in rules["rows"]:
        k = row["k"]
        # Each rule's k is the smallest meeting its condition.
        assert (row["largest_second_eigenvalue"] <= 1.0) == (k >= rules["eigen"])
        assert (row["total_explained"] >= 0.75) == (k >= rules["explained"])
    for k in range(1, mtcars.p + 1):
        members = [[mtcars.names.index(v) for v in c.variables] for c in mtcars.clusters(k)]
        top = max(np.linalg.eigvalsh(mtcars.correlation[np.ix_(m, m)])[-2] if len(m) > 1 else 0.0
                  for m in members)
        if k < rules["eigen"]:
            assert top > 1.0
    assert mtcars.suggested_k() == rules["eigen"]
    assert mtcars.suggested_k("jump") == rules["jump"] == 2
    assert mtcars.suggested_k("explained:0.9") == min(
        k for k in range(1, mtcars.p + 1) if mtcars.summary(k).total_explained >= 0.9)


def test_select_takes_the_smallest_ratio(mtcars_frame, mtcars):
    for k in (2, 3, 5):
        names, table = mtcars.select(k)
        s = mtcars.summary(k)
        for c, name in zip(s.clusters, names):
            ratios = {v["name"]: v["ratio"] for v in s.variables if v["cluster"] == c["cluster"]}
            assert ratios[name] == min(ratios.values())
        assert list(table.columns) == names
        assert table.equals(mtcars_frame[names].astype(float))


def test_three_item_scale_worked_by_hand():
    a = mirvoldane.analyse(THREE, names=["x1", "x2", "x3"])
    scales, sums = a.scales(1)
    (sc,) = scales
    assert sc["variables"] == ["x1", "x2", "x3"] and sc["keys"] == [1, 1, -1]
    assert abs(sc["alpha_raw"] - 0.6) < 1e-13
    assert abs(sc["alpha_standardised"] - 21 / 29) < 1e-13
    np.testing.assert_allclose(sc["item_rest"], [1.4 / math.sqrt(2), 1 / math.sqrt(10), 1 / math.sqrt(5)],
                               rtol=0, atol=1e-13)
    z = (THREE - THREE.mean(axis=0)) / THREE.std(axis=0)
    np.testing.assert_allclose(sums[:, 0], z[:, 0] + z[:, 1] - z[:, 2], rtol=0, atol=1e-13)


def test_ranks_are_the_analysis_of_the_ranks():
    x = correlated_table(30, 6, seed=5)
    x[::3, 1] = x[0, 1]  # ties
    ranked = np.column_stack([_derived.ranks(x[:, [j]])[:, 0] for j in range(6)])
    a = mirvoldane.analyse(x, method="spearman")
    b = mirvoldane.analyse(ranked)
    assert np.array_equal(a.correlation, b.correlation)
    assert np.array_equal(a.raw["nodes"], b.raw["nodes"])
    assert np.array_equal(_derived.ranks(np.array([[3.0], [-1.0], [3.0], [0.0], [-0.0], [7.5], [3.0]]))[:, 0],
                          [5.0, 1.0, 5.0, 2.5, 2.5, 7.0, 5.0])
    names, table = a.select(2)
    assert np.array_equal(table, x[:, [a.names.index(n) for n in names]])  # input values, not ranks
    assert a.scores(None, 2).shape == (30, 2)
    with pytest.raises(ValueError) as e:
        a.scores(x[:3], 2)
    assert str(e.value) == ('scores of new rows are not available for an analysis of ranks '
                            '(method "spearman"); analyse the new rows together with the analysed ones')


def test_k_choice_equals_the_shared_fixture(mtcars, mtcars_frame):
    if not FIXTURE.exists():
        pytest.skip("no shared fixture in this tree")
    fx = json.loads(FIXTURE.read_text())
    rules = mtcars.k_rules()
    for key in ("threshold", "share", "eigen", "explained", "jump"):
        assert fx["k_rules"][key] == rules[key], key
    for k in range(1, mtcars.p + 1):
        got = [mtcars.second_eigenvalue(c.node) for c in mtcars.clusters(k)]
        np.testing.assert_allclose(got, fx["second_eigenvalues"][k - 1], rtol=1e-12, atol=0)
        assert mtcars.select(k)[0] == fx["selected"][k - 1]
        scales, _ = mtcars.scales(k)
        for g, w in zip(scales, fx["scales"][k - 1], strict=True):
            assert g["variables"] == w["variables"] and g["keys"] == w["keys"]
            for key in ("alpha_raw", "alpha_standardised"):
                assert (w[key] is None and math.isnan(g[key])) or math.isclose(g[key], w[key], rel_tol=1e-12)
            np.testing.assert_allclose(g["item_rest"], [math.nan if v is None else v for v in w["item_rest"]],
                                       rtol=1e-12, atol=0)
    _, sums = mtcars.scales(fx["scores"]["k"])
    np.testing.assert_allclose(sums, np.array(fx["scores"]["sum_scores"]), rtol=0, atol=1e-12)


def test_refinement_moves_the_misplaced_variable():
    # The table of the tool's test: x correlates 0.6 with b1 alone, so the tree
    # puts it with the b's, but 0.537 with the a's component against 0.485 with
    # that of b1, b2, b3, x (numpy's eigenvectors, below).
    path = REPO / "tests" / "cli" / "data" / "misplaced.csv"
    x = np.loadtxt(path, delimiter=",", skiprows=1)
    a = mirvoldane.analyse(x, names=["a1", "a2", "a3", "b1", "b2", "b3", "x"])
    before = a.partition(2)
    assert before[6] == before[3]
    cor = np.corrcoef(x, rowvar=False)

    def with_component(members):
        w, v = np.linalg.eigh(cor[np.ix_(members, members)])
        return abs(cor[6, members] @ v[:, -1]) / math.sqrt(w[-1])

    assert with_component([0, 1, 2]) > with_component([3, 4, 5, 6])
    got = a.refine(2)
    assert got["moved"] == 1 and got["rounds"] == 2
    assert got["cluster"][6] == got["cluster"][0] == before[0]
    assert list(got["cluster"][:6]) == list(before[:6])


def test_refinement_equals_the_shared_fixture(mtcars):
    if not FIXTURE.exists():
        pytest.skip("no shared fixture in this tree")
    fx = json.loads(FIXTURE.read_text())
    for k in range(1, mtcars.p + 1):
        got, want = mtcars.refine(k), fx["refined"][k - 1]
        assert list(got["cluster"]) == want["clusters"]
        assert (got["moved"], got["rounds"]) == (want["moved"], want["rounds"])
