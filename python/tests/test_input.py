"""How tables reach the library, and every refusal before or after the call."""

import warnings

import numpy as np
import pytest

import mirvoldane
from mirvoldane import _input
from conftest import assert_same_bits, correlated_table

OUTPUTS = ("z", "mean", "var", "cov", "cor", "merge", "nodes", "coef", "weight", "tot",
           "leaforder", "leaflist", "part", "partord", "clusord", "member", "comp", "vcov",
           "vload", "ccov", "ccor")


def assert_same_analysis(a, b):
    for key in OUTPUTS:
        assert_same_bits(a.raw[key], b.raw[key], key)


# Small integers: exact in every type below, so each conversion must give the
# analysis of the same float64 table, bit for bit.
INTS = np.array([[3, 1, 4, 1, 5], [9, 2, 6, 5, 3], [5, 8, 9, 7, 9], [3, 2, 3, 8, 4],
                 [6, 2, 6, 4, 3], [3, 8, 3, 2, 7], [9, 5, 0, 2, 8], [8, 4, 1, 9, 7]])


@pytest.mark.parametrize("convert", [
    pytest.param(lambda x: np.ascontiguousarray(x, dtype=np.float64), id="C-order float64"),
    pytest.param(lambda x: np.asfortranarray(x, dtype=np.float64), id="F-order float64"),
    pytest.param(lambda x: x.astype(np.int64), id="int64"),
    pytest.param(lambda x: np.asfortranarray(x.astype(np.int32)), id="F-order int32"),
    pytest.param(lambda x: x.astype(np.uint8), id="uint8"),
    pytest.param(lambda x: x.astype(np.float32), id="float32"),
    pytest.param(lambda x: x.astype(np.float16), id="float16"),
    pytest.param(lambda x: x.tolist(), id="nested lists"),
    pytest.param(lambda x: np.repeat(x.astype(float), 2, axis=1)[::1, ::2], id="strided view"),
])
def test_every_input_form_gives_the_float64_analysis(convert):
    reference = mirvoldane.analyse(np.asfortranarray(INTS, dtype=np.float64))
    assert_same_analysis(mirvoldane.analyse(convert(INTS)), reference)


def test_float32_values_are_widened_exactly():
    x = correlated_table(40, 6, seed=3).astype(np.float32)
    assert_same_analysis(mirvoldane.analyse(x), mirvoldane.analyse(x.astype(np.float64)))


def test_a_fortran_float64_table_is_not_copied():
    x = np.asfortranarray(correlated_table(30, 4, seed=4))
    assert _input.prepare(x, None).x is x
    assert _input.prepare(np.ascontiguousarray(x), None).x.flags.f_contiguous


def test_dataframe_leaves_out_text_columns_with_a_warning(mtcars_frame):
    pd = pytest.importorskip("pandas")
    frame = mtcars_frame.copy()
    frame.insert(2, "maker", [name.split()[0] for name in frame.index])
    frame["origin"] = pd.Categorical(["x"] * len(frame))
    with pytest.warns(UserWarning, match='column "maker" is not numeric.*column "origin"'):
        a = mirvoldane.analyse(frame)
    assert a.skipped_columns == ("maker", "origin")
    assert a.names == tuple(mtcars_frame.columns)
    assert a.row_labels == tuple(mtcars_frame.index)
    assert_same_analysis(a, mirvoldane.analyse(mtcars_frame.to_numpy()))


def test_dataframe_of_numbers_gives_no_warning_and_default_row_labels():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(INTS, columns=list("abcde")).astype({"a": "int8", "b": "float32"})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        a = mirvoldane.analyse(frame)
    assert a.names == tuple("abcde") and a.row_labels[0] == "row 1"
    assert_same_analysis(a, mirvoldane.analyse(INTS))


def test_names_travel_with_arrays():
    a = mirvoldane.analyse(INTS, names=["a", "b", "c", "d", "e"])
    assert a.names == ("a", "b", "c", "d", "e")
    assert set(a.leaf_names) == set(a.names)
    assert mirvoldane.analyse(INTS).names == ("V1", "V2", "V3", "V4", "V5")


def _with(cells):
    x = INTS.astype(float)
    for (i, j), v in cells.items():
        x[i, j] = v
    return x


def _masked(x, *cells):
    mask = np.zeros(x.shape, dtype=bool)
    for cell in cells:
        mask[cell] = True
    return np.ma.masked_array(x, mask=mask)


CONSTANT = np.column_stack([INTS[:, :2], np.full(8, 2.5), INTS[:, 2:]])
HUGE = np.column_stack([INTS[:, :3], [1e200, -1e200] * 4])
TINY = np.column_stack([INTS[:, :3], [1e-155, -1e-155] * 4])


