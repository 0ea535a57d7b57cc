"""Effective indices of three-layer slabs against the closed-form dispersion
relation, solved independently in physics_reference.

Each case lists the first cladding (x < 0), the film and its thickness, the last
cladding, and the wavelength, all in micrometres (one case in nanometres). Every
guided mode that exists (beta above omega times the larger cladding index) must
be found, in decreasing order, each within the search's resolution of the root;
asking for one mode more must raise the mode-not-found Exception naming that
count (solver_modes).

The sampled search alone (a first step of 0.01 in beta, and peaks of
log10(1/|m11|) kept only above each level's threshold) loses a mode within a
step of either end of the scan, in a scan of very few samples, or where |m11| is
steep at the nearest sample. The table keeps such cases, each with its
mechanism, as the measure of the completeness check that finds them.
"""

import pytest

from physics_reference import omega_of, slab_modes, solver_modes


def tolerance(omega):
    """The finest level resolves beta to 1e-9, i.e. neff to 1e-9 / omega: well
    below 1e-8 in micrometres, about 2.5e-7 for lengths in nanometres."""
    return max(1e-8, 1e-9 / omega)


def cases(name, first, film, last, d, wavelength):
    """TE and TM parameter sets of one slab."""
    return [pytest.param(first, film, last, d, wavelength, is_tm,
                         id=f"{name}-{'TM' if is_tm else 'TE'}")
            for is_tm in (False, True)]


SLABS = [
    # Si3N4 on silica under air: high contrast, asymmetric
    *cases("Si3N4-0.4um-1.55", 1.444, 2.0, 1.0, 0.4, 1.55),
    *cases("Si3N4-1.0um-0.633", 1.444, 2.0, 1.0, 1.0, 0.633),
    *cases("Si3N4-1.5um-1.31", 1.444, 2.0, 1.0, 1.5, 1.31),
    # 18 modes; TM: the fundamental, 0.015 below omega*n_max in beta, sits where
    # |m11| is steep: at the step 1e-6 its nearest sample reaches
    # log10(1/|m11|) = 2.7, below the threshold 3
    *cases("Si3N4-4um-0.633", 1.444, 2.0, 1.0, 4.0, 0.633),
    # the fundamental lies 0.0094 (TE) and 0.0097 (TM) below omega*n_max in
    # beta, nearer the last first-level sample, which is never part of a peak
    *cases("Si3N4-5um-0.633", 1.444, 2.0, 1.0, 5.0, 0.633),
    # silicon on insulator: very high contrast
    *cases("SOI-0.22um-1.55", 1.444, 3.476, 1.444, 0.22, 1.55),
    *cases("SOI-air-0.22um-1.31", 1.444, 3.476, 1.0, 0.22, 1.31),
    *cases("SOI-3um-1.55", 1.444, 3.476, 1.444, 3.0, 1.55),  # 13 modes
    # GaAs in AlGaAs: moderate contrast
    *cases("GaAs-1um-1.31", 3.2, 3.5, 3.2, 1.0, 1.31),
    *cases("GaAs-3um-1.55", 3.2, 3.5, 3.2, 3.0, 1.55),
    # the fundamental lies 0.0043 below omega*n_max in beta, beyond the last
    # first-level sample
    *cases("GaAs-8um-1.31", 3.2, 3.5, 3.2, 8.0, 1.31),
    # polymer on water under air
    *cases("polymer-2um-1.55", 1.33, 1.59, 1.0, 2.0, 1.55),
    # TM: the fundamental's first-level peak survives, but the nearest sample
    # of the next level has log10(1/|m11|) = -0.1, below that level's threshold 0
    *cases("polymer-5um-0.633", 1.33, 1.59, 1.0, 5.0, 0.633),
    # silica-like weak guides: a first level of 5 samples; the fundamental
    # (1.4582934 TE, 1.4582824 TM) forms no peak among them
    *cases("silica-8um-1.55", 1.45, 1.46, 1.45, 8.0, 1.55),
    # 5 first-level samples: the fundamental lies beyond the last one, mode 2
    # (6e-4 above omega*n_min in beta) before the second
    *cases("silica-8um-1.31", 1.45, 1.46, 1.45, 8.0, 1.31),
    # mode 1 is 2.3e-5 above cutoff in beta, before the second sample of every
    # window
    *cases("weak-6um-1.55", 1.444, 1.45, 1.444, 6.0, 1.55),
    # mode 1 just above cutoff: 3.7e-4 (TE) and 7.4e-5 (TM) above the start of
    # the scan in beta; for TM |m11| is so steep that at the finest level the
    # nearest sample stays below the threshold 6
    *cases("near-cutoff-0.45um-1.0", 1.0, 1.5, 1.0, 0.45, 1.0),
    *cases("symmetric-3um-1.0", 1.0, 2.0, 1.0, 3.0, 1.0),  # 11 modes
    *cases("asymmetric-1um-1.0", 1.2, 1.5, 1.0, 1.0, 1.0),
    # stacks of the table written in nanometres: omega is 1000 times smaller,
    # and omega*(n_max - n_min) is less than the first step 0.01 (0.008 for
    # SOI), so the first level has a single sample
    *cases("SOI-nm-1550", 1.444, 3.476, 1.444, 220.0, 1550.0),
    *cases("Si3N4-nm-1550", 1.444, 2.0, 1.0, 400.0, 1550.0),
    *cases("polymer-nm-633", 1.33, 1.59, 1.0, 5000.0, 633.0),
    *cases("silica-nm-1550", 1.45, 1.46, 1.45, 8000.0, 1550.0),
]


def modes_of(first, film, last, d, wavelength, tm):
    """(solver's modes, closed-form roots); 1-unit claddings, whose thickness
    matters only for plots."""
    omega = omega_of(wavelength)
    expected = slab_modes(first, film, last, d, omega, tm)
    assert expected, "every case in the table guides at least one mode"
    return solver_modes([(first, 1.0), (film, d), (last, 1.0)], omega, tm), expected


@pytest.mark.parametrize("first, film, last, d, wavelength, tm", SLABS)
def test_every_guided_mode_found(first, film, last, d, wavelength, tm):
    found, expected = modes_of(first, film, last, d, wavelength, tm)
    assert len(found) == len(expected), (found, expected)
    for m, (value, root) in enumerate(zip(found, expected)):
        assert abs(value - root) <= tolerance(omega_of(wavelength)), (m, value, root)


@pytest.mark.parametrize("first, film, last, d, wavelength, tm", SLABS)
def test_no_false_mode(first, film, last, d, wavelength, tm):
    """Everything the search reports is a guided mode, once, in decreasing
    order."""
    found, expected = modes_of(first, film, last, d, wavelength, tm)
    assert all(a > b for a, b in zip(found, found[1:])), found
    nearest = [min(range(len(expected)), key=lambda m: abs(value - expected[m]))
               for value in found]
    for value, m in zip(found, nearest):
        assert abs(value - expected[m]) <= tolerance(omega_of(wavelength)), (value, expected)
    assert len(set(nearest)) == len(found), (found, expected)


def test_claddings_can_be_swapped():
    """The modes of a slab do not depend on which cladding comes first."""
    omega = omega_of(1.31)
    for tm in (False, True):
        forward = solver_modes([(1.444, 1.0), (2.0, 1.5), (1.0, 1.0)], omega, tm)
        backward = solver_modes([(1.0, 1.0), (2.0, 1.5), (1.444, 1.0)], omega, tm)
        assert len(forward) == len(backward) == 3
        assert all(abs(a - b) <= tolerance(omega) for a, b in zip(forward, backward))
