"""The interactive report: the page template the command-line tool fills
(share/report.html, shipped here as report.html), filled with this analysis
in the layout of the tool's JSON (docs/report.md lists the fields it reads)."""

import base64
import html
import json
from importlib import resources

import numpy as np

from ._export import to_dict

# Blocks the page never reads: they grow with the rows or with p squared.
_UNREAD = ("standardised", "components", "covariance", "correlation", "membership", "partitions")


def page_data(a, k, given):
    doc = to_dict(a, k, given)
    for key in _UNREAD:
        doc.pop(key, None)
    for node in doc["internal_nodes"]:
        node.pop("variables", None)
        node.pop("split_side", None)
    return doc


def script_safe(text):
    # '<' only occurs inside JSON strings, where \u003c is the same character;
    # so do the two line separators older JavaScript refused in strings.
    return text.replace("<", "\\u003c").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")


def correlation_base64(a):
    """The upper triangle of the correlations, row by row, as little-endian doubles."""
    c = np.asarray(a.correlation, dtype="<f8")
    return base64.b64encode(c[np.triu_indices(a.p)].tobytes()).decode("ascii")


def fill(template, data, correlation):
    at_data = template.index("__MV_DATA__")
    at_cor = template.index("__MV_COR__", at_data)
    return (template[:at_data] + data + template[at_data + len("__MV_DATA__"):at_cor] + correlation
            + template[at_cor + len("__MV_COR__"):])


def page(a, k, given):
    template = resources.files(__package__).joinpath("report.html").read_text(encoding="utf-8")
    data = script_safe(json.dumps(page_data(a, k, given), ensure_ascii=False, allow_nan=False))
    return fill(template, data, correlation_base64(a))


def inline(a, k, given):
    """The page in an iframe of its own, for a notebook cell: its script and
    styles stay apart from the notebook's."""
    return ('<iframe style="width: 100%; height: 720px; border: 1px solid #ddd" srcdoc="'
            + html.escape(page(a, k, given), quote=True) + '"></iframe>')
