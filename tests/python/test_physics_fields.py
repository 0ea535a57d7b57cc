"""Sampled mode fields checked against the physics of a guided mode.

Time dependence exp(i (beta z - omega t)), magnetic fields in the units of
E / Z0 as Maxwell's equations give them, so that for TE
    Hx = -(neff / Z0) Ey,   Hz = -i / (omega Z0) dEy/dx
and for TM
    Ex = (neff Z0 / n^2) Hy,   Ez = i Z0 / (omega n^2) dHy/dx.
F = Ey (TE) or Hy (TM) must be, layer by layer, the closed-form solution
(cos/sin inside, a single decaying exponential in the claddings with decay
constant sqrt(beta^2 - (n omega)^2)), with F and F'/p continuous at every
interface (p = 1 for TE, n^2 for TM) up to the tiny growing wave that the
finite resolution of beta leaves at the last one. The power integral of
Ex conj(Hy) - Ey conj(Hx) is 1, and mode m has m zeros. Micrometres.
"""

import functools

import pytest

from physics_reference import (Z0, build_stack, fit_profile, layer_origins, layer_points,
                               omega_of, polarization, profile_at, sign_changes, transverse,
                               trapezoid, weight)

SLAB = ((1.444, 1.5), (2.0, 1.5), (1.0, 1.5))  # Si3N4 on silica under air: 3 TE, 3 TM modes
COUPLED = ((1.444, 1.0), (3.476, 0.22), (1.444, 0.2), (3.476, 0.22), (1.444, 1.0))

CASES = [pytest.param(SLAB, 1.31, tm, m, id=f"slab-{'TM' if tm else 'TE'}{m}")
         for tm in (False, True) for m in range(3)]
CASES += [pytest.param(COUPLED, 1.55, tm, m, id=f"coupled-SOI-{'TM' if tm else 'TE'}{m}")
          for tm in (False, True) for m in range(2)]


class Mode:
    """One solved mode with its sampled field, the phase taken out so that the
    principal profile F is real with its largest value 1."""

    def __init__(self, layers, wavelength, tm, m):
        self.layers, self.tm = layers, tm
        self.omega = omega_of(wavelength)
        stack = build_stack(layers)
        pol = polarization(tm)
        self.neff = stack.neff(self.omega, pol, m)
        self.raw = stack.field(self.omega, pol, m)
        self.n = stack.index().n
        self.x = self.raw.x
        principal = self.raw.Hy if tm else self.raw.Ey
        peak = max(principal, key=abs)
        self.F = [v / peak for v in principal]
        # the companion tangential component, proportional to F'/p
        self.G = [v / peak for v in (self.raw.Ez if tm else self.raw.Hz)]
        self.fits = fit_profile(self.x, self.F, layers, self.neff, self.omega)

    def slope_over_p(self, j, t):
        a, b, _ = self.fits[j]
        value, slope = profile_at(self.layers, self.neff, self.omega, j, a, b, t)
        return value, slope / weight(self.layers[j][0], self.tm)


@functools.lru_cache(maxsize=None)
def solved(layers, wavelength, tm, m):
    return Mode(layers, wavelength, tm, m)


@pytest.mark.parametrize("layers, wavelength, tm, m", CASES)
def test_power_is_one(layers, wavelength, tm, m):
    fd = solved(layers, wavelength, tm, m).raw
    density = [ex * hy.conjugate() - ey * hx.conjugate()
               for ex, ey, hx, hy in zip(fd.Ex, fd.Ey, fd.Hx, fd.Hy)]
    power = trapezoid(density, fd.x)
    assert abs(power.real - 1.0) <= 1e-12 and abs(power.imag) <= 1e-12, power
    # the Poynting flux along z is real and non-negative at every position
    top = max(abs(s) for s in density)
    assert all(abs(s.imag) <= 1e-12 * top and s.real >= -1e-15 * top for s in density)


