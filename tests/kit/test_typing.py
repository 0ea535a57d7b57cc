"""The package is typed: it passes mypy --strict, and the stub of the native
module lists what the module has."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest

import varnelkit
from varnelkit import _native

PACKAGE = Path(varnelkit.__file__).parent


def test_native_stub_lists_the_module():
    stub = ast.parse((PACKAGE / "_native.pyi").read_text())
    names = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    runtime = {name for name in dir(_native) if not name.startswith("_")}
    assert names == runtime
    for name in ("PointError", "ModeNotFound"):
        assert getattr(varnelkit, name) is getattr(_native, name)
    assert (PACKAGE / "py.typed").is_file()


def test_public_names():
    assert sorted(varnelkit.__all__) == sorted(
        ["Stack", "Field", "sweep", "plot_modes", "ModePlot", "PointError", "ModeNotFound",
         "PolarizationLike"])


def test_package_passes_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "-p", "varnelkit"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"mypy --strict -p varnelkit:\n{run.stdout}\n{run.stderr}"
