"""varnel_reference.stub_rest: the reference of an extension module written
from its type stub.

varnel's classes carry no docstrings at run time; the page shows what the stub
declares. A stub entry that falls out of the page, a constructor shown with
`cls`, a method with `self`, or a property shown as a method would be a wrong
reference for every reader, so a small stub with one of each is turned into
reStructuredText here and the directives are checked.
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "docs" / "_ext"))
from varnel_reference import stub_rest  # noqa: E402

STUB = '''"""The module's own text."""

from typing import ClassVar, final

__all__ = ["Thing", "Other"]

@final
class Thing:
    """A thing."""

    LIMIT: ClassVar[Thing]
    """The limit."""
    __hash__: ClassVar[None]  # type: ignore[assignment]
    step: float
    """Grid spacing."""
    def __new__(cls, n: float, d: float) -> Thing:
        """Made of n and d."""
    @property
    def x(self) -> list[float]:
        """Positions."""
    def f(self, a: int, /, b: str | None = None) -> float:
        """Sum_(j) of |a|^2."""

class Other:
    """Listed second."""

class NotPublic:
    """Not in __all__."""
'''


def test_every_declared_member_and_nothing_else(tmp_path):
    stub = tmp_path / "thing.pyi"
    stub.write_text(STUB)
    lines = stub_rest("thing", stub)
    directives = [line.strip() for line in lines if line.strip().startswith((".. ", ":"))]
    assert directives == [
        ".. py:module:: thing",
        ".. py:class:: Thing(n: float, d: float)",
        ":final:",
        ".. py:attribute:: LIMIT",
        ":type: ClassVar[Thing]",
        ".. py:attribute:: step",
        ":type: float",
        ".. py:property:: x",
        ":type: list[float]",
        ".. py:method:: f(a: int, /, b: str | None=None) -> float",
        ".. py:class:: Other",
    ]
    text = "\n".join(lines)
    # The docstrings go with their entries, rendered as plain text.
    for doc in ("The module's own text.", "A thing.", "Made of n and d.", "The limit.",
                "Grid spacing.", "Positions.", "Listed second."):
        assert doc in text
    assert "Sum\\_(j) of \\|a\\|^2." in text
    assert "NotPublic" not in text


def test_module_docstring_left_out_on_request(tmp_path):
    stub = tmp_path / "thing.pyi"
    stub.write_text(STUB)
    assert "The module's own text." not in "\n".join(stub_rest("thing", stub, docstring=False))
