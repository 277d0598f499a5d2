"""Shared fixtures. The package is imported from the source tree; the library
comes from MIRVOLDANE_LIBRARY or the package's own search. With
MIRVOLDANE_TEST_INSTALLED=1 the tests run against the installed package
instead, the source tree left off the path."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPO = PYTHON_DIR.parent
INSTALLED = bool(os.environ.get("MIRVOLDANE_TEST_INSTALLED"))
if not INSTALLED:
    sys.path.insert(0, str(PYTHON_DIR))

import mirvoldane  # noqa: E402


def bytes_of(a):
    return np.asarray(a).tobytes(order="F")


def assert_same_bits(a, b, what=""):
    a, b = np.asarray(a), np.asarray(b)
    assert a.shape == b.shape, what
    assert a.dtype == b.dtype, what
    assert bytes_of(a) == bytes_of(b), f"{what}: bits differ"


@pytest.fixture(scope="session")
def mtcars_frame():
    pd = pytest.importorskip("pandas")
    return pd.read_csv(REPO / "data" / "mtcars.csv", index_col=0)


@pytest.fixture(scope="session")
def mtcars(mtcars_frame):
    return mirvoldane.analyse(mtcars_frame)


def correlated_table(n, p, seed, groups=3):
    """A table whose columns form `groups` correlated blocks plus noise."""
    rng = np.random.default_rng(seed)
    factors = rng.standard_normal((n, groups))
    load = rng.uniform(0.3, 1.0, size=p)
    which = np.arange(p) % groups
    x = factors[:, which] * load + rng.standard_normal((n, p)) * (1.1 - load)
    return x * rng.uniform(0.5, 20.0, size=p) + rng.uniform(-5, 5, size=p)
