"""Effective indices of stacks of more than one film layer, checked against the
real characteristic function of physics_reference (a transfer of (F, F'/p)
with cos/sin or cosh/sinh per layer, bracketed on a fine grid and bisected),
and the supermodes of two coupled identical cores. Lengths in micrometres.
"""

import pytest

from physics_reference import omega_of, slab_modes, solver_modes, stack_modes

TOLERANCE = 1e-8

SOI = (3.476, 0.22)
SIN = (2.0, 0.4)
OXIDE = 1.444


def coupled(core, gap):
    """Two identical cores in oxide, `gap` apart."""
    return [(OXIDE, 1.0), core, (OXIDE, gap), core, (OXIDE, 1.0)]


def cases(name, layers, wavelength, samples=4000):
    """TE and TM parameter sets of one stack; `samples` is the reference grid."""
    return [pytest.param(layers, wavelength, tm, samples, id=f"{name}-{'TM' if tm else 'TE'}")
            for tm in (False, True)]


STACKS = [
    *cases("coupled-SOI-gap0.2", coupled(SOI, 0.2), 1.55),
    *cases("coupled-SOI-gap0.5", coupled(SOI, 0.5), 1.55),
    # weakly coupled: the TE supermodes are 3.8e-5 apart in neff (more than the
    # reference cell of 2e-5) and 1.6e-4 apart in beta, so at the step 1e-4 the
    # even one's samples lie on the flank of the odd one's peak
    *cases("coupled-SOI-gap1.0", coupled(SOI, 1.0), 1.55, samples=100000),
    *cases("coupled-Si3N4-gap0.5", coupled(SIN, 0.5), 1.55),
    *cases("coupled-Si3N4-gap1.0", coupled(SIN, 1.0), 1.55),
    # graded two-layer film between silica and air
    *cases("graded-4-layer", [(OXIDE, 1.0), (1.7, 0.5), (2.0, 0.3), (1.0, 1.0)], 1.31),
    # periodic stack of nine layers: coupled high-index layers
    *cases("periodic-11-layer",
           [(OXIDE, 1.0)] + [(2.0, 0.2), (1.6, 0.3)] * 4 + [(2.0, 0.2), (OXIDE, 1.0)], 1.31),
    # a 1.6 core between two three-period Bragg mirrors
    *cases("Bragg-clad-core", [(OXIDE, 1.0)] + [(1.8, 0.2), (OXIDE, 0.3)] * 3 + [(1.6, 1.0)]
           + [(OXIDE, 0.3), (1.8, 0.2)] * 3 + [(OXIDE, 1.0)], 1.55),
]


@pytest.mark.parametrize("layers, wavelength, tm, samples", STACKS)
def test_modes_match_characteristic_roots(layers, wavelength, tm, samples):
    omega = omega_of(wavelength)
    expected = stack_modes(layers, omega, tm, samples)
    assert expected
    found = solver_modes(layers, omega, tm)
    assert len(found) == len(expected), (found, expected)
    for m, (value, root) in enumerate(zip(found, expected)):
        assert abs(value - root) <= TOLERANCE, (m, value, root)
    assert all(a > b for a, b in zip(found, found[1:])), found


@pytest.mark.parametrize("tm", [False, True], ids=["TE", "TM"])
@pytest.mark.parametrize("core", [SOI, SIN], ids=["SOI", "Si3N4"])
def test_supermodes_straddle_single_guide(core, tm):
    """Two single-mode cores couple into an even supermode above and an odd
    one below the single guide's index; the splitting shrinks with the gap."""
    omega = omega_of(1.55)
    single = solver_modes([(OXIDE, 1.0), core, (OXIDE, 1.0)], omega, tm)
    assert len(single) == 1
    splittings = []
    for gap in (0.2, 0.4, 0.6):
        even, odd = solver_modes(coupled(core, gap), omega, tm)
        assert even > single[0] > odd, (gap, even, single[0], odd)
        splittings.append(even - odd)
    assert splittings[0] > splittings[1] > splittings[2]


@pytest.mark.parametrize("tm", [False, True], ids=["TE", "TM"])
def test_reference_methods_agree_on_slab(tm):
    """The characteristic-function reference reproduces the closed-form slab."""
    omega = omega_of(1.31)
    layers = [(OXIDE, 1.0), (2.0, 1.5), (1.0, 1.0)]
    closed = slab_modes(OXIDE, 2.0, 1.0, 1.5, omega, tm)
    general = stack_modes(layers, omega, tm)
    assert len(closed) == len(general) == 3
    assert all(abs(a - b) <= 1e-13 for a, b in zip(closed, general))
