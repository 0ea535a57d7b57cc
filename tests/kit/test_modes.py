"""Stack.neffs(refine=False), count and field give varnel's bits, as arrays;
the refined roots (the default) find the same modes."""

import numpy as np
import pytest

import varnel
import varnelkit as vk
from kit_cases import CLASSIC, POLARIZATIONS, SLAB, TWO_PI, bits, random_cases, varnel_neffs

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")


@pytest.mark.parametrize("polarization", ["TE", "TM"])
@pytest.mark.parametrize(("layers", "wavelength"), [case[1:] for case in CLASSIC],
                         ids=[case[0] for case in CLASSIC])
def test_neffs_and_count_of_classic_stacks(layers, wavelength, polarization):
    stack = vk.Stack(layers)
    expected = varnel_neffs(layers, TWO_PI / wavelength, polarization)
    neffs = stack.neffs(wavelength, polarization, refine=False)
    assert neffs.dtype == np.float64 and neffs.shape == (len(expected),)
    assert bits(neffs.tolist()) == bits(expected)
    assert stack.count(wavelength, polarization) == len(expected)
    assert_same_modes(stack.neffs(wavelength, polarization), expected)


def assert_same_modes(refined, searched):
    """The refined roots are the searched modes, one for one: the search
    resolves beta to about 1e-9, so neff to well within 1e-9 at these
    wavelengths; the refined list is strictly descending."""
    assert refined.dtype == np.float64 and refined.shape == (len(searched),)
    assert np.all(np.abs(refined - np.array(searched)) < 1e-9)
    assert np.all(np.diff(refined) < 0.0)


def test_neffs_and_count_of_random_stacks():
    guided = 0
    for layers, wavelength in random_cases(seed=15, count=60):
        stack = vk.Stack(layers)
        for polarization in ("TE", "TM"):
            expected = varnel_neffs(layers, TWO_PI / wavelength, polarization)
            assert bits(stack.neffs(wavelength, polarization, refine=False).tolist()) \
                == bits(expected), layers
            assert_same_modes(stack.neffs(wavelength, polarization), expected)
            assert stack.count(wavelength, polarization) == len(expected), layers
            guided += len(expected)
    assert guided > 200  # the seed gives stacks of many modes, not only empty ones


def test_no_guided_mode_is_an_empty_array():
    stack = vk.Stack([(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)])
    neffs = stack.neffs(1.55)
    assert neffs.dtype == np.float64 and neffs.shape == (0,)
    assert stack.count(1.55) == 0


def test_omega_and_polarization_spellings_agree():
    expected = bits(SLAB.neffs(1.0, "TM").tolist())
    for neffs in (SLAB.neffs(omega=TWO_PI, polarization="TM"),
                  SLAB.neffs(None, varnel.Polarization.TM, omega=TWO_PI),
                  SLAB.neffs(1.0, varnel.Polarization.TM)):
        assert bits(neffs.tolist()) == expected
    assert SLAB.neffs(1.0).tolist() == SLAB.neffs(1.0, "TE").tolist() != expected
    assert SLAB.count(omega=TWO_PI, polarization="TM") == 2


@pytest.mark.parametrize(("case", "polarization", "mode", "step"), [
    ("silicon on insulator", "TE", 0, 0.01),
    ("silicon on insulator", "TM", 0, 0.003),
    ("symmetric 11-mode slab", "TE", 7, 0.02),
    ("coupled nitride films", "TM", 1, 0.005),  # the odd supermode
    ("60-layer Bragg stack", "TE", 16, 0.01),   # its last TE mode
])
def test_field_is_varnels_field_data(case, polarization, mode, step):
    # Stack.field is Mode.field on varnel's grid: the grid's bits, and
    # varnel's field times one real positive factor (varnel normalises over
    # the drawn grid, the toolkit over the whole line).
    layers, wavelength = {name: (layers, wavelength) for name, layers, wavelength in CLASSIC}[case]
    stack = vk.Stack(layers)
    reference = stack.to_multilayer()
    reference.plot_step = step
    expected = reference.field(TWO_PI / wavelength, POLARIZATIONS[polarization], mode)
    field = stack.field(wavelength, polarization, mode, step=step)
    assert field.x.dtype == np.float64 and bits(field.x.tolist()) == bits(expected.x)
    exact = stack.mode(wavelength, polarization, mode).field(field.x)
    # A grid point within rounding of an interface may fall in either layer
    # (each places the interfaces by its own sums), where TM's Ex jumps.
    interfaces = np.cumsum(stack.d[1:-1])
    away = np.min(np.abs(field.x[:, None] - np.append(interfaces, 0.0)[None, :]), axis=1) > 1e-9
    factors = []
    for component in COMPONENTS:
        values = getattr(field, component)
        assert values.dtype == np.complex128 and values.shape == field.x.shape
        assert bits(values.tolist()) == bits(getattr(exact, component).tolist()), component
        theirs = np.array(getattr(expected, component))
        big = away & (np.abs(theirs) > 1e-3 * np.max(np.abs(theirs)))
        factors.append(values[big] / theirs[big])
        assert values is field.component(component)
        assert not values.flags.writeable
    factors = np.concatenate(factors)
    # varnel draws the root of its sampled search (beta to some 1e-9), so its
    # shape follows the refined one to a few 1e-6 here.
    assert np.max(np.abs(factors - factors[0])) < 2e-5 * abs(factors[0]) and factors[0].real > 0
    assert (field.omega, field.polarization, field.mode) == (TWO_PI / wavelength, polarization,
                                                             mode)
    assert repr(field).startswith(f"<Field of {polarization} mode {mode} at omega ")
