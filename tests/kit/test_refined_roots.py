"""The refined roots (Stack.neffs' default) against an independent 30-digit
reference (tests/python/mp_reference.py, mpmath, written from the physics):
every mode within a few units in the last place, nearly degenerate
supermodes distinct and ordered. That both paths find the same modes is
checked in test_modes.py on the classic and the random tables."""

import math
import os
import sys
from pathlib import Path

import mpmath
import numpy as np
import pytest

import varnelkit as vk
from kit_cases import CLASSIC, random_cases

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import mp_reference  # noqa: E402

LONG = os.environ.get("VARNEL_LONG_VALIDATION") == "1"
# The refined beta is within an ulp or two of the true root; neff = beta / omega
# rounds once more.
MAX_ULP = 4


def coupled_films(gap):
    """Two 220 nm silicon films in silica, `gap` um apart (at 1.55 um)."""
    return [(1.444, 2.0), (3.476, 0.22), (1.444, gap), (3.476, 0.22), (1.444, 2.0)]


def near_cutoff_slab(margin):
    """A symmetric silica-like slab whose TE1 mode sits `margin` (relative) above
    its cutoff k0 d sqrt(n1^2 - n2^2) = pi at 1.55 um."""
    core, clad = 1.5, 1.444
    d = (1.0 + margin) * (1.55 / 2.0) / math.sqrt(core**2 - clad**2)
    return [(clad, 2.0), (core, d), (clad, 2.0)]


TABLE = [(name, layers, wavelength) for name, layers, wavelength in CLASSIC] + [
    (f"coupled silicon films, gap {gap} um", coupled_films(gap), 1.55)
    for gap in (0.2, 1.0, 2.0, 2.5, 3.0)
] + [
    (f"TE1 {margin:g} above cutoff", near_cutoff_slab(margin), 1.55) for margin in (1e-3, 1e-6)
]


def ulp_errors(layers, wavelength, polarization, neffs):
    reference = mp_reference.Reference(layers, 2.0 * math.pi / wavelength, polarization == "TM")
    with mpmath.workdps(reference.dps):
        true = [beta / reference.omega for beta in reference.modes()]
        assert len(neffs) == len(true), layers
        return [float(abs(mpmath.mpf(float(n)) - t)) / float(np.spacing(n)) for n, t in
                zip(neffs, true)]


# The 60-layer reference takes some seconds in mpmath: in the long run only.
SLOW = {"60-layer Bragg stack"}


@pytest.mark.parametrize("polarization", ["TE", "TM"])
@pytest.mark.parametrize(("layers", "wavelength"), [
    pytest.param(*case[1:], id=case[0], marks=pytest.mark.skipif(
        case[0] in SLOW and not LONG, reason="set VARNEL_LONG_VALIDATION=1"))
    for case in TABLE])
def test_every_mode_within_a_few_ulp_of_the_30_digit_root(layers, wavelength, polarization):
    neffs = vk.Stack(layers).neffs(wavelength, polarization)
    assert max(ulp_errors(layers, wavelength, polarization, neffs), default=0.0) <= MAX_ULP


@pytest.mark.skipif(not LONG, reason="set VARNEL_LONG_VALIDATION=1")
def test_random_stacks_within_a_few_ulp_of_the_30_digit_root():
    for layers, wavelength in random_cases(seed=16, count=40):
        for polarization in ("TE", "TM"):
            neffs = vk.Stack(layers).neffs(wavelength, polarization)
            errors = ulp_errors(layers, wavelength, polarization, neffs)
            assert max(errors, default=0.0) <= MAX_ULP, (layers, wavelength, polarization)


@pytest.mark.parametrize("gap", [2.5, 2.8, 3.0, 3.2, 3.5])
def test_nearly_degenerate_supermodes_stay_distinct_and_ordered(gap):
    # At 3 um the even/odd TE splitting is 3e-14 of neff (some 15 ulp), at
    # 3.5 um 3e-16 (one or two ulp): the even mode stays above the odd one.
    layers = coupled_films(gap)
    neffs = vk.Stack(layers).neffs(1.55)
    assert neffs.size == 2 and neffs[0] > neffs[1]
    assert max(ulp_errors(layers, 1.55, "TE", neffs)) <= MAX_ULP


