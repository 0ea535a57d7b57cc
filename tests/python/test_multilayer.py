"""MultiLayer: construction, plot_step, neff, and the borrow rules of re-entrant calls."""

import math
from collections import UserList

import pytest

from conftest import TWO_PI, raises_internal_failure
from varnel import Layer, MultiLayer, Polarization

SLAB = [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)]


def make(layers=SLAB):
    return MultiLayer([Layer(n, d) for n, d in layers])


class Sequence:
    """A sequence through __len__ and __getitem__ only: iterated by the old protocol."""

    def __init__(self, items, length=None):
        self.items = items
        self.length = len(items) if length is None else length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


class BadLength(Sequence):
    def __len__(self):
        raise ValueError("no length")


ACCEPTED = [
    lambda L: [],
    lambda L: (),
    lambda L: L,
    lambda L: tuple(L),
    lambda L: UserList(L),
    lambda L: Sequence(L),
    lambda L: Sequence(L, length=0),
    lambda L: Sequence(L, length=2**62),
    lambda L: BadLength(L),
]


@pytest.mark.parametrize("make_sequence", ACCEPTED)
def test_construction_from_any_sequence(make_sequence):
    layers = [Layer(n, d) for n, d in SLAB]
    stack = MultiLayer(make_sequence(layers))
    assert stack.plot_step == 0.001
    assert MultiLayer(layers=make_sequence(layers)).plot_step == 0.001


def test_layers_are_copied_in_order():
    layers = [Layer(n, d) for n, d in SLAB]
    stack = MultiLayer(layers)
    before = stack.neff(TWO_PI)
    layers[1] = Layer(2.0, 1.0)
    layers.append(Layer(3.0, 1.0))
    assert stack.neff(TWO_PI) == before
    assert MultiLayer(layers[:3]).neff(TWO_PI) != before


REFUSED = [
    ("", "argument 'layers': Can't extract `str` to `Vec`"),
    ("abc", "argument 'layers': Can't extract `str` to `Vec`"),
    (type("S", (str,), {})("x"), "argument 'layers': Can't extract `str` to `Vec`"),
    (3, "argument 'layers': 'int' object cannot be converted to 'Sequence'"),
    (None, "argument 'layers': 'NoneType' object cannot be converted to 'Sequence'"),
    ({}, "argument 'layers': 'dict' object cannot be converted to 'Sequence'"),
    ({Layer(1, 1)}, "argument 'layers': 'set' object cannot be converted to 'Sequence'"),
    (iter([Layer(1, 1)]), "argument 'layers': 'list_iterator' object cannot be converted to 'Sequence'"),
    ((x for x in [Layer(1, 1)]), "argument 'layers': 'generator' object cannot be converted to 'Sequence'"),
    ([Layer(1, 1), 1.5], "argument 'layers': 'float' object cannot be converted to 'Layer'"),
    ([Layer(1, 1), [1, 2], 3], "argument 'layers': 'list' object cannot be converted to 'Layer'"),
    (["a"], "argument 'layers': 'str' object cannot be converted to 'Layer'"),
    (b"ab", "argument 'layers': 'int' object cannot be converted to 'Layer'"),
]


@pytest.mark.parametrize("layers, message", REFUSED)
def test_construction_refused(layers, message):
    with pytest.raises(TypeError) as info:
        MultiLayer(layers)
    assert type(info.value) is TypeError
    assert str(info.value) == message


class FailingSequence(Sequence):
    def __init__(self, error):
        super().__init__([Layer(1, 1)])
        self.error = error

    def __getitem__(self, i):
        if i == 0:
            return self.items[0]
        raise self.error


def test_errors_of_the_iteration_itself():
    with pytest.raises(TypeError) as info:
        MultiLayer(FailingSequence(TypeError("broken item")))
    assert str(info.value) == "argument 'layers': broken item"
    error = ValueError("other")
    with pytest.raises(ValueError) as info:
        MultiLayer(FailingSequence(error))
    assert info.value is error


