"""Property tests of the Python surface: whatever a caller hands varnel, every
call ends in a result or one of the documented exceptions, leaves no object
borrowed, and gives the same bits when repeated.

Profiles: `ci` (the default) keeps the file to a few tens of seconds; a long
one-off run is

    HYPOTHESIS_PROFILE=long python -m pytest tests/python/test_properties.py

Calls whose cost is out of proportion (a search over millions of samples, a
grid of millions of points) are not made by the tests that compare results:
the cost model below mirrors how the search and the grid count their samples.
Those inputs are exercised by the interruption property instead, under a timer.
"""

import contextlib
import gc
import math
import operator
import os
import re
import signal
import struct
import sys
import time
from decimal import Decimal

import pytest
from hypothesis import assume, event, given, note, settings
from hypothesis import strategies as st

import strategies as s
from conftest import FIELD_NAMES, UNDER_SANITIZER
from varnel import FieldData, IndexData, Layer, MultiLayer, Polarization

# Both profiles write no example database: nothing lands in the source tree or
# the build directory, and every run starts from fresh random examples (a
# failure prints the seed to reproduce it). An example makes up to a dozen
# searches of milliseconds to a few tens of milliseconds each, so there is no
# per-example deadline; the cost model below keeps each one short instead.
settings.register_profile("ci", max_examples=400, deadline=None, database=None)
settings.register_profile("long", max_examples=5000, deadline=None, database=None)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))


def internal_failure_type():
    try:
        MultiLayer([]).index()
    except BaseException as error:  # noqa: B036 - InternalFailure derives from BaseException
        return type(error)
    raise AssertionError("an empty stack drew an index profile")


InternalFailure = internal_failure_type()
assert InternalFailure.__bases__ == (BaseException,)

MODE_NOT_FOUND = re.compile(r"Mode (\d+) not found\. Only (\d+) modes (?:\(0->(\d+)\) )?available\.")
BORROW_MESSAGES = {"Already borrowed", "Already mutably borrowed"}
# ---------------------------------------------------------------------------
# Outcomes


def bits(value):
    """A float as its bit pattern, a complex as two: NaN and -0.0 compare exactly."""
    if type(value) is complex:
        return (struct.pack("<d", value.real), struct.pack("<d", value.imag))
    return struct.pack("<d", value)


class Expected:
    """A conversion error the call must raise: same type and text, and the very
    object when the test's own conversion raised it."""

    def __init__(self, kind, message, identical=None):
        self.kind, self.message, self.identical = kind, message, identical

    def __repr__(self):
        return f"Expected({self.kind.__name__}, {self.message!r})"


def check_error(error, passthrough=()):
    """Fails unless `error` is one of the exceptions a varnel call may end in."""
    kind = type(error)
    if any(error is allowed for allowed in passthrough):
        return
    if kind in (TypeError, OverflowError, AttributeError, MemoryError, KeyboardInterrupt):
        return
    if kind is RuntimeError:
        assert str(error) in BORROW_MESSAGES, f"RuntimeError with an unknown message: {error!r}"
        return
    if kind is InternalFailure:
        assert len(error.args) == 1 and isinstance(error.args[0], str) and error.args[0]
        return
    if kind is Exception:
        check_mode_not_found(error)
        return
    raise AssertionError(f"undocumented exception {kind.__qualname__}: {error!r}") from error


def check_mode_not_found(error, mode=None):
    """The solver's message for a mode beyond those found; returns the count."""
    assert len(error.args) == 1
    match = MODE_NOT_FOUND.fullmatch(error.args[0])
    assert match, f"Exception with an unknown message: {error.args[0]!r}"
    asked, count, last = int(match[1]), int(match[2]), match[3]
    assert asked >= count
    if count == 0:
        assert last is None
    else:
        assert last is not None and int(last) == count - 1
    if mode is not None:
        assert asked == mode
    return count


def attempt(call, passthrough=()):
    """Runs `call`: (result, None) or (None, the allowed exception it raised)."""
    try:
        return call(), None
    except BaseException as error:  # noqa: B036 - InternalFailure and KeyboardInterrupt included
        if isinstance(error, Watchdog):
            raise
        check_error(error, passthrough)
        return None, error


