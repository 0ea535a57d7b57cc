"""Dispersion and cut-off against references written from the physics.

The reference guide is the three-layer slab, whose modes solve, in mpmath at
40 digits, the phase condition
    kappa d = m pi + atan(r_s gamma_s / kappa) + atan(r_c gamma_c / kappa),
kappa = k0 sqrt(n_f^2 - neff^2), gamma = k0 sqrt(neff^2 - n^2), r = 1 (TE) or
n_f^2 / n^2 (TM), with every index from its material's published formula
evaluated in mpmath (test_materials). The group index is then
neff - l dneff/dl and D = (1/c) dn_g/dl = -(l/c) d^2neff/dl^2, the
derivatives taken by mpmath at 40 digits: nothing is shared with the solver
(its transfer walks, its energy integrals, its difference stencil).
"""

import math

import mpmath
import numpy as np
import pytest

import varnelkit as vk
from varnelkit import materials as vm
from test_materials import PUBLISHED, published_li

C = 299792458.0
DPS = 40
SILICA = dict((m.name, f) for m, f in PUBLISHED)["silica"]
NITRIDE = dict((m.name, f) for m, f in PUBLISHED)["silicon_nitride"]
NIOBATE_E = dict((m.name, f) for m, f in PUBLISHED)["lithium_niobate_e"]
SILICON = published_li(293.0)
AIR = lambda lam: mpmath.mpf(1)  # noqa: E731


def slab_neff(cover, film, substrate, d, lam, tm, m, guess):
    """neff of mode m of the slab (indices as functions of the wavelength), at
    the working precision of the caller (mpmath.diff raises it)."""
    lam = mpmath.mpf(lam)
    k0 = 2 * mpmath.pi / lam
    nc, nf, ns = cover(lam), film(lam), substrate(lam)

    def mismatch(neff):
        kappa = k0 * mpmath.sqrt(nf**2 - neff**2)
        phase = m * mpmath.pi
        for n in (nc, ns):
            gamma = k0 * mpmath.sqrt(neff**2 - n**2)
            phase += mpmath.atan((nf**2 / n**2 if tm else 1) * gamma / kappa)
        return kappa * d - phase

    # The mismatch falls with neff: its root is bracketed around the guess
    # (the solver's double, here only a starting point).
    guess = mpmath.mpf(guess)
    return mpmath.findroot(mismatch, (guess - mpmath.mpf("1e-7"), guess + mpmath.mpf("1e-7")),
                           solver="anderson")


def reference_dispersion(layers, lam, tm, m, guess):
    """(neff, group index, D in ps/(nm km)) at 40 digits, lengths in um."""
    (cover, _), (film, d), (substrate, _) = layers
    with mpmath.workdps(DPS):
        d = mpmath.mpf(d)
        # The substrate is the first layer of the stacks below: either order
        # gives the same slab.
        neff = lambda x: slab_neff(substrate, film, cover, d, x, tm, m, guess)  # noqa: E731
        value = neff(lam)
        first = mpmath.diff(neff, mpmath.mpf(lam), 1)
        second = mpmath.diff(neff, mpmath.mpf(lam), 2)
        group = value - lam * first
        d_parameter = -mpmath.mpf(lam) / C * second * mpmath.mpf(10) ** 12
        return float(value), float(group), float(d_parameter)


SOI = [(vm.silica, 2.0), (vm.silicon, 0.22), (vm.air, 1.0)]
NITRIDE_FILM = [(vm.silica, 3.0), (vm.silicon_nitride, 0.8), (vm.silica, 3.0)]
THIN_FILM_NIOBATE = [(vm.silica, 3.0), (vm.lithium_niobate_e, 0.6), (vm.air, 1.0)]
PUBLISHED_LAYERS = {
    "SOI": [(AIR, 1.0), (SILICON, 0.22), (SILICA, 2.0)],
    "nitride": [(SILICA, 3.0), (NITRIDE, 0.8), (SILICA, 3.0)],
    "thin-film niobate": [(AIR, 1.0), (NIOBATE_E, 0.6), (SILICA, 3.0)],
}


@pytest.mark.parametrize("name, layers, polarization, wavelengths", [
    ("SOI", SOI, "TE", [1.26, 1.31, 1.55, 2.0]),
    ("SOI", SOI, "TM", [1.55]),
    ("SOI", SOI, "TE", [3.70]),  # within 2h of silica's range: a one-sided difference
    ("nitride", NITRIDE_FILM, "TE", [1.0, 1.55]),
    ("thin-film niobate", THIN_FILM_NIOBATE, "TE", [1.55]),
])
def test_dispersion_against_the_30_digit_reference(name, layers, polarization, wavelengths):
    stack = vk.Stack(layers)
    found = stack.dispersion(wavelengths, polarization)
    for i, lam in enumerate(wavelengths):
        neff, group, d_parameter = reference_dispersion(PUBLISHED_LAYERS[name], lam,
                                                        polarization == "TM", 0, found.neff[i])
        assert abs(found.neff[i] - neff) < 1e-13
        assert abs(found.group_index[i] - group) < 1e-9
        assert abs(found.D[i] - d_parameter) < 1e-5 * abs(d_parameter)
        beta2 = -(lam * 1e-6) ** 2 / (2 * math.pi * C) * d_parameter * 1e-6 * 1e27
        assert abs(found.beta2[i] - beta2) < 1e-5 * abs(beta2)
        # The group index is the mode's own, bit for bit.
        assert found.group_index[i] == stack.mode(lam, polarization).group_index


