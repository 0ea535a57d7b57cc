"""plain_docstrings.to_rest: plain-text docstrings become reStructuredText that
shows every word as written and never makes docutils warn.

The site is built with warnings as errors, and the docstrings are written for
help() with no thought of markup: a converter that lets one |x|^2 or sum_(j)
through breaks the build the day someone writes it. Each case below is an
idiom of the real docstrings; the random ones pile up the characters that
start markup. Run by scripts/docs.sh before the site is built.
"""

from __future__ import annotations

import random
import re
import sys
from pathlib import Path

import pytest
from docutils import nodes, utils
from docutils.core import publish_doctree
from docutils.parsers.rst import roles

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "docs" / "_ext"))
from plain_docstrings import to_rest  # noqa: E402


def _name_role(name, rawtext, text, lineno, inliner, options=None, content=None):
    # Sphinx's py:obj stands in: a reference shows its target as code.
    return [nodes.literal(rawtext, utils.unescape(text))], []


roles.register_local_role("py:obj", _name_role)


def parse(text: str) -> tuple[nodes.document, list[nodes.system_message]]:
    rest = "\n".join(to_rest(text.splitlines()))
    messages: list[nodes.system_message] = []
    document = publish_doctree(rest, settings_overrides={
        "report_level": 5, "halt_level": 5, "warning_stream": False})
    messages = [m for m in document.findall(nodes.system_message) if m["level"] >= 2]
    return document, messages


def words(text: str) -> str:
    """The text as a reader sees it: the backticks around code and names,
    the rules under headings and around tables, and the spacing do not count."""
    kept = [line for line in text.splitlines()
            if not re.fullmatch(r"\s*([-=~^*+#])\1{2,}\s*|\s*=+( +=+)+\s*", line)]
    joined = " ".join(kept)
    for quote in ("``", "`"):
        joined = re.sub(f"{quote}([^`\\s](?:[^`]*?[^`\\s])?){quote}", r"\1", joined)
    return " ".join(joined.split())


def shown(document: nodes.document) -> str:
    return " ".join(document.astext().split())


CASES = {
    # prose with the characters that start markup
    "bars": "For TE it is a normalised |overlap|^2 and |int Ey_1 conj(Ey_2) dx|^2 / x.",
    "trailing underscores": "sum_(j=1..5) f_j wp^2 and __init__ and name_ and [1]_ here.",
    "stars": "n + 1j*k with k > 0, 2**64 and *args, **kwargs.",
    "backslash": "a path C:\\temp\\x and a \\ alone.",
    "unbalanced backtick": "an `open quote and a ``half literal.",
    "names and code": "See `Stack.field`, `varnel.MultiLayer`, `Mode`, `region=` and ``n + ik``.",
    "literal intro": "ends like a literal block would::\n\nbut the next paragraph is text.",
    "list-like starts": "- not a list\n\n1. not an enumeration\n\nI. H. Malitson, J. Opt.\n\n"
                        ":field: not a field\n\n.. not a comment\n\n-x not an option\n\n"
                        "(a) not an item\n\n>>> not a doctest",
    # structure
    "formula under a sentence": "Normalisation: unit power per unit width,\n"
                                "    (1/2) Re int (E x conj(H)) . z dx = 1,\n"
                                "with H in A/m.",
    "indented example": "A stack:\n\n    stack = Stack([(1.444, 2.0), (3.476, 0.22)])\n"
                        "    stack.neffs(1.55)\n\nThen more.",
    "arguments": "stacks: a sequence of Stack, or a function of one parameter that\n"
                 "    builds a Stack.\n"
                 "wavelengths: a 1-D array; or give omega= instead.\n"
                 "workers: threads of the native pool, None for every core.",
    "heading and table": "Catalogue\n---------\n"
                         "=========  ==========\n"
                         "name       range (um)\n"
                         "=========  ==========\n"
                         "``gold``   0.2 - 12.4\n"
                         "=========  ==========",
    # a name longer than its rule: docutils calls the table malformed
    "table with a cell past its rule": "=========  ==========\n"
                                       "name       range (um)\n"
                                       "=========  ==========\n"
                                       "``gold``   0.2 - 12.4\n"
                                       "``silicon_salzberg_villa``  1.36 - 11\n"
                                       "=========  ==========",
    "aligned columns": "Models\n------\n"
                       "``Sellmeier``     n^2 = A + sum_i B_i l^2 / (l^2 - C_i)\n"
                       "``Cauchy``        n = sum_i A_i / l^(2 i)",
    "deeper lines at the end": "Published form, l in um:\n"
                               "    n^2 - 1 = 0.69 l^2 / (l^2 - 0.068^2)\n"
                               "            + 0.41 l^2 / (l^2 - 0.116^2)",
    "transition line": "above\n\n-----\n\nbelow",
}