def signature(result, error):
    """What two runs of the same call must agree on, bit for bit."""
    if error is not None:
        return ("raised", type(error), error.args)
    if isinstance(result, float):
        return ("float", bits(result))
    if isinstance(result, IndexData):
        return ("index", [bits(v) for v in result.x], [bits(v) for v in result.n])
    if isinstance(result, FieldData):
        return ("field",) + tuple(tuple(bits(v) for v in getattr(result, name)) for name in FIELD_NAMES)
    return ("other", result)


def assert_matches(expected, error):
    assert error is not None, f"expected {expected!r}, the call succeeded"
    assert type(error) is expected.kind, f"expected {expected!r}, got {error!r}"
    assert str(error) == expected.message, f"expected {expected!r}, got {error!r}"
    if expected.identical is not None:
        assert error is expected.identical


def assert_writable(stack):
    """No borrow is left behind: plot_step can be written (and is written back)."""
    current = stack.plot_step
    stack.plot_step = current
    assert bits(stack.plot_step) == bits(current)


# ---------------------------------------------------------------------------
# What the conversions should make of an argument. The interpreter's own
# conversions serve as the reference: math.ldexp(value, 0) converts its first
# argument exactly as varnel's float conversion does and returns it unchanged;
# operator.index is the index conversion.


def user_errors(*values):
    """The exceptions the test's own objects raise, which must pass unchanged."""
    return tuple(v.error for v in values if isinstance(v, s.Raises))


def convert_float(value, name):
    """(double, None) or (None, Expected)."""
    try:
        return math.ldexp(value, 0), None
    except (TypeError, OverflowError, ValueError, ZeroDivisionError, s.Boom) as error:
        return None, conversion_error(error, name, value)


def conversion_error(error, name, value):
    if type(error) is TypeError:
        return Expected(TypeError, f"argument '{name}': {error}")
    identical = value.error if isinstance(value, s.Raises) else None
    return Expected(type(error), str(error), identical)


def convert_mode(value):
    if value is None:
        return 0, None
    try:
        integer = operator.index(value)
    except (TypeError, OverflowError, ValueError, ZeroDivisionError, s.Boom) as error:
        return None, conversion_error(error, "mode", value)
    if integer < 0:
        return None, Expected(OverflowError, "can't convert negative int to unsigned")
    if integer >= 2**64:
        return None, Expected(OverflowError, "int too big to convert")
    return integer, None


def convert_polarization(value):
    if value is None or type(value) is Polarization:
        return value or Polarization.TE, None
    name = type(value).__qualname__
    return None, Expected(
        TypeError, f"argument 'polarization': '{name}' object cannot be converted to 'Polarization'"
    )


def mode_call_expectation(omega, polarization, mode):
    """The first conversion error of neff/field in the order omega, polarization,
    mode, or None when all three convert."""
    _, error = convert_float(omega, "omega")
    if error is None:
        _, error = convert_polarization(polarization)
    if error is None:
        _, error = convert_mode(mode)
    return error


# ---------------------------------------------------------------------------
# Cost model: the first search level samples beta every 1e-2 over the index
# window, the refinement follows the oscillations of the characteristic
# function (about omega * d * kx-range / pi per film), the completeness check
# repeats the first level up to a hundred times finer and bisects every guided
# mode; the grid has ceil(total thickness / plot_step) points.

MAX_SAMPLES = 1500
MAX_OSCILLATIONS = 150
MAX_POINTS = 3000
FAILS_AT_ONCE = "fails at once"


def first_level_samples(layers, omega):
    """Samples of the first level, FAILS_AT_ONCE when the count cannot be
    formed (the call ends in InternalFailure before any work)."""
    indices = [n for n, _ in layers if not math.isnan(n)]
    if not indices:
        return FAILS_AT_ONCE
    lo = omega * min(indices) + 1e-9
    hi = omega * max(indices) - 1e-9
    ratio = (hi - lo) / 0.01
    if not (ratio > -1.0) or math.isinf(ratio) or ratio >= 2.0**60:
        return FAILS_AT_ONCE
    return max(math.ceil(ratio), 0)


def oscillations(layers, omega):
    """Half-turns of the characteristic function across the window, roughly."""
    if len(layers) < 3 or not math.isfinite(omega):
        return 0.0
    indices = [n for n, _ in layers if math.isfinite(n)]
    if not indices:
        return 0.0
    floor = min(indices)
    total = 0.0
    for n, d in layers[1:-1]:
        if math.isfinite(n) and math.isfinite(d):
            total += abs(omega) * abs(d) * math.sqrt(abs(n * n - floor * floor)) / math.pi
    return total


