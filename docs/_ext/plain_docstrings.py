"""Docstrings written as plain text, rendered as reStructuredText.

varnel's and varnelkit's docstrings are written to be read in a terminal
(help(), an editor's hover): prose with `names` in backticks, formulas and
examples indented under the sentence that introduces them, parameters as
"name: what it is" with a hanging indent. Taken as reStructuredText, the same
text is full of markup it never meant: |x|^2 is a substitution, sum_(j) a
hyperlink, an indented formula after a line of text a definition list that
ends without a blank line. Each of those is a warning, and the site is built
with warnings as errors.

to_rest() rewrites such a docstring into reStructuredText that renders it as
written and never warns:

- a paragraph stays a paragraph, every character that would start markup
  escaped; `dotted.name` becomes a cross-reference (shown as code when it
  resolves to nothing), as does a capitalised `Name`; any other `text` in
  backticks and ``text`` are code;
- lines indented deeper than the text around them (a formula, an example)
  become a literal block, shown as they are;
- a paragraph of "name: description" items with hanging indents (the
  arguments of a function) becomes a list of the names in bold;
- what is already reStructuredText in the materials' docstrings stays so: a
  heading underlined with - or = becomes a rubric, a simple table (= rules)
  is kept (laid out again where a cell runs past its rule, which docutils
  calls malformed; a literal block where its cells cannot be told apart),
  and a paragraph of aligned columns becomes a two-column table.

Every construct it writes has blank lines around it, so nothing it emits
depends on what comes next.
"""

from __future__ import annotations

import re
from collections.abc import Iterator

# Inline markup that must survive: ``code`` first, then `interpreted text`.
# The text of a span neither starts nor ends with a space: "a ` b `" is
# two stray backticks.
_SPAN = re.compile(r"``(?P<code>[^`\s](?:[^`]*?[^`\s])?)``|`(?P<name>[^`\s](?:[^`]*?[^`\s])?)`")
# A target a cross-reference can name: a dotted Python name.
_DOTTED = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*")
# "name: description", the name an identifier (or name=).
_ITEM = re.compile(r"(?P<name>[a-z_][A-Za-z0-9_]*=?): (?P<text>\S.*)")
# A line of one punctuation character, as under a heading or in a transition.
_RULE = re.compile(r"([-=~^*+#])\1{2,}\s*")
# The rule of a simple table: groups of = separated by spaces.
_TABLE_RULE = re.compile(r"=+( +=+)+\s*")
# Where aligned columns part: two spaces or more after text.
_COLUMNS = re.compile(r"(?P<first>\S.*?\S|\S) {2,}(?P<rest>\S.*)")


def to_rest(lines: list[str]) -> list[str]:
    """The docstring (lines without their common indentation) as
    reStructuredText that renders it as written."""
    out: list[str] = []
    for block in _blocks(lines):
        out.extend(_block(block))
        out.append("")
    while out and not out[-1]:
        out.pop()
    return out


def _blocks(lines: list[str]) -> Iterator[list[str]]:
    """Runs of non-blank lines."""
    block: list[str] = []
    for line in lines:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def _indent(line: str) -> int:
    return len(line) - len(line.lstrip(" "))


def _block(block: list[str]) -> list[str]:
    base = min(_indent(line) for line in block)
    if _TABLE_RULE.fullmatch(block[0].strip()) and _TABLE_RULE.fullmatch(block[-1].strip()):
        return _table([line[base:] for line in block])
    if all(_indent(line) > 0 for line in block) and base > 0:
        return _literal(block, None)  # an indented example or formula on its own
    if len(block) >= 2 and _RULE.fullmatch(block[1].strip()) and _indent(block[1]) == base:
        heading = [".. rubric:: " + _inline(block[0].strip()), ""]
        return heading + (_block(block[2:]) if block[2:] else [])
    items = _items(block, base)
    if items is not None:
        return items
    columns = _columns(block, base)
    if columns is not None:
        return columns
    return _paragraphs(block, base)


def _table(lines: list[str]) -> list[str]:
    """A simple table: as it is where every cell lies within its column's
    rule; else laid out again with columns as wide as their widest cell."""
    rule = lines[0]
    spans = [(m.start(), m.end()) for m in re.finditer(r"=+", rule)]
    rows: list[list[str] | None] = []  # None: a rule
    for line in lines:
        if _TABLE_RULE.fullmatch(line.strip()):
            rows.append(None)
            continue
        cells = _cells(line, spans)
        if cells is None:
            return _literal(lines, None)  # shown as written
        rows.append(cells)
    if all(_within(line, spans) for line in lines):
        return lines  # valid as it is
    widths = [max([len(row[i]) for row in rows if row is not None] + [1])
              for i in range(len(spans))]
    new_rule = "  ".join("=" * w for w in widths)
    return [new_rule if row is None else
            "  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip()
            for row in rows]


def _within(line: str, spans: list[tuple[int, int]]) -> bool:
    """Whether no text of `line` lies between the columns of the rule (the
    last column's text may run on)."""
    gaps = [(end, start) for (_, end), (start, _) in zip(spans, spans[1:])]
    return all(not line[a:b].strip() for a, b in gaps)


