"""The package installs with pip from Debian's setuptools, offline, with its
own build of the library inside it."""

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import mirvoldane
from mirvoldane import _build_info
from conftest import INSTALLED, PYTHON_DIR


def test_pip_installs_the_package_offline(tmp_path):
    # Looked up, not imported: importing setuptools here would fight the
    # distutils already loaded by other tests.
    for needed in ("pip", "setuptools", "wheel"):
        if importlib.util.find_spec(needed) is None:
            pytest.skip(f"{needed} is not installed")
    source = tmp_path / "source"  # a copy, so that the build leaves the tree clean
    shutil.copytree(PYTHON_DIR, source,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    target = tmp_path / "site"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    res = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
         "--no-index", "--target", str(target), str(source)],
        env=env, capture_output=True, text=True, timeout=900)  # builds the library
    assert res.returncode == 0, res.stdout + res.stderr
    code = ("import mirvoldane\n"
            "a = mirvoldane.analyse([[1, 2, 0], [2, 1, 1], [3, 5, 3], [4, 4, 1]])\n"
            "print(mirvoldane.__file__)\n"
            "print(a.linkage().shape)\n"
            # The report's template is package data.
            "print(a.to_html().count('id=\"mv-data\">{'))\n"
            "print(mirvoldane.build_info()['library'])\n")
    env = dict(os.environ, PYTHONPATH=str(target))
    env.pop("MIRVOLDANE_LIBRARY", None)  # the package's own copy, not the test's
    run = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    where, shape, report, library = run.stdout.split("\n")[:4]
    assert where.startswith(str(target)) and shape == "(2, 4)" and report == "1"
    assert library == str(target / "mirvoldane" / "libmirvoldane.so.0")


@pytest.mark.skipif(not INSTALLED, reason="runs against an installed package only")
def test_the_installed_package_loads_the_library_inside_it():
    package = Path(mirvoldane.__file__).resolve().parent
    assert PYTHON_DIR not in package.parents, "the source tree is on the path"
    assert "MIRVOLDANE_LIBRARY" not in os.environ
    info = mirvoldane.build_info()
    assert info["library"] == str(package / "libmirvoldane.so.0") and info["bundled"]
    assert info["version"] == mirvoldane.__version__


@pytest.mark.parametrize("flags, cap, path", [
    ({"sse2"}, None, "baseline"),
    ({"avx2"}, None, "avx2"),
    ({"avx2", "avx512f"}, None, "avx512"),
    ({"avx2", "avx512f"}, "avx2", "avx2"),
    ({"avx2", "avx512f"}, "baseline", "baseline"),
    ({"avx2"}, "avx512", "avx2"),        # the cap never raises the path
    ({"avx2", "avx512f"}, "AVX2", "avx512"),  # other values are ignored
    ({"avx512f"}, "sse4", "avx512"),
])
def test_simd_path_is_the_cpu_path_lowered_by_the_cap(flags, cap, path):
    assert _build_info.simd_path(flags, cap or "") == path


def test_build_info_names_the_loaded_library():
    info = mirvoldane.build_info()
    assert Path(info["library"]).is_file()
    assert Path(info["library"]).resolve() == Path(info["library"])
    assert info["simd_path"] in ("baseline", "avx2", "avx512")
    # The library the analysis runs on is the one named.
    loaded = {line.split()[-1] for line in Path("/proc/self/maps").read_text().splitlines()
              if "libmirvoldane" in line}
    assert info["library"] in loaded