def search_is_cheap(layers, omega, max_samples=MAX_SAMPLES):
    if not layers:
        return True
    samples = first_level_samples(layers, omega)
    if samples == FAILS_AT_ONCE:
        return True
    return samples <= max_samples and oscillations(layers, omega) <= MAX_OSCILLATIONS


def divide(a, b):
    """a / b in IEEE arithmetic, where Python raises on a zero divisor."""
    if b != 0.0:
        return a / b
    if a == 0.0 or math.isnan(a) or math.isnan(b):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def grid_points(layers, plot_step):
    """Points of the sampling grid, FAILS_AT_ONCE when it cannot be formed."""
    if not layers:
        return FAILS_AT_ONCE
    total = 0.0
    for _, d in layers:
        total = total + d
    first = layers[0][1]
    ratio = divide((total - first) - (-first), plot_step)
    if not (ratio > -1.0) or math.isinf(ratio) or ratio >= 2.0**60:
        return FAILS_AT_ONCE
    return max(math.ceil(ratio), 0)


def grid_is_small(layers, plot_step):
    points = grid_points(layers, plot_step)
    return points == FAILS_AT_ONCE or points <= MAX_POINTS


# ---------------------------------------------------------------------------
# A watchdog: a call that runs away (or never looks at signals) fails the test
# with a clear message instead of hanging the run. It guards the calls of one
# example together. A call that runs away runs for minutes or forever, so the
# limit only has to stand well clear of honest work: under AddressSanitizer on
# a loaded machine five ordinary calls have taken more than 20 s.

WATCHDOG_SECONDS = 180.0 if UNDER_SANITIZER else 20.0


class Watchdog(BaseException):
    pass


@contextlib.contextmanager
def alarm(handler, seconds):
    """SIGALRM runs `handler` after `seconds` unless the block ends first."""
    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def watchdog():
    def fire(signum, frame):
        raise Watchdog(f"the calls of one example did not return within {WATCHDOG_SECONDS} s")

    return alarm(fire, WATCHDOG_SECONDS)


pytestmark = pytest.mark.skipif(
    sys.platform == "win32" or not hasattr(signal, "setitimer"), reason="needs POSIX interval timers"
)


# ---------------------------------------------------------------------------
# Layer


def positional(value):
    """The shortest round-trip digits of a double written without an exponent."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = format(Decimal(repr(value)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    if math.copysign(1.0, value) < 0 and not text.startswith("-"):
        text = "-" + text
    return text


@given(
    n=s.float_arguments(s.ordinary_index),
    d=s.float_arguments(s.ordinary_thickness),
    by_keyword=st.booleans(),
)
def test_layer_from_any_arguments(n, d, by_keyword):
    call = (lambda: Layer(d=d, n=n)) if by_keyword else (lambda: Layer(n, d))
    layer, error = attempt(call, user_errors(n, d))
    n_value, expected = convert_float(n, "n")
    if expected is None:
        d_value, expected = convert_float(d, "d")
    if expected is not None:
        assert_matches(expected, error)
        return
    assert error is None, f"{error!r}"
    text = f"Layer(n={positional(n_value)}, d={positional(d_value)})"
    assert str(layer) == text
    assert repr(layer) == text  # also shows that the first read left no borrow


# ---------------------------------------------------------------------------
# MultiLayer construction


class OddSequence:
    """A sequence through __len__ and __getitem__, with a length that may lie or raise."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __getitem__(self, i):
        return self.items[i]

    def __repr__(self):
        return f"OddSequence({self.items!r}, {self.length!r})"


def sequence_items():
    layer = st.builds(Layer, s.ordinary_index, s.ordinary_thickness)
    junk = st.sampled_from([1.5, 2, None, "L", (1.0, 1.0), [Layer(1.0, 1.0)], Polarization.TE, s.Opaque()])
    return st.lists(st.one_of(layer, layer, layer, junk), max_size=12)


def layer_sequences():
    items = sequence_items()
    return st.one_of(
        items,
        items.map(tuple),
        st.builds(OddSequence, items, st.sampled_from([0, 3, 2**62, ValueError("no length")])),
        items.map(iter),
        st.sampled_from(["", "abc", 3, 1.5, None, {}, {1: Layer(1.0, 1.0)}, b"ab", Layer(1.0, 1.0)]),
    )


