"""Bootstrap support of the nodes (docs/bootstrap.md): the shared fixture, the
same bits however the replicates are split (threads, blocks, Dask workers),
the refusals in the library's words, and the replicates' rows recomputed
here from the generator's published description, then the support counts
recomputed from those rows with the package's own analysis."""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import mirvoldane
from mirvoldane import _analysis, _bootstrap
from conftest import INSTALLED, PYTHON_DIR, REPO, assert_same_bits, correlated_table

FIXTURE = json.loads((REPO / "tests" / "fixtures" / "bootstrap_mtcars.json").read_text())
FIT_COLUMNS = ("bp", "bp_se", "au", "au_se", "bp_fit", "bp_fit_se", "v", "c", "rss", "df",
               "fit_p")


def test_bundled_table_reproduces_the_shared_fixture(mtcars):
    assert list(mtcars.names) == FIXTURE["names"]
    b = mtcars.bootstrap(replicates=FIXTURE["replicates"], scales=FIXTURE["scales"],
                         seed=FIXTURE["seed"])
    nodes = FIXTURE["nodes"]
    assert b.valid.tolist() == FIXTURE["valid"]
    assert b.support.tolist() == [node["support"] for node in nodes]
    assert b["node"].tolist() == [node["node"] for node in nodes]
    assert b["size"].tolist() == [node["size"] for node in nodes]
    assert b["flag"].tolist() == [node["flag"] for node in nodes]
    for column in FIT_COLUMNS:
        want = np.array([math.nan if node[column] is None else node[column] for node in nodes])
        assert_same_bits(b[column], want, column)
    for s, r in enumerate(FIXTURE["scales"]):
        name = "share_" + ("1" if r == 1.0 else repr(r))
        want = np.array([node["support"][s] / FIXTURE["valid"][s] for node in nodes])
        assert_same_bits(b[name], want, name)
    assert (b.scales, b.replicates, b.seed) == (tuple(FIXTURE["scales"]), 50, 7)
    assert b.rows == (16, 32, 45)  # floor(r * 32 + 0.5)


def test_result_names_the_variables_and_carries_its_settings(mtcars):
    b = mtcars.bootstrap(replicates=5, scales=[0.5, 1.0, 1.0], seed=3)
    assert b.table.dtype.names[-3:] == ("share_0.5", "share_1", "share_1 (2)")
    for node in range(mtcars.p + 1, 2 * mtcars.p):
        row = b.node(node)
        assert row["node"] == node and row["variables"] == tuple(mtcars.leaves_under(node))
        assert row["size"] == len(row["variables"])
    with pytest.raises(ValueError, match="internal nodes go from 12 to 21"):
        b.node(mtcars.p)
    frame = b.frame()
    assert frame.index.name == "node" and frame.index.tolist() == b["node"].tolist()
    for column in b.table.dtype.names[1:]:
        if column != "flag":
            assert_same_bits(frame[column].to_numpy(), b[column], column)
    assert frame["flag"].tolist() == b["flag"].tolist()
    assert frame.attrs == {"valid": (5, 5, 5), "scales": (0.5, 1.0, 1.0), "replicates": 5,
                           "seed": 3}
    assert "replicates that count per scale: 0.5: 5, 1: 5, 1: 5" in repr(b)


@pytest.fixture(scope="module")
def grouped():
    """A table with structure, so that counts vary from node to node and scale to scale."""
    return mirvoldane.analyse(correlated_table(60, 9, seed=5, groups=3))


SPLITS = [  # (threads, block): the reference runs every replicate in one call
    (1, None), (2, None), (3, None), (None, None), (1, 1), (2, 7), (3.0, 29), (None, 1000)]


def _same_result(b, ref, what):
    assert_same_bits(b.support, ref.support, f"{what}: support")
    assert_same_bits(b.valid, ref.valid, f"{what}: valid")
    for column in FIT_COLUMNS:
        assert_same_bits(b[column], ref[column], f"{what}: {column}")


