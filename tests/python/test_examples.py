"""The example scripts run as a user runs them and type-check under mypy --strict.

The suite runs from outside the repository against the installed package, so
the examples are found next to this file, and every script runs in a fresh
interpreter (the one running pytest) writing its figure to a temporary path.
"""

import subprocess
import sys
from pathlib import Path

import pytest

from conftest import UNDER_SANITIZER

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SCRIPTS = sorted(EXAMPLES.glob("*.py"))
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_examples_are_present():
    assert {script.name for script in SCRIPTS} >= {
        "quickstart.py",
        "plain_varnel.py",
        "dispersion.py",
        "coupled_waveguides.py",
        "parallel_sweep.py",
    }


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda script: script.name)
def test_example_runs_and_writes_its_figure(script, tmp_path):
    pytest.importorskip("matplotlib")
    figure = tmp_path / f"{script.stem}.png"
    run = subprocess.run(
        [sys.executable, str(script), str(figure)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, f"{script.name} failed:\n{run.stdout}\n{run.stderr}"
    assert f"figure written to {figure}" in run.stdout
    assert figure.read_bytes()[: len(PNG_SIGNATURE)] == PNG_SIGNATURE
    # Nothing but the figure asked for: no stray default-named file in the cwd.
    assert [path.name for path in tmp_path.iterdir()] == [figure.name]


@pytest.mark.skipif(UNDER_SANITIZER, reason="mypy only reads the examples and the stubs, runs no "
                    "varnel code, and is too slow under the AddressSanitizer runtime")
def test_examples_pass_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         str(EXAMPLES)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, f"mypy --strict {EXAMPLES}:\n{run.stdout}\n{run.stderr}"
