"""The Python blocks of the README and of the site's Markdown pages run as a
reader would run them: top to bottom, each page in one namespace, in an empty
working directory.

A page whose example raises teaches the wrong call, and one whose comment
shows a number the call no longer gives teaches a wrong result: a line that
is one expression with the value written after it (`soi.neffs(1.55)   #
array([2.84778224])`, `plasmon.loss_db * 1e4   # 47.09 dB/cm`) must give
those numbers to the digits shown. API changes, and a changed material
model, reach the pages through this test. A block fenced as ```python runs; one that
needs what a test machine lacks (a cluster's scheduler) is fenced as
```{code-block} python and is shown but not run. The tutorials run in the
site's build itself.
"""

from __future__ import annotations

import ast
import decimal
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
            first = text.count("\n", 0, match.start()) + 2
            run_block(match.group(1), f"{page.relative_to(ROOT)}", first, module.__dict__)
    finally:
        plt.close("all")


# A number as a page writes it: 1.5, -0.00025, +9.6643 (of a complex), 3.85e-4, nan.
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|nan|True|False")
# Where the value written after an expression ends: the first word of prose.
PROSE = re.compile(r"(?<![\w.])(?!array\b|nan\b|True\b|False\b|j\b|e[-+]?\d)[A-Za-z]")


def shown_numbers(comment: str) -> list[str]:
    """The numbers of the value a comment shows, before its prose begins:
    "array([1.44, 3.47]): ..." gives 1.44 and 3.47, "(0.57+9.66j)" 0.57 and
    +9.66, "47.09 dB/cm" 47.09, "Ex..Hz at any x" nothing."""
    prose = PROSE.search(comment)
    value = comment[:prose.start()] if prose else comment
    return NUMBER.findall(value)


def flat_numbers(value: object) -> list[float] | None:
    """Every number of a result in order (a complex as its real and imaginary
    parts), or None for a result that is not made of numbers."""
    import numpy as np

    if isinstance(value, (tuple, list)):
        parts = [flat_numbers(item) for item in value]
        return None if any(part is None for part in parts) else [x for part in parts for x in part]
    try:
        array = np.asarray(value)
    except Exception:
        return None
    if array.dtype.kind in "biuf":
        return [float(x) for x in array.ravel()]
    if array.dtype.kind == "c":
        return [float(x) for z in array.ravel() for x in (z.real, z.imag)]
    return None


def agrees(shown: str, got: float) -> bool:
    """Whether `got` rounds to what the page shows, to the digits shown."""
    if shown in ("True", "False"):
        return got == (shown == "True")
    if shown == "nan":
        return got != got
    written = decimal.Decimal(shown)
    half_digit = decimal.Decimal(5).scaleb(written.as_tuple().exponent - 1)
    return abs(decimal.Decimal(got) - written) <= half_digit * (1 + decimal.Decimal("1e-9"))


def run_block(source: str, page: str, first: int, namespace: dict) -> None:
    """Runs a block statement by statement; a statement that is one expression
    with a value written in its trailing comment is checked against it."""
    lines = source.splitlines()
    for statement in ast.parse(source).body:
        where = f"{page}:{first + statement.lineno - 1}"
        module = ast.Module(body=[statement], type_ignores=[])
        if not isinstance(statement, ast.Expr):
            exec(compile(module, where, "exec", dont_inherit=True), namespace)
            continue
        value = eval(compile(ast.Expression(statement.value), where, "eval", dont_inherit=True),
                     namespace)
        last = lines[statement.end_lineno - 1]
        comment = last[statement.end_col_offset:].strip()
        if not comment.startswith("#"):
            continue
        shown = shown_numbers(comment[1:].strip())
        got = flat_numbers(value)
        # Only a value written out in full is checked: "(500, 200, modes)" is
        # a shape, not the array.
        if not shown or got is None or len(got) != len(shown):
            continue
        wrong = [(s, g) for s, g in zip(shown, got) if not agrees(s, g)]
        assert not wrong, f"{where}: the page shows {comment!r}, the call gives {value!r}"


def test_pages_with_examples_found():
    names = {str(page.relative_to(ROOT)) for page in PAGES}
    assert {"README.md", "docs/getting-started.md", "docs/how-to/materials.md"} <= names


# What the check of written values takes and leaves: (block, whether it passes).
WRITTEN = {
    "right to the digits shown": ("x = 2.84778224\nx   # 2.8478: rounded\n", True),
    "wrong in the last digit shown": ("x = 2.84778224\nx   # 2.8477\n", False),
    "an array": ("import numpy as np\nnp.array([1.5, 2.25])   # array([1.5 , 2.25])\n", True),
    "an array gone stale": ("import numpy as np\nnp.array([1.5, 2.26])   # array([1.5, 2.25])\n",
                            False),
    "a complex value": ("(0.5748126+9.664264j)   # (0.5748+9.6643j)\n", True),
    "a complex value's sign": ("(0.5748126-9.664264j)   # (0.5748+9.6643j)\n", False),
    "exponent and units": ("3.8513e-4   # 3.85e-4 dB/cm\n", True),
    "a tuple with a bool and nan": ("(1, True, float('nan'))   # (1, True, nan)\n", True),
    "prose only": ("2.0   # Ex..Hz at any x\n", True),
    "a shape, not the values": ("import numpy as np\nnp.zeros((5, 2))   # (5, 2)\n", True),
    "no comment": ("2.0\n", True),
}


@pytest.mark.parametrize("block, passes", WRITTEN.values(), ids=WRITTEN.keys())
def test_written_values_checked(block, passes):
    if passes:
        run_block(block, "page", 1, {})
    else:
        with pytest.raises(AssertionError, match="page:"):
            run_block(block, "page", 1, {})
