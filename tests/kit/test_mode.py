"""Mode: exact power fractions, group index, field, overlaps and effective
width, against numerical integrals of a field built here from the physics
(a transfer of (F, p F') through the layers, TM on Hy, not the Ez the solver
carries), against finite differences of refined effective indices, and
against the invariants a wrong integral breaks."""

import math
import os
import pickle
import sys
from pathlib import Path

import mpmath
import numpy as np
import pytest

import varnel
import varnelkit as vk
from varnelkit import materials

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import mp_reference  # noqa: E402

UNDER_SANITIZER = os.environ.get("VARNEL_SANITIZER") == "1"
Z0 = 376.73031346177066
NODES, WEIGHTS = np.polynomial.legendre.leggauss(30)


class Reference:
    """The field of a guided mode at a given beta, from the physics alone.

    F is Ey (TE) or Z0 Hy (TM), G = p dF/dx with p = 1 (TE) or 1/n^2 (TM);
    both are continuous, and in a layer with k^2 = (n k0)^2 - beta^2
    F(t) = F0 cos kt + G0 sin(kt) / (p k), G(t) = G0 cos kt - p k F0 sin kt.
    The first cladding starts the walk with the wave decaying towards -x;
    the last keeps only its decaying wave. Then TE: Z0 Hx = -(beta/k0) Ey,
    Z0 Hz = -(i/k0) dEy/dx; TM: Ex = beta Z0 Hy / (k0 n^2),
    Ez = (i/k0) dHy/dx Z0 / n^2."""

    def __init__(self, layers, wavelength, polarization, beta, offset=0.0):
        self.n = np.array([n for n, _ in layers], dtype=float)
        self.d = np.array([d for _, d in layers], dtype=float)
        self.k0 = 2.0 * math.pi / wavelength
        self.beta = beta
        self.tm = polarization == "TM"
        self.p = 1.0 / self.n**2 if self.tm else np.ones_like(self.n)
        self.k = np.sqrt((self.n * self.k0) ** 2 - beta**2 + 0j)
        self.interfaces = offset + np.concatenate([[0.0], np.cumsum(self.d[1:-1])])
        gamma = np.sqrt(beta**2 - (self.n[0] * self.k0) ** 2)
        state = [(1.0 + 0j, self.p[0] * gamma + 0j)]
        for j in range(1, len(layers) - 1):
            f, g = state[-1]
            k, p, t = self.k[j], self.p[j], self.d[j]
            state.append((f * np.cos(k * t) + g * np.sin(k * t) / (p * k),
                          g * np.cos(k * t) - p * k * f * np.sin(k * t)))
        self.state = state
        self.decay = (gamma, np.sqrt(beta**2 - (self.n[-1] * self.k0) ** 2))
        # How far the walk misses the last cladding's decaying wave: the
        # one-sided walk is trusted only where this is small.
        f, g = state[-1]
        decaying = -self.p[-1] * self.decay[1] * f
        self.mismatch = abs(g - decaying) / (abs(g) + abs(decaying))

    def fields(self, x):
        """E and Z0 H, each (3, len(x)), at positions x."""
        j = np.searchsorted(self.interfaces, x, side="right")
        f = np.empty(x.shape, complex)
        g = np.empty(x.shape, complex)
        last = len(self.n) - 1
        for layer in range(len(self.n)):
            at = j == layer
            if layer == 0:
                t = x[at] - self.interfaces[0]
                f[at] = np.exp(self.decay[0] * t)
                g[at] = self.p[0] * self.decay[0] * f[at]
            elif layer == last:
                t = x[at] - self.interfaces[-1]
                f0 = self.state[-1][0]
                f[at] = f0 * np.exp(-self.decay[1] * t)
                g[at] = -self.p[last] * self.decay[1] * f[at]
            else:
                t = x[at] - self.interfaces[layer - 1]
                k, p = self.k[layer], self.p[layer]
                f0, g0 = self.state[layer - 1]
                f[at] = f0 * np.cos(k * t) + g0 * np.sin(k * t) / (p * k)
                g[at] = g0 * np.cos(k * t) - p * k * f0 * np.sin(k * t)
        zero = np.zeros_like(f)
        n2 = self.n[j] ** 2
        if self.tm:
            e = np.array([self.beta * f / (self.k0 * n2), zero, 1j * g / self.k0])
            h = np.array([zero, f, zero])
        else:
            e = np.array([zero, f, zero])
            h = np.array([-self.beta * f / self.k0, zero, -1j * g / self.k0])
        return e, h

    def tails(self):
        return 40.0 / self.decay[0], 40.0 / self.decay[1]


