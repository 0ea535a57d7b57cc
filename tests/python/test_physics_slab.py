"""Effective indices of three-layer slabs against the closed-form dispersion
relation, solved independently in physics_reference.

Each case lists the first cladding (x < 0), the film and its thickness, the last
cladding, and the wavelength, all in micrometres (one case in nanometres). Every
guided mode that exists (beta above omega times the larger cladding index) must
be found, in decreasing order, each within 1e-8 of the root; asking for one mode
more must raise the mode-not-found Exception naming that count (solver_modes).

The search samples beta with a first step of 0.01 and keeps only sampled
maxima of log10(1/|m11|) that reach each level's threshold, so a mode within a
step of either end of the scan, a scan with very few samples, or a mode where
|m11| is steep at the nearest sample can be lost. Those cases stay in the table
as strict expected failures, with the mechanism named, so that a better search
turns them into passes.
"""

import pytest

from physics_reference import omega_of, slab_modes, solver_modes

# The finest level resolves beta to 1e-9, i.e. neff to 1e-9 / omega (well
# below 1e-8 for every wavelength here, in micrometres).
TOLERANCE = 1e-8


def cases(name, first, film, last, d, wavelength, te=None, tm=None):
    """TE and TM parameter sets of one slab; te / tm give the reason when
    that polarization is a known miss of the search."""
    out = []
    for is_tm, reason in ((False, te), (True, tm)):
        marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
        out.append(pytest.param(first, film, last, d, wavelength, is_tm, marks=marks,
                                id=f"{name}-{'TM' if is_tm else 'TE'}"))
    return out


BEYOND_LAST = ("the fundamental lies {gap} below omega*n_max in beta, beyond the last "
               "sample of the first level (step 0.01), so it never forms a peak")