def test_dispersion_record_units_and_edges():
    stack = vk.Stack([(1.0, 1.0), (2.0, 0.6), (1.5, 1.0)])
    lam = np.array([0.8, 1.2, 1.6])
    found = stack.dispersion(lam, "TE", 1)
    assert (found.polarization, found.mode) == ("TE", 1) and repr(found).startswith("<Dispersion")
    for values in (found.wavelength, found.neff, found.group_index, found.beta2, found.D):
        assert values.shape == (3,) and values.dtype == np.float64 and not values.flags.writeable
    # Constant indices too: against the reference.
    constant = [(lambda lam, n=n: mpmath.mpf(n), d) for n, d in stack.layers]
    assert np.all(np.isfinite(found.D[:2])) and np.isnan(found.D[2])  # TE1 is cut off before 1.6
    for i in range(2):
        neff, group, d_parameter = reference_dispersion(constant, lam[i], False, 1, found.neff[i])
        assert abs(found.group_index[i] - group) < 1e-9
        assert abs(found.D[i] - d_parameter) < 1e-5 * abs(d_parameter)
    # D = -2 pi c beta2 / l^2 exactly, and the same guide in nanometres.
    assert np.allclose(found.D, -2 * math.pi * C * found.beta2 * 1e-27 / (lam * 1e-6) ** 2 * 1e6,
                       rtol=1e-14, equal_nan=True)
    in_nm = vk.Stack([(n, 1e3 * d) for n, d in stack.layers], unit="nm").dispersion(1e3 * lam, "TE", 1)
    np.testing.assert_allclose(in_nm.D, found.D, rtol=1e-8)  # NaN where found has NaN
    np.testing.assert_allclose(in_nm.group_index, found.group_index, rtol=1e-12)
    # Beyond the cut-off the mode has no values; just short of it the
    # difference is taken backwards.
    cutoff = stack.cutoff_wavelength("TE", 1)
    edge = stack.dispersion([cutoff * 1.01, cutoff * (1 - 1e-3)], "TE", 1)
    assert np.all(np.isnan([edge.neff[0], edge.group_index[0], edge.D[0], edge.beta2[0]]))
    assert np.isfinite(edge.D[1]) and np.isfinite(edge.group_index[1])


@pytest.mark.parametrize("call, error, message", [
    (lambda: vk.Stack([(1.444, 1.0), (3.47 + 0.01j, 0.22), (1.444, 1.0)]).dispersion([1.55]),
     ValueError, "dispersion is that of a lossless guide"),
    (lambda: vk.Stack([(1.444, 1.0), (3.47, 0.22), (1.444, 1.0)], unit="mil").dispersion([1.55]),
     ValueError, "a stack's unit must be None"),
    (lambda: vk.Stack(SOI).dispersion([1.0]), ValueError, "silicon is valid from 1.2 to 14 um"),
    (lambda: vk.Stack(SOI).dispersion([[1.5]]), ValueError, "must be a 1-D array"),
    (lambda: vk.Stack(SOI).dispersion([-1.5]), ValueError, r"wavelengths\[0\] must be positive"),
    (lambda: vk.Stack(SOI).dispersion([1.55], "TE", -1), ValueError, "mode must be 0 or more"),
])
def test_dispersion_refuses(call, error, message):
    with pytest.raises(error, match=message):
        call()


# -- cut-off ---------------------------------------------------------------------


def asymmetric_cutoff(nf, ns, nc, d, m, tm):
    """k0 d sqrt(nf^2 - ns^2) = m pi + atan(r sqrt((ns^2 - nc^2) / (nf^2 - ns^2))), r = 1
    (TE) or nf^2 / nc^2 (TM): the cut-off wavelength, at 30 digits."""
    with mpmath.workdps(30):
        nf, ns, nc, d = (mpmath.mpf(v) for v in (nf, ns, nc, d))
        r = nf**2 / nc**2 if tm else 1
        phase = m * mpmath.pi + mpmath.atan(r * mpmath.sqrt((ns**2 - nc**2) / (nf**2 - ns**2)))
        return 2 * mpmath.pi * d * mpmath.sqrt(nf**2 - ns**2) / phase