def test_plot_step_get_set_delete():
    stack = make()
    assert stack.plot_step == 0.001
    assert type(stack.plot_step) is float
    stack.plot_step = 2
    assert stack.plot_step == 2.0 and type(stack.plot_step) is float
    for value in (-1.0, 0.0, float("inf"), -float("inf")):
        stack.plot_step = value
        assert stack.plot_step == value
    stack.plot_step = -0.0
    assert math.copysign(1, stack.plot_step) == -1
    stack.plot_step = float("nan")
    assert math.isnan(stack.plot_step)
    with pytest.raises(AttributeError) as info:
        del stack.plot_step
    assert str(info.value) == "can't delete attribute"
    with pytest.raises(TypeError, match="^argument 'plot_step': "):
        stack.plot_step = "0.1"
    assert math.isnan(stack.plot_step)  # unchanged by the failures


def test_multilayer_has_identity_semantics_and_default_repr():
    a, b = make(), make()
    assert a != b and a == a
    assert hash(a) != hash(b)
    assert repr(a).startswith("<builtins.MultiLayer object at 0x")
    for name in ("layers", "precision", "backend"):
        assert not hasattr(a, name)


NEFF_TABLE = [
    # film 1.5 of thickness 1 between 1.0 and 1.2, omega = 2 pi (wavelength 1)
    (Polarization.TE, 0, 1.4519531),
    (Polarization.TE, 1, 1.3080582),
    (Polarization.TM, 0, 1.4400477),
    (Polarization.TM, 1, 1.2727986),
]


@pytest.mark.parametrize("polarization, mode, expected", NEFF_TABLE)
def test_neff_of_the_three_layer_slab(polarization, mode, expected):
    stack = make()
    value = stack.neff(TWO_PI, polarization, mode)
    assert type(value) is float
    assert round(value, 7) == expected
    assert stack.neff(omega=TWO_PI, polarization=polarization, mode=mode) == value


def test_neff_defaults():
    stack = make()
    first = stack.neff(TWO_PI, Polarization.TE, 0)
    assert stack.neff(TWO_PI) == first
    assert stack.neff(TWO_PI, None, None) == first
    assert stack.neff(TWO_PI, mode=True) == stack.neff(TWO_PI, mode=1)
    assert make().neff(6) == make().neff(6.0)  # an int omega goes through float()


@pytest.mark.parametrize("method", ["neff", "field"])
@pytest.mark.parametrize(
    "mode, message",
    [
        (2, "Mode 2 not found. Only 2 modes (0->1) available."),
        (99, "Mode 99 not found. Only 2 modes (0->1) available."),
    ],
)
def test_mode_not_found_is_exactly_exception(method, mode, message):
    stack = make()
    with pytest.raises(Exception) as info:
        getattr(stack, method)(TWO_PI, Polarization.TE, mode)
    assert type(info.value) is Exception
    assert info.value.args == (message,)
    stack.plot_step = 0.5  # unborrowed after the failure


@pytest.mark.parametrize(
    "call",
    [
        lambda: MultiLayer([]).neff(1.0),
        lambda: MultiLayer(()).field(1.0),
        lambda: MultiLayer([]).index(),
        lambda: make().neff(-1.0),
        lambda: make().neff(float("nan")),
        lambda: make().neff(float("inf")),
    ],
)
def test_internal_failures_escape_except_exception(call):
    with raises_internal_failure():
        call()


def test_internal_failure_leaves_the_stack_unborrowed():
    stack = make()
    with raises_internal_failure():
        stack.neff(-1.0)
    stack.plot_step = 0.25
    assert stack.plot_step == 0.25


def test_methods_refuse_other_receivers():
    for name in ("neff", "field"):
        with pytest.raises(TypeError):
            getattr(MultiLayer, name)(Layer(1, 1), 1.0)
    with pytest.raises(TypeError):
        MultiLayer.index(Layer(1, 1))
    with pytest.raises(TypeError):
        MultiLayer.plot_step.__set__(Layer(1, 1), 1.0)
    with pytest.raises(TypeError):
        make().index(1)


class Reentrant:
    """A number whose conversion runs `action` first."""

    def __init__(self, action, value=1.0):
        self.action = action
        self.value = value

    def __float__(self):
        self.action()
        return self.value

    def __index__(self):
        self.action()
        return int(self.value)