SLABS = [
    # Si3N4 on silica under air: high contrast, asymmetric
    *cases("Si3N4-0.4um-1.55", 1.444, 2.0, 1.0, 0.4, 1.55),
    *cases("Si3N4-1.0um-0.633", 1.444, 2.0, 1.0, 1.0, 0.633),
    *cases("Si3N4-1.5um-1.31", 1.444, 2.0, 1.0, 1.5, 1.31),
    *cases("Si3N4-4um-0.633", 1.444, 2.0, 1.0, 4.0, 0.633,  # 18 modes
           tm="the fundamental, 0.015 below omega*n_max in beta, sits where |m11| is steep: "
              "at the level of step 1e-6 its nearest sample (4.4e-7 away) reaches "
              "log10(1/|m11|) = 2.7, below the threshold 3, so it is dropped"),
    *cases("Si3N4-5um-0.633", 1.444, 2.0, 1.0, 5.0, 0.633,
           te="the fundamental lies 0.0094 below omega*n_max in beta, between the last two "
              "samples of the first level and nearer the last one, which is never part of a peak",
           tm="the fundamental lies 0.0097 below omega*n_max in beta, between the last two "
              "samples of the first level and nearer the last one, which is never part of a peak"),
    # silicon on insulator: very high contrast
    *cases("SOI-0.22um-1.55", 1.444, 3.476, 1.444, 0.22, 1.55),
    *cases("SOI-air-0.22um-1.31", 1.444, 3.476, 1.0, 0.22, 1.31),
    *cases("SOI-3um-1.55", 1.444, 3.476, 1.444, 3.0, 1.55),  # 13 modes
    # GaAs in AlGaAs: moderate contrast
    *cases("GaAs-1um-1.31", 3.2, 3.5, 3.2, 1.0, 1.31),
    *cases("GaAs-3um-1.55", 3.2, 3.5, 3.2, 3.0, 1.55),
    *cases("GaAs-8um-1.31", 3.2, 3.5, 3.2, 8.0, 1.31,
           te=BEYOND_LAST.format(gap=0.0043), tm=BEYOND_LAST.format(gap=0.0043)),
    # polymer on water under air
    *cases("polymer-2um-1.55", 1.33, 1.59, 1.0, 2.0, 1.55),
    *cases("polymer-5um-0.633", 1.33, 1.59, 1.0, 5.0, 0.633,
           tm="the fundamental lies 0.012 below omega*n_max in beta; its first-level peak "
              "survives, but the nearest sample of the next level (4e-4 away) has "
              "log10(1/|m11|) = -0.1, below that level's threshold 0, so it is dropped"),
    # silica-like weak guides: a first level of a handful of samples
    *cases("silica-8um-1.55", 1.45, 1.46, 1.45, 8.0, 1.55,
           te="weak contrast: the first level has 5 samples and the fundamental "
              "(1.4582934), 0.007 below omega*n_max in beta, forms no peak among them",
           tm="weak contrast: the first level has 5 samples and the fundamental "
              "(1.4582824), 0.007 below omega*n_max in beta, forms no peak among them"),
    *cases("silica-8um-1.31", 1.45, 1.46, 1.45, 8.0, 1.31,
           te="weak contrast, 5 first-level samples: the fundamental lies beyond the last "
              "sample and mode 2, 6e-4 above omega*n_min in beta, before the second one",
           tm="weak contrast, 5 first-level samples: the fundamental lies beyond the last "
              "sample and mode 2, 6e-4 above omega*n_min in beta, before the second one"),
    *cases("weak-6um-1.55", 1.444, 1.45, 1.444, 6.0, 1.55,
           te="mode 1 is just above cutoff, 2.3e-5 above omega*n_min in beta: it lies before "
              "the second sample of every window, and a window's first sample is never a peak",
           tm="mode 1 is just above cutoff, 2.3e-5 above omega*n_min in beta: it lies before "
              "the second sample of every window, and a window's first sample is never a peak"),
    # symmetric slab whose mode 1 is just above cutoff: found for TE (3.7e-4
    # above the start of the scan), lost for TM (7.4e-5 above)
    *cases("near-cutoff-0.45um-1.0", 1.0, 1.5, 1.0, 0.45, 1.0,
           tm="mode 1 is 7.4e-5 above cutoff in beta, where |m11| is so steep that at the "
              "finest level its nearest sample stays below the threshold 6 and is dropped"),
    *cases("symmetric-3um-1.0", 1.0, 2.0, 1.0, 3.0, 1.0),  # 11 modes
    *cases("asymmetric-1um-1.0", 1.2, 1.5, 1.0, 1.0, 1.0),
    # the SOI slab written in nanometres: omega is 1000 times smaller
    *cases("SOI-nm-1550", 1.444, 3.476, 1.444, 220.0, 1550.0,
           te="in nanometres omega*(n_max - n_min) is 0.008, less than the first step 0.01: "
              "the first level has a single sample and finds nothing",
           tm="in nanometres omega*(n_max - n_min) is 0.008, less than the first step 0.01: "
              "the first level has a single sample and finds nothing"),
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
        assert abs(value - root) <= TOLERANCE, (m, value, root)


@pytest.mark.parametrize("first, film, last, d, wavelength, tm",
                         [pytest.param(*case.values, id=case.id) for case in SLABS])
def test_no_false_mode(first, film, last, d, wavelength, tm):
    """Also where the search misses modes, everything it reports is a guided
    mode, once, in decreasing order."""
    found, expected = modes_of(first, film, last, d, wavelength, tm)
    assert all(a > b for a, b in zip(found, found[1:])), found
    nearest = [min(range(len(expected)), key=lambda m: abs(value - expected[m]))
               for value in found]
    for value, m in zip(found, nearest):
        assert abs(value - expected[m]) <= TOLERANCE, (value, expected)
    assert len(set(nearest)) == len(found), (found, expected)


def test_claddings_can_be_swapped():
    """The modes of a slab do not depend on which cladding comes first."""
    omega = omega_of(1.31)
    for tm in (False, True):
        forward = solver_modes([(1.444, 1.0), (2.0, 1.5), (1.0, 1.0)], omega, tm)
        backward = solver_modes([(1.0, 1.0), (2.0, 1.5), (1.444, 1.0)], omega, tm)
        assert len(forward) == len(backward) == 3
        assert all(abs(a - b) <= TOLERANCE for a, b in zip(forward, backward))
