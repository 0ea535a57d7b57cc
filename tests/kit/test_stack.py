"""Stack is a plain value: immutable, hashable, picklable, with a readable repr, written
to JSON and read back."""

import dataclasses
import json
import math
import pickle

import numpy as np
import pytest

import varnel
import varnelkit as vk
from varnelkit import materials as vm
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


def test_a_stack_round_trips_through_json():
    layers = [(vm.silica, 2.0), (vm.LiSilicon(temperature=350.0), 0.22), (1.5 + 0.01j, 0.1),
              (vm.Sellmeier(B=(1.0,), C=(0.01,), name="mine"), 0.3),
              (vm.Tabulated((1.0, 2.0), (1.5, 1.4), k=(0.0, 0.1)), 0.2),
              (vm.DrudeLorentz(9.0, ((1.0, 0.0, 0.05),)), 0.05), (vm.gold, 0.05), (1.0, 1.0)]
    stack = vk.Stack(layers, unit="um")
    data = stack.to_dict()
    assert data["layers"][0] == ["silica", 2.0] and data["layers"][2][0] == {"re": 1.5, "im": 0.01}
    assert data["layers"][1][0] == {"model": "LiSilicon", "temperature": 350.0}
    again = vk.Stack.from_dict(json.loads(json.dumps(data)))
    assert again == stack and again.layers[6][0] is vm.gold
    for bad, error, message in [
        ({"layers": [["unobtainium", 1.0], [1.0, 1.0]]}, ValueError, "not a material of the catalogue"),
        ({"layers": [[{"model": "Plasma"}, 1.0], [1.0, 1.0]]}, ValueError, "neither a complex index"),
        ({"layers": [[{"model": "Sellmeier", "X": 1}, 1.0], [1.0, 1.0]]}, ValueError, "layer 0"),
        ({"layers": [[1.0, 1.0, 1.0], [1.0, 1.0]]}, ValueError, r"layer 0 must be \[n, d\]"),
        ({"layers": [[1.0, 1.0], [1.0, 1.0]], "colour": "red"}, ValueError, "unknown keys"),
        ([[1.0, 1.0], [1.0, 1.0]], TypeError, "a dict with 'layers'"),
    ]:
        with pytest.raises(error, match=message):
            vk.Stack.from_dict(bad)

    class Custom(vm.Cauchy):
        pass

    with pytest.raises(ValueError, match="a model the toolkit cannot write"):
        vk.Stack([(1.0, 1.0), (Custom((1.5,)), 1.0), (1.0, 1.0)]).to_dict()


@pytest.mark.parametrize("layers", [
    [(1.444, 1.0), (3.473, 0.4), (1.0, 1.0)],
    [(vm.silica, 1.0), (vm.silicon, 0.4), (vm.air, 1.0)],
    [(1.444, 1.0), (3.473 + 1e-3j, 0.4), (1.0, 1.0)],
], ids=["numbers", "materials", "complex"])
def test_arrays_of_wavelengths_give_rows_of_the_single_calls(layers):
    stack = vk.Stack(layers)
    wavelengths = [1.25, 1.55, 2.5]
    for polarization in ("TE", "TM"):
        table = stack.neffs(np.array(wavelengths), polarization)
        counts = stack.count(wavelengths, polarization)
        assert table.shape == (3, max(counts)) and counts.dtype == np.int64
        for row, counted, wavelength in zip(table, counts.tolist(), wavelengths):
            single = stack.neffs(wavelength, polarization)
            assert counted == stack.count(wavelength, polarization) == single.size
            assert row[:single.size].tolist() == single.tolist()
            assert np.all(np.isnan(row[single.size:]))
    by_omega = stack.neffs(omega=[TWO_PI / w for w in wavelengths])
    assert np.array_equal(by_omega[1], stack.neffs(omega=TWO_PI / 1.55), equal_nan=True)
    assert stack.neffs([]).shape == (0, 0) and stack.count([]).shape == (0,)
    with pytest.raises(ValueError, match="leaky=True lists the modes of one wavelength"):
        stack.neffs(wavelengths, leaky=True)
    with pytest.raises(ValueError, match="must be a 1-D array"):
        stack.neffs([[1.55]])
    with pytest.raises(ValueError, match=r"wavelengths\[1\] must be positive and finite"):
        stack.count([1.55, -1.0])


def test_a_single_interface():
    # Lossless media: nothing is bound to one interface.
    glass = vk.Stack([(1.0, 1.0), (1.5, 1.0)])
    for polarization in ("TE", "TM"):
        assert glass.neffs(1.55, polarization).size == 0
        assert glass.neffs(1.55, polarization, refine=False).size == 0
        assert glass.count(1.55, polarization) == 0 and glass.count([1.0, 2.0]).tolist() == [0, 0]
        with pytest.raises(vk.ModeNotFound, match="Mode 0 not found. No modes available."):
            glass.mode(1.55, polarization)
    assert vk.sweep([glass, SOI], [1.55]).shape == (2, 1, 1)
    assert vk.Stack([(vm.silica, 1.0), (vm.air, 1.0)]).neffs(1.55).size == 0
    # A metal on a dielectric: the surface plasmon, TM only, at
    # neff^2 = eps_m eps_d / (eps_m + eps_d), its field decaying from the
    # interface into both media.
    eps_m, eps_d = -95.0 + 11.0j, 1.444**2
    metal = vk.Stack([(complex(np.sqrt(eps_m)), 0.1), (1.444, 1.0)])
    plasmon = metal.mode(1.55, "TM")
    assert abs(plasmon.neff - np.sqrt(eps_m * eps_d / (eps_m + eps_d))) < 1e-13
    assert metal.neffs(1.55, "TE").size == 0 and metal.count(1.55, "TM") == 1
    field = plasmon.field([-0.3, -0.01, 0.0, 0.01, 4.0])
    assert abs(field.Hy[2]) > max(abs(field.Hy[0]), abs(field.Hy[4])) * 10
    gold = vk.Stack([(vm.gold, 0.1), (vm.silica, 1.0)])
    assert gold.neffs(1.55, "TM")[0] == gold.mode(1.55, "TM").neff