def expected_construction(layers):
    if isinstance(layers, str):
        return Expected(TypeError, "argument 'layers': Can't extract `str` to `Vec`")
    if isinstance(layers, (list, tuple, bytes, OddSequence)):
        items = layers.items if isinstance(layers, OddSequence) else layers
        for item in items:
            if type(item) is not Layer:
                name = type(item).__qualname__
                return Expected(TypeError, f"argument 'layers': '{name}' object cannot be converted to 'Layer'")
        return None
    name = type(layers).__qualname__
    return Expected(TypeError, f"argument 'layers': '{name}' object cannot be converted to 'Sequence'")


@given(layers=layer_sequences())
def test_multilayer_from_any_sequence(layers):
    stack, error = attempt(lambda: MultiLayer(layers))
    expected = expected_construction(layers)
    if expected is not None:
        assert_matches(expected, error)
        return
    assert error is None, f"{error!r}"
    assert stack.plot_step == 0.001
    assert_writable(stack)


# ---------------------------------------------------------------------------
# Random stacks and random calls on them


def mode_call():
    """(method, omega, polarization, mode, how the arguments are passed): two
    thirds of the calls with arguments that convert, the others with anything."""
    method = st.sampled_from(["neff", "field"])
    how = st.sampled_from(["positional", "keywords", "omega only", "no mode"])
    converting = st.tuples(method, s.ordinary_omega,
                           st.sampled_from([None, Polarization.TE, Polarization.TM]),
                           st.one_of(st.none(), st.integers(0, 4)), how)
    anything = st.tuples(method, s.float_arguments(s.ordinary_omega), s.polarization_arguments(),
                         s.mode_arguments(), how)
    return st.one_of(converting, converting, anything)


def operations():
    return st.one_of(
        mode_call(),
        mode_call(),
        st.just(("index",)),
        st.tuples(st.just("set plot_step"), s.float_arguments(s.ordinary_plot_step)),
        st.tuples(st.just("set plot_step"), s.reentrant_arguments()),
        st.tuples(st.just("reentrant"), st.sampled_from(["neff", "field"]), s.reentrant_arguments(),
                  st.sampled_from(["omega", "mode"])),
        st.tuples(st.just("attribute"), st.sampled_from(["plot_step", "layers", "n", "x", "precision"]),
                  st.sampled_from(["get", "set", "delete"])),
    )


def invoke(stack, method, omega, polarization, mode, how):
    bound = getattr(stack, method)
    if how == "positional":
        return bound(omega, polarization, mode)
    if how == "keywords":
        return bound(mode=mode, omega=omega, polarization=polarization)
    if how == "omega only":
        return bound(omega)
    return bound(omega, polarization)


def check_index(layers, plot_step, profile):
    x, n = profile.x, profile.n
    assert len(x) == len(n) == grid_points(layers, plot_step)
    start = -layers[0][1]
    for i, value in enumerate(x):
        assert bits(value) == bits(start + plot_step * i)
    allowed = {bits(value) for value, _ in layers}
    assert all(bits(value) in allowed for value in n)


def check_field(layers, plot_step, mode):
    lists = [getattr(mode, name) for name in FIELD_NAMES]
    length = grid_points(layers, plot_step)
    assert all(len(values) == length for values in lists)
    assert all(type(v) is float for v in lists[0])
    assert all(type(v) is complex for values in lists[1:] for v in values)


def run_mode_call(stack, layers, operation):
    method, omega, polarization, mode, how = operation
    if how == "omega only":
        polarization = mode = None
    elif how == "no mode":
        mode = None
    expected = mode_call_expectation(omega, polarization, mode)
    omega_value, _ = convert_float(omega, "omega")
    if expected is None:
        if not search_is_cheap(layers, omega_value):
            event(f"{method}: skipped, long search")
            return
        if method == "field" and not grid_is_small(layers, stack.plot_step):
            event("field: skipped, large grid")
            return
    passthrough = user_errors(omega, mode)
    result, error = attempt(lambda: invoke(stack, method, omega, polarization, mode, how), passthrough)
    event(f"{method}: {type(error).__name__ if error is not None else 'result'}")
    if error is not None and type(error) is InternalFailure:
        event(f"{method}: InternalFailure {str(error).split(' ')[0]}...")
    if expected is not None:
        assert_matches(expected, error)
        return
    assert type(error) not in (TypeError, OverflowError, AttributeError, RuntimeError), f"{error!r}"
    if type(error) is Exception:
        check_mode_not_found(error, convert_mode(mode)[0])
    if result is not None:
        if method == "neff":
            assert type(result) is float
        else:
            assert type(result) is FieldData
            check_field(layers, stack.plot_step, result)
    again = attempt(lambda: invoke(stack, method, omega, polarization, mode, how), passthrough)
    assert signature(*again) == signature(result, error)