@pytest.mark.parametrize("layers, wavelength, tm, m", CASES)
def test_components_obey_maxwell(layers, wavelength, tm, m):
    mode = solved(layers, wavelength, tm, m)
    fd, neff, omega = mode.raw, mode.neff, mode.omega
    length = len(fd.x)
    for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        assert len(getattr(fd, name)) == length
    absent = ("Ey", "Hx", "Hz") if tm else ("Ex", "Ez", "Hy")
    for name in absent:
        assert all(v == 0 for v in getattr(fd, name)), name

    if tm:
        scale = max(abs(v) for v in fd.Ex)
        for ex, hy, n in zip(fd.Ex, fd.Hy, mode.n):
            assert abs(ex - neff * Z0 / (n * n) * hy) <= 1e-12 * scale
        expected = 1j * Z0 / omega  # Ez = i Z0 / (omega n^2) dHy/dx
    else:
        scale = max(abs(v) for v in fd.Hx)
        for hx, ey in zip(fd.Hx, fd.Ey):
            assert abs(hx + neff / Z0 * ey) <= 1e-12 * scale
        expected = -1j / (omega * Z0)  # Hz = -i / (omega Z0) dEy/dx

    # the companion component against the derivative of the fitted profile,
    # in every layer with one constant
    origins = layer_origins(layers)
    g_scale = max(abs(v) for v in mode.G)
    for j, points in enumerate(layer_points(mode.x, layers)):
        for i in points:
            _, derivative = mode.slope_over_p(j, mode.x[i] - origins[j])
            assert abs(mode.G[i] - expected * derivative) <= 1e-12 * g_scale, (j, mode.x[i])


@pytest.mark.parametrize("layers, wavelength, tm, m", CASES)
def test_profile_is_the_layer_solution(layers, wavelength, tm, m):
    mode = solved(layers, wavelength, tm, m)
    # real after the global phase is removed: a guided mode is a standing wave
    assert max(abs(v.imag) for v in mode.F) <= 1e-12
    # each layer's samples are its closed-form solution; the claddings hold a
    # single exponential with decay constant sqrt(beta^2 - (n omega)^2)
    for j, (_, _, residual) in enumerate(mode.fits):
        assert residual <= 1e-12, (j, residual)
    # F and F'/p continuous at every inner interface, from the one-sided
    # solutions: the far side of layer j (local coordinate 0 for the first
    # cladding, whose origin is the first interface, d_j otherwise) against
    # the origin of layer j + 1
    def sides(j):
        return mode.slope_over_p(j, layers[j][1] if j else 0.0), mode.slope_over_p(j + 1, 0.0)

    last = len(layers) - 1
    slope_scale = mode.omega * max(n for n, _ in layers) / min(weight(n, tm) for n, _ in layers)
    for j in range(last - 1):
        left, right = sides(j)
        assert abs(left[0] - right[0]) <= 1e-12, (j, left, right)
        assert abs(left[1] - right[1]) <= 1e-12 * slope_scale, (j, left, right)
    # The last cladding keeps only the decaying part of the solution arriving
    # from the left. beta is resolved to 1e-9, not exactly a root, so that
    # solution carries a small growing part (up to about 2e-9 here), which
    # shows as a jump of F at the last interface: the cladding must hold the
    # decaying part to rounding, and the growing part must be small.
    left, right = sides(last - 1)
    n_last = layers[last][0]
    gamma = transverse(n_last, mode.neff, mode.omega)
    slope = left[1] * weight(n_last, tm)
    decaying = 0.5 * (left[0] - slope / gamma)
    growing = 0.5 * (left[0] + slope / gamma)
    assert abs(right[0] - decaying) <= 1e-12, (right, decaying)
    assert abs(growing) <= 1e-8, growing


@pytest.mark.parametrize("layers, wavelength, tm, m", CASES)
def test_mode_has_m_zeros_and_decays(layers, wavelength, tm, m):
    mode = solved(layers, wavelength, tm, m)
    real = [v.real for v in mode.F]
    assert sign_changes(real) == m
    # decays monotonically from the outer interfaces towards both grid ends
    points = layer_points(mode.x, layers)
    first, last = points[0], points[-1]
    inner_first = [abs(real[i]) for i in first]
    inner_last = [abs(real[i]) for i in last]
    assert all(a < b for a, b in zip(inner_first, inner_first[1:]))
    assert all(a > b for a, b in zip(inner_last, inner_last[1:]))
