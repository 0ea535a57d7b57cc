"""Random calls at every public entry of varnelkit: any value of any type in
any argument either gives an answer or is refused with a TypeError or a
ValueError (ModeNotFound, an IndexError, for a mode that does not exist;
CertificationError, a RuntimeError, for a complex list that cannot be
certified), never another exception or a crash; and random pickles of a
Stack either give a stack that passes its own checks or are refused."""

import math
import pickle

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import varnelkit as vk
from kit_cases import SOI, UNDER_SANITIZER

pytestmark = pytest.mark.skipif(UNDER_SANITIZER, reason="hundreds of random calls: the ordinary runs cover them")

REFUSALS = (TypeError, ValueError, vk.ModeNotFound, vk.CertificationError)

# Any kind of value a careless or hostile caller might pass.
anything = st.one_of(
    st.none(), st.booleans(), st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(allow_nan=True, allow_infinity=True), st.complex_numbers(allow_nan=True),
    st.text(max_size=4), st.binary(max_size=4),
    st.lists(st.floats(min_value=-3.0, max_value=3.0), max_size=5).map(tuple),
    st.just(np.array([1.0, 2.0])), st.just(np.float32(1.5)), st.just(object()), st.just(SOI),
)
# Values close to what each argument expects, so that calls reach deep.
wavelength = st.one_of(st.floats(min_value=0.2, max_value=5.0), anything)
polarization = st.one_of(st.sampled_from(["TE", "TM"]), anything)
mode = st.one_of(st.integers(min_value=0, max_value=5), anything)
layer = st.tuples(st.one_of(st.floats(min_value=1.0, max_value=3.5), st.complex_numbers(max_magnitude=4.0),
                            anything),
                  st.one_of(st.floats(min_value=0.0, max_value=2.0), anything))
layers = st.one_of(st.lists(layer, min_size=0, max_size=5), anything)


def calls(stack):
    """Every public entry, each a function of the random arguments."""
    return [
        lambda w, p, m, x: stack.neffs(w, p),
        lambda w, p, m, x: stack.neffs(w, p, refine=x),
        lambda w, p, m, x: stack.neffs(w, p, leaky=x),
        lambda w, p, m, x: stack.neffs(w, p, region=x),
        lambda w, p, m, x: stack.neffs(w, p, max_modes=x),
        lambda w, p, m, x: stack.neffs(omega=x),
        lambda w, p, m, x: stack.count(w, p),
        lambda w, p, m, x: stack.field(w, p, m, step=x),
        lambda w, p, m, x: stack.mode(w, p, m),
        lambda w, p, m, x: stack.mode(w, p, m).field(x),
        lambda w, p, m, x: stack.mode(w, p, 0).overlap(x),
        lambda w, p, m, x: stack.mode(w, p, 0).overlap(stack.mode(w, p, 0), offset=x),
        lambda w, p, m, x: stack.indices(w),
        lambda w, p, m, x: vk.sweep([stack], w, p),
        lambda w, p, m, x: vk.sweep([stack], [1.55], workers=x),
        lambda w, p, m, x: vk.sweep([stack], [1.55], max_modes=x),
        lambda w, p, m, x: vk.coupling_length(stack, w, p, modes=x),
        lambda w, p, m, x: vk.plot_modes(x, w, p),
    ]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(layers=layers, unit=st.one_of(st.none(), st.sampled_from(["um", "nm"]), anything))
def test_any_stack_is_built_or_refused(layers, unit):
    try:
        stack = vk.Stack(layers, unit=unit)
    except (TypeError, ValueError):
        return
    # What was accepted passes the checks again and survives a round trip.
    assert vk.Stack(stack, unit=stack.unit) == stack == pickle.loads(pickle.dumps(stack))
    assert len(stack) >= 2 and all(d >= 0.0 and math.isfinite(d) for _, d in stack.layers)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(which=st.integers(min_value=0, max_value=len(calls(SOI)) - 1), stack=st.sampled_from([
    SOI, vk.Stack([(1.444, 1.0), (3.476 + 1e-3j, 0.22), (1.444, 1.0)]),
    vk.Stack([(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)])]),
    w=wavelength, p=polarization, m=mode, x=anything)
def test_any_call_answers_or_refuses(which, stack, w, p, m, x):
    try:
        calls(stack)[which](w, p, m, x)
    except REFUSALS:
        pass


@settings(max_examples=300, deadline=None)
@given(position=st.integers(min_value=0, max_value=400), byte=st.integers(min_value=0, max_value=255))
def test_a_pickle_changed_anywhere_gives_a_sound_stack_or_is_refused(position, byte):
    data = bytearray(pickle.dumps(SOI))
    data[position % len(data)] = byte
    try:
        stack = pickle.loads(bytes(data))
    except Exception:  # a broken stream raises whatever the unpickler finds
        return
    if isinstance(stack, vk.Stack):
        assert vk.Stack(stack.layers, unit=stack.unit) == stack
