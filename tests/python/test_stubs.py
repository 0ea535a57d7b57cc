"""The installed type stubs describe the runtime module."""

import ast
import inspect
from pathlib import Path

import pytest

import varnel

STUB = Path(varnel.__file__).with_name("varnel-stubs") / "__init__.pyi"


@pytest.fixture(scope="module")
def stub_classes():
    assert STUB.is_file(), "the stubs are installed next to the module"
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def stub_parameters(function):
    """(name, default source) of a stub function, without self/cls."""
    arguments = function.args
    names = [a.arg for a in arguments.args][1:]
    defaults = [None] * (len(names) - len(arguments.defaults)) + [
        ast.unparse(d) for d in arguments.defaults
    ]
    return list(zip(names, defaults))


def runtime_parameters(callable_):
    parameters = list(inspect.signature(callable_).parameters.values())
    if parameters and parameters[0].name == "self":
        assert parameters[0].kind is inspect.Parameter.POSITIONAL_ONLY
        parameters = parameters[1:]
    for parameter in parameters:
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    return [
        (p.name, None if p.default is inspect.Parameter.empty else repr(p.default))
        for p in parameters
    ]


def test_stub_lists_the_module(stub_classes):
    assert list(stub_classes) == varnel.__all__


def test_stub_signatures_match_the_runtime(stub_classes):
    for name, node in stub_classes.items():
        runtime_class = getattr(varnel, name)
        functions = {f.name: f for f in node.body if isinstance(f, ast.FunctionDef)}
        if "__new__" in functions:
            assert stub_parameters(functions["__new__"]) == runtime_parameters(runtime_class)
        for method in ("neff", "index", "field"):
            if method in functions:
                assert stub_parameters(functions[method]) == runtime_parameters(
                    getattr(runtime_class, method)
                )
        annotated = {
            target.target.id
            for target in node.body
            if isinstance(target, ast.AnnAssign) and target.target.id != "__hash__"
        }
        properties = {
            f.name for f in functions.values()
            if any(isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list)
        }
        public = {
            attribute for attribute in vars(runtime_class)
            if not attribute.startswith("_")
        }
        assert annotated | properties | {m for m in functions if not m.startswith("_")} == public


def test_stub_documents_every_class_method_and_attribute(stub_classes):
    # Editors and pydoc show these docstrings, the runtime ones carry only the
    # text signatures. An attribute's docstring is the string right after it.
    undocumented = []
    for name, node in stub_classes.items():
        if not ast.get_docstring(node):
            undocumented.append(name)
        for index, member in enumerate(node.body):
            if isinstance(member, ast.FunctionDef) and not ast.get_docstring(member):
                undocumented.append(f"{name}.{member.name}")
            if isinstance(member, ast.AnnAssign) and member.target.id != "__hash__":
                following = node.body[index + 1] if index + 1 < len(node.body) else None
                documented = (
                    isinstance(following, ast.Expr)
                    and isinstance(following.value, ast.Constant)
                    and isinstance(following.value.value, str)
                )
                if not documented:
                    undocumented.append(f"{name}.{member.target.id}")
    assert undocumented == []