def test_sweep_refines_by_default_and_keeps_the_search_on_request():
    stacks = [vk.Stack(layers) for _, layers, _ in CLASSIC]
    refined = vk.sweep(stacks, [1.0, 1.55])
    searched = vk.sweep(stacks, [1.0, 1.55], refine=False)
    assert refined.shape == searched.shape
    for s, stack in enumerate(stacks):
        for w, wavelength in enumerate((1.0, 1.55)):
            for result, refine in ((refined, True), (searched, False)):
                neffs = stack.neffs(wavelength, refine=refine)
                assert result[s, w, :neffs.size].tolist() == neffs.tolist()


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_coupling_length_against_the_30_digit_splitting(polarization):
    resolved = 0
    for gap in (0.2, 1.0, 1.5, 2.0, 2.5, 3.0):
        layers = coupled_films(gap)
        reference = mp_reference.Reference(layers, 2.0 * math.pi / 1.55, polarization == "TM")
        with mpmath.workdps(reference.dps):
            even, odd = reference.modes()
            true = float(mpmath.pi / (even - odd))
        for rtol in (1e-6, 1e-2):
            try:
                length = vk.coupling_length(vk.Stack(layers), 1.55, polarization, rtol=rtol)
            except ValueError as error:
                assert "cannot be resolved" in str(error)
                assert gap >= 2.0  # splittings above 1e-9 of neff always resolve
                continue
            assert abs(length - true) <= rtol * true, (gap, rtol)
            resolved += 1
    assert resolved >= 8


def test_coupling_length_refuses_a_missing_pair():
    with pytest.raises(ValueError, match="two different guided modes"):
        vk.coupling_length(vk.Stack(near_cutoff_slab(1e-3)[:1] * 3), 1.55)
    with pytest.raises(ValueError, match="two different guided modes"):
        vk.coupling_length(vk.Stack(coupled_films(1.0)), 1.55, modes=(0, 0))
    with pytest.raises(ValueError, match="rtol"):
        vk.coupling_length(vk.Stack(coupled_films(1.0)), 1.55, rtol=0.0)


# Roots scripts/real_robustness.py found several ulp off. Supermodes 172 ulp
# apart: between them the mismatch has a pole (the walk from the far cladding
# loses its growing part at the lone guide's own mode), and a Newton step of
# an ulp or two from beside it was taken for convergence, the odd mode listed
# 82 ulp off, near half-way to the even one. A thin film and a film stack's
# last mode: the mismatch changes by some 1e-16 per ulp of beta there, below
# the ulp of pi to which the sum of the two walks' angles is rounded.
SUPERMODES_172_ULP_APART = [(1.0, 1.0), (2.4, 0.9), (1.03, 2.0), (2.4, 0.9), (1.0, 1.0)]
ONCE_BEYOND_A_FEW_ULP = [
    pytest.param(SUPERMODES_172_ULP_APART, 1.0, "TE", id="supermodes 172 ulp apart"),
    pytest.param([(1.1998313290518254, 1.0), (3.0416294874597214, 0.09622242198473896),
                  (1.1998313290518254, 1.0)], 1.155441880663431, "TE", id="thin slab"),
    pytest.param([(1.0, 1.0), (3.095790444753054, 0.12471004567268373),
                  (3.3850058002236407, 0.2907391968544377), (3.1070747491571087, 0.4822171395827437),
                  (1.1086883155039229, 1.0)], 0.5051394301755322, "TE",
                 id="high-index films in air, mode 10"),
]


@pytest.mark.parametrize(("layers", "wavelength", "polarization"), ONCE_BEYOND_A_FEW_ULP)
def test_roots_once_beyond_a_few_ulp(layers, wavelength, polarization):
    neffs = vk.Stack(layers).neffs(wavelength, polarization)
    assert max(ulp_errors(layers, wavelength, polarization, neffs)) <= MAX_ULP


def test_coupling_length_of_supermodes_a_hundred_ulp_apart():
    # rtol=0.1 accepts the pair (4 ulp of uncertainty in a splitting of 172):
    # the length must then be within 10 % of the true one.
    reference = mp_reference.Reference(SUPERMODES_172_ULP_APART, 2.0 * math.pi, False)
    with mpmath.workdps(reference.dps):
        even, odd = reference.modes()[:2]
        true = float(mpmath.pi / (even - odd))
    length = vk.coupling_length(vk.Stack(SUPERMODES_172_ULP_APART), 1.0, rtol=0.1)
    assert abs(length - true) <= 0.1 * true


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_count_just_short_of_a_cut_off(polarization):
    # Mode 1 of 3.47 (0.5 um) in 1.444 is cut off where k0 d sqrt(n1^2 - n2^2)
    # = pi, TE and TM alike: at any shorter wavelength there are two modes
    # (as cutoff_wavelength says too), counted, listed and drawn, within an ulp
    # of the cladding's line as its effective index may be; one beyond.
    stack = vk.Stack([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)])
    cutoff = 2.0 * 0.5 * math.sqrt(3.47**2 - 1.444**2)
    shorter = (1e-12, 1e-11, 3e-11, 1e-10, 3e-10, 1e-9, 3e-9, 1e-8)
    assert [stack.count(cutoff * (1.0 - r), polarization) for r in shorter] == [2] * len(shorter)
    assert [stack.neffs(cutoff * (1.0 - r), polarization).size for r in shorter] == [2] * len(shorter)
    for r in (1e-12, 1e-9):
        assert stack.mode(cutoff * (1.0 - r), polarization, 1).neff > 1.444
    assert [stack.count(cutoff * (1.0 + r), polarization) for r in (1e-12, 1e-9)] == [1, 1]
