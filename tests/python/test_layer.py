"""Layer: construction, its string form and the number formatting behind it."""

import math
import random
import struct
from decimal import Decimal

import pytest

from varnel import Layer

FORMAT_TABLE = [
    (1.0, "1"),
    (1.5, "1.5"),
    (0.1, "0.1"),
    (2.5e-7, "0.00000025"),
    (1e21, "1000000000000000000000"),
    (1e22, "10000000000000000000000"),
    (1e23, "100000000000000000000000"),
    (-0.0, "-0"),
    (0.0, "0"),
    (float("nan"), "NaN"),
    (-float("nan"), "NaN"),
    (float("inf"), "inf"),
    (-float("inf"), "-inf"),
    (-1.45, "-1.45"),
    (1 / 3, "0.3333333333333333"),
    (123456789012345680.0, "123456789012345680"),
    (2.0**53, "9007199254740992"),
    (1e-5, "0.00001"),
    (5e-324, "0." + "0" * 323 + "5"),
    (-2.2250738585072014e-308, "-0." + "0" * 307 + "22250738585072014"),
    (1.7976931348623157e308, "17976931348623157" + "0" * 292),
]


@pytest.mark.parametrize("value, text", FORMAT_TABLE)
def test_number_formatting(value, text):
    assert str(Layer(value, 1)) == f"Layer(n={text}, d=1)"
    assert repr(Layer(1, value)) == f"Layer(n=1, d={text})"


def positional(value):
    """Python's shortest round-trip digits (repr) written without an exponent."""
    text = format(Decimal(repr(value)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def test_number_formatting_agrees_with_shortest_round_trip_digits():
    generator = random.Random(20240601)
    values = []
    for _ in range(3000):
        bits = generator.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(value):
            values.append(value)
    values += [generator.uniform(-10, 10) for _ in range(1000)]
    values += [generator.randint(-(10**6), 10**6) / 1000 for _ in range(1000)]
    for value in values:
        text = str(Layer(value, 0)).removeprefix("Layer(n=").removesuffix(", d=0)")
        assert text == positional(value), value
        assert float(text) == value


def test_str_and_repr_are_the_same_text():
    layer = Layer(1.45, 0.5)
    assert str(layer) == repr(layer) == "Layer(n=1.45, d=0.5)"
    assert str(Layer(1, 2)) == repr(Layer(1, 2)) == "Layer(n=1, d=2)"


class Floaty:
    def __float__(self):
        return 1.25


@pytest.mark.parametrize(
    "arguments, text",
    [
        ((True, 1), "Layer(n=1, d=1)"),
        ((Floaty(), 2), "Layer(n=1.25, d=2)"),
        ((1.5, -1.0), "Layer(n=1.5, d=-1)"),
        ((float("nan"), 0), "Layer(n=NaN, d=0)"),
        ((0.5, 10**20), "Layer(n=0.5, d=100000000000000000000)"),
    ],
)
def test_values_are_stored_unchecked(arguments, text):
    assert str(Layer(*arguments)) == text


def test_huge_int_is_refused_by_the_float_conversion():
    with pytest.raises(OverflowError) as info:
        Layer(10**400, 1)
    assert type(info.value) is OverflowError
    assert not str(info.value).startswith("argument")


def test_layer_is_opaque_with_identity_semantics():
    a, b = Layer(1, 2), Layer(1, 2)
    assert a != b
    assert a == a
    assert hash(a) != hash(b)
    assert {a: 1}[a] == 1
    for name in ("n", "d"):
        with pytest.raises(AttributeError):
            getattr(a, name)
        with pytest.raises(AttributeError):
            setattr(a, name, 1.0)
