"""Cluster summaries, scores and the suggested number of clusters: against
their meaning (correlations and eigenvalues computed here with numpy), the
tool's documented report on the bundled table, and the shared fixture."""

import json
import math

import numpy as np
import pytest

import mirvoldane
from conftest import REPO, correlated_table

FIXTURE = REPO / "tests" / "fixtures" / "mtcars_summaries.json"


@pytest.fixture(scope="module")
def random_analysis():
    x = correlated_table(80, 9, seed=31, groups=3)
    return x, mirvoldane.analyse(x, names=[f"v{j}" for j in range(9)])


def test_partition_numbers_clusters_left_to_right(mtcars):
    for k in range(1, mtcars.p + 1):
        along_walk = mtcars.partition(k)[mtcars.leaf_order]
        firsts = [int(c) for i, c in enumerate(along_walk) if c not in along_walk[:i]]
        assert firsts == list(range(1, k + 1))
        clusters = mtcars.clusters(k)
        assert [c.number for c in clusters] == firsts
        assert [v for c in clusters for v in c.variables] == list(mtcars.leaf_names)


def test_bundled_table_as_the_tools_report_shows_it(mtcars):
    # The report excerpt in the project README: k = 2 suggested with jump 2.20;
    # cluster 1 is node 20 with quality 5.212, cluster 2 node 19 with 3.078.
    assert mtcars.suggested_k() == 2 and round(mtcars.suggested_jump_ratio, 2) == 2.20
    c1, c2 = mtcars.clusters(2)
    assert (c1.node, c2.node) == (20, 19)
    sides = lambda c, s: {v for v, side in zip(c.variables, c.sides) if side == s}
    assert sides(c1, 1) == {"cyl", "disp", "wt"} and sides(c1, 2) == {"drat", "am", "gear", "mpg"}
    assert sides(c2, 1) == {"hp", "carb"} and sides(c2, 2) == {"qsec", "vs"}
    s = mtcars.summary()
    assert [round(c["quality"], 3) for c in s.clusters] == [5.212, 3.078]
    assert [round(100 * c["explained"], 1) for c in s.clusters] == [74.5, 76.9]


@pytest.mark.parametrize("k", [1, 2, 3, 5, 9])
def test_summaries_mean_what_they_say(random_analysis, k):
    x, a = random_analysis
    s = a.summary(k)
    scores = a.scores(None, k)
    number = a.partition(k)
    z = (x - x.mean(axis=0)) / x.std(axis=0)
    r2 = np.array([[np.corrcoef(z[:, v], scores[:, j])[0, 1] ** 2 for j in range(k)]
                   for v in range(a.p)])
    for v, row in enumerate(s.variables):
        assert row["name"] == a.names[v] and row["cluster"] == number[v]
        assert math.isclose(row["own_r2"], r2[v, number[v] - 1], rel_tol=1e-9, abs_tol=1e-12)
        others = np.delete(r2[v], number[v] - 1)
        nearest = others.max() if k > 1 else 0.0
        assert math.isclose(row["nearest_r2"], nearest, rel_tol=1e-9, abs_tol=1e-12)
        assert row["ratio"] == (1.0 - row["own_r2"]) / (1.0 - row["nearest_r2"])
    cor = np.corrcoef(x, rowvar=False)
    for c in s.clusters:
        members = [a.names.index(v) for v in c["variables"]]
        assert c["size"] == len(members)
        top = np.linalg.eigvalsh(cor[np.ix_(members, members)])[-1]
        assert math.isclose(c["quality"], top, rel_tol=1e-8)
        assert math.isclose(c["variance"], scores[:, c["cluster"] - 1].var(), rel_tol=1e-9)
        assert c["explained"] == c["quality"] / c["size"]
    assert math.isclose(s.total_explained, sum(c["quality"] for c in s.clusters) / a.p,
                        rel_tol=1e-15)


