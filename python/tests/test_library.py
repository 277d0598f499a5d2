"""The package against a direct call of the C entry point, threads, and how
the library is found."""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import mirvoldane
from mirvoldane import _library
from conftest import PYTHON_DIR, assert_same_bits, correlated_table

# The outputs of mirvoldane_ in argument order, with their shapes.
def shapes(n, p):
    r, s, q = 2 * p - 1, 2 * p - 2, p - 1
    f, i = np.float64, np.int32
    return [("z", (n, p), f), ("mean", (p,), f), ("var", (p,), f), ("cov", (p, p), f),
            ("cor", (p, p), f), ("merge", (q, 3), i), ("nodes", (q, 9), f), ("coef", (q, 2), f),
            ("weight", (r, 2), f), ("tot", (3,), f), ("leaforder", (p,), i),
            ("nodeorder", (p,), i), ("leaflist", (r, p), i), ("part", (p, p), i),
            ("partord", (p, p), i), ("clusord", (p, p), i), ("member", (p, r), i),
            ("comp", (n, s), f), ("vcov", (p, s), f), ("vload", (p, s), f), ("ccov", (s, s), f),
            ("ccor", (s, s), f)]


def direct_call(x, eps=1e-12, maxiter=1000):
    """mirvoldane_ called by hand, every output filled beforehand with a
    pattern the library would never write, so that an entry it leaves alone
    shows up as a difference."""
    lib = ctypes.CDLL(_library.load()._name)
    fn = lib.mirvoldane_
    dp, ip = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int32)
    x = np.asfortranarray(x, dtype=np.float64)
    n, p = x.shape
    out = {}
    for name, shape, dtype in shapes(n, p):
        out[name] = np.full(shape, -123456.5 if dtype == np.float64 else -7, dtype=dtype,
                            order="F")
    args = [ctypes.c_int32(v) for v in (n, p, 2 * p - 1, 2 * p - 2)]
    ierr = ctypes.c_int32(99)
    fn(*(ctypes.byref(a) for a in args), x.ctypes.data_as(dp), None,
       *(out[name].ctypes.data_as(dp if out[name].dtype == np.float64 else ip)
         for name, _, _ in shapes(n, p)),
       ctypes.byref(ctypes.c_double(eps)), ctypes.byref(ctypes.c_int32(maxiter)),
       ctypes.byref(ierr))
    return out, ierr.value


TABLES = {
    "mtcars-like": lambda: correlated_table(32, 11, seed=11),
    "wide": lambda: correlated_table(25, 40, seed=12, groups=5),
    "two columns": lambda: correlated_table(9, 2, seed=13),
    "large": lambda: correlated_table(3000, 120, seed=14, groups=6),  # outputs above 4 MiB
}


@pytest.mark.parametrize("table", TABLES)
def test_results_equal_a_direct_call_bit_for_bit(table):
    x = TABLES[table]()
    expected, ierr = direct_call(x)
    assert ierr == 0
    a = mirvoldane.analyse(x)
    for name, _, _ in shapes(*x.shape):
        got, want = a.raw[name], expected[name]
        if name == "nodeorder":  # its last entry keeps the caller's value
            assert want[-1] == -7
            got, want = got[:-1], want[:-1]
        assert_same_bits(got, want, name)
    # The named outputs are the same arrays.
    assert_same_bits(a.correlation, expected["cor"])
    assert_same_bits(a.components, expected["comp"])
    assert_same_bits(a.node_table.lambda2_loss, expected["nodes"][:, 1])
    assert_same_bits(a.merges.second_child, expected["merge"][:, 1])


def test_settings_reach_the_library():
    x = TABLES["mtcars-like"]()
    expected, _ = direct_call(x, eps=1e-3, maxiter=2)
    a = mirvoldane.analyse(x, eps=1e-3, maxiter=2)
    assert_same_bits(a.raw["nodes"], expected["nodes"])
    assert not np.array_equal(a.raw["nodes"][:, 7], mirvoldane.analyse(x).raw["nodes"][:, 7])


