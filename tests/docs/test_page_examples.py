"""The Python blocks of the README and of the site's Markdown pages run as a
reader would run them: top to bottom, each page in one namespace, in an empty
working directory.

A page whose example raises teaches the wrong call; the lead's API changes
reach the pages through this test. A block fenced as ```python runs; one that
needs what a test machine lacks (a cluster's scheduler) is fenced as
```{code-block} python and is shown but not run. The tutorials run in the
site's build itself.
"""

from __future__ import annotations

import re
import sys
import types
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)
PAGES = [page for page in [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
         if "generated" not in page.parts and BLOCK.search(page.read_text(encoding="utf-8"))]


@pytest.mark.parametrize("page", PAGES, ids=lambda page: str(page.relative_to(ROOT)))
def test_python_blocks_run(page, tmp_path, monkeypatch):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    monkeypatch.chdir(tmp_path)
    text = page.read_text(encoding="utf-8")
    # A module of its own, as a script has (dataclasses look their module
    # up); not __main__, so blocks guarded by it are shown only.
    module = types.ModuleType("docs_page")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    try:
        for match in BLOCK.finditer(text):
            line = text.count("\n", 0, match.start()) + 2
            code = compile(match.group(1), f"{page.relative_to(ROOT)}:{line}", "exec",
                           dont_inherit=True)
            exec(code, module.__dict__)
    finally:
        plt.close("all")


def test_pages_with_examples_found():
    names = {str(page.relative_to(ROOT)) for page in PAGES}
    assert {"README.md", "docs/getting-started.md", "docs/how-to/materials.md"} <= names
