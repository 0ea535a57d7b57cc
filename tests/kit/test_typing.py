"""The package is typed: it passes mypy --strict, and the stub of the native
module lists what the module has."""

import ast
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import varnelkit
from varnelkit import _native
from kit_cases import UNDER_SANITIZER

PACKAGE = Path(varnelkit.__file__).parent


def test_native_stub_lists_the_module():
    stub = ast.parse((PACKAGE / "_native.pyi").read_text())
    names = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    runtime = {name for name in dir(_native) if not name.startswith("_")}
    assert names == runtime
    for name in ("PointError", "ModeNotFound", "CertificationError"):
        assert getattr(varnelkit, name) is getattr(_native, name)
    assert (PACKAGE / "py.typed").is_file()


def test_native_stub_signatures_match_the_runtime():
    stub = ast.parse((PACKAGE / "_native.pyi").read_text())
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            parameters = inspect.signature(getattr(_native, node.name)).parameters.values()
            assert [p.name for p in parameters] == [a.arg for a in node.args.posonlyargs]
            assert all(p.kind is inspect.Parameter.POSITIONAL_ONLY for p in parameters)


def test_public_names():
    assert sorted(varnelkit.__all__) == sorted(
        ["Stack", "Field", "Mode", "ComplexMode", "sweep", "plot_modes", "ModePlot", "PointError", "ModeNotFound",
         "CertificationError", "LeakyModes", "PolarizationLike", "materials", "coupling_length", "Dispersion", "Anisotropic"])


@pytest.mark.skipif(UNDER_SANITIZER, reason="mypy only reads the package and its stubs, runs no "
                    "native code, and is too slow under the AddressSanitizer runtime")
def test_package_passes_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "-p", "varnelkit"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, f"mypy --strict -p varnelkit:\n{run.stdout}\n{run.stderr}"
