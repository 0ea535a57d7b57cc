"""The API reference, generated from what the installed package declares.

Two directives and one docstring hook:

``.. stub-module:: varnel``
    The whole reference of an extension module from its type stubs. varnel's
    classes are defined in C and carry no docstrings at run time; their
    documentation, with the typed signatures, lives in the stubs installed
    beside it (the stub-only package varnel-stubs, checked against the
    runtime by the test suite). The directive reads the installed stubs, so
    the page shows exactly what help() in an editor shows, and fails the
    build when the stubs' __all__ and the module's differ.

``.. public-names:: varnelkit``
    A summary table (autosummary) of the names in the module's __all__, in
    its order: the reference follows the code as names are added.

``.. public-api:: varnelkit``
    The autodoc entry of every name in the module's __all__, in its order:
    a class with its public members, a function, an exception, or a value
    (a type alias, a constant, a material of the catalogue).

The hook renders every docstring of varnel and varnelkit from plain text
(plain_docstrings.to_rest), and gives a public type alias the docstring
written under it in the module that defines it (at run time an alias such
as ``str | Polarization`` only has the docstring of its type).
"""

from __future__ import annotations

import ast
import importlib
import importlib.metadata
import sys
from pathlib import Path
from typing import Any

from docutils import nodes
from docutils.parsers.rst import directives
from docutils.statemachine import StringList
from sphinx.application import Sphinx
from sphinx.pycode import ModuleAnalyzer
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective
from sphinx.util.nodes import nested_parse_with_titles

sys.path.insert(0, str(Path(__file__).parent))
from plain_docstrings import to_rest  # noqa: E402

logger = logging.getLogger(__name__)

DOCUMENTED = ("varnel", "varnelkit")


def installed_stub(module: str) -> Path:
    """The stub file installed for `module`: MODULE-stubs/__init__.pyi of the
    distribution that installed it."""
    wanted = f"{module}-stubs/__init__.pyi"
    for distribution in importlib.metadata.distributions():
        for file in distribution.files or []:
            if str(file) == wanted:
                return Path(str(file.locate()))
    raise FileNotFoundError(f"no {wanted} installed for the module {module}")


def _docstring(node: ast.AST) -> list[str]:
    doc = ast.get_docstring(node, clean=True)  # type: ignore[arg-type]
    return to_rest(doc.splitlines()) if doc else []


def _signature(function: ast.FunctionDef, drop_first: bool) -> str:
    """The arguments of `function` as written in the stub, without self or cls."""
    arguments = ast.arguments(
        posonlyargs=list(function.args.posonlyargs),
        args=list(function.args.args),
        vararg=function.args.vararg,
        kwonlyargs=function.args.kwonlyargs,
        kw_defaults=function.args.kw_defaults,
        kwarg=function.args.kwarg,
        defaults=list(function.args.defaults),
    )
    if drop_first:
        if arguments.posonlyargs:
            arguments.posonlyargs.pop(0)
        elif arguments.args:
            arguments.args.pop(0)
    text = f"({ast.unparse(arguments)})"
    if function.returns is not None:
        text += f" -> {ast.unparse(function.returns)}"
    return text


def _indented(lines: list[str], depth: int) -> list[str]:
    pad = "   " * depth
    return [pad + line if line else "" for line in lines]


def _statements_with_docs(body: list[ast.stmt]) -> list[tuple[ast.stmt, list[str]]]:
    """Every statement of a class body with the docstring written under it
    (for an annotated attribute) or inside it (for a function)."""
    out: list[tuple[ast.stmt, list[str]]] = []
    for i, statement in enumerate(body):
        if isinstance(statement, ast.AnnAssign):
            following = body[i + 1] if i + 1 < len(body) else None
            doc: list[str] = []
            if (isinstance(following, ast.Expr) and isinstance(following.value, ast.Constant)
                    and isinstance(following.value.value, str)):
                import inspect

                doc = to_rest(inspect.cleandoc(following.value.value).splitlines())
            out.append((statement, doc))
        elif isinstance(statement, ast.FunctionDef):
            out.append((statement, _docstring(statement)))
    return out


def _decorators(function: ast.FunctionDef) -> set[str]:
    return {ast.unparse(decorator) for decorator in function.decorator_list}


def stub_rest(module: str, stub: Path, docstring: bool = True) -> list[str]:
    """reStructuredText of the module as its stub declares it."""
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    names: list[str] = []
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(target, ast.Name) and target.id == "__all__" for target in node.targets):
            names = list(ast.literal_eval(node.value))
    out = [f".. py:module:: {module}", ""] + (_docstring(tree) if docstring else []) + [""]
    for name in names:
        cls = classes[name]
        body = _statements_with_docs(cls.body)
        constructor = next((s for s, _ in body if isinstance(s, ast.FunctionDef)
                            and s.name == "__new__"), None)
        signature = _signature(constructor, drop_first=True) if constructor else ""
        signature = signature.split(" -> ")[0]
        out.append(f".. py:class:: {name}{signature}")
        if "final" in {ast.unparse(d) for d in cls.decorator_list}:
            out.append("   :final:")
        out.append("")
        out += _indented(_docstring(cls), 1) + [""]
        for statement, doc in body:
            if isinstance(statement, ast.FunctionDef) and statement.name == "__new__":
                out += _indented(doc, 1) + [""]
        for statement, doc in body:
            if isinstance(statement, ast.AnnAssign):
                if not doc:
                    continue  # __hash__ = None and the like: said in the class's text
                attribute = ast.unparse(statement.target)
                out += [f"   .. py:attribute:: {attribute}",
                        f"      :type: {ast.unparse(statement.annotation)}", ""]
                out += _indented(doc, 2) + [""]
            elif isinstance(statement, ast.FunctionDef) and statement.name != "__new__":
                if "property" in _decorators(statement):
                    returns = ast.unparse(statement.returns) if statement.returns else ""
                    out.append(f"   .. py:property:: {statement.name}")
                    if returns:
                        out.append(f"      :type: {returns}")
                else:
                    out.append(f"   .. py:method:: {statement.name}"
                               f"{_signature(statement, drop_first=True)}")
                out.append("")
                out += _indented(doc, 2) + [""]
    return out


