"""Stack is a plain value: immutable, hashable, picklable, with a readable repr."""

import dataclasses
import math
import pickle

import numpy as np
import pytest

import varnel
import varnelkit as vk
from kit_cases import SOI, TWO_PI, bragg_layers, varnel_neffs


def test_layers_are_float_pairs_and_n_d_read_only_arrays():
    stack = vk.Stack([(1, 2), (np.float32(3.5), 0.25), [1.444, np.int64(3)]])
    assert stack.layers == ((1.0, 2.0), (3.5, 0.25), (1.444, 3.0))
    assert all(type(value) is float for layer in stack.layers for value in layer)
    for values, expected in ((stack.n, [1.0, 3.5, 1.444]), (stack.d, [2.0, 0.25, 3.0])):
        assert values.dtype == np.float64 and values.tolist() == expected
        with pytest.raises(ValueError, match="read-only"):
            values[0] = 7.0
    assert stack.layers[0] == (1.0, 2.0)  # untouched
    assert len(stack) == 3


def test_thickness_is_the_inner_layers_alone():
    assert vk.Stack([(1.0, 5.0), (2.0, 0.3), (1.5, 0.2), (1.0, 7.0)]).thickness == 0.5
    assert vk.Stack(bragg_layers()).thickness == math.fsum(d for _, d in bragg_layers()[1:-1])


def test_from_arrays_and_from_a_two_column_array():
    n, d = np.array([1.444, 3.473, 1.444]), np.array([1.0, 0.22, 1.0])
    expected = vk.Stack(list(zip(n.tolist(), d.tolist())))
    assert vk.Stack.from_arrays(n, d) == expected
    assert vk.Stack.from_arrays([1.444, 3.473, 1.444], (1.0, 0.22, 1.0)) == expected
    assert vk.Stack(np.column_stack([n, d])) == expected
    assert vk.Stack(expected) == expected
    with pytest.raises(ValueError) as error:
        vk.Stack.from_arrays(n, d[:2])
    assert str(error.value) == "n and d must be 1-D arrays of the same length, got shapes (3,) and (2,)"


def test_equality_hash_pickle_and_repr():
    same = vk.Stack([(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)])
    other = vk.Stack([(1.444, 1.0), (3.473, 0.23), (1.444, 1.0)])
    assert SOI == same and hash(SOI) == hash(same) and SOI != other
    assert len({SOI, same, other}) == 2
    assert pickle.loads(pickle.dumps(SOI)) == SOI
    assert repr(SOI) == "Stack(layers=((1.444, 1.0), (3.473, 0.22), (1.444, 1.0)))"
    assert eval(repr(SOI), {"Stack": vk.Stack}) == SOI


def test_immutable():
    with pytest.raises(dataclasses.FrozenInstanceError):
        SOI.layers = ((1.0, 1.0),) * 3
    with pytest.raises((AttributeError, TypeError)):
        SOI.name = "slab"


def test_to_multilayer_is_the_same_waveguide():
    multilayer = SOI.to_multilayer()
    assert isinstance(multilayer, varnel.MultiLayer)
    assert varnel_neffs(SOI.layers, TWO_PI / 1.55, "TE") == [multilayer.neff(TWO_PI / 1.55)]
