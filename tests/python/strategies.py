"""Hypothesis strategies for the property tests of the Python surface: numbers
from the ordinary to the absurd, objects of the wrong type, and conversions that
raise or run Python code.

Every strategy draws a value that the test can hand to varnel as it is; the
objects defined here have a readable repr so that a failing example prints as
something one can paste back into a call.
"""

import math
import operator

from hypothesis import strategies as st

from varnel import BackEnd, Layer, Polarization

SPECIAL_FLOATS = [
    0.0,
    -0.0,
    5e-324,  # smallest subnormal
    -5e-324,
    1e-310,  # subnormal
    2.2250738585072014e-308,  # smallest normal
    1e-300,
    1e300,
    -1e300,
    1.7976931348623157e308,  # largest finite
    -1.7976931348623157e308,
    math.inf,
    -math.inf,
    math.nan,
    -math.nan,
]


class Boom(Exception):
    """Raised by the test's own conversions: varnel must pass it through unchanged."""


class Raises:
    """A number whose float and index conversions raise `error` (always the same object)."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error

    def __repr__(self):
        return f"Raises({self.error!r})"


class Converts:
    """A number whose float conversion returns `value` as it is (a float, or
    something that is not a float, which the interpreter refuses)."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"Converts({self.value!r})"


class Index:
    """An integer only through its index conversion (also taken by float())."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class Reentrant:
    """A number whose conversions first act on a stack of the test (bound later
    with `bind`): read or write its plot_step, or call one of its methods. The
    action's own exception, if any, ends the conversion."""

    def __init__(self, action, value):
        self.action = action
        self.value = value
        self.stack = None

    def bind(self, stack):
        self.stack = stack
        return self

    def act(self):
        if self.stack is None:
            return
        if self.action == "write":
            self.stack.plot_step = 0.25
        elif self.action == "read":
            self.stack.plot_step  # noqa: B018 - the read is the point
        elif self.action == "neff":
            self.stack.neff(1.0)
        elif self.action == "index":
            self.stack.index()

    def __float__(self):
        self.act()
        return float(self.value)

    def __index__(self):
        self.act()
        return operator.index(self.value)

    def __repr__(self):
        return f"Reentrant({self.action!r}, {self.value!r})"


class Opaque:
    """An object with no number protocol at all."""

    def __repr__(self):
        return "Opaque()"


class FloatSubclass(float):
    pass


class IntSubclass(int):
    def __index__(self):  # never consulted: an int subclass converts as an int
        raise Boom("IntSubclass.__index__")


def finite(low, high):
    return st.floats(low, high, allow_nan=False, allow_infinity=False)


def special_floats():
    return st.sampled_from(SPECIAL_FLOATS)


def raising_objects():
    return st.sampled_from(
        [TypeError("no float"), OverflowError("too big"), ValueError("bad value"), Boom("boom"),
         ZeroDivisionError("zero")]
    ).map(Raises)


def wrong_objects():
    """Objects that are no number (or a number of the wrong kind)."""
    return st.one_of(
        st.sampled_from(
            ["1.5", "", b"1", None, [], [1.0], (1.0,), {}, 1j, Opaque(), Polarization.TE,
             BackEnd.Transfer, Layer(1.0, 1.0), Converts("1.5"), Converts(None), Converts(1)]
        ),
        raising_objects(),
    )


def integers():
    """Small, negative and huge ints, bools, and int-likes."""
    plain = st.one_of(
        st.integers(-3, 40),
        st.sampled_from([2**53, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63), 10**400, -(10**400)]),
    )
    return st.one_of(
        plain,
        st.booleans(),
        plain.map(Index),
        st.integers(-3, 5).map(IntSubclass),
    )


def float_arguments(ordinary):
    """Arguments for a float parameter: `ordinary` most of the time, then the
    special doubles, any double at all, ints, float-likes and wrong objects."""
    return st.one_of(
        ordinary,
        ordinary,
        special_floats(),
        st.floats(),
        integers(),
        ordinary.map(Converts),
        ordinary.map(FloatSubclass),
        wrong_objects(),
    )


def mode_arguments():
    """Arguments for `mode`: absent (None), ints of every size, int-likes, floats and junk."""
    return st.one_of(
        st.none(),
        st.integers(0, 4),
        integers(),
        special_floats(),
        wrong_objects(),
    )


def polarization_arguments():
    return st.one_of(
        st.none(),
        st.sampled_from([Polarization.TE, Polarization.TM]),
        st.sampled_from([0, 1, True, "TE", BackEnd.Scattering, 1.0, Layer(1.0, 1.0)]),
    )


# Ordinary values of each quantity, small enough that one call stays cheap.
ordinary_index = finite(1.0, 3.5)
ordinary_thickness = finite(0.0, 2.0)
ordinary_omega = finite(0.05, 6.0)
ordinary_plot_step = finite(0.01, 0.2)


def layer_values():
    """(n, d) as Python floats, now and then a special value or any double at all."""
    n = st.one_of(ordinary_index, ordinary_index, ordinary_index, special_floats(), st.floats())
    d = st.one_of(ordinary_thickness, ordinary_thickness, ordinary_thickness, special_floats(),
                  st.floats())
    return st.tuples(n, d)


@st.composite
def guides(draw, max_films=6):
    """Claddings of index 1 to 1.6 around one to `max_films` films of higher
    index, each a few tenths to a few units thick: stacks with guided modes."""
    low = draw(finite(1.0, 1.6))
    films = draw(st.lists(st.tuples(finite(low + 0.05, 3.5), finite(0.1, 3.0)), min_size=1,
                          max_size=max_films))
    first = (draw(finite(1.0, low)), draw(ordinary_thickness))
    last = (low, draw(ordinary_thickness))
    return [first] + films + [last]


def stacks(max_layers=40):
    """Lists of (n, d) for MultiLayer, from empty to `max_layers` layers: two
    thirds of them of three or more ordinary layers (guiding ones among them),
    the others of any values."""
    ordinary = st.tuples(ordinary_index, ordinary_thickness)
    return st.one_of(
        guides(),
        st.lists(ordinary, min_size=3, max_size=max_layers),
        st.lists(layer_values(), min_size=0, max_size=max_layers),
    )


def valid_stacks(max_layers=12):
    """Lossless stacks the solver is meant for: positive finite indices, finite
    non-negative thicknesses, at least the two claddings and one film."""
    return st.one_of(
        guides(),
        st.lists(st.tuples(ordinary_index, ordinary_thickness), min_size=3, max_size=max_layers),
    )


def reentrant_arguments():
    return st.builds(
        Reentrant,
        st.sampled_from(["write", "read", "neff", "index"]),
        st.one_of(ordinary_omega, st.integers(0, 2)),
    )