@pytest.mark.parametrize("text", CASES.values(), ids=CASES.keys())
def test_every_word_shown_and_no_warning(text):
    document, messages = parse(text)
    assert not messages, [m.astext() for m in messages]
    assert shown(document) == words(text)


def test_structures_become_what_they_look_like():
    formula, _ = parse(CASES["formula under a sentence"])
    blocks = list(formula.findall(nodes.literal_block))
    assert [b.astext() for b in blocks] == ["(1/2) Re int (E x conj(H)) . z dx = 1,"]

    example, _ = parse(CASES["indented example"])
    assert [b.astext() for b in example.findall(nodes.literal_block)] == [
        "stack = Stack([(1.444, 2.0), (3.476, 0.22)])\nstack.neffs(1.55)"]

    arguments, _ = parse(CASES["arguments"])
    items = list(arguments.findall(nodes.list_item))
    assert [next(item.findall(nodes.strong)).astext() for item in items] == [
        "stacks", "wavelengths", "workers"]

    table, _ = parse(CASES["heading and table"])
    assert [r.astext() for r in table.findall(nodes.rubric)] == ["Catalogue"]
    assert len(list(table.findall(nodes.row))) == 2

    overflow, _ = parse(CASES["table with a cell past its rule"])
    assert [[entry.astext() for entry in row.findall(nodes.entry)]
            for row in overflow.findall(nodes.row)] == [
        ["name", "range (um)"], ["gold", "0.2 - 12.4"], ["silicon_salzberg_villa", "1.36 - 11"]]

    columns, _ = parse(CASES["aligned columns"])
    assert len(list(columns.findall(nodes.row))) == 2

    starts, _ = parse(CASES["list-like starts"])
    assert not list(starts.findall(nodes.list_item))
    assert not list(starts.findall(nodes.field))


def test_names_become_references_and_other_spans_code():
    document, _ = parse(CASES["names and code"])
    assert [n.astext() for n in document.findall(nodes.literal)] == [
        "Stack.field", "varnel.MultiLayer", "Mode", "region=", "n + ik"]


FRAGMENTS = ["word", "x_j", "name_", "__init__", "|x|", "|", "*", "**", "`", "``", "`Stack.n`",
             "``code``", "_", "::", "..", "- ", "1. ", "(a)", ":x:", "\\", "[1]_", "<a>", "a=",
             "-----", "=====", "`a b`", "*a*", "_`t`", "|s|_", "e.g.", "x^2"]


def test_random_markup_never_warns_and_loses_nothing():
    generator = random.Random(20240601)
    for _ in range(1500):
        lines = []
        for _ in range(generator.randint(1, 8)):
            indent = generator.choice(["", "", "", "    ", "  "])
            line = " ".join(generator.choice(FRAGMENTS) for _ in range(generator.randint(1, 7)))
            lines.append(indent + line if generator.random() > 0.15 else "")
        text = "\n".join(lines)
        document, messages = parse(text)
        assert not messages, (text, [m.astext() for m in messages])
        # Backticks and rules show in literal blocks, not around spans and
        # under headings: set aside here, checked in the cases above.
        assert bare(shown(document)) == bare(words(text)), text


def bare(text: str) -> str:
    return " ".join(re.sub(r"([-=~^*+#])\1{2,}", " ", text.replace("`", "")).split())