def run_operation(stack, layers, operation):
    kind = operation[0]
    if kind in ("neff", "field"):
        run_mode_call(stack, layers, operation)
    elif kind == "index":
        if not grid_is_small(layers, stack.plot_step):
            note("skipped index: the grid would be large")
            return
        result, error = attempt(stack.index)
        assert error is None or type(error) in (InternalFailure, MemoryError), f"{error!r}"
        if result is not None:
            check_index(layers, stack.plot_step, result)
        assert signature(*attempt(stack.index)) == signature(result, error)
    elif kind == "set plot_step":
        value = operation[1]
        if isinstance(value, s.Reentrant):
            value.bind(stack)
            if value.action == "neff" and not search_is_cheap(layers, 1.0):
                return
            if value.action == "index" and not grid_is_small(layers, stack.plot_step):
                return
            attempt(lambda: setattr(stack, "plot_step", value))
            return
        before = stack.plot_step
        converted, expected = convert_float(value, "plot_step")
        _, error = attempt(lambda: setattr(stack, "plot_step", value), user_errors(value))
        if expected is not None:
            assert_matches(expected, error)
            assert bits(stack.plot_step) == bits(before)
        else:
            assert error is None, f"{error!r}"
            assert bits(stack.plot_step) == bits(converted)
    elif kind == "reentrant":
        _, method, value, position = operation
        value.bind(stack)
        omega_value = float(value.value) if position == "omega" else 1.0
        if not search_is_cheap(layers, omega_value) or not search_is_cheap(layers, 1.0):
            return
        if not grid_is_small(layers, stack.plot_step) or not grid_is_small(layers, 0.25):
            return
        before = stack.plot_step
        bound = getattr(stack, method)
        call = (lambda: bound(value)) if position == "omega" else (lambda: bound(1.0, None, value))
        _, error = attempt(call)
        if value.action == "write":
            assert_matches(Expected(RuntimeError, "Already borrowed"), error)
            assert bits(stack.plot_step) == bits(before)
    else:
        _, name, action = operation
        if action == "get":
            result, error = attempt(lambda: getattr(stack, name))
            assert (error is None) == (name == "plot_step"), f"{error!r}"
        elif action == "set":
            _, error = attempt(lambda: setattr(stack, name, 0.5))
            assert (error is None) == (name == "plot_step"), f"{error!r}"
        else:
            _, error = attempt(lambda: delattr(stack, name))
            assert type(error) is AttributeError


@given(
    layers=s.stacks(),
    plot_step=st.one_of(s.ordinary_plot_step, s.ordinary_plot_step, s.float_arguments(s.ordinary_plot_step)),
    calls=st.lists(operations(), min_size=1, max_size=5),
)
def test_random_calls_on_random_stacks(layers, plot_step, calls):
    stack = MultiLayer([Layer(n, d) for n, d in layers])
    attempt(lambda: setattr(stack, "plot_step", plot_step), user_errors(plot_step))
    with watchdog():
        for operation in calls:
            run_operation(stack, layers, operation)
            assert_writable(stack)


# ---------------------------------------------------------------------------
# Stacks the solver is meant for: what a physicist would check


@st.composite
def valid_problems(draw):
    """A valid stack and an omega whose first search level has at most 500
    samples (up to five searches run per example)."""
    layers = draw(s.valid_stacks())
    span = max(n for n, _ in layers) - min(n for n, _ in layers)
    omega = draw(s.finite(0.05, min(6.0, 5.0 / span) if span > 0 else 6.0))
    return layers, omega


@given(
    problem=valid_problems(),
    polarization=st.sampled_from([Polarization.TE, Polarization.TM]),
    plot_step=s.ordinary_plot_step,
)
def test_guided_modes_of_valid_stacks(problem, polarization, plot_step):
    layers, omega = problem
    assume(search_is_cheap(layers, omega, max_samples=500) and grid_is_small(layers, plot_step))
    with watchdog():
        check_valid_stack(layers, omega, polarization, plot_step)