def quadrature(breaks, tails, step=0.02):
    """Gauss-Legendre nodes and weights over the line, cut at `breaks`, with
    the tails carried to the given lengths beyond the outer breaks."""
    breaks = np.unique(breaks)
    edges = np.concatenate([[breaks[0] - tails[0]], breaks, [breaks[-1] + tails[1]]])
    xs, ws = [], []
    for i, (lo, hi) in enumerate(zip(edges[:-1], edges[1:])):
        # A tail decays as e^{-40 t / length}: 200 pieces resolve it.
        outer = i == 0 or i == edges.size - 2
        pieces = 200 if outer else max(1, int(math.ceil((hi - lo) / step)))
        cuts = np.linspace(lo, hi, pieces + 1)
        half = 0.5 * np.diff(cuts)
        middle = 0.5 * (cuts[:-1] + cuts[1:])
        xs.append((middle[:, None] + half[:, None] * NODES).ravel())
        ws.append((half[:, None] * WEIGHTS).ravel())
    return np.concatenate(xs), np.concatenate(ws)


def reference_properties(layers, wavelength, polarization, beta, eps=None):
    """Power fractions, group index and effective width by quadrature."""
    ref = Reference(layers, wavelength, polarization, beta)
    x, w = quadrature(ref.interfaces, ref.tails())
    e, h = ref.fields(x)
    sz = 0.5 * np.real(e[0] * np.conj(h[1]) - e[1] * np.conj(h[0]))
    e2 = np.sum(np.abs(e) ** 2, axis=0)
    h2 = np.sum(np.abs(h) ** 2, axis=0)
    j = np.searchsorted(ref.interfaces, x, side="right")
    power = np.bincount(j, weights=w * sz, minlength=len(layers))
    eps = ref.n**2 if eps is None else np.asarray(eps)
    group = np.sum(w * (eps[j] * e2 + h2)) / (4.0 * np.sum(w * sz))
    width = np.sum(w * e2) ** 2 / np.sum(w * e2**2)
    return power / power.sum(), group, width


def near_cutoff_layers():
    # A symmetric weak guide whose mode 1 is just above its cutoff (at a
    # core of 7.70 um at 1.55 um).
    return [(1.444, 1.0), (1.4475, 7.75), (1.444, 1.0)]


# (name, layers, wavelength): every guided mode of each is checked.
STACKS = [
    ("symmetric slab", [(1.0, 1.0), (1.5, 2.0), (1.0, 1.0)], 1.0),
    ("silicon on insulator", [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)], 1.55),
    ("asymmetric 5 layers", [(1.0, 1.0), (2.1, 0.4), (1.6, 0.7), (2.3, 0.3), (1.45, 1.0)], 1.0),
    ("weak guide near cutoff", near_cutoff_layers(), 1.55),
]


@pytest.mark.parametrize("name, layers, wavelength", STACKS, ids=[s[0] for s in STACKS])
@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_properties_against_quadrature(name, layers, wavelength, polarization):
    stack = vk.Stack(layers)
    neffs = stack.neffs(wavelength, polarization)
    modes = range(len(neffs)) if not UNDER_SANITIZER else [0]
    for m in modes:
        mode = stack.mode(wavelength, polarization, m)
        # Both refined to machine precision, by different iterations (the
        # amplitudes' own refinement from neffs' root): within a few ulp.
        assert abs(mode.neff - neffs[m]) <= 4 * np.spacing(neffs[m])
        fractions, group, width = reference_properties(layers, wavelength, polarization, mode.beta)
        assert mode.power_fractions.dtype == np.float64
        assert math.isclose(mode.power_fractions.sum(), 1.0, rel_tol=0, abs_tol=1e-15)
        np.testing.assert_allclose(mode.power_fractions, fractions, rtol=0, atol=1e-11)
        assert math.isclose(mode.group_index, group, rel_tol=1e-11)
        # |E|^4 near cutoff leans on the reference's far tails: 1e-9 there.
        assert math.isclose(mode.effective_width, width, rel_tol=1e-9)


def test_properties_on_random_stacks():
    # Seeded random stacks of 3 to 9 layers, every mode that the one-sided
    # reference walk can carry to machine precision (not those behind thick
    # evanescent layers, where it cannot, and the solver walks from both ends).
    from kit_cases import random_cases

    checked = 0
    for layers, wavelength in random_cases(1606, 4 if UNDER_SANITIZER else 16):
        for polarization in ("TE", "TM"):
            stack = vk.Stack(layers)
            for m in range(min(3, stack.count(wavelength, polarization))):
                mode = stack.mode(wavelength, polarization, m)
                if Reference(layers, wavelength, polarization, mode.beta).mismatch > 1e-10:
                    continue
                fractions, group, width = reference_properties(layers, wavelength, polarization,
                                                               mode.beta)
                np.testing.assert_allclose(mode.power_fractions, fractions, rtol=0, atol=1e-10)
                assert math.isclose(mode.group_index, group, rel_tol=1e-10)
                assert math.isclose(mode.effective_width, width, rel_tol=1e-9)
                checked += 1
    assert checked >= (4 if UNDER_SANITIZER else 20)