class StubModule(SphinxDirective):
    """.. stub-module:: MODULE: the module's reference from its installed stubs.

    :no-docstring: leaves out the module's own docstring (a page that says
    the same in its own words)."""

    required_arguments = 1
    option_spec = {"no-docstring": directives.flag}

    def run(self) -> list[nodes.Node]:
        module = self.arguments[0]
        stub = installed_stub(module)
        self.env.note_dependency(str(stub))
        tree = ast.parse(stub.read_text(encoding="utf-8"))
        declared: list[str] = []
        for node in tree.body:
            if isinstance(node, ast.Assign) and any(
                    isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
                declared = list(ast.literal_eval(node.value))
        runtime = list(getattr(importlib.import_module(module), "__all__", []))
        if declared != runtime:
            logger.warning("the stubs of %s declare __all__ = %r, the module has %r: the "
                           "reference would not match the installed module",
                           module, declared, runtime, location=self.get_location())
        container = nodes.section()
        container.document = self.state.document
        lines = stub_rest(module, stub, docstring="no-docstring" not in self.options)
        nested_parse_with_titles(self.state, StringList(lines, str(stub)), container)
        return container.children


class PublicNames(SphinxDirective):
    """.. public-names:: MODULE: an autosummary table of MODULE.__all__."""

    required_arguments = 1
    option_spec = {"exclude": directives.unchanged}

    def run(self) -> list[nodes.Node]:
        module = importlib.import_module(self.arguments[0])
        excluded = set((self.options.get("exclude") or "").split())
        names = [name for name in module.__all__ if name not in excluded]
        lines = [f".. currentmodule:: {module.__name__}", "", ".. autosummary::", ""]
        lines += [f"   {name}" for name in names]
        container = nodes.section()
        container.document = self.state.document
        nested_parse_with_titles(self.state, StringList(lines, self.get_source_info()[0]),
                                 container)
        return container.children


class PublicApi(SphinxDirective):
    """.. public-api:: MODULE: the autodoc entry of each name of MODULE.__all__."""

    required_arguments = 1
    option_spec = {"exclude": directives.unchanged}

    def run(self) -> list[nodes.Node]:
        import inspect

        module = importlib.import_module(self.arguments[0])
        excluded = set((self.options.get("exclude") or "").split())
        lines: list[str] = []
        for name in module.__all__:
            if name in excluded:
                continue
            value = getattr(module, name)
            qualified = f"{module.__name__}.{name}"
            if inspect.ismodule(value):
                continue  # a submodule has a page of its own
            if inspect.isclass(value) and issubclass(value, BaseException):
                lines += [f".. autoexception:: {qualified}", "   :members:", ""]
            elif inspect.isclass(value):
                lines += [f".. autoclass:: {qualified}", "   :members:"]
                if callable(getattr(value, "__call__", None)) and "__call__" in vars(value):
                    lines.append("   :special-members: __call__")
                lines.append("")
            elif inspect.isfunction(value):
                lines += [f".. autofunction:: {qualified}", ""]
            elif isinstance(value, (int, float, str)):
                lines += [f".. autodata:: {qualified}", ""]
            else:  # a type alias, a table, a material: its type and docstring
                lines += [f".. autodata:: {qualified}", "   :no-value:", ""]
        container = nodes.section()
        container.document = self.state.document
        nested_parse_with_titles(self.state, StringList(lines, self.get_source_info()[0]),
                                 container)
        return container.children


def _defining_docstring(name: str, obj: Any) -> list[str] | None:
    """The docstring written under the assignment that defined the public
    alias `name` (varnelkit.PolarizationLike is defined in a private module)."""
    module_name, _, attribute = name.rpartition(".")
    candidates = [m for m in list(sys.modules) if m == module_name
                  or m.startswith(module_name + ".")]
    for candidate in candidates:
        module = sys.modules[candidate]
        if getattr(module, attribute, None) is not obj:
            continue
        try:
            analyzer = ModuleAnalyzer.for_module(candidate)
            analyzer.analyze()
        except Exception:  # a module without Python source
            continue
        doc = analyzer.attr_docs.get(("", attribute))
        if doc:
            return list(doc)
    return None


def process_docstring(app: Sphinx, what: str, name: str, obj: Any, options: Any,
                      lines: list[str]) -> None:
    if not name.startswith(DOCUMENTED):
        return
    if what == "data" and type(obj).__doc__ and lines and \
            "\n".join(lines).strip() == (type(obj).__doc__ or "").strip():
        # The docstring of the alias's type, not of the alias.
        lines[:] = []
    if what == "data" and not lines:
        lines[:] = _defining_docstring(name, obj) or []
    converted = to_rest(list(lines))
    lines[:] = converted


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_directive("stub-module", StubModule)
    app.add_directive("public-names", PublicNames)
    app.add_directive("public-api", PublicApi)
    app.connect("autodoc-process-docstring", process_docstring)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