def _cells(line: str, spans: list[tuple[int, int]]) -> list[str] | None:
    """The cells of a row: by the rule's columns where its text keeps to
    them, else split where two spaces or more part the text; None where
    neither gives one cell per column."""
    if _within(line, spans):
        bounds = [start for start, _ in spans[1:]] + [len(line)]
        return [line[start:bound].strip() for (start, _), bound in zip(spans, bounds)]
    cells = re.split(r" {2,}", line.strip())
    return cells if len(cells) == len(spans) else None


def _paragraphs(block: list[str], base: int) -> list[str]:
    """Text at the block's indentation, and literal blocks for the deeper lines."""
    out: list[str] = []
    text: list[str] = []
    deeper: list[str] = []
    for line in block:
        if _indent(line) > base:
            deeper.append(line)
            continue
        if deeper:
            out.extend(_paragraph_then_literal(text, deeper))
            text, deeper = [], []
        if _RULE.fullmatch(line.strip()):
            continue  # a transition line: nothing to show
        text.append(line.strip())
    if deeper:
        out.extend(_paragraph_then_literal(text, deeper))
    elif text:
        out.extend(_paragraph(text))
    return out


def _paragraph_then_literal(text: list[str], deeper: list[str]) -> list[str]:
    if not text:
        return _literal(deeper, None)
    paragraph = _paragraph(text)
    # "text ::" renders as "text": the literal block follows without a word added.
    paragraph[-1] += " ::"
    return paragraph + _literal(deeper, "")


def _literal(lines: list[str], introduced: str | None) -> list[str]:
    """A literal block of the lines as they are (their common indentation
    taken away). introduced is None when no paragraph ends in :: before it."""
    base = min(_indent(line) for line in lines)
    head = ["::", ""] if introduced is None else [""]
    return head + ["    " + line[base:] for line in lines] + [""]


def _paragraph(text: list[str]) -> list[str]:
    joined = " ".join(text)
    rendered = _inline(joined)
    # Block markup is recognised only at a paragraph's start (bullets,
    # enumerations such as "(a)" or "I.", field lists, comments, option
    # lists, doctest blocks): an escaped space there, which shows nothing,
    # makes any first word a word.
    if not rendered.startswith("\\"):
        rendered = "\\ " + rendered
    return [rendered]


def _items(block: list[str], base: int) -> list[str] | None:
    """A block of "name: description" items with hanging indents, as a list;
    None when the block is not one (every line at the block's indentation
    must open an item)."""
    items: list[tuple[str, list[str]]] = []
    for line in block:
        if _indent(line) > base:
            if not items:
                return None
            items[-1][1].append(line.strip())
            continue
        match = _ITEM.fullmatch(line.strip())
        if match is None:
            return None
        items.append((match["name"], [match["text"]]))
    if len(items) < 2 and len(block) < 2:
        return None  # one line of "word: text" is a sentence
    out: list[str] = []
    for name, text in items:
        out.append(f"- **{_escape(name)}**: {_inline(' '.join(text))}")
        out.append("")
    return out


def _columns(block: list[str], base: int) -> list[str] | None:
    """A block of lines in two aligned columns (a term, two spaces or more,
    its description) as a two-column table; None when it is not one."""
    if len(block) < 2 or any(_indent(line) != base for line in block):
        return None
    rows = [_COLUMNS.fullmatch(line.strip()) for line in block]
    if any(row is None for row in rows):
        return None
    starts = {len(line) - len(row["rest"]) for line, row in zip(block, rows) if row}
    if len(starts) != 1:
        return None  # the second column must start at one place
    out = [".. list-table::", ""]
    for row in rows:
        assert row is not None
        out.append(f"   * - {_inline(row['first'])}")
        out.append(f"     - {_inline(row['rest'])}")
    return out


def _inline(text: str) -> str:
    """The text with its code spans and names kept and every other
    character that starts markup escaped."""
    out: list[str] = []
    position = 0
    for match in _SPAN.finditer(text):
        out.append(_escape(text[position:match.start()]))
        if match["code"] is not None:
            out.append(_code(match["code"]))
        else:
            out.append(_name(match["name"]))
        position = match.end()
    out.append(_escape(text[position:]))
    return "".join(out)


def _code(content: str) -> str:
    content = content.strip()
    if not content or content.endswith("\\"):
        return _escape(content)
    # Escaped spaces around the markup: it is recognised next to any character.
    return "\\ ``" + content + "``\\ "


def _name(content: str) -> str:
    stripped = content.strip()
    # Stack.field, varnel.MultiLayer, Mode: a cross-reference. A lone
    # lower-case word is mostly an argument (`region`, `step`), which would
    # otherwise link to a method of the same name.
    if _DOTTED.fullmatch(stripped) and ("." in stripped or stripped[0].isupper()):
        return "\\ :py:obj:`" + stripped + "`\\ "
    return _code(content)


def _escape(text: str) -> str:
    text = text.replace("\\", "\\\\")
    text = re.sub(r"([*|`])", r"\\\1", text)
    # name_ and name__ are references, [1]_ a footnote's: an underscore
    # that ends a word is escaped (one inside a word never starts markup).
    text = re.sub(r"_(?![A-Za-z0-9])", r"\\_", text)
    # A paragraph ending in :: announces a literal block that does not follow.
    if text.endswith("::"):
        text = text[:-1] + "\\:"
    return text