def test_near_cutoff_mode_reaches_far():
    mode = vk.Stack(near_cutoff_layers()).mode(1.55, "TE", 1)
    assert mode.power_fractions[0] > 0.1  # most of it outside the core
    assert mode.effective_width > 10.0


def five_point_group_index(stack, wavelength, polarization, m, h=1e-3):
    """neff - wavelength d neff / d wavelength from refined roots, with the
    fourth-order central difference (error ~ h^4 and 1e-16 / h)."""
    n = [stack.neffs(wavelength + k * h, polarization)[m] for k in (-2, -1, 1, 2)]
    slope = (n[0] - 8.0 * n[1] + 8.0 * n[2] - n[3]) / (12.0 * h)
    return stack.neffs(wavelength, polarization)[m] - wavelength * slope


SOI_MATERIALS = [(materials.silica, 1.0), (materials.silicon, 0.22), (materials.silica, 1.0)]


@pytest.mark.parametrize("layers, wavelength, polarization, m", [
    (STACKS[1][1], 1.55, "TE", 0),
    (STACKS[1][1], 1.55, "TM", 0),
    (STACKS[2][1], 1.0, "TM", 1),
    (SOI_MATERIALS, 1.55, "TE", 0),
    (SOI_MATERIALS, 1.55, "TM", 0),
    ([(materials.air, 1.0), (materials.silicon_nitride, 0.8), (materials.silica, 1.0)], 1.55,
     "TE", 1),
], ids=["SOI TE0", "SOI TM0", "5 layers TM1", "SOI materials TE0", "SOI materials TM0",
        "nitride materials TE1"])
def test_group_index_against_finite_differences(layers, wavelength, polarization, m):
    stack = vk.Stack(layers)
    mode = stack.mode(wavelength, polarization, m)
    assert abs(mode.group_index - five_point_group_index(stack, wavelength, polarization, m)) < 1e-8


def test_material_dispersion_enters_the_group_index():
    # Silicon's dispersion raises the group index of SOI TE0 by about 0.13
    # beside the same indices held fixed, and the quadrature with the energy
    # permittivity n^2 - 2 n wavelength dn/dwavelength agrees.
    dispersive = vk.Stack(SOI_MATERIALS).mode(1.55, "TE", 0)
    fixed = vk.Stack(zip(dispersive.n, [1.0, 0.22, 1.0])).mode(1.55, "TE", 0)
    assert dispersive.neff == fixed.neff
    assert dispersive.group_index - fixed.group_index > 0.1
    eps = [m(1.55) ** 2 - 2.0 * m(1.55) * 1.55 * m.dn_dwavelength(1.55) for m, _ in SOI_MATERIALS]
    _, group, _ = reference_properties(list(zip(dispersive.n, [1.0, 0.22, 1.0])), 1.55, "TE",
                                       dispersive.beta, eps=eps)
    assert math.isclose(dispersive.group_index, group, rel_tol=1e-11)