def test_analyses_in_threads_give_the_bits_of_one():
    tables = [correlated_table(2000, 40, seed=s, groups=4) for s in (21, 22)]
    alone = [mirvoldane.analyse(t) for t in tables]
    results = [None, None]

    def run(i):
        results[i] = mirvoldane.analyse(tables[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, alone):
        for name in ("cor", "nodes", "comp", "ccor", "member", "partord"):
            assert_same_bits(got.raw[name], want.raw[name], name)


def test_library_thread_count_does_not_change_the_bits(monkeypatch):
    x = correlated_table(3000, 60, seed=23)
    monkeypatch.setenv("MIRVOLDANE_NUM_THREADS", "1")
    one = mirvoldane.analyse(x)
    monkeypatch.setenv("MIRVOLDANE_NUM_THREADS", "2")
    two = mirvoldane.analyse(x)
    for name in one.raw:
        assert_same_bits(one.raw[name], two.raw[name], name)


# -- finding the library -------------------------------------------------------------

def _run(code, env_extra, cwd, path_dir=PYTHON_DIR):
    env = {k: v for k, v in os.environ.items() if k not in ("MIRVOLDANE_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_extra)
    env["PYTHONPATH"] = str(path_dir)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=120)


LOAD = ("import mirvoldane, mirvoldane._library as L\n"
        "a = mirvoldane.analyse([[1, 2], [2, 1], [3, 5]])\n"
        "print(L.load()._name)\n")


@pytest.fixture(scope="module")
def library_file():
    return Path(_library.load()._name).resolve()


def test_environment_variable_names_a_file_or_a_directory(tmp_path, library_file):
    shutil.copy(library_file, tmp_path / "libmirvoldane.so.0")
    for value in (tmp_path / "libmirvoldane.so.0", tmp_path):
        res = _run(LOAD, {"MIRVOLDANE_LIBRARY": str(value)}, tmp_path)
        assert res.returncode == 0, res.stderr
        assert res.stdout.strip() == str(tmp_path / "libmirvoldane.so.0")


@pytest.mark.parametrize("value, message", [
    ("{tmp}/missing.so", "cannot load the mirvoldane library named by MIRVOLDANE_LIBRARY"),
    ("{tmp}", "is a directory without libmirvoldane.so.0 in it"),
    ("libm.so.6", "does not export mirvoldane_: not the mirvoldane library"),
])
def test_a_bad_environment_variable_is_an_error_not_a_fallback(tmp_path, value, message):
    res = _run(LOAD, {"MIRVOLDANE_LIBRARY": value.format(tmp=tmp_path)}, tmp_path)
    assert res.returncode != 0
    assert message in res.stderr and "LibraryNotFoundError" in res.stderr


@pytest.mark.parametrize("keep", [0, 3, 40, 20000, "half", "all but 1"])
def test_a_library_file_cut_short_is_an_error_not_a_crash(tmp_path, library_file, keep):
    data = library_file.read_bytes()
    keep = {"half": len(data) // 2, "all but 1": len(data) - 1}.get(keep, keep)
    cut = tmp_path / "libmirvoldane.so.0"
    cut.write_bytes(data[:keep])
    res = _run(LOAD, {"MIRVOLDANE_LIBRARY": str(cut)}, tmp_path)
    assert res.returncode == 1, (res.returncode, res.stderr)  # not killed by a signal
    assert "LibraryNotFoundError: cannot load the mirvoldane library named by" in res.stderr
    assert ("is cut short" if keep >= 16 else "is not a shared library (no ELF header)") in res.stderr


def test_the_header_check_passes_the_whole_library(library_file):
    from mirvoldane import _elf
    _elf.check(library_file)  # raises on anything it refuses


def test_found_beside_a_cmake_install(tmp_path, library_file):
    # <prefix>/lib/python3/dist-packages/mirvoldane and <prefix>/lib/libmirvoldane.so.0
    site = tmp_path / "prefix" / "lib" / "python3" / "dist-packages"
    shutil.copytree(PYTHON_DIR / "mirvoldane", site / "mirvoldane",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    shutil.copy(library_file, tmp_path / "prefix" / "lib" / "libmirvoldane.so.0")
    res = _run(LOAD, {}, tmp_path, path_dir=site)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == str(tmp_path / "prefix" / "lib" / "libmirvoldane.so.0")


COMPANION = "libmirvoldane_companion.so.0"


def _lay_out(tmp_path, site, files, library_file):
    """The package copied to tmp/site and the files around it, paths relative
    to tmp: a last part L stands for libmirvoldane.so.0 and C for a companion
    library (a copy of the library under another name will do)."""
    shutil.copytree(PYTHON_DIR / "mirvoldane", tmp_path / site / "mirvoldane",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    for name in files:
        target = _place(tmp_path, name)
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.name == "CMakeLists.txt":
            target.write_text("project(mirvoldane)\n")
        else:
            shutil.copy(library_file, target)


def _place(tmp_path, name):
    name = re.sub(r"(^|/)L$", r"\1libmirvoldane.so.0", name)
    return tmp_path / re.sub(r"(^|/)C$", r"\1" + COMPANION, name)


def _check_loaded(res, tmp_path, expected, not_found):
    if expected is not None:
        assert res.returncode == 0, res.stderr
        assert res.stdout.strip() == str(_place(tmp_path, expected))
    elif res.returncode == 0:
        assert tmp_path not in Path(res.stdout.strip()).parents, res.stdout
        pytest.skip("a mirvoldane library is installed on the loader path")
    else:
        assert not_found in res.stderr, res.stderr


# Where the package sits, the files laid out around it, and the library it
# must load (None: none of them, so not found).
LAYOUTS = {
    "a checkout loads its optimised build": (
        "repo/python", ["repo/CMakeLists.txt", "repo/build/release/L"], "repo/build/release/L"),
    "a checkout's bundled copy comes first": (
        "repo/python", ["repo/CMakeLists.txt", "repo/build/release/L", "repo/python/mirvoldane/L"],
        "repo/python/mirvoldane/L"),
    "a checkout's other builds are not looked at": (
        "repo/python", ["repo/CMakeLists.txt", "repo/build/lib/L", "repo/build/run/L"], None),
    "python/ without the project's CMakeLists.txt is no checkout": (
        "repo/python", ["repo/build/release/L"], None),
    "a project's build beside another directory is not taken": (
        "repo/site", ["repo/CMakeLists.txt", "repo/build/release/L"], None),
    "a lib/ directory somewhere above is not taken": (
        "home/a/b", ["home/lib/L", "home/a/lib/L"], None),
    "a cmake install under site-packages and lib64": (
        "prefix/lib/python3.11/site-packages", ["prefix/lib64/L"], "prefix/lib64/L"),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_search_takes_only_the_places_it_names(tmp_path, library_file, layout):
    site, files, expected = LAYOUTS[layout]
    _lay_out(tmp_path, site, files, library_file)
    res = _run(LOAD, {}, tmp_path, path_dir=tmp_path / site)
    _check_loaded(res, tmp_path, expected, "cannot find the mirvoldane shared library")


LOAD_COMPANION = ("import mirvoldane._library as L\n"
                  f"print(L.load_library({COMPANION!r}, 'mirvoldane_')._name)\n")

# MIRVOLDANE_LIBRARY, the files beside the package in tmp/site (main/L is
# always there), the companion that must load, and the refusal otherwise.
COMPANION_CASES = {
    "beside the library named": ("main/L", ["main/C"], "main/C", None),
    "in the directory named": ("main", ["main/C"], "main/C", None),
    "never from elsewhere once one is named": (
        "main/L", ["site/mirvoldane/C"], None,
        "cannot load the mirvoldane library named by MIRVOLDANE_LIBRARY"),
    "by the same search without one": (
        None, ["site/mirvoldane/L", "site/mirvoldane/C"], "site/mirvoldane/C", None),
    "only once the library it needs is found": (
        None, ["site/mirvoldane/C"], None,
        "cannot find the mirvoldane shared library (libmirvoldane.so.0)"),
}


@pytest.mark.parametrize("case", COMPANION_CASES)
def test_a_companion_library_is_found_the_same_way(tmp_path, library_file, case):
    variable, files, expected, refusal = COMPANION_CASES[case]
    _lay_out(tmp_path, "site", ["main/L"] + files, library_file)
    env = {"MIRVOLDANE_LIBRARY": str(_place(tmp_path, variable))} if variable else {}
    res = _run(LOAD_COMPANION, env, tmp_path, path_dir=tmp_path / "site")
    _check_loaded(res, tmp_path, expected, refusal)


def test_not_found_says_how_to_build_or_point_at_one(tmp_path):
    site = tmp_path / "site"
    shutil.copytree(PYTHON_DIR / "mirvoldane", site / "mirvoldane",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    res = _run("import mirvoldane\nmirvoldane.analyse([[1, 2], [2, 1], [3, 5]])", {}, tmp_path,
               path_dir=site)
    if res.returncode == 0:
        pytest.skip("a mirvoldane library is installed on the loader path")
    assert "cannot find the mirvoldane shared library" in res.stderr
    assert "cmake -S . -B build/release" in res.stderr and "MIRVOLDANE_LIBRARY" in res.stderr
    # Importing alone needs no library.
    assert _run("import mirvoldane", {}, tmp_path, path_dir=site).returncode == 0


def test_cmake_installs_the_package_beside_the_library(tmp_path, library_file):
    build = library_file.parent
    if not (build / "cmake_install.cmake").exists() or shutil.which("cmake") is None:
        pytest.skip("the library does not come from a CMake build directory")
    prefix = tmp_path / "prefix"
    for component in ([], ["--component", "python"]):
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)] + component,
                       check=True, capture_output=True, timeout=120)
    sites = list(prefix.glob("lib*/**/mirvoldane/__init__.py"))
    assert len(sites) == 1
    res = _run(LOAD, {}, tmp_path, path_dir=sites[0].parent.parent)
    assert res.returncode == 0, res.stderr
    assert prefix in Path(res.stdout.strip()).parents
