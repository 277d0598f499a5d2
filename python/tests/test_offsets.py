"""Columns far from zero for their spread (docs/offsets.md), on the shared
fixture tests/fixtures/offset_columns.json: its table moved by 1e8 and 1e12
times each column's spread, and a column that differs from 1e8 in one row.
The moved tables are exact translations of the table, so they must give its
correlations (to 1e-9 of the exact ones in the fixture), partitions,
standardised values and scores, and its means plus the offsets."""

import json
import subprocess
import warnings

import numpy as np
import pytest

import mirvoldane
from conftest import REPO, assert_same_bits
from mirvoldane import _analysis, _conditioning, _input
from test_export import find_tool

FIXTURE = json.loads((REPO / "tests" / "fixtures" / "offset_columns.json").read_text())
NAMES = FIXTURE["names"]
BASE = np.array(FIXTURE["rows"])
EXACT = FIXTURE["statistics"]
CASES = FIXTURE["cases"]


def quiet_analysis(x, names):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return mirvoldane.analyse(x, names=names)


@pytest.fixture(scope="module")
def base():
    return quiet_analysis(BASE, NAMES)


def test_table_near_zero_keeps_the_librarys_bits(base):
    assert base.notes == ()
    assert not base.shift.any()
    table = _input.prepare(BASE, NAMES)
    direct, ierr = _analysis.call_library(table.x, 1e-12, 1000)
    assert ierr == 0
    for name, value in direct.items():
        assert_same_bits(base.raw[name], value, name)
    assert_same_bits(base.mean, direct["mean"], "mean")


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_moved_tables_give_the_tables_own_results(base, case):
    offset = np.array(case["offset"])
    moved = BASE + offset
    given = moved.copy()
    with pytest.warns(UserWarning) as caught:
        a = mirvoldane.analyse(moved, names=NAMES)
    assert [str(w.message) for w in caught] == [case["note"]]
    assert a.notes == (case["note"],)
    assert_same_bits(moved, given, "the caller's table")
    assert [NAMES[j] for j in np.flatnonzero(a.shift)] == case["shifted"]
    assert list(a.shift) == case["shift"]

    assert np.abs(a.correlation - np.array(EXACT["correlation"])).max() <= 1e-9
    var = np.array(EXACT["variance"])
    assert np.all(np.abs(a.variance - var) <= 1e-9 * var)
    mean = np.array(EXACT["mean"]) + offset
    assert np.all(np.abs(a.mean - mean) <= 1e-15 * np.abs(mean) + 1e-9 * np.sqrt(var))
    assert np.abs(a.standardised - base.standardised).max() <= 1e-9
    for k in range(1, len(NAMES) + 1):
        assert list(a.partition(k)) == list(base.partition(k)), k
        # New rows are shifted as the analysed columns were: the moved rows
        # score as the table's rows do.
        assert np.abs(a.scores(moved, k) - base.scores(BASE, k)).max() <= 1e-9, k
        assert np.abs(a.scores(moved, k) - a.scores(None, k)).max() <= 1e-9, k
    doc = a.to_dict()
    assert doc["shift"] == {name: float(c) for name, c in zip(NAMES, a.shift)}


def test_column_one_above_a_huge_constant_is_analysed():
    near = FIXTURE["near_constant"]
    with pytest.warns(UserWarning, match="lies far from zero"):
        a = mirvoldane.analyse(np.array(near["rows"]), names=near["names"])
    assert a.notes == (near["note"],)
    # Minus its median 1e8 the column is 0, 0, 0, 1: exact statistics.
    assert a.mean[0] == 100000000.25
    assert a.variance[0] == 0.1875
    assert np.abs(a.correlation - np.array(near["statistics"]["correlation"])).max() <= 1e-9


def test_column_one_unit_in_the_last_place_above_one_is_analysed():
    # Once refused as "zero variance": 1, 1, 1, 1 + 2**-52 has variance
    # 3/16 * 2**-104, and correlation 0.8783... with y as in the fixture.
    ulp = 2.0 ** -52
    x = np.array([[1.0, 1.0], [1.0, 2.0], [1.0, 3.0], [1.0 + ulp, 5.0]])
    with pytest.warns(UserWarning, match="lies far from zero"):
        a = mirvoldane.analyse(x)
    assert a.variance[0] == 0.1875 * ulp * ulp
    want = FIXTURE["near_constant"]["statistics"]["correlation"][0][1]
    assert abs(a.correlation[0, 1] - want) <= 1e-9


def test_the_note_names_ten_columns_and_counts_the_rest():
    many = FIXTURE["many_columns"]
    with pytest.warns(UserWarning) as caught:
        a = mirvoldane.analyse(np.array(many["rows"]), names=many["names"])
    assert [str(w.message) for w in caught] == [many["note"]]
    assert a.shift.all()


def test_conditioning_adds_down_the_rows_in_order():
    # Values across many exponents, so that any other order of the sums
    # (numpy's pairwise sum) gives other bits.
    rng = np.random.default_rng(5)
    x = np.asfortranarray(rng.standard_normal((1000, 3)) * 10.0 ** rng.integers(-8, 9, (1000, 3))
                          + np.array([1e9, 3.0, -7e4]))
    got = _conditioning.conditioning(x)
    for j in range(x.shape[1]):
        total = 0.0
        for v in x[:, j]:
            total = total + float(v)
        mean = total / 1000.0
        squares = 0.0
        for v in x[:, j]:
            d = float(v) - mean
            squares = squares + d * d
        assert got[j] == (mean * mean) / (squares / 1000.0), j


def test_the_tool_shifts_the_same_columns_by_the_same_constants(tmp_path):
    tool = find_tool()
    if tool is None:
        pytest.skip("the command-line tool is not built (set MIRVOLDANE_CLI)")
    case = CASES[-1]
    moved = BASE + np.array(case["offset"])
    path = tmp_path / "moved.csv"
    path.write_text(",".join(NAMES) + "\n"
                    + "".join(",".join(repr(float(v)) for v in row) + "\n" for row in moved))
    run = subprocess.run([tool, str(path), "--json", "-", "--json-full"], check=True,
                         capture_output=True, timeout=120)
    theirs = json.loads(run.stdout)
    with pytest.warns(UserWarning):
        ours = mirvoldane.analyse(moved, names=NAMES).to_dict()
    assert theirs["input"]["notes"] == ours["input"]["notes"]
    for key in ("shift", "mean", "variance", "correlation", "standardised"):
        assert theirs[key] == ours[key], key
