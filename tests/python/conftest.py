"""Shared fixtures of the Python tests. They run against the installed module."""

import contextlib
import math
import os

import pytest

import varnel
from varnel import Layer, MultiLayer

TWO_PI = 2.0 * math.pi

# The attributes of a FieldData, positions first.
FIELD_NAMES = ["x", "Ex", "Ey", "Ez", "Hx", "Hy", "Hz"]

# Set by scripts/sanitize.sh, which runs this suite against an extension built
# with AddressSanitizer, in an interpreter allocating with plain malloc.
UNDER_SANITIZER = os.environ.get("VARNEL_SANITIZER") == "1"


@pytest.fixture
def slab():
    """Film of index 1.5 and thickness 1 between claddings 1.0 and 1.2: two TE
    and two TM modes at omega = 2 pi."""
    return MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)])


@pytest.fixture
def coarse_stack():
    """A symmetric stack with plot_step 0.5: the grid is -1, -0.5, 0, 0.5, 1."""
    stack = MultiLayer([Layer(1.0, 1.0), Layer(1.5, 0.5), Layer(1.0, 1.0)])
    stack.plot_step = 0.5
    return stack


@contextlib.contextmanager
def raises_internal_failure(match=None):
    """Expects varnel's InternalFailure, which plain `except Exception` misses."""
    caught = None
    try:
        try:
            yield
        except Exception as error:  # must not happen: InternalFailure is no Exception
            pytest.fail(f"an ordinary Exception escaped: {error!r}")
    except BaseException as error:  # noqa: B036 - InternalFailure derives from BaseException
        caught = error
    if caught is None:
        pytest.fail("InternalFailure was not raised")
    kind = type(caught)
    assert kind.__name__ == "InternalFailure"
    assert kind.__module__ == "varnel"
    assert kind.__bases__ == (BaseException,)
    assert not hasattr(varnel, "InternalFailure")
    if match is not None:
        assert match in str(caught)