def check_valid_stack(layers, omega, polarization, plot_step):
    stack = MultiLayer([Layer(n, d) for n, d in layers])
    stack.plot_step = plot_step
    low = min(n for n, _ in layers)
    high = max(n for n, _ in layers)

    found = []
    for mode in range(4):
        value, error = attempt(lambda: stack.neff(omega, polarization, mode))
        if error is not None:
            assert type(error) is Exception, f"{error!r}"
            assert check_mode_not_found(error, mode) == mode
            break
        found.append(value)
    note(f"effective indices {found}")
    for value in found:
        assert low <= value <= high
    assert found == sorted(found, reverse=True)

    # The grid may end before the last interfaces (a film thinner than the
    # step at the far end): then the index profile is refused, not the field.
    profile, error = attempt(stack.index)
    assert error is None or type(error) is InternalFailure, f"{error!r}"
    if profile is not None:
        check_index(layers, plot_step, profile)
    if found:
        mode, error = attempt(lambda: stack.field(omega, polarization, len(found) - 1))
        if grid_points(layers, plot_step) < 2:
            assert type(error) is InternalFailure, f"{error!r}"
        else:
            assert error is None, f"{error!r}"
            check_field(layers, plot_step, mode)
            if profile is not None:
                assert [bits(v) for v in mode.x] == [bits(v) for v in profile.x]
    assert_writable(stack)


# ---------------------------------------------------------------------------
# Any input, however costly: a pending Ctrl-C ends the call promptly


INTERRUPT_AFTER = 0.05
RETURN_WITHIN = 3.0


def log_uniform(low_exponent, high_exponent):
    return s.finite(low_exponent, high_exponent).map(lambda e: 10.0**e)


def heavy_thickness():
    return st.one_of(s.ordinary_thickness, log_uniform(2, 12), s.special_floats())


def heavy_omega():
    return st.one_of(s.ordinary_omega, log_uniform(1, 7), s.special_floats())


def counts_too_many_modes_for_a_sanitizer(layers, omega):
    """Whether the films' phases omega n d come near 1e9, where the
    completeness check reserves one double for each of some 3e8 counted modes
    or more. AddressSanitizer aborts the whole process on an allocation it
    cannot serve, where an ordinary build raises the documented failure."""
    phase = 0.0
    for n, d in layers[1:-1]:
        if math.isfinite(n) and math.isfinite(d) and d > 0:
            phase += abs(omega * n) * d
    return not phase < 1e9


@st.composite
def thick_guides(draw):
    """A guide whose films may be thick beyond reason: up to 1e12 units, with
    millions to billions of guided modes."""
    layers = draw(s.guides(max_films=3))
    return [layers[0]] + [(n, draw(heavy_thickness())) for n, _ in layers[1:-1]] + [layers[-1]]


@given(
    layers=st.one_of(
        thick_guides(),
        st.lists(st.tuples(st.one_of(s.ordinary_index, s.special_floats()), heavy_thickness()),
                 min_size=0, max_size=8),
    ),
    omega=heavy_omega(),
    polarization=st.sampled_from([Polarization.TE, Polarization.TM]),
    mode=st.one_of(st.integers(0, 3), st.just(2**64 - 1)),
)
def test_any_search_is_interruptible(layers, omega, polarization, mode):
    assume(not (UNDER_SANITIZER and counts_too_many_modes_for_a_sanitizer(layers, omega)))
    stack = MultiLayer([Layer(n, d) for n, d in layers])
    in_call = False

    def interrupt_the_search(signum, frame):
        # Only the search is interrupted. A KeyboardInterrupt raised while a
        # garbage-collection callback (hypothesis installs one) or a finaliser
        # runs, as the timer may fire just after the call, is unraisable, and
        # pytest turns that warning into a failure; the collector is off for
        # the same reason while the search runs.
        if in_call:
            raise KeyboardInterrupt

    def search():
        nonlocal in_call
        in_call = True
        try:
            return stack.neff(omega, polarization, mode)
        finally:
            in_call = False

    start = time.monotonic()
    gc.disable()
    try:
        with alarm(interrupt_the_search, INTERRUPT_AFTER):
            _, error = attempt(search)
        event(type(error).__name__ if error is not None else "result")
    except KeyboardInterrupt:
        pass  # the timer went off between the call's return and the end of the block
    finally:
        gc.enable()
    elapsed = time.monotonic() - start
    assert elapsed < RETURN_WITHIN, f"neff took {elapsed:.1f} s, interrupted after {INTERRUPT_AFTER} s"
    assert_writable(stack)
