"""The argument parser and the conversions every callable of the module shares."""

import math

import pytest

from varnel import BackEnd, Layer, MultiLayer, Polarization


def stack():
    return MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)])


W = 2 * math.pi

PARSER_CASES = [
    # Layer.__new__: two required parameters.
    (lambda: Layer(), "Layer.__new__() missing 2 required positional arguments: 'n' and 'd'"),
    (lambda: Layer(1.5), "Layer.__new__() missing 1 required positional argument: 'd'"),
    (lambda: Layer(d=1.5), "Layer.__new__() missing 1 required positional argument: 'n'"),
    (lambda: Layer(1, 2, 3), "Layer.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: Layer(1, 2, 3, 4), "Layer.__new__() takes 2 positional arguments but 4 were given"),
    (lambda: Layer(1, n=2), "Layer.__new__() got multiple values for argument 'n'"),
    (lambda: Layer(1, 2, d=2), "Layer.__new__() got multiple values for argument 'd'"),
    (lambda: Layer(1, 2, x=3), "Layer.__new__() got an unexpected keyword argument 'x'"),
    (lambda: Layer(1, 2, é=3), "Layer.__new__() got an unexpected keyword argument 'é'"),
    # Keywords are checked in the order given, before missing arguments.
    (lambda: Layer(x=1, n=2), "Layer.__new__() got an unexpected keyword argument 'x'"),
    (lambda: Layer(1, y=0, n=2), "Layer.__new__() got an unexpected keyword argument 'y'"),
    (lambda: Layer(1, n=2, y=0), "Layer.__new__() got multiple values for argument 'n'"),
    # MultiLayer.__new__: one required parameter ("arguments" stays plural).
    (lambda: MultiLayer(), "MultiLayer.__new__() missing 1 required positional argument: 'layers'"),
    (lambda: MultiLayer([], []), "MultiLayer.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: MultiLayer([], layers=[]), "MultiLayer.__new__() got multiple values for argument 'layers'"),
    (lambda: MultiLayer(x=[]), "MultiLayer.__new__() got an unexpected keyword argument 'x'"),
    # MultiLayer.neff and field: one required of three.
    (lambda: stack().neff(), "MultiLayer.neff() missing 1 required positional argument: 'omega'"),
    (lambda: stack().neff(1.0, 2, 3, 4),
     "MultiLayer.neff() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: stack().neff(1.0, None, None, None, None),
     "MultiLayer.neff() takes from 1 to 3 positional arguments but 5 were given"),
    (lambda: stack().neff(1.0, omega=1.0), "MultiLayer.neff() got multiple values for argument 'omega'"),
    (lambda: stack().neff(1.0, None, mode=0, polarization=None),
     "MultiLayer.neff() got multiple values for argument 'polarization'"),
    (lambda: stack().neff(1.0, x=1), "MultiLayer.neff() got an unexpected keyword argument 'x'"),
    (lambda: stack().neff(mode=0), "MultiLayer.neff() missing 1 required positional argument: 'omega'"),
    (lambda: stack().field(), "MultiLayer.field() missing 1 required positional argument: 'omega'"),
    (lambda: stack().field(1.0, 2, 3, 4),
     "MultiLayer.field() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda: stack().field(1.0, x=1), "MultiLayer.field() got an unexpected keyword argument 'x'"),
    # Argument errors come before any conversion error.
    (lambda: Layer("a", "b", "c"), "Layer.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: stack().neff("a", mode=-1, x=0), "MultiLayer.neff() got an unexpected keyword argument 'x'"),
]


@pytest.mark.parametrize("call, message", PARSER_CASES)
def test_parser_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_keyword_arguments_fill_in_any_order():
    assert str(Layer(d=0.3, n=1.5)) == "Layer(n=1.5, d=0.3)"
    s = stack()
    assert s.neff(mode=1, polarization=Polarization.TM, omega=W) == s.neff(W, Polarization.TM, 1)
    assert MultiLayer(layers=[Layer(1, 1)]).plot_step == 0.001


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Indexy:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Outer:
    class Inner:
        pass


class TypeErrorSubclass(TypeError):
    pass


class RaisingFloat:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


FLOAT_CASES = [
    (1.25, 1.25),
    (2, 2.0),
    (True, 1.0),
    (Floaty(0.5), 0.5),
    (Indexy(3), 3.0),
    (float("-inf"), float("-inf")),
]


@pytest.mark.parametrize("value, expected", FLOAT_CASES)
def test_float_conversion_accepts(value, expected):
    s = stack()
    s.plot_step = value
    assert s.plot_step == expected


def interpreter_message(convert, value):
    """The text of the interpreter's own TypeError for `convert(value)`."""
    with pytest.raises(TypeError) as info:
        convert(value)
    return str(info.value)


@pytest.mark.parametrize("value", ["1.0", None, 1j, [], Outer.Inner()])
@pytest.mark.parametrize(
    "call, name",
    [
        (lambda v: Layer(v, 1.0), "n"),
        (lambda v: Layer(1.0, v), "d"),
        (lambda v: stack().neff(v), "omega"),
        (lambda v: stack().field(v), "omega"),
        (lambda v: setattr(stack(), "plot_step", v), "plot_step"),
    ],
)
def test_float_conversion_refuses_with_the_argument_name(call, name, value):
    # math.sqrt converts its argument with the same interpreter function.
    message = interpreter_message(math.sqrt, value)
    with pytest.raises(TypeError) as info:
        call(value)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{name}': {message}"


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'n': "):
        Layer(None, None)
    with pytest.raises(TypeError, match="^argument 'omega': "):
        stack().neff("x", 1, -1)
    with pytest.raises(TypeError, match="^argument 'polarization': "):
        stack().neff(1.0, 1, -1)
    with pytest.raises(OverflowError):
        stack().neff(1.0, None, -1)


def test_prefix_applies_to_exactly_type_error_and_keeps_its_cause():
    cause = ValueError("root cause")
    error = TypeError("bad float")
    error.__cause__ = cause
    with pytest.raises(TypeError) as info:
        Layer(RaisingFloat(error), 1.0)
    assert str(info.value) == "argument 'n': bad float"
    assert info.value is not error
    assert info.value.__cause__ is cause

    subclass_error = TypeErrorSubclass("not renamed")
    with pytest.raises(TypeErrorSubclass) as info:
        Layer(RaisingFloat(subclass_error), 1.0)
    assert info.value is subclass_error

    for other in (ValueError("v"), OverflowError("o"), ZeroDivisionError("z"), KeyboardInterrupt()):
        with pytest.raises(type(other)) as info:
            Layer(1.0, RaisingFloat(other))
        assert info.value is other


MODE_ACCEPTED = [(None, 0), (0, 0), (1, 1), (True, 1), (False, 0), (Indexy(1), 1)]


@pytest.mark.parametrize("mode, same_as", MODE_ACCEPTED)
def test_mode_conversion_accepts_integers(mode, same_as):
    s = stack()
    assert s.neff(W, None, mode) == s.neff(W, None, same_as)


MODE_OVERFLOW = [
    (-1, "can't convert negative int to unsigned"),
    (2**64, "int too big to convert"),
    (-(2**70), "can't convert negative int to unsigned"),
    (Indexy(-1), "can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("method", ["neff", "field"])
@pytest.mark.parametrize("mode, message", MODE_OVERFLOW)
def test_mode_out_of_range_is_an_unprefixed_overflow_error(method, mode, message):
    with pytest.raises(OverflowError) as info:
        getattr(stack(), method)(W, mode=mode)
    assert type(info.value) is OverflowError
    assert str(info.value) == message


@pytest.mark.parametrize("method", ["neff", "field"])
@pytest.mark.parametrize("mode", [1.0, "0", Polarization.TE, Floaty(1.0)])
def test_mode_not_integral_is_a_prefixed_type_error(method, mode):
    import operator

    message = interpreter_message(operator.index, mode)
    with pytest.raises(TypeError) as info:
        getattr(stack(), method)(W, mode=mode)
    assert str(info.value) == f"argument 'mode': {message}"


def test_largest_mode_number_reaches_the_solver():
    with pytest.raises(Exception) as info:
        stack().neff(W, None, 2**64 - 1)
    assert type(info.value) is Exception
    assert str(info.value).startswith("Mode 18446744073709551615 not found.")


INSTANCE_REFUSED = [
    (1, "int"),
    (0, "int"),
    (True, "bool"),
    ("TE", "str"),
    (BackEnd.Scattering, "BackEnd"),
    (Outer.Inner(), "Outer.Inner"),
    (Layer(1, 1), "Layer"),
]


@pytest.mark.parametrize("method", ["neff", "field"])
@pytest.mark.parametrize("value, type_name", INSTANCE_REFUSED)
def test_polarization_must_be_a_member(method, value, type_name):
    with pytest.raises(TypeError) as info:
        getattr(stack(), method)(W, value)
    assert str(info.value) == (
        f"argument 'polarization': '{type_name}' object cannot be converted to 'Polarization'"
    )


@pytest.mark.parametrize("value, type_name", INSTANCE_REFUSED[:-1] + [(2.5, "float")])
def test_layers_must_be_layer_instances(value, type_name):
    with pytest.raises(TypeError) as info:
        MultiLayer([Layer(1, 1), value, Layer(1, 1)])
    assert str(info.value) == f"argument 'layers': '{type_name}' object cannot be converted to 'Layer'"