def test_single_variable_clusters(random_analysis):
    _, a = random_analysis
    s = a.summary(a.p)
    assert all(v["own_r2"] == 1.0 and v["ratio"] == 0.0 for v in s.variables)
    # The library's split puts every leaf on side 2 of its own node.
    assert all(c["size"] == 1 and c["quality"] == 1.0 and c["sides"] == [2] for c in s.clusters)
    assert s.total_explained == 1.0
    assert a.coefficients(a.p)[np.arange(a.p), a.partition(a.p) - 1].tolist() == [1.0] * a.p


@pytest.mark.parametrize("k", [1, 3, 6])
def test_new_row_scores_reproduce_the_library_components(random_analysis, k):
    x, a = random_analysis
    ours, library = a.scores(x, k), a.scores(None, k)
    scale = np.abs(library).max(axis=0)
    assert np.all(np.abs(ours - library) <= 64 * np.finfo(float).eps * scale)
    # Coefficients: zero outside a cluster, and a unit-variance combination of
    # correlated standardised variables inside it.
    coef = a.coefficients(k)
    number = a.partition(k)
    assert np.all((coef != 0) == (number[:, None] == np.arange(1, k + 1)))


def test_scores_take_a_dataframe_by_column_name(mtcars_frame, mtcars):
    pd = pytest.importorskip("pandas")
    shuffled = mtcars_frame[list(reversed(mtcars_frame.columns))].assign(extra="x").head(5)
    got = mtcars.scores(shuffled, 3)
    assert isinstance(got, pd.DataFrame) and list(got.index) == list(shuffled.index)
    expected = mtcars.scores(mtcars_frame.to_numpy()[:5], 3)
    assert np.array_equal(got.to_numpy(), expected)


@pytest.mark.parametrize("call, error, message", [
    (lambda a: a.scores(np.zeros((3, 4)), 2), ValueError, "the new rows have 4 columns"),
    (lambda a: a.scores(np.full((2, 11), np.nan), 2), ValueError,
     'row index 0, column "mpg": missing value'),
    (lambda a: a.summary(0), ValueError, "k = 0: the table has 11 variables, so k goes from 1 to 11"),
    (lambda a: a.partition(12), ValueError, "k goes from 1 to 11"),
    (lambda a: a.clusters(2.5), ValueError,
     r"k must be a whole number from 1 to 11 \(the number of variables\); got 2.5"),
    (lambda a: a.summary(np.nan), ValueError, "k must be a whole number from 1 to 11"),
    (lambda a: a.coefficients(True), TypeError,
     r"k must be a whole number from 1 to 11 \(the number of variables\), not bool"),
    (lambda a: a.partition("2"), TypeError, "k must be a whole number from 1 to 11"),
    (lambda a: a.jump(1), ValueError, "jumps are defined for k from 2 to 10"),
    (lambda a: a.jump(2.5), ValueError, "k must be a whole number from 2 to 10 .*; got 2.5"),
    (lambda a: a.jump(None), TypeError, "k must be a whole number from 2 to 10 .*, not NoneType"),
    (lambda a: a.leaves_under(22), ValueError, "nodes go from 1 to 21"),
    (lambda a: a.leaves_under(2.5), ValueError,
     r"node must be a whole number from 1 to 21 \(the nodes of the tree\); got 2.5"),
    (lambda a: a.leaves_under(None), TypeError, "node must be a whole number from 1 to 21"),
    (lambda a: a.scores(np.ma.masked_array(np.ones((2, 11)), mask=np.eye(2, 11)), 2), ValueError,
     r'row index 0, column "mpg": missing value \(masked\)'),
])
def test_refusals_of_derived_results(mtcars, call, error, message):
    with pytest.raises(error, match=message):
        call(mtcars)


def test_whole_numbers_of_any_type_are_taken_as_k(mtcars):
    assert mtcars.clusters(3.0) == mtcars.clusters(np.int16(3)) == mtcars.clusters(3)
    assert mtcars.jump(np.float64(2.0)) == mtcars.jump(2)
    assert mtcars.leaves_under(12.0) == mtcars.leaves_under(12)


