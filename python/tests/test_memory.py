"""What an analysis needs against what the process can have: a MemoryError
the session survives, instead of the library ending the process."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import mirvoldane
from mirvoldane import _analysis, _memory
from conftest import PYTHON_DIR, REPO

FIXTURE = json.loads((REPO / "tests" / "fixtures" / "memory_need.json").read_text())


@pytest.mark.parametrize("case", FIXTURE["need"], ids=lambda c: f"{c['n']}x{c['p']}x{c['threads']}")
def test_the_need_is_the_documented_one(case):
    assert _memory.outputs_bytes(case["n"], case["p"]) == case["outputs"]
    assert _memory.need(case["n"], case["p"], case["threads"]) == (case["memory"], case["address_space"])


def test_the_outputs_are_what_the_package_reserves():
    for n, p in [(2, 2), (7, 5), (40, 33)]:
        assert sum(a.nbytes for a in _analysis._allocate(n, p).values()) == _memory.outputs_bytes(n, p)


@pytest.mark.parametrize("case", FIXTURE["refusals"], ids=str)
def test_the_refusal_is_the_shared_sentence(case):
    got = _memory.shortage(case["n"], case["p"], case["threads"], case["room"], case["available"])
    assert got == case["message"]


@pytest.mark.parametrize("value, expected", [("3", 3), ("1", 1), ("999", 256), ("0", None),
                                             ("-2", None), ("2x", None), (" +2", 2), ("2 ", None), ("", None),
                                             ("99999999999999999999", None)])
def test_the_thread_count_is_read_as_the_library_reads_it(monkeypatch, value, expected):
    monkeypatch.setenv("MIRVOLDANE_NUM_THREADS", value)
    assert _memory.thread_count() == (expected or min(len(os.sched_getaffinity(0)), 256))


def test_too_little_memory_is_refused_before_any_output_is_reserved(monkeypatch):
    monkeypatch.setattr(_memory, "memory_available", lambda: 10 * 2**20)
    monkeypatch.setattr(_analysis, "_allocate", lambda n, p: pytest.fail("outputs reserved"))
    with pytest.raises(MemoryError, match="the analysis of 40 rows x 5 variables needs about "
                                          r"\d+ MB of memory and this process can have 10 MB"):
        mirvoldane.analyse(np.random.default_rng(1).standard_normal((40, 5)))


# A child under an address-space limit: room for the outputs but not for the
# library's working space, as `ulimit -v` leaves a user. Before the check the
# library ended the child with status 1 and nothing to catch.
CHILD = """
import resource, sys
import numpy as np
import mirvoldane
from mirvoldane import _library, _memory
_library.load()
n, p, spare = {n}, {p}, {spare}
x = np.asfortranarray(np.random.default_rng(2).standard_normal((n, p)))
if spare >= 0:
    room = _memory.outputs_bytes(n, p) + spare
else:  # the need, and the package's own checks of the table (a few n x p temporaries)
    room = _memory.need(n, p, _memory.thread_count())[1] + 4 * n * p + 2**24
used = _memory._proc_value("/proc/self/status", "VmSize")
resource.setrlimit(resource.RLIMIT_AS, (used + room, resource.RLIM_INFINITY))
try:
    a = mirvoldane.analyse(x)
    print("analysed", a.p)
except MemoryError as e:
    print("MemoryError:", e)
    print("alive", mirvoldane.analyse(x[:, :3]).p)
"""


def _child(n, p, spare):
    return subprocess.run([sys.executable, "-c", CHILD.format(n=n, p=p, spare=spare)],
                          env=dict(os.environ, PYTHONPATH=str(PYTHON_DIR), MIRVOLDANE_NUM_THREADS="2"),
                          capture_output=True, text=True, timeout=300)


def test_an_address_space_limit_gives_a_memory_error_the_session_survives():
    res = _child(50, 3000, 200 * 2**20)
    assert res.returncode == 0, (res.returncode, res.stderr)
    assert "MemoryError: the analysis of 50 rows x 3000 variables needs about 2.0 GB of memory " \
           "and this process can have " in res.stdout
    assert "(its address-space limit less what it uses)" in res.stdout
    assert "alive 3" in res.stdout


@pytest.mark.parametrize("n, p", [(400, 1200), (3000, 300)])
def test_the_documented_need_is_enough(n, p):
    # The limit set to exactly the need: the analysis must run to its end.
    res = _child(n, p, -1)
    assert res.returncode == 0, (res.returncode, res.stderr)
    assert f"analysed {p}" in res.stdout