@pytest.mark.parametrize("layers, polarization, m, expected", [
    # Symmetric slab: l_c = 2 d sqrt(nf^2 - nc^2) / m, and no cut-off for m = 0.
    ([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)], "TE", 0, math.inf),
    ([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)], "TM", 0, math.inf),
    ([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)], "TE", 1, "symmetric"),
    ([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)], "TM", 3, "symmetric"),
    ([(1.0, 1.0), (1.5, 8.0), (1.0, 1.0)], "TE", 7, "symmetric"),
    # Asymmetric slab, either order of the claddings.
    ([(1.0, 1.0), (2.0, 0.6), (1.5, 1.0)], "TE", 0, "asymmetric"),
    ([(1.5, 1.0), (2.0, 0.6), (1.0, 1.0)], "TM", 0, "asymmetric"),
    ([(1.444, 2.0), (3.476, 0.22), (1.0, 1.0)], "TM", 0, "asymmetric"),
    ([(1.0, 1.0), (2.0, 0.6), (1.5, 1.0)], "TE", 2, "asymmetric"),
    ([(1.45, 1.0), (1.46, 6.0), (1.4495, 1.0)], "TM", 1, "asymmetric"),  # weak guide
])
def test_cutoff_of_slabs_against_their_closed_forms(layers, polarization, m, expected):
    (n1, _), (nf, d), (n3, _) = layers
    if expected == "symmetric":
        expected = 2 * d * math.sqrt(nf**2 - n1**2) / m
    elif expected == "asymmetric":
        expected = float(asymmetric_cutoff(nf, max(n1, n3), min(n1, n3), d, m, polarization == "TM"))
    found = vk.Stack(layers).cutoff_wavelength(polarization, m)
    assert found == expected if math.isinf(expected) else abs(found / expected - 1) < 1e-10


def test_cutoff_with_material_dispersion():
    # Silicon on silica under air: the cut-off of TE1 and TM1, the phase
    # condition solved with both indices at the cut-off wavelength.
    stack = vk.Stack([(vm.silica, 2.0), (vm.silicon, 0.4), (vm.air, 1.0)])
    for polarization in ("TE", "TM"):
        found = stack.cutoff_wavelength(polarization, 1)
        with mpmath.workdps(30):
            def mismatch(lam):
                nf, ns = SILICON(lam), SILICA(lam)
                r = nf**2 if polarization == "TM" else 1
                return (2 * mpmath.pi / lam * mpmath.mpf("0.4") * mpmath.sqrt(nf**2 - ns**2)
                        - mpmath.pi - mpmath.atan(r * mpmath.sqrt((ns**2 - 1) / (nf**2 - ns**2))))

            expected = float(mpmath.findroot(mismatch, mpmath.mpf(found)))
        assert abs(found / expected - 1) < 1e-10
        # The count agrees away from the step: within some 1e-8 of it the
        # mode's beta lies within rounding of omega n_s (neff - n_s grows as
        # the square of the distance to the cut-off), where the count at the
        # rounded beta may fall either way.
        assert stack.count(found * (1 - 1e-6), polarization) == 2
        assert stack.count(found * (1 + 1e-6), polarization) == 1


def test_cutoff_of_a_multilayer_is_the_step_of_the_count():
    stack = vk.Stack([(1.0, 1.0), (2.0, 0.4), (1.444, 0.5), (2.0, 0.4), (1.444, 1.0)])
    for polarization, m in (("TE", 1), ("TM", 2)):
        found = stack.cutoff_wavelength(polarization, m)
        assert stack.count(found * (1 - 1e-6), polarization) == m + 1
        assert stack.count(found * (1 + 1e-6), polarization) == m
        assert stack.cutoff_wavelength(polarization, m, between=(found / 2, found * 2)) == found


@pytest.mark.parametrize("call, message", [
    (lambda: vk.Stack([(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)]).cutoff_wavelength(),
     "TE0 is not guided at any wavelength"),
    (lambda: vk.Stack([(1.0, 1.0), (1.5, 1.0)]).cutoff_wavelength(),
     "a single interface of lossless media guides no mode"),
    (lambda: vk.Stack(SOI).cutoff_wavelength("TE", 0),
     "TE0 is still guided at 3.71 um, the long end of the materials' common range"),
    (lambda: vk.Stack(SOI).cutoff_wavelength("TE", 5),
     "TE5 is not guided at 1.2 um, the short end of the materials' common range"),
    (lambda: vk.Stack([(1.0, 1.0), (2.0, 0.6), (1.5, 1.0)]).cutoff_wavelength("TE", 0, between=(1.0, 2.0)),
     "TE0 is still guided at 2.0, the long end of between="),
    (lambda: vk.Stack([(1.0, 1.0), (2.0, 0.6), (1.5, 1.0)]).cutoff_wavelength("TE", 0, between=(3.0, 2.0)),
     "between must hold two wavelengths with 0 < short < long"),
    (lambda: vk.Stack([(1.0, 1.0), (2.0 + 1e-3j, 0.6), (1.5, 1.0)]).cutoff_wavelength(),
     "a stack with complex indices has no sharp cut-off"),
])
def test_cutoff_refuses(call, message):
    with pytest.raises(ValueError, match=message):
        call()