@pytest.mark.parametrize("name, layers, wavelength", STACKS[1:3], ids=[s[0] for s in STACKS[1:3]])
@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_field_is_continuous_and_matches_varnel(name, layers, wavelength, polarization):
    stack = vk.Stack(layers)
    mode = stack.mode(wavelength, polarization, 0)
    # Tangential components on either side of every interface.
    interfaces = np.concatenate([[0.0], np.cumsum(stack.d[1:-1])])
    field = mode.field(np.concatenate([np.nextafter(interfaces, -np.inf), interfaces]))
    peak = np.max(np.abs(mode.field(np.linspace(-1, interfaces[-1] + 1, 2001)).component(
        "Ez" if polarization == "TM" else "Ey")))
    for name in (("Ez", "Hy") if polarization == "TM" else ("Ey", "Hz")):
        values = field.component(name)
        scale = peak if name[0] == "E" else np.max(np.abs(values))
        np.testing.assert_allclose(values[: interfaces.size], values[interfaces.size:], rtol=0,
                                   atol=1e-13 * scale)
    # Stack.field samples this very field on varnel's grid: one
    # normalisation across the toolkit, whatever the claddings drawn.
    drawn = stack.field(wavelength, polarization, 0, step=0.002)
    exact = mode.field(drawn.x)
    for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        assert np.array_equal(drawn.component(name), exact.component(name))
    # varnel's field on that grid: the same up to one real positive factor,
    # sqrt(2) times sqrt(whole-line / grid power), near sqrt(2) with 1 um claddings.
    multilayer = stack.to_multilayer()
    multilayer.plot_step = 0.002
    theirs = multilayer.field(2.0 * math.pi / wavelength, getattr(varnel.Polarization, polarization), 0)
    drawn = vk.Field(np.array(theirs.x), *(np.array(getattr(theirs, name)) for name in
                                          ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")),
                     omega=mode.omega, polarization=polarization, mode=0)
    # Away from the interfaces: a grid point within rounding of one may be
    # given to either layer, where TM's Ex jumps.
    away = np.min(np.abs(drawn.x[:, None] - interfaces[None, :]), axis=1) > 1e-9
    ratios = []
    for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        a, b = exact.component(name)[away], drawn.component(name)[away]
        big = np.abs(b) > 1e-3 * np.max(np.abs(b)) if np.any(b) else np.zeros(b.shape, bool)
        ratios.append(a[big] / b[big])
        assert not np.any(a[~big] != 0) or np.max(np.abs(a[~big])) < 2e-3 * np.max(np.abs(a))
    ratios = np.concatenate(ratios)
    assert np.max(np.abs(ratios - ratios[0])) < 1e-6 * abs(ratios[0])
    assert abs(ratios[0] / math.sqrt(2.0) - 1.0) < 1e-4


@pytest.mark.parametrize("polarization", ["TE", "TM"])
@pytest.mark.parametrize("relative", [1e-4, 1e-6, 1e-8, 1e-12])
def test_field_is_continuous_near_a_cut_off(polarization, relative):
    # Mode 1 of 3.47 (0.5 um) in 1.444 is cut off where k0 d sqrt(n1^2 - n2^2)
    # = pi: just short of it the mode spreads far into the claddings, and its
    # tangential field must still be continuous at both interfaces. TM's Hy in
    # a cladding is formed from Ez over the decay rate, whose square loses a
    # relative 1e-16 neff / (neff - n_c) unless n_c omega is carried to twice
    # the precision (1e-8 of the peak at 1e-4 from the cut-off, tens of
    # percent from 1e-8 on, where neff lies within an ulp of n_c).
    wavelength = 2.0 * 0.5 * math.sqrt(3.47**2 - 1.444**2) * (1.0 - relative)
    mode = vk.Stack([(1.444, 1.0), (3.47, 0.5), (1.444, 1.0)]).mode(wavelength, polarization, 1)
    interfaces = np.array([0.0, 0.5])
    name = "Hy" if polarization == "TM" else "Ey"
    sides = mode.field(np.concatenate([np.nextafter(interfaces, -np.inf), interfaces])).component(name)
    peak = np.max(np.abs(mode.field(np.linspace(-1.0, 1.5, 2001)).component(name)))
    np.testing.assert_allclose(sides[:2], sides[2:], rtol=0, atol=1e-13 * peak)


# Stacks of the robustness run (scripts/real_robustness.py) within 1e-7 of a TM
# mode's cut-off on the larger, last cladding: the mode is joined at the last
# interface, so the state there comes from the forward walk.
CUT_OFF_ON_THE_LAST_CLADDING = [
    pytest.param([(1.0350401693114604, 1.0), (1.9187669314416833, 0.02076685162204124),
                  (3.213228484989234, 0.7436359106836746), (1.576279649035556, 0.011880759643875777),
                  (2.4503791261837726, 0.32601296590491674), (1.3805388247548966, 1.0)],
                 14.917118768286162, 0, id="multilayer, TM0 1e-7 from its cut-off"),
    pytest.param([(1.0, 1.0), (3.424301394209717, 0.0964821645679027), (2.268449024963191, 0.7420546376912401),
                  (1.0, 0.10315034296264615), (3.5783595894005833, 0.32307059345704847),
                  (1.0, 0.017718788552027735), (3.3050009832855936, 0.5689946788545472),
                  (1.0, 0.054106247104133386), (3.162980467081457, 0.021204324903570236),
                  (1.3667352462204634, 1.0)],
                 2.396773960075911, 3, id="films in air, TM3 8e-9 from its cut-off"),
]


@pytest.mark.parametrize(("layers", "wavelength", "m"), CUT_OFF_ON_THE_LAST_CLADDING)
def test_tm_field_is_continuous_where_the_state_at_the_last_cladding_is_the_forward_walks(
        layers, wavelength, m):
    # Hy in a cladding is formed from Ez over the decay rate: from the forward
    # walk's Ez, which misses the decaying solution's by the rounding of the
    # root, Hy jumped by that over the decay rate (2e-2 and 4e-2 of its peak
    # here). The cladding's wave is taken from Hy; Ez then jumps by the
    # rounding of the root alone.
    mode = vk.Stack(layers).mode(wavelength, "TM", m)
    interfaces = np.cumsum([0.0] + [d for _, d in layers[1:-1]])
    grid = np.linspace(-1.0, interfaces[-1] + 1.0, 4001)
    for name, tolerance in (("Hy", 1e-13), ("Ez", 1e-7)):
        left = mode.field(np.nextafter(interfaces, -np.inf)).component(name)
        right = mode.field(interfaces).component(name)
        peak = np.max(np.abs(mode.field(grid).component(name)))
        np.testing.assert_allclose(left, right, rtol=0, atol=tolerance * peak, err_msg=name)


def test_field_is_unit_power_and_takes_any_shape():
    mode = vk.Stack(STACKS[2][1]).mode(1.0, "TM", 0)
    x, w = quadrature(np.array([-1.0, 0.0, 0.4, 1.1, 1.4, 2.4]), (20.0, 20.0), step=0.01)
    f = mode.field(x)
    assert f.x.flags.writeable is False and f.Ex.dtype == np.complex128
    power = 0.5 * np.sum(w * np.real(f.Ex * np.conj(f.Hy) - f.Ey * np.conj(f.Hx)))
    assert math.isclose(power, 1.0, rel_tol=1e-12)
    assert mode.field(np.zeros((2, 3))).x.shape == (6,)
    assert mode.field(0.5).Ez.shape == (1,)
    # H is E's scale over Z0: Ex = neff Z0 Hy / n^2 in the layer of n = 2.1.
    inner = mode.field(0.2)
    assert np.isclose(inner.Ex[0], mode.neff * Z0 * inner.Hy[0] / 2.1**2, rtol=1e-14)


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_overlaps(polarization):
    layers = [(1.0, 1.0), (2.0, 1.5), (1.45, 1.0)]
    stack = vk.Stack(layers)
    modes = [stack.mode(1.0, polarization, m) for m in range(stack.count(1.0, polarization))]
    assert len(modes) >= 3
    for a in modes:
        assert abs(a.overlap(a) - 1.0) < 1e-14
        for b in modes:
            if b is not a:
                assert abs(a.overlap(b)) < 1e-12
    # The same physics with the core split by an extra interface.
    split = vk.Stack([(1.0, 1.0), (2.0, 0.6), (2.0, 0.9), (1.45, 1.0)])
    for m, a in enumerate(modes):
        assert abs(a.overlap(split.mode(1.0, polarization, m)) - 1.0) < 1e-12
    other = "TM" if polarization == "TE" else "TE"
    assert modes[0].overlap(stack.mode(1.0, other, 0)) == 0.0
    with pytest.raises(ValueError, match="same wavelength"):
        modes[0].overlap(stack.mode(1.1, polarization, 0))


@pytest.mark.parametrize("polarization", ["TE", "TM"])
@pytest.mark.parametrize("offset", [0.0, 0.37])
def test_butt_coupling_against_quadrature(polarization, offset):
    first = [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)]
    second = [(1.444, 1.0), (2.0, 0.8), (1.0, 1.0)]
    a = vk.Stack(first).mode(1.55, polarization, 0)
    b = vk.Stack(second).mode(1.55, polarization, 0)
    ra = Reference(first, 1.55, polarization, a.beta)
    rb = Reference(second, 1.55, polarization, b.beta, offset=offset)
    tail = max(ra.tails() + rb.tails())
    x, w = quadrature(np.concatenate([ra.interfaces, rb.interfaces]), (tail, tail))
    (ea, ha), (eb, hb) = ra.fields(x), rb.fields(x)

    def cross(e, h):
        return np.sum(w * (e[0] * np.conj(h[1]) - e[1] * np.conj(h[0])))

    expected = (cross(ea, hb) * cross(eb, ha) / cross(ea, ha)).real / cross(eb, hb).real
    assert 0.01 < expected < 1.0
    assert abs(a.overlap(b, offset=offset) - expected) < 1e-12
    assert abs(b.overlap(a, offset=-offset) - expected) < 1e-12