def assign(stack, value=0.5):
    def action():
        stack.plot_step = value

    return action


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.neff(Reentrant(assign(s), TWO_PI)),
        lambda s: s.neff(TWO_PI, None, Reentrant(assign(s), 0)),
        lambda s: s.field(Reentrant(assign(s), TWO_PI)),
        lambda s: s.field(TWO_PI, mode=Reentrant(assign(s), 0)),
    ],
)
def test_writing_plot_step_during_a_read_is_already_borrowed(call):
    stack = make()
    with pytest.raises(RuntimeError) as info:
        call(stack)
    assert type(info.value) is RuntimeError
    assert str(info.value) == "Already borrowed"
    assert stack.plot_step == 0.001
    stack.plot_step = 0.5  # unborrowed again
    assert stack.plot_step == 0.5


def test_reads_during_a_read_share_the_borrow():
    stack = make()
    seen = []

    def read():
        seen.append((stack.plot_step, stack.neff(TWO_PI, mode=1), len(stack.index().x)))

    assert stack.neff(Reentrant(read, TWO_PI)) == stack.neff(TWO_PI)
    assert seen == [(0.001, stack.neff(TWO_PI, mode=1), len(stack.index().x))]


def test_setter_converts_before_it_borrows():
    stack = make()
    results = []

    def call_neff():
        results.append(stack.neff(TWO_PI))

    stack.plot_step = Reentrant(call_neff, 0.25)
    assert stack.plot_step == 0.25
    assert round(results[0], 7) == 1.4519531

    def nested_assignment():
        stack.plot_step = 0.125

    stack.plot_step = Reentrant(nested_assignment, 0.5)
    assert stack.plot_step == 0.5  # the outer assignment stores last


# A stack remembers its last search (the mode list of one omega and
# polarization): every call below must give exactly what a fresh stack gives.
SEARCH_SEQUENCE = [
    ("neff", TWO_PI, Polarization.TE, 0),
    ("neff", TWO_PI, Polarization.TE, 1),
    ("field", TWO_PI, Polarization.TE, 1),
    ("neff", TWO_PI, Polarization.TM, 1),
    ("neff", TWO_PI, Polarization.TE, 7),  # not found, from memory
    ("field", TWO_PI, Polarization.TM, 0),
    ("neff", 3.0, Polarization.TM, 0),
    ("neff", TWO_PI, Polarization.TM, 0),
    ("neff", 0.0, Polarization.TE, 0),  # no mode at all
    ("neff", -0.0, Polarization.TE, 0),
    ("field", 3.0, Polarization.TE, 0),
]


def outcome(stack, method, omega, polarization, mode):
    """What a call returns or raises, in a form that compares exactly."""
    try:
        result = getattr(stack, method)(omega, polarization, mode)
    except Exception as error:
        return type(error), error.args
    if method == "neff":
        return result.hex()
    return [result.x, result.Ex, result.Ey, result.Ez, result.Hx, result.Hy, result.Hz]


@pytest.mark.parametrize(
    "layers",
    [
        [Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)],
        [Layer(1.0, 2.0), Layer(2.0, 3.0), Layer(1.0, 2.0)],
    ],
)
def test_remembered_search_gives_the_bits_of_a_fresh_one(layers):
    stack = MultiLayer(layers)
    stack.plot_step = 0.01
    for call in SEARCH_SEQUENCE:
        fresh = MultiLayer(layers)
        fresh.plot_step = 0.01
        assert outcome(stack, *call) == outcome(fresh, *call), call


def test_a_search_during_argument_conversion_does_not_answer_for_another_omega():
    stack = make()
    other = []
    mode = Reentrant(lambda: other.append(stack.neff(3.0, Polarization.TM)), 1)
    assert stack.neff(TWO_PI, Polarization.TE, mode) == make().neff(TWO_PI, Polarization.TE, 1)
    assert other == [make().neff(3.0, Polarization.TM)]
    assert stack.neff(3.0, Polarization.TM) == other[0]