def test_scores_refuse_a_duplicated_column_name_by_name(mtcars_frame, mtcars):
    pd = pytest.importorskip("pandas")
    twice = pd.concat([mtcars_frame, mtcars_frame[["wt"]] * 1000], axis=1)
    with pytest.raises(ValueError, match=r'the column name "wt" appears twice \(columns 6 and 12\)'):
        mtcars.scores(twice, 2)
    # A duplicated column the analysis does not use is only ignored.
    extra = pd.concat([mtcars_frame, pd.DataFrame({"x": 1.0, "y": 2.0}, index=mtcars_frame.index)
                       .rename(columns={"y": "x"})], axis=1)
    assert np.array_equal(mtcars.scores(extra, 2).to_numpy(), mtcars.scores(mtcars_frame, 2).to_numpy())


def test_scores_name_pandas_missing_cells_na(mtcars_frame, mtcars):
    pd = pytest.importorskip("pandas")
    frame = mtcars_frame.astype({"hp": "Int64"})
    frame.loc["Fiat 128", "hp"] = pd.NA
    with pytest.raises(ValueError, match="row 'Fiat 128', column \"hp\": missing value \\(NA\\)"):
        mtcars.scores(frame, 2)


def test_scores_refuse_a_dataframe_without_the_analysed_columns(mtcars_frame, mtcars):
    with pytest.raises(ValueError, match='lack the analysed columns "mpg", "wt"'):
        mtcars.scores(mtcars_frame.drop(columns=["mpg", "wt"]), 2)


# -- the shared fixture --------------------------------------------------------------

def close(a, b, rel):
    return a == b or math.isclose(a, b, rel_tol=rel, abs_tol=0.0)


@pytest.fixture(scope="module")
def fixture():
    if not FIXTURE.exists():
        pytest.skip("no shared fixture in this tree")
    return json.loads(FIXTURE.read_text())


def test_summaries_equal_the_shared_fixture(fixture, mtcars):
    assert fixture["variables"] == list(mtcars.names)
    assert fixture["suggested_k"] == mtcars.suggested_k()
    assert len(fixture["partitions"]) == mtcars.p
    for want in fixture["partitions"]:
        got = mtcars.summary(want["k"])
        assert close(got.total_explained, want["total_explained"], 1e-12), want["k"]
        assert len(got.clusters) == len(want["clusters"])
        for g, w in zip(got.clusters, want["clusters"]):
            for key in ("cluster", "node", "size", "variables", "sides"):
                assert g[key] == w[key], (want["k"], key)
            for key in ("variance", "quality", "explained"):
                assert close(g[key], w[key], 1e-12), (want["k"], key)
        for g, w in zip(got.variables, want["variables"]):
            assert g["name"] == w["name"] and g["cluster"] == w["cluster"]
            for key in ("own_r2", "nearest_r2", "ratio"):
                assert close(g[key], w[key], 1e-12), (want["k"], g["name"], key)
    linkage = mtcars.linkage()
    want = np.array(fixture["linkage"], dtype=float)
    assert want.shape == linkage.shape
    assert np.array_equal(want[:, [0, 1, 3]], linkage[:, [0, 1, 3]])
    np.testing.assert_allclose(linkage[:, 2], want[:, 2], rtol=1e-12, atol=0)


def test_scores_equal_the_shared_fixture(fixture, mtcars, mtcars_frame):
    want = fixture["scores"]
    k = want["k"]
    assert [c.node for c in mtcars.clusters(k)] == want["nodes"]
    np.testing.assert_allclose(mtcars.coefficients(k), np.array(want["coefficients"]),
                               rtol=0, atol=1e-12)
    np.testing.assert_allclose(mtcars.scores(mtcars_frame, k).to_numpy(),
                               np.array(want["rows"]), rtol=0, atol=1e-12)