def test_mode_value_and_errors():
    stack = vk.Stack([(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)])
    mode = stack.mode(1.55, "TE")
    assert mode.wavelength == 1.55 and mode.polarization == "TE" and mode.mode == 0
    assert math.isclose(mode.beta, mode.neff * mode.omega, rel_tol=1e-15)
    assert mode.amplitudes.shape == (3, 2) and mode.amplitudes.dtype == np.complex128
    assert mode.amplitudes[0, 0] == 0 and mode.amplitudes[2, 1] == 0  # decaying waves only
    for array in (mode.amplitudes, mode.power_fractions, mode.n):
        assert not array.flags.writeable
    with pytest.raises(AttributeError):
        mode.beta = 1.0  # type: ignore[misc]
    assert repr(mode).startswith("<Mode TE0 at wavelength 1.55: neff 2.84")
    assert stack.mode(omega=2 * math.pi / 1.55).beta == mode.beta
    with pytest.raises(vk.ModeNotFound, match=r"Mode 1 not found. Only 1 mode \(0\) available") as error:
        stack.mode(1.55, "TE", 1)
    assert (error.value.mode, error.value.available) == (1, 1)
    with pytest.raises(vk.ModeNotFound, match="No modes available"):
        vk.Stack([(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)]).mode(1.55)
    with pytest.raises(TypeError):
        mode.overlap("mode")  # type: ignore[arg-type]