def test_threads_and_blocks_give_the_same_bits(grouped):
    settings = dict(replicates=29, scales=[0.3, 0.7, 1.0, 1.4], seed=2**40 + 3)
    ref = grouped.bootstrap(**settings, threads=1)
    assert ((ref.support > 0) & (ref.support < 29)).sum() >= 10  # counts that can differ
    for threads, block in SPLITS:
        _same_result(grouped.bootstrap(**settings, threads=threads, block=block), ref,
                     f"threads={threads}, block={block}")


@pytest.fixture(scope="module", params=[1, 2], ids=["1 worker", "2 workers"])
def dask_client(request):
    distributed = pytest.importorskip("distributed")
    import logging
    cluster = distributed.LocalCluster(n_workers=request.param, threads_per_worker=1,
                                       processes=True, dashboard_address=":0",
                                       silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_dask_workers_give_the_same_bits_as_no_client(grouped, dask_client):
    settings = dict(replicates=29, scales=[0.3, 0.7, 1.0, 1.4], seed=2**40 + 3)
    ref = grouped.bootstrap(**settings, threads=1)
    for threads, block in [(None, None), (None, 1), (2, 10), (1, 29)]:
        _same_result(grouped.bootstrap(**settings, threads=threads, block=block,
                                       client=dask_client), ref,
                     f"{len(dask_client.scheduler_info()['workers'])} workers, "
                     f"threads={threads}, block={block}")


REFUSALS = [
    (dict(replicates=0), ValueError,
     "the number of replicates must be a whole number from 1 to 10000000"),
    (dict(replicates=2.5), ValueError,
     "the number of replicates must be a whole number from 1 to 10000000"),
    (dict(replicates=10**400), ValueError,
     "the number of replicates must be a whole number from 1 to 10000000"),
    (dict(replicates=0, scales=[], seed=-1), ValueError,  # replicates are checked first
     "the number of replicates must be a whole number from 1 to 10000000"),
    (dict(scales=[]), ValueError, "give from 1 to 100 scales"),
    (dict(scales=[1.0] * 101), ValueError, "give from 1 to 100 scales"),
    (dict(scales=[0.5, -1]), ValueError,
     "scale -1 is not a positive number: every scale must be one"),
    (dict(scales=[float("inf")]), ValueError,
     "scale inf is not a positive number: every scale must be one"),
    (dict(scales=[0.01]), ValueError, "scale 0.01 draws 0 of the 32 rows: every scale must "
                                      "draw at least 2 (the scale times the rows, rounded)"),
    (dict(seed=-1), ValueError, "the seed must be a whole number from 0 to 9007199254740991"),
    (dict(seed=2**53), ValueError, "the seed must be a whole number from 0 to 9007199254740991"),
    (dict(seed=0.5), ValueError, "the seed must be a whole number from 0 to 9007199254740991"),
    (dict(threads=-1), ValueError,
     "threads must be a whole number from 0 to 2147483647 (0: the library's rule); got -1"),
    (dict(threads=1.5), ValueError,
     "threads must be a whole number from 0 to 2147483647 (0: the library's rule); got 1.5"),
    (dict(block=0), ValueError,
     "block must be a whole number from 1 to 2147483647 (replicates per block); got 0"),
    (dict(replicates="10"), TypeError, "the number of replicates must be a whole number, not str"),
    (dict(replicates=True), TypeError,
     "the number of replicates must be a whole number, not bool"),
    (dict(seed="7"), TypeError, "the seed must be a whole number, not str"),
    (dict(scales="0.5"), TypeError, "scales must be a sequence of numbers, not str"),
    (dict(scales=[0.5, None]), TypeError, "scales must be numbers, not NoneType"),
    (dict(threads="2"), TypeError,
     "threads must be a whole number from 0 to 2147483647 (0: the library's rule), not str"),
    (dict(block=None, threads=[2]), TypeError,
     "threads must be a whole number from 0 to 2147483647 (0: the library's rule), not list"),
    (dict(block="5"), TypeError,
     "block must be a whole number from 1 to 2147483647 (replicates per block), not str"),
]


@pytest.mark.parametrize("settings, kind, message", REFUSALS)
def test_settings_are_refused_in_the_librarys_words(mtcars, settings, kind, message):
    with pytest.raises(kind) as caught:
        mtcars.bootstrap(**settings)
    assert str(caught.value) == message


def test_extreme_settings_that_are_sound_run(mtcars):
    b = mtcars.bootstrap(replicates=1, scales=[2 / 32, 100.0], seed=2**53 - 1)
    assert b.rows == (2, 3200) and b.valid.sum() <= 2 and b.replicates == 1


# -- the generator, recomputed from its description in docs/bootstrap.md -------------------

M32 = 0xFFFFFFFF


def philox4x32_10(counter, key):
    c0, c1, c2, c3 = counter
    k0, k1 = key
    for round_ in range(10):
        if round_ > 0:
            k0, k1 = (k0 + 0x9E3779B9) & M32, (k1 + 0xBB67AE85) & M32
        p0, p1 = 0xD2511F53 * c0, 0xCD9E8D57 * c2
        c0, c1, c2, c3 = (p1 >> 32) ^ c1 ^ k0, p1 & M32, (p0 >> 32) ^ c3 ^ k1, p0 & M32
    return c0, c1, c2, c3


def replicate_rows(seed, r, b, n, count=None):
    """The rows of replicate b at scale r as its table holds them: the draws
    (all of them, or the first count) in increasing order."""
    if count is None:
        count = math.floor(r * n + 0.5)
    bits = struct.unpack("<Q", struct.pack("<d", r))[0]
    rows = []
    for k in range(count):
        out = philox4x32_10((k // 2, b, bits & M32, bits >> 32), (seed & M32, seed >> 32))
        w = out[0] | out[1] << 32 if k % 2 == 0 else out[2] | out[3] << 32
        rows.append((w * n) >> 64)
    return np.array(sorted(rows), dtype=np.int64)


def test_philox_here_is_the_published_generator():
    # The known-answer vectors published with the generator.
    cases = [
        ((0, 0, 0, 0), (0, 0), (0x6627E8D5, 0xE169C58D, 0xBC57AC4C, 0x9B00DBD8)),
        ((M32,) * 4, (M32, M32), (0x408F276D, 0x41C83B0E, 0xA20BC7C6, 0x6D5451FD)),
        ((0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344), (0xA4093822, 0x299F31D0),
         (0xD16CFE09, 0x94FDCCEB, 0x5001E420, 0x24126EA1)),
    ]
    for counter, key, want in cases:
        assert philox4x32_10(counter, key) == want


@pytest.mark.parametrize("seed, r, b, n, count", [
    (1, 1.0, 0, 32, 32), (7, 0.5, 3, 32, 16), (2**32 + 5, 0.7, 11, 1000, 700),
    (2**53 - 1, 1.4, 999, 17, 24), (2**64 - 1, 0.7, 2**32 - 1, 3, 5),
    (0, 1.3, 123456, 3_000_017, 9)])
def test_library_draws_the_documented_rows(seed, r, b, n, count):
    want = replicate_rows(seed, r, b, n, count)
    assert_same_bits(_bootstrap.draw_rows(seed, r, b, n, count), want)


def _leaf_sets(analysis):
    return {frozenset(analysis.leaves_under(node)) for node in range(analysis.p + 1, 2 * analysis.p)}


def test_support_counts_are_those_of_the_documented_replicates():
    # A table with a column of mostly zeros, so that some replicates draw it
    # constant and must be left out.
    n = 12
    x = correlated_table(n, 5, seed=13, groups=2)
    x[:, 4] = 0.0
    x[[2, 9], 4] = 1.0
    names = [f"v{j}" for j in range(5)]
    a = mirvoldane.analyse(x, names=names)
    scales, seed, replicates = [0.25, 0.7, 1.0, 1.3], 2**33 + 17, 12
    b = a.bootstrap(replicates=replicates, scales=scales, seed=seed)
    nodes = [frozenset(a.leaves_under(node)) for node in range(a.p + 1, 2 * a.p)]
    support = np.zeros((a.p - 1, len(scales)), dtype=np.int64)
    valid = np.zeros(len(scales), dtype=np.int64)
    for s, r in enumerate(scales):
        for rep in range(replicates):
            table = x[replicate_rows(seed, r, rep, n)]
            if (table == table[0]).all(axis=0).any():
                continue  # a column of one value: no tree
            valid[s] += 1
            found = _leaf_sets(mirvoldane.analyse(table, names=names))
            support[:, s] += [node in found for node in nodes]
    assert 0 < valid[0] < replicates  # the constant draws were met
    assert_same_bits(b.valid, valid)
    assert_same_bits(np.ascontiguousarray(b.support), support)


def test_planted_clusters_are_supported_and_noise_is_not():
    rng = np.random.default_rng(21)
    n = 150
    f = rng.standard_normal((n, 2))
    planted = np.column_stack([f[:, j // 3] + 0.3 * rng.standard_normal(n) for j in range(6)])
    a = mirvoldane.analyse(planted, names=[f"g{j // 3}_{j % 3}" for j in range(6)])
    b = a.bootstrap(replicates=100, scales=[0.7, 1.0, 1.3], seed=4)
    groups = {frozenset(f"g{g}_{i}" for i in range(3)) for g in (0, 1)}
    strong = {frozenset(b.node(node)["variables"]): b.node(node) for node in b["node"]}
    for group in groups:
        assert strong[group]["bp"] >= 0.95 and strong[group]["au"] >= 0.95, group
    noise = mirvoldane.analyse(rng.standard_normal((n, 6)))
    nb = noise.bootstrap(replicates=100, scales=[0.7, 1.0, 1.3], seed=4)
    assert nb["bp"][:-1].max() < 0.9  # the root is always supported


# -- the analysed table and where the companion is found ------------------------------------

def test_bootstrap_runs_on_the_table_the_analysis_was_given():
    x = correlated_table(40, 5, seed=8)
    x[:, 2] += 1e9  # analysed minus its median
    for method in ("pearson", "spearman"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            a = mirvoldane.analyse(x, method=method)
        again, _ = _analysis.call_library(_bootstrap.analysed_table(a), a.eps, a.maxiter)
        assert a.shift[2] != 0.0 or method == "spearman"  # the shift was met
        for name in ("mean", "cov", "merge"):
            assert_same_bits(again[name], a.raw[name], f"{method}: {name}")


def test_build_info_names_the_bootstrap_library(mtcars):
    mtcars.bootstrap(replicates=1, scales=[1.0])
    info = mirvoldane.build_info()
    path = info["bootstrap_library"]
    loaded = {line.split()[-1] for line in Path("/proc/self/maps").read_text().splitlines()
              if "libmirvoldane_bootstrap" in line}
    assert path in loaded
    # The companion beside the library in use, so the two are one build.
    assert Path(path).parent == Path(info["library"]).parent
    if INSTALLED:
        package = Path(mirvoldane.__file__).resolve().parent
        assert path == str(package / "libmirvoldane_bootstrap.so.0")


@pytest.mark.skipif(INSTALLED, reason="copies the libraries the source tree's package uses")
def test_companion_is_found_beside_the_library_the_environment_names(tmp_path):
    info = mirvoldane.build_info()
    for key, name in (("library", "libmirvoldane.so.0"),
                      ("bootstrap_library", "libmirvoldane_bootstrap.so.0")):
        shutil.copyfile(info[key], tmp_path / name)
    code = ("import mirvoldane\n"
            "a = mirvoldane.analyse([[1, 2, 0], [2, 1, 1], [3, 5, 3], [4, 4, 1], [0, 1, 1]])\n"
            "b = a.bootstrap(replicates=3, scales=[1.0])\n"
            "print(mirvoldane.build_info()['bootstrap_library'])\n")
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR),
               MIRVOLDANE_LIBRARY=str(tmp_path / "libmirvoldane.so.0"))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(tmp_path / "libmirvoldane_bootstrap.so.0")
