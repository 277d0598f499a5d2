"""The package installs with pip from Debian's setuptools, offline."""

import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR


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
        env=env, capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stdout + res.stderr
    code = ("import mirvoldane\n"
            "a = mirvoldane.analyse([[1, 2, 0], [2, 1, 1], [3, 5, 3], [4, 4, 1]])\n"
            "print(mirvoldane.__file__)\n"
            "print(a.linkage().shape)\n"
            # The report's template is package data.
            "print(a.to_html().count('id=\"mv-data\">{'))\n")
    env = dict(os.environ, PYTHONPATH=str(target))
    run = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    where, shape, report = run.stdout.split("\n")[:3]
    assert where.startswith(str(target)) and shape == "(2, 4)" and report == "1"