def barrier_layouts(gap):
    """Two silicon films behind a silica barrier of `gap`, the barrier drawn
    whole, halved, split at a quarter and in three, and a film halved: one
    medium five ways."""
    film, silica, outer = (3.476, 0.22), 1.444, (1.444, 1.0)
    for parts in ([1.0], [0.5, 0.5], [0.25, 0.75], [1 / 3, 1 / 3, 1 / 3]):
        yield [outer, film, *[(silica, gap * p) for p in parts], film, outer]
    yield [outer, (3.476, 0.07), (3.476, 0.15), (silica, gap), film, outer]


@pytest.mark.parametrize("gap", [3.0, 8.0, 40.0])
def test_barrier_supermodes(gap):
    # Behind 3 um the supermodes' propagation constants differ by 1e-13 of
    # themselves (some 500 units in the last place), behind 8 and 40 um not
    # at all in double precision. Mode 0 is still even and mode 1 odd, each
    # shares its power equally between the films, the two are orthogonal,
    # and none of this depends on how the barrier is cut into layers.
    x = np.array([0.11, 0.22 + gap + 0.11])
    reference = None
    for layers in barrier_layouts(gap):
        stack = vk.Stack(layers)
        modes = [stack.mode(1.55, "TE", m) for m in (0, 1)]
        ey = np.concatenate([mode.field(x).Ey for mode in modes])
        if reference is None:
            reference = ey
        np.testing.assert_allclose(ey, reference, rtol=1e-13, atol=0)
        for mode in modes:
            assert abs(mode.power_fractions[0] - mode.power_fractions[-1]) < 1e-12 * mode.power_fractions[0]
        assert abs(modes[0].overlap(modes[1])) < 1e-12
    assert reference[0] == pytest.approx(reference[1]) and reference[2] == pytest.approx(-reference[3])


def test_unresolved_supermodes_are_refused():
    # A far-away air layer makes the stack no mirror image, while the two
    # films still differ by far less than their coupling (e^-156 against
    # 1e-14): the mixture of the films in each supermode needs beta beyond
    # double precision. Closer films are still drawn, and right to 1e-6.
    def stack(gap):
        return vk.Stack([(1.0, 1.0), (1.444, 8.0), (3.476, 0.22), (1.444, gap), (3.476, 0.22), (1.444, 1.0)])

    with pytest.raises(ValueError, match="field of mode 1 cannot be resolved"):
        stack(3.0).mode(1.55, "TE", 1)
    x = np.array([8.11, 8.22 + 2.0 + 0.11])
    for m in (0, 1):
        ey = stack(2.0).mode(1.55, "TE", m).field(x).Ey
        assert abs(abs(ey[0]) - abs(ey[1])) < 1e-6 * abs(ey[0])


