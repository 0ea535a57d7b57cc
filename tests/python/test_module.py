"""The module object, its registration and the properties shared by its classes."""

import importlib.util
import inspect
import subprocess
import sys
import textwrap

import pytest

import varnel

CLASS_NAMES = ["BackEnd", "Polarization", "Layer", "MultiLayer", "IndexData", "FieldData"]
CLASSES = [getattr(varnel, name) for name in CLASS_NAMES]


def test_all_lists_the_classes_in_registration_order_and_doc_is_empty():
    assert varnel.__all__ == CLASS_NAMES
    assert varnel.__doc__ == ""
    public = {name for name in vars(varnel) if not name.startswith("__")}
    assert public == set(CLASS_NAMES)


def test_running_the_initialisation_again_returns_the_same_module():
    spec = importlib.util.spec_from_file_location("varnel", varnel.__file__)
    again = importlib.util.module_from_spec(spec)
    assert again is varnel
    assert varnel.__all__ == CLASS_NAMES
    assert [getattr(again, name) for name in CLASS_NAMES] == CLASSES


@pytest.mark.parametrize("cls", CLASSES, ids=CLASS_NAMES)
def test_type_conventions(cls):
    name = cls.__name__
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert str(cls) == f"<class 'builtins.{name}'>"
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)


@pytest.mark.parametrize("name", ["BackEnd", "Polarization", "IndexData", "FieldData"])
def test_classes_without_constructor_refuse_instantiation(name):
    cls = getattr(varnel, name)
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError) as info:
        cls(1, x=2)
    assert str(info.value) == f"No constructor defined for {name}"
    assert cls.__doc__ is None


def test_instances_have_no_dict_and_no_weak_references(slab):
    import weakref

    objects = [varnel.Layer(1, 2), slab, varnel.Polarization.TE, slab.index()]
    for obj in objects:
        with pytest.raises(AttributeError):
            obj.other = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)


def test_text_signatures_and_docstrings():
    assert str(inspect.signature(varnel.Layer)) == "(n, d)"
    assert str(inspect.signature(varnel.MultiLayer)) == "(layers)"
    assert varnel.Layer.__text_signature__ == "(n, d)"
    assert varnel.Layer.__doc__ == ""
    assert varnel.MultiLayer.__doc__ == ""
    for method in ("neff", "field"):
        function = getattr(varnel.MultiLayer, method)
        assert function.__text_signature__ == "($self, omega, polarization=None, mode=None)"
        assert str(inspect.signature(function)) == "(self, /, omega, polarization=None, mode=None)"
        # The docstring holds only the signature, which the interpreter reports as no doc.
        assert function.__doc__ is None
    assert str(inspect.signature(varnel.MultiLayer.index)) == "(self, /)"
    assert varnel.MultiLayer.plot_step.__doc__ == ""
    assert varnel.IndexData.x.__doc__ is None
    assert varnel.FieldData.Hz.__doc__ is None


def test_internal_failure_is_a_documented_base_exception():
    try:
        varnel.MultiLayer([]).neff(1.0)
    except Exception:  # pragma: no cover - the point of the test
        pytest.fail("InternalFailure was caught by except Exception")
    except BaseException as error:
        kind = type(error)
    assert kind.__bases__ == (BaseException,)
    assert kind.__qualname__ == "InternalFailure"
    assert "BaseException" in kind.__doc__
    # The class is created once: a second failure raises the same class.
    try:
        varnel.MultiLayer([]).index()
    except BaseException as error:
        assert type(error) is kind


def test_only_the_initialisation_function_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", varnel.__file__],
                        capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm is not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_varnel"]


def test_a_second_interpreter_cannot_import_the_module():
    # In a child process: a sub-interpreter that shares the process's extension
    # modules (the legacy configuration), so that the import reaches the
    # module's own initialisation, which refuses a second interpreter.
    code = textwrap.dedent(
        """
        import sys
        try:
            import _interpreters as interpreters
            create = lambda: interpreters.create("legacy")
        except ImportError:
            try:
                import _xxsubinterpreters as interpreters
            except ImportError:
                print("unsupported")
                raise SystemExit
            create = (lambda: interpreters.create()) if sys.version_info < (3, 12) else (
                lambda: interpreters.create(isolated=False))
        import varnel
        script = (
            "try:\\n"
            "    import varnel\\n"
            "except ImportError as error:\\n"
            "    print(error)\\n"
            "else:\\n"
            "    print('imported')\\n"
        )
        interpreters.run_string(create(), script)
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    if result.stdout.strip() == "unsupported":
        pytest.skip("this interpreter cannot create sub-interpreters")
    assert "do not yet support sub-interpreters" in result.stdout
