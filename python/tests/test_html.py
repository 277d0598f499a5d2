"""The report page against the command-line tool's: one template, the same data."""

import base64
import json
import re
import subprocess

import numpy as np
import pytest

import mirvoldane
from conftest import REPO, correlated_table
from test_export import find_tool

DATA = re.compile(r'<script type="application/json" id="mv-data">(.*?)</script>', re.S)
COR = re.compile(r'<script type="text/plain" id="mv-cor">(.*?)</script>', re.S)


def blocks(page):
    data, cor = DATA.findall(page), COR.findall(page)
    assert len(data) == 1 and len(cor) == 1
    return json.loads(data[0]), cor[0], COR.sub("", DATA.sub("", page))


# What the page reads (docs/report.md), field by field.
def read_by_page(doc):
    return {
        "variables": doc["variables"],
        "rows": doc["input"]["rows"],
        "leaves": [(v["weight"], v["weight_squared"]) for v in doc["leaves"]],
        "internal_nodes": [(n["node"], n["first_child"], n["second_child"], n["lambda1"], n["lambda2_loss"],
                            n["quality"], n["weight_squared"]) for n in doc["internal_nodes"]],
        "walk": doc["walk_order"]["leaf_nodes"],
        "chosen": (doc["chosen_partition"]["k"], doc["chosen_partition"]["suggested_k"]),
    }


@pytest.mark.parametrize("k", [None, 5])
def test_the_page_is_the_tools_page(tmp_path, mtcars, k):
    tool = find_tool()
    if tool is None:
        pytest.skip("the command-line tool is not built (set MIRVOLDANE_CLI)")
    out = tmp_path / "mtcars.html"
    args = [tool, str(REPO / "data" / "mtcars.csv"), "-q", "--html", str(out)] + (["-k", str(k)] if k else [])
    subprocess.run(args, check=True, capture_output=True, timeout=120)
    theirs_data, theirs_cor, theirs_page = blocks(out.read_text(encoding="utf-8"))
    ours_data, ours_cor, ours_page = blocks(mtcars.to_html(tmp_path / "ours.html", k=k))
    assert ours_page == theirs_page  # the same template, script and styles
    assert ours_cor == theirs_cor  # the same correlation bits
    assert read_by_page(ours_data) == read_by_page(theirs_data)  # numbers exactly equal
    assert (tmp_path / "ours.html").read_text(encoding="utf-8") == mtcars.to_html(k=k)


def test_the_correlations_decode_to_the_upper_triangle():
    x = correlated_table(30, 6, seed=7)
    a = mirvoldane.analyse(x)
    _, cor, _ = blocks(a.to_html())
    values = np.frombuffer(base64.b64decode(cor), dtype="<f8")
    want = [a.correlation[i, j] for i in range(6) for j in range(i, 6)]
    assert values.tobytes() == np.asarray(want).tobytes()


def test_names_stay_text_in_the_page_and_the_notebook_frame():
    x = correlated_table(25, 4, seed=3)
    names = ["a</script><script>alert(1)</script>", "b\u2028c", "<!--d", 'e"&']
    a = mirvoldane.analyse(x, names=names)
    page = a.to_html()
    data, _, _ = blocks(page)
    assert data["variables"] == names
    assert "\u2028" not in page and "<!--d" not in page
    frame = a._repr_html_()
    assert frame.startswith("<iframe") and frame.count("<script") == 0  # escaped inside srcdoc


def test_the_template_is_the_shared_one():
    shipped = (REPO / "python" / "mirvoldane" / "report.html").read_bytes()
    assert shipped == (REPO / "share" / "report.html").read_bytes()