def test_material_layers():
    stack = vk.Stack(SOI_MATERIALS)
    numbers = vk.Stack(zip(stack.indices(1.45), stack.d))
    assert np.array_equal(stack.neffs(1.45, "TM"), numbers.neffs(1.45, "TM"))
    assert stack.count(1.45) == numbers.count(1.45)
    assert np.array_equal(stack.field(1.45, step=0.01).Ey, numbers.field(1.45, step=0.01).Ey)
    wavelengths = [1.4, 1.55, 2.0]
    swept = vk.sweep([stack, numbers], wavelengths)
    for w, wavelength in enumerate(wavelengths):
        expected = stack.neffs(wavelength)
        np.testing.assert_array_equal(swept[0, w, : expected.size], expected)
        assert np.all(np.isnan(swept[0, w, expected.size:]))
    assert np.array_equal(swept[1, 2], vk.sweep([numbers], [2.0])[0, 0, : swept.shape[2]])
    # A value: equal, hashed, pickled; indices only at a wavelength.
    assert stack == vk.Stack(SOI_MATERIALS) and hash(stack) == hash(vk.Stack(SOI_MATERIALS))
    assert pickle.loads(pickle.dumps(stack)) == stack
    assert vk.Stack(SOI_MATERIALS, unit="um") != stack
    assert repr(vk.Stack(SOI_MATERIALS, unit="um")).endswith(", unit='um')")
    with pytest.raises(ValueError, match="stack.indices"):
        stack.n
    with pytest.raises(ValueError, match="valid from 1.2 to 14 um"):
        stack.neffs(1.1)
    with pytest.raises(ValueError, match="must have unit 'um', got 'nm'"):
        vk.Stack(SOI_MATERIALS, unit="nm")
    assert vk.Stack([(1.5, 1.0), (2.0, 1.0), (1.5, 1.0)], unit="nm").unit == "nm"
    # A lossy material makes a complex stack, whose modes are ComplexModes.
    gold_film = vk.Stack([(materials.silica, 1.0), (materials.gold, 0.05), (materials.silica, 1.0)])
    assert gold_film.complex_indices
    plasmon = gold_film.mode(1.55, "TM")
    assert isinstance(plasmon, vk.ComplexMode) and plasmon.neff == gold_film.neffs(1.55, "TM")[0]


def joined_reference(layers, mode):
    """Ey of a TE mode and its per-layer integrals of Ey^2 and Ey^4 in
    mpmath, at the mode's own double beta: the shots from both claddings
    (mp_reference), joined where the mode lives as the solver joins its
    walks. At a beta within an ulp of a cladding's light line the two shots
    differ in slope by the rounding of beta over the decay rate, so only a
    field joined at the same interface can be compared to the last bits."""
    ref = mp_reference.Reference(layers, mode.omega, False)
    with ref._mp():
        beta = mpmath.mpf(float(mode.beta))
        fwd, bwd = ref.forward(beta), ref.backward(beta)
        peak_f, peak_b = max(abs(u) for u, _ in fwd), max(abs(u) for u, _ in bwd)
        join = max(range(len(fwd)), key=lambda i: abs(fwd[i][0]) / peak_f * abs(bwd[i][0]) / peak_b)
        r = fwd[join][0] / bwd[join][0]
        states = [fwd[i] if i <= join else (bwd[i][0] * r, bwd[i][1] * r) for i in range(len(fwd))]
        last = len(layers) - 1
        w_first, w_last = (mpmath.sqrt(-ref.k2(j, beta)) for j in (0, last))
        origins = [mpmath.mpf(0)]
        for d in ref.ds[1:-1]:
            origins.append(origins[-1] + d)

        def ey(x):
            x = mpmath.mpf(x)
            if x < 0:
                return states[0][0] * mpmath.exp(w_first * x)
            for j in range(1, last):
                if x < origins[j]:
                    return ref.step(j, beta, *states[j - 1], x - origins[j - 1])[0]
            return states[-1][0] * mpmath.exp(-w_last * (x - origins[-1]))

        squares = [states[0][0] ** 2 / (2 * w_first)]
        fourths = [states[0][0] ** 4 / (4 * w_first)]
        for j in range(1, last):
            def inner(t, j=j):
                return ref.step(j, beta, *states[j - 1], t)[0]
            squares.append(mpmath.quad(lambda t: inner(t) ** 2, [0, ref.ds[j]]))
            fourths.append(mpmath.quad(lambda t: inner(t) ** 4, [0, ref.ds[j]]))
        squares.append(states[-1][0] ** 2 / (2 * w_last))
        fourths.append(states[-1][0] ** 4 / (4 * w_last))
        return ey, squares, fourths, origins


