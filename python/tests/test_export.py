"""to_dict against the command-line tool's JSON, and the drawing."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import mirvoldane
from conftest import REPO, correlated_table


def find_tool():
    named = os.environ.get("MIRVOLDANE_CLI")
    if named:
        return named
    for build in ("release", "run", "lib"):
        path = REPO / "build" / build / "cli" / "mirvoldane"
        if path.exists():
            return str(path)
    return None


def compare(ours, theirs, path="$"):
    """Every field of the tool's document is in ours with the same value
    (numbers to 1e-15 relative: both sides print what the library computed)."""
    if isinstance(theirs, dict):
        assert isinstance(ours, dict), path
        missing = [key for key in theirs if key not in ours]
        assert not missing, f"{path}: to_dict lacks {missing}"
        for key in theirs:
            compare(ours[key], theirs[key], f"{path}.{key}")
    elif isinstance(theirs, list):
        assert isinstance(ours, list) and len(ours) == len(theirs), path
        for i, (o, t) in enumerate(zip(ours, theirs)):
            compare(o, t, f"{path}[{i}]")
    elif isinstance(theirs, float) and isinstance(ours, float):
        assert ours == theirs or abs(ours - theirs) <= 1e-15 * abs(theirs), path
    else:
        assert ours == theirs, path


@pytest.mark.parametrize("k", [None, 4])
def test_to_dict_carries_every_field_of_the_tools_json(tmp_path, mtcars, k):
    tool = find_tool()
    if tool is None:
        pytest.skip("the command-line tool is not built (set MIRVOLDANE_CLI)")
    out = tmp_path / "mtcars.json"
    args = [tool, str(REPO / "data" / "mtcars.csv"), "-q", "--json", str(out)]
    if k is not None:
        args += ["-k", str(k)]
    subprocess.run(args, check=True, capture_output=True, timeout=120)
    theirs = json.loads(out.read_text())
    ours = mtcars.to_dict(k)
    # The input section describes a file for the tool and an object here.
    tool_input = theirs.pop("input")
    for key in ("rows", "variables", "skipped_columns"):
        assert ours["input"][key] == tool_input[key]
    assert set(tool_input) <= set(ours["input"])
    compare(ours, theirs)


def test_to_dict_is_plain_json():
    x = correlated_table(20, 5, seed=41)
    doc = mirvoldane.analyse(x).to_dict()
    text = json.dumps(doc, allow_nan=False)
    assert json.loads(text)["chosen_partition"]["k"] == doc["chosen_partition"]["k"]


def test_plot_draws_the_dendrogram_in_leaf_order(mtcars):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    ax = mtcars.plot(3)
    try:
        assert [t.get_text() for t in ax.get_yticklabels()] == list(mtcars.leaf_names)
        assert len(ax.lines) == mtcars.p - 1
        tops = sorted(max(line.get_xdata()) for line in ax.lines)
        np.testing.assert_array_equal(tops, mtcars.linkage()[:, 2])
        colours = {t.get_text(): t.get_color() for t in ax.get_yticklabels()}
        for cluster in mtcars.clusters(3):
            assert len({colours[v] for v in cluster.variables}) == 1
        assert len(set(colours.values())) == 3
    finally:
        plt.close("all")


def test_plot_without_matplotlib_names_the_package(tmp_path):
    code = ("import sys\n"
            "sys.modules['matplotlib'] = None\n"
            "sys.modules['matplotlib.pyplot'] = None\n"
            "import mirvoldane\n"
            "a = mirvoldane.analyse([[1, 2, 0], [2, 1, 1], [3, 5, 3], [4, 4, 1]])\n"
            "try:\n"
            "    a.plot()\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    res = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=120)
    assert "python3-matplotlib" in res.stdout, res.stderr