@pytest.mark.parametrize("data, kwargs, error, message", [
    (np.arange(5.0), {}, ValueError, r"2-D table .*1 dimension, shape \(5,\)"),
    (np.zeros((2, 3, 4)), {}, ValueError, "2-D table .*3 dimensions"),
    (INTS[:, :1], {}, ValueError, r'1 numeric column \("V1"\); the analysis needs at least 2'),
    (np.zeros((5, 0)), {}, ValueError, "0 numeric columns; the analysis needs at least 2"),
    (INTS[:1], {}, ValueError, "1 data row; the analysis needs at least 2"),
    (INTS[:0], {}, ValueError, "0 data rows; the analysis needs at least 2"),
    (_with({(3, 1): np.nan}), {}, ValueError,
     r'row index 3, column "V2": missing value \(NaN\)'),
    (_with({(5, 0): np.nan, (2, 4): np.inf}), {}, ValueError,
     'row index 2, column "V5": Inf is infinite; the analysis needs finite numbers'),
    (_with({(1, 2): -np.inf}), {"names": list("abcde")}, ValueError,
     'row index 1, column "c": -Inf is infinite'),
    (CONSTANT, {}, ValueError, r'column "V3" is constant \(every row holds 2.5\): a variable '
     "without variance cannot be clustered"),
    (HUGE, {}, ValueError, 'column "V4": its values are too large for double precision'),
    (TINY, {}, ValueError, 'column "V4": its variance is too small for double precision'),
    (INTS, {"names": ["a", "b"]}, ValueError, "2 names for 5 columns"),
    (INTS, {"names": list("abcda")}, ValueError,
     r'the column name "a" appears twice \(columns 1 and 5\)'),
    (INTS.astype(complex), {}, TypeError, "complex numbers"),
    (np.array([["1", "x"], ["2", "3"]]), {}, TypeError, "not numeric"),
    (INTS, {"eps": 0.0}, ValueError, "eps must be a positive number"),
    (INTS, {"eps": np.nan}, ValueError, "eps must be a positive number"),
    (INTS, {"eps": "small"}, TypeError, "eps must be a number"),
    (INTS, {"maxiter": 0}, ValueError, "maxiter must be an integer from 1"),
    (INTS, {"maxiter": 10.0}, TypeError, "maxiter must be an integer"),
    # A masked cell is missing, whatever value sits under the mask.
    (_masked(_with({(2, 1): 1e6}), (2, 1)), {}, ValueError,
     r'row index 2, column "V2": missing value \(masked\); leave out incomplete rows'),
    (_masked(_with({(3, 4): np.nan}), (6, 2), (3, 4)), {}, ValueError,
     r'row index 3, column "V5": missing value \(masked\)'),
    (_masked(_with({(1, 0): np.nan}), (4, 3)), {}, ValueError,
     r'row index 1, column "V1": missing value \(NaN\)'),
    (INTS.astype("datetime64[D]"), {}, TypeError,
     r"the data are dates or durations \(datetime64\[D\]\), not real numbers"),
    (INTS.astype("timedelta64[s]"), {}, TypeError,
     r"dates or durations \(timedelta64\[s\]\)"),
])
def test_refusals_in_the_tools_words(data, kwargs, error, message):
    with pytest.raises(error, match=message):
        mirvoldane.analyse(data, **kwargs)


def test_dataframe_refusals_name_rows_by_label(mtcars_frame):
    pd = pytest.importorskip("pandas")
    frame = mtcars_frame.astype({"hp": "Int64"})
    frame.loc["Valiant", "hp"] = pd.NA
    with pytest.raises(ValueError, match="row 'Valiant', column \"hp\": missing value \\(NA\\)"):
        mirvoldane.analyse(frame)
    # None in an object column made numeric, and NaN, each named as they are.
    frame = mtcars_frame.astype({"hp": "float64"})
    frame.loc["Valiant", "hp"] = np.nan
    with pytest.raises(ValueError, match=r"missing value \(NaN\)"):
        mirvoldane.analyse(frame)
    text = pd.DataFrame({"a": ["x", "y", "z"], "b": [1.0, 2.0, 4.0]})
    with pytest.warns(UserWarning), pytest.raises(
            ValueError, match=r'1 numeric column \("b"\).*\(not numeric: a\)'):
        mirvoldane.analyse(text)


def test_a_masked_array_without_masked_cells_is_its_data():
    x = correlated_table(40, 6, seed=3)
    masked = np.ma.masked_array(x, mask=np.zeros_like(x, dtype=bool))
    assert_same_analysis(mirvoldane.analyse(masked), mirvoldane.analyse(x))
    assert mirvoldane.analyse(np.ma.masked_array(x)).mean.tobytes() == \
        mirvoldane.analyse(x).mean.tobytes()


def test_dataframe_date_and_duration_columns_are_left_out_like_text():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"when": pd.date_range("2020-01-01", periods=8),
                          "took": pd.to_timedelta(INTS[:, 0], unit="s"),
                          "a": INTS[:, 1], "b": INTS[:, 2], "c": INTS[:, 3]})
    with pytest.warns(UserWarning, match='column "when" is not numeric: left out; '
                                         'column "took" is not numeric: left out'):
        a = mirvoldane.analyse(frame)
    assert a.names == ("a", "b", "c") and a.skipped_columns == ("when", "took")


def test_a_correlation_that_is_not_finite_is_refused_by_its_pair():
    # Not reachable from finite cells whose variances pass the checks above;
    # the check stays for the tool's parity and is exercised directly.
    table = _input.prepare(INTS, list("abcde"))
    cor = np.eye(5)
    cor[3, 1] = cor[1, 3] = np.inf
    err = _input.refuse_statistics(table, np.ones(5), np.ones(5), cor, 0)
    assert 'column "b" and column "d": their correlation is not finite' in str(err)
    assert _input.refuse_statistics(table, np.ones(5), np.ones(5), np.eye(5), 0) is None