def test_a_mode_at_its_cut_off_with_a_barrier_of_the_claddings_index_against_the_reference():
    # Two guides through a barrier of the claddings' index, 2e-9 short of the
    # cut-off of mode 1 (found by scripts/real_robustness.py): the mode is
    # listed within an ulp of the claddings' index, and the barrier is then
    # within an ulp of its own light line, kx d some 1e-8, where its two
    # waves are some 1e8 times the field. The field, the power fractions and
    # the effective width (the claddings' 1 / (2 w), w some 3e-8, dominate
    # it) agree with a 30-digit reference to rounding.
    layers = [(1.189004294107534, 1.0), (2.136014459300945, 0.35964661101859374),
              (1.189004294107534, 0.4210959497538459), (3.243873436125016, 0.7841730152200755),
              (1.189004294107534, 1.0)]
    mode = vk.Stack(layers).mode(6.282601375851166, "TE", 1)
    ey, squares, fourths, origins = joined_reference(layers, mode)
    # The barrier's ends and inside, each side of every interface, and the claddings.
    ends = [float(o) for o in origins]
    x = np.array([-2.0, -1e-9] + [o + t for o in ends for t in (-1e-12, 0.0, 0.1)] + [5.0])
    solver = mode.field(x).Ey
    reference = np.array([float(ey(v)) for v in x])
    scale = solver[np.argmax(np.abs(solver))].real / reference[np.argmax(np.abs(solver))]
    assert np.max(np.abs(solver - scale * reference)) < 1e-15 * np.max(np.abs(solver))
    total = sum(squares)
    width = float(total ** 2 / sum(fourths))
    assert mode.effective_width == pytest.approx(width, rel=1e-14)
    assert np.allclose(mode.power_fractions, [float(s / total) for s in squares], rtol=0, atol=1e-15)



@pytest.mark.parametrize("layers, j, polarization", [
    # An evanescent gap between two guides, TE and TM.
    ([(1.44, 1.0), (3.47, 0.22), (1.6, 0.1), (3.47, 0.22), (1.44, 1.0)], 2, "TE"),
    ([(1.44, 1.0), (3.47, 0.22), (1.6, 0.1), (3.47, 0.22), (1.44, 1.0)], 2, "TM"),
    # An oscillating core, thin, and a TM gap with an index along the guide.
    ([(1.44, 1.0), (3.47, 0.05), (1.44, 1.0)], 1, "TE"),
    ([(1.44, 1.0), (3.47, 0.22), (vk.Anisotropic(1.6, 1.6, 1.9), 0.1), (3.47, 0.22), (1.44, 1.0)], 2, "TM"),
    # Lossy: an absorbing gap, and a gain core.
    ([(1.44, 1.0), (3.47, 0.22), (1.6 + 0.2j, 0.1), (3.47, 0.22), (1.44, 1.0)], 2, "TE"),
    ([(1.44, 1.0), (3.47, 0.22), (1.6 + 0.2j, 0.1), (3.47, 0.22), (1.44, 1.0)], 2, "TM"),
    ([(1.44, 1.0), (3.47 - 0.01j, 0.05), (1.44, 1.0)], 1, "TM"),
])
def test_a_layer_drawn_from_its_start_meets_its_waves_at_the_reach(layers, j, polarization):
    # A layer with |kx| d < 1 is drawn from its start state, one with more
    # from its two waves: thicknesses 1e-7 either side of |kx| d = 1 must give
    # the same field and integrals to the change of d (a wrong coefficient of
    # a component on one side is a difference of order 1).
    wavelength = 1.55

    def mode_at(d):
        stack = vk.Stack(layers[:j] + [(layers[j][0], d)] + layers[j + 1:])
        return stack.mode(wavelength, polarization, 0)

    def reach(mode, d):
        n = mode.n[j]  # nx where nz differs: the index of its light line
        k_squared = mode.omega**2 * (complex(n) ** 2 - complex(mode.neff) ** 2)
        if mode.nz is not None and polarization == "TM":
            k_squared *= complex(mode.nz[j]) ** 2 / complex(n) ** 2
        return abs(np.sqrt(k_squared)) * d

    d = layers[j][1]
    for _ in range(40):
        d /= reach(mode_at(d), d)
    below, above = mode_at(d * (1 - 1e-7)), mode_at(d * (1 + 1e-7))
    assert reach(below, d * (1 - 1e-7)) < 1.0 < reach(above, d * (1 + 1e-7))
    assert above.effective_width == pytest.approx(below.effective_width, rel=1e-5)
    assert np.allclose(above.power_fractions, below.power_fractions, rtol=0, atol=1e-5)
    if not isinstance(below.neff, complex):
        assert above.group_index == pytest.approx(below.group_index, rel=1e-5)
    x = np.linspace(-0.5, sum(t for _, t in layers[1:-1]) + 0.5, 101)
    for component in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        a, b = getattr(above.field(x), component), getattr(below.field(x), component)
        peak = max(np.max(np.abs(a)), np.max(np.abs(b)), 1e-300)
        assert np.max(np.abs(a - b)) < 1e-5 * peak, component
    assert below.overlap(above) == pytest.approx(1.0, abs=1e-9)
