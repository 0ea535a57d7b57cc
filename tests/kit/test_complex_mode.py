"""ComplexMode: fields and power of modes of lossy, metallic, gain and leaky
stacks, against the lossless Mode, first-order perturbation theory, closed
forms and a field built at 30 digits with mpmath from Maxwell's equations.

Convention: fields exp(i(beta z - omega t)), loss k > 0, a lossy mode has
Im(neff) > 0.
"""

import math
import os

import numpy as np
import pytest

import varnelkit as vk
from varnelkit import materials

from complex_reference import Reference

mp = pytest.importorskip("mpmath")

UNDER_SANITIZER = os.environ.get("VARNEL_SANITIZER") == "1"
WAVELENGTH = 1.55
K0 = 2.0 * math.pi / WAVELENGTH
DB_PER_NEPER = 20.0 / math.log(10.0)
Z0 = 376.73031346177066


def interfaces(stack):
    return np.concatenate([[0.0], np.cumsum(stack.d[1:-1])])


def sample_points(stack, margin=1.0, per_layer=7):
    """Points inside every layer and out into both claddings."""
    edges = interfaces(stack)
    inner = [np.linspace(a, b, per_layer + 2)[1:-1] for a, b in zip(edges[:-1], edges[1:])]
    return np.concatenate([np.linspace(-margin, -1e-3, per_layer), *inner,
                           np.linspace(edges[-1] + 1e-3, edges[-1] + margin, per_layer)])


def tangential_jumps(mode, stack):
    """The largest jump across any interface of the tangential field (Ey and
    Hz for TE; Hy and Ez for TM) and of the normal Dx = eps Ex (TM),
    relative to the largest value of that quantity: each side evaluated at
    the interface itself (the layer that ends there at the next float below)."""
    edges = interfaces(stack)
    eps = mode.n * mode.n
    before = mode.field(np.nextafter(edges, -np.inf))
    after = mode.field(edges)
    everywhere = mode.field(sample_points(stack))
    if mode.polarization == "TE":
        pairs = [(before.Ey, after.Ey, everywhere.Ey), (before.Hz, after.Hz, everywhere.Hz)]
    else:
        d_before, d_after = before.Ex * eps[:-1], after.Ex * eps[1:]
        pairs = [(before.Hy, after.Hy, everywhere.Hy), (before.Ez, after.Ez, everywhere.Ez),
                 (d_before, d_after, np.concatenate([d_before, d_after]))]
    return max(np.max(np.abs(left - right)) / np.max(np.abs(peak)) for left, right, peak in pairs)


# ---------------------------------------------------------------------------
# The lossless limit: a real stack given as complex

LOSSLESS = [
    ("silicon on insulator", [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)], 0),
    ("nitride under air", [(1.444, 1.5), (2.0, 0.8), (1.0, 1.5)], 0),
    ("coupled films, odd supermode", [(1.444, 1.5), (2.0, 0.4), (1.444, 0.5), (2.0, 0.4), (1.444, 1.5)], 1),
    ("guide behind a thick barrier", [(1.0, 1.0), (1.8, 0.6), (1.0, 3.0), (1.5, 1.0), (1.2, 1.0)], 0),
]


@pytest.mark.parametrize("name, layers, m", LOSSLESS, ids=[c[0] for c in LOSSLESS])
@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_lossless_stack_given_as_complex_matches_the_real_mode(name, layers, m, polarization):
    real = vk.Stack(layers).mode(WAVELENGTH, polarization, m)
    stack = vk.Stack([(complex(n), d) for n, d in layers])
    lossy = stack.mode(WAVELENGTH, polarization, m)
    assert isinstance(real, vk.Mode) and isinstance(lossy, vk.ComplexMode)
    assert lossy.kind == "bound" and not (lossy.leaky_first or lossy.leaky_last)
    assert lossy.neff == stack.neffs(WAVELENGTH, polarization)[m]
    assert abs(lossy.neff - real.neff) <= 1e-14 * real.neff
    assert abs(lossy.loss_db) < 1e-12
    assert np.max(np.abs(lossy.power_fractions - real.power_fractions)) < 1e-12
    assert lossy.power_fractions.sum() == pytest.approx(1.0, abs=1e-14)
    assert lossy.effective_width == pytest.approx(real.effective_width, rel=1e-12)
    x = sample_points(stack)
    a, b = real.field(x), lossy.field(x)
    for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        reference = a.component(name)
        peak = max(np.max(np.abs(reference)), 1e-300)
        assert np.max(np.abs(b.component(name) - reference)) <= 1e-12 * peak, name


# ---------------------------------------------------------------------------
# Weak absorption: first-order perturbation from the lossless mode

def test_weak_absorption_follows_first_order_perturbation():
    # TE: beta^2 is the Rayleigh quotient k0^2 int eps |Ey|^2 / int |Ey|^2,
    # so d(beta^2) = k0^2 sum_j d(eps_j) int_j |Ey|^2 / int |Ey|^2 with
    # d(eps_j) = 2i n_j k_j; and int_j |Ey|^2 / int |Ey|^2 is the lossless
    # mode's power fraction Gamma_j (TE power is beta / (2 omega mu0) int
    # |Ey|^2). Hence Im(neff) = sum_j n_j k_j Gamma_j / neff, with an error
    # of relative order k^2 (Im(neff) is odd in k: k -> -k conjugates the
    # mode), so 100 times smaller for every decade of k.
    layers = [(1.444, 1.0), (3.476, 0.22), (2.0, 0.1), (1.0, 1.0)]
    real = vk.Stack(layers).mode(WAVELENGTH, "TE", 0)
    weights = np.array([0.3, 1.0, 0.5, 0.0])  # relative loss of each layer
    n = np.array([n for n, _ in layers])
    errors = []
    for k in (1e-3, 1e-4, 1e-5):
        stack = vk.Stack([(complex(n_j, k * w), d) for (n_j, d), w in zip(layers, weights)])
        mode = stack.mode(WAVELENGTH, "TE", 0)
        first_order = np.sum(n * k * weights * real.power_fractions) / real.neff
        errors.append(abs(mode.neff.imag - first_order) / first_order)
        # The mode's own loss figures follow from Im(beta).
        assert mode.loss_db == pytest.approx(DB_PER_NEPER * K0 * mode.neff.imag, rel=1e-15)
        assert mode.propagation_length == pytest.approx(1.0 / (2.0 * K0 * mode.neff.imag), rel=1e-15)
        assert np.max(np.abs(mode.power_fractions - real.power_fractions)) < 10 * k
    assert errors[-1] < 1e-9
    assert all(later < 0.2 * earlier for earlier, later in zip(errors, errors[1:]))


def test_gain_gives_negative_loss():
    stack = vk.Stack([(1.444, 1.0), (complex(3.476, -1e-3), 0.22), (1.444, 1.0)])
    mode = stack.mode(WAVELENGTH)
    assert mode.neff.imag < 0.0 and mode.loss_db < 0.0 and mode.propagation_length < 0.0
    assert mode.power_fractions.sum() == pytest.approx(1.0, abs=1e-14)


# ---------------------------------------------------------------------------
# The surface plasmon of one metal/dielectric interface

@pytest.mark.parametrize("metal", [complex(np.sqrt(-95.0 + 11.0j)), materials.gold],
                         ids=["eps -95+11j", "gold"])
def test_surface_plasmon_field_power_and_propagation_length(metal):
    eps_d = 1.444**2
    stack = vk.Stack([(metal, 1.0), (1.444 + 0j, 0.3), (1.444, 1.0)])
    mode = stack.mode(WAVELENGTH, "TM", 0)
    n_metal = mode.n[0]
    eps_m = n_metal * n_metal
    expected = np.sqrt(eps_m * eps_d / (eps_m + eps_d))
    assert abs(mode.neff - expected) <= 1e-12 * abs(expected)
    assert mode.propagation_length == pytest.approx(1.0 / (2.0 * K0 * expected.imag), rel=1e-11)
    # The flux in the metal runs backwards; the fractions still sum to 1.
    fractions = mode.power_fractions
    assert fractions[0] < 0.0 < fractions[1] and fractions[1:].sum() > 1.0
    assert fractions.sum() == pytest.approx(1.0, abs=1e-14)
    # Closed form: Hy = exp(+-g x) on each side with g = k0 sqrt(neff^2 - eps),
    # so the flux in each half is (1/2) Re(neff / eps) / (2 Re g) |Hy(0)|^2 Z0.
    g_m = K0 * np.sqrt(mode.neff**2 - eps_m)
    g_d = K0 * np.sqrt(mode.neff**2 - eps_d)
    p_m = (mode.neff / eps_m).real / (2 * g_m.real)
    p_d = (mode.neff / eps_d).real / (2 * g_d.real)
    assert fractions[0] == pytest.approx(p_m / (p_m + p_d), rel=1e-12)
    f = mode.field(np.array([-0.2, np.nextafter(0.0, -1.0), 0.0, 0.25]))
    assert f.Hy[3] / f.Hy[2] == pytest.approx(np.exp(-g_d * 0.25), rel=1e-12)
    assert f.Hy[0] / f.Hy[1] == pytest.approx(np.exp(-g_m * 0.2), rel=1e-12)
    # Tangential Hy and Ez and the normal Dx are continuous at the metal.
    assert f.Hy[1] == pytest.approx(f.Hy[2], rel=1e-13)
    assert f.Ez[1] == pytest.approx(f.Ez[2], rel=1e-13)
    assert eps_m * f.Ex[1] == pytest.approx(eps_d * f.Ex[2], rel=1e-13)
    # Unit power: (1/2) Re(Ex conj(Hy)) integrated is (1/2) Re(neff/eps) |Hy|^2 ...
    total = 0.5 * abs(f.Hy[2]) ** 2 * Z0 * (p_m + p_d)
    assert total == pytest.approx(1.0, rel=1e-12)
    # ... and Ez is real and positive at x = 0.
    assert f.Ez[2].real > 0.0 and abs(f.Ez[2].imag) <= 1e-15 * abs(f.Ez[2])
    # Group index c d beta / d omega = neff + omega d neff / d omega, the
    # closed form's neff moving with eps_m only: d(neff^2)/d eps_m =
    # eps_d^2 / (eps_m + eps_d)^2, d eps_m / d omega = 2 n_m dn_m/d omega,
    # dn/d omega = -(wavelength / omega) dn/d wavelength (gold's complex
    # slope; none for a number, where the group index is Re neff).
    slope = metal.dn_dwavelength(WAVELENGTH) if isinstance(metal, materials.Material) else 0.0
    deps_domega = 2.0 * n_metal * (-(WAVELENGTH / K0) * slope)
    dneff_domega = eps_d**2 / (eps_m + eps_d) ** 2 * deps_domega / (2.0 * expected)
    group = expected + K0 * dneff_domega
    assert mode.group_index == pytest.approx(group.real, rel=1e-11)
    with pytest.raises(vk.ModeNotFound, match=r"Only 1 mode \(0\) available"):
        stack.mode(WAVELENGTH, "TM", 1)
    with pytest.raises(vk.ModeNotFound, match="No modes available"):
        stack.mode(WAVELENGTH, "TE", 0)


# ---------------------------------------------------------------------------
# A thin gold film: both plasmons against a field built at 30 digits

def film_reference(eps_film, eps_around, t, neff_guess, points):
    """The TM mode of a film (0 < x < t) between two equal claddings, from
    Maxwell's equations at 30 digits: its neff (a root of the film's
    dispersion relation started near the guess), its power per region by
    quadrature of (1/2) Re(Ex conj(Hy)), and Ex, Ez, Hy at `points`,
    normalised to unit power with Ez real and positive at x = 0.

    Hy = exp(g1 x) below, cosh(g2 x) + (eps2 g1 / (eps1 g2)) sinh(g2 x) in the
    film (Hy and dHy/dx / eps continuous), Hy(t) exp(-g1 (x - t)) above, with
    g = k0 sqrt(neff^2 - eps); Ex = neff Z0 Hy / eps and Ez = i / (k0 eps)
    d(Z0 Hy)/dx, here with Z0 Hy carried as Hy."""
    with mp.workdps(30):
        k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)
        e1, e2, t = mp.mpf(eps_around), mp.mpc(eps_film), mp.mpf(t)

        def parts(neff):
            g1 = k0 * mp.sqrt(neff * neff - e1)
            g2 = k0 * mp.sqrt(neff * neff - e2)
            return g1, g2, e2 * g1 / (e1 * g2)

        def relation(neff):
            g1, g2, c = parts(neff)
            # dHy/dx / eps at t from inside equals -g1 Hy(t) / e1 from above.
            h = mp.cosh(g2 * t) + c * mp.sinh(g2 * t)
            dh = g2 * (mp.sinh(g2 * t) + c * mp.cosh(g2 * t))
            return dh / e2 + g1 * h / e1

        guess = mp.mpc(neff_guess.real, neff_guess.imag)
        neff = mp.findroot(relation, (guess, guess * (1 + mp.mpf("1e-7"))), tol=1e-50, verify=False)
        g1, g2, c = parts(neff)
        h_t = mp.cosh(g2 * t) + c * mp.sinh(g2 * t)

        def hy(x):
            if x < 0:
                return mp.exp(g1 * x), g1 * mp.exp(g1 * x), e1
            if x < t:
                return (mp.cosh(g2 * x) + c * mp.sinh(g2 * x),
                        g2 * (mp.sinh(g2 * x) + c * mp.cosh(g2 * x)), e2)
            return h_t * mp.exp(-g1 * (x - t)), -g1 * h_t * mp.exp(-g1 * (x - t)), e1

        def flux(x):
            h, _, eps = hy(x)
            return mp.re(neff / eps * h * mp.conj(h)) / 2

        power = [mp.quad(flux, [-mp.inf, 0]), mp.quad(flux, [0, t]), mp.quad(flux, [t, mp.inf])]
        total = sum(power)
        # Unit power with H = (Z0 H) / Z0; then the phase of Ez at x = 0.
        scale = mp.sqrt(Z0 / total)
        ez0 = 1j / (k0 * e1) * g1
        scale *= mp.conj(ez0) / abs(ez0)
        fields = []
        for x in points:
            h, dh, eps = hy(mp.mpf(x))
            fields.append([complex(scale * neff * h / eps), complex(scale * 1j / (k0 * eps) * dh),
                           complex(scale * h / Z0)])
        return complex(neff), [float(p / total) for p in power], np.array(fields)


@pytest.mark.parametrize("thickness", [0.02] if UNDER_SANITIZER else [0.02, 0.04])
def test_thin_gold_film_plasmons_against_30_digit_fields(thickness):
    eps_gold = complex(-95.0, 11.0)
    stack = vk.Stack([(1.444, 1.0), (complex(np.sqrt(eps_gold)), thickness), (1.444, 1.0)])
    points = np.array([-0.3, -0.01, 0.0, 0.3 * thickness, 0.7 * thickness, thickness, thickness + 0.2])
    found = stack.neffs(WAVELENGTH, "TM")
    assert found.size == 2
    for m in range(2):  # short-range, then long-range
        mode = stack.mode(WAVELENGTH, "TM", m)
        neff, fractions, reference = film_reference(eps_gold, 1.444**2, thickness, mode.neff, points)
        assert abs(mode.neff - neff) <= 1e-13 * abs(neff)
        assert np.max(np.abs(mode.power_fractions - fractions)) < 1e-12
        f = mode.field(points)
        for c, name in enumerate(("Ex", "Ez", "Hy")):
            values = f.component(name)
            assert np.max(np.abs(values - reference[:, c])) <= 1e-11 * np.max(np.abs(reference[:, c])), name
        assert mode.power_fractions[1] < 0.0


# ---------------------------------------------------------------------------
# Random lossy stacks: continuity, and the closed-form power against
# quadrature of the field

def gauss_flux(mode, stack, nodes=60):
    """(1/2) Re int (E x conj(H)) . z over every layer by Gauss-Legendre on
    the field at points, the claddings cut where the field has fallen by
    e^-40."""
    edges = interfaces(stack)
    eps = mode.n * mode.n
    decay = [np.sqrt(mode.neff**2 - eps[j]).real * K0 for j in (0, -1)]
    spans = [(-40.0 / decay[0], 0.0)] + list(zip(edges[:-1], edges[1:])) + \
        [(edges[-1], edges[-1] + 40.0 / decay[1])]
    u, w = np.polynomial.legendre.leggauss(nodes)
    fluxes = []
    for a, b in spans:
        pieces = np.linspace(a, b, 9)
        total = 0.0
        for lo, hi in zip(pieces[:-1], pieces[1:]):
            x = 0.5 * (hi - lo) * u + 0.5 * (hi + lo)
            x = np.clip(x, lo, np.nextafter(hi, lo))  # inside [lo, hi), the layer's own points
            f = mode.field(x)
            s = 0.5 * (f.Ex * np.conj(f.Hy) - f.Ey * np.conj(f.Hx)).real
            total += 0.5 * (hi - lo) * np.sum(w * s)
        fluxes.append(total)
    return np.array(fluxes)


def random_lossy_layers(rng):
    count = int(rng.integers(3, 7))
    layers = [(complex(rng.uniform(1.0, 1.6), rng.uniform(0.0, 2e-3)), 1.0)]
    for _ in range(count - 2):
        layers.append((complex(rng.uniform(1.4, 3.5), rng.uniform(-1e-3, 2e-2)), rng.uniform(0.05, 0.6)))
    layers.append((complex(rng.uniform(1.0, 1.6), rng.uniform(0.0, 2e-3)), 1.0))
    return layers


def test_random_lossy_stacks_are_continuous_and_carry_their_closed_form_power():
    rng = np.random.default_rng(1717)
    checked = 0
    for _ in range(2 if UNDER_SANITIZER else 8):
        stack = vk.Stack(random_lossy_layers(rng))
        for polarization in ("TE", "TM"):
            count = stack.neffs(WAVELENGTH, polarization).size
            for m in range(min(count, 2)):
                mode = stack.mode(WAVELENGTH, polarization, m)
                assert tangential_jumps(mode, stack) < 1e-12
                flux = gauss_flux(mode, stack)
                # Unit power: the quadrature of the field's flux gives 1 in
                # total and the closed-form fraction in every layer.
                assert flux.sum() == pytest.approx(1.0, abs=1e-10)
                assert np.max(np.abs(flux - mode.power_fractions)) < 1e-10
                checked += 1
    assert checked >= (2 if UNDER_SANITIZER else 12)


# ---------------------------------------------------------------------------
# Stability behind a thick barrier

@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_field_behind_a_thick_barrier_is_the_mirror_of_the_reversed_stack(polarization):
    # The mode lives in the first guide; behind the 6 um barrier (kappa d
    # about 39) its field in the second guide is below 1e-12 of its peak and
    # still right: a forward transfer from one side would lose it (it is
    # below the rounding of the growing solution), and reversing the stack
    # would expose that.
    layers = [(1.0, 1.0), (complex(2.0, 1e-3), 0.5), (1.0, 6.0), (complex(1.7, 1e-3), 0.5), (1.0, 1.0)]
    stack, reversed_stack = vk.Stack(layers), vk.Stack(layers[::-1])
    mode = stack.mode(WAVELENGTH, polarization, 0)
    other = reversed_stack.mode(WAVELENGTH, polarization, 0)
    assert abs(mode.neff - other.neff) <= 1e-14 * abs(mode.neff)
    length = float(np.sum(stack.d[1:-1]))
    x = np.array([-0.5, 0.25, 3.0, 6.6, 6.75, 6.9, 7.5, 8.0])
    f, g = mode.field(x), other.field(length - x)
    principal = "Ey" if polarization == "TE" else "Hy"
    a, b = f.component(principal), g.component(principal)
    # Equal up to one phase factor, to every digit, even far below the peak.
    phase = b[0] / a[0]
    assert np.all(np.abs(a * phase - b) <= 1e-12 * np.abs(a))
    assert 1e-20 * abs(a[1]) < abs(a[4]) < 1e-12 * abs(a[1])
    assert np.max(np.abs(mode.power_fractions - other.power_fractions[::-1])) < 1e-13


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_supermodes_of_a_mirror_image_are_resolved_and_others_too_close_refused(polarization):
    # Two identical lossy guides: behind 1.5 um of barrier the supermodes
    # differ by 2e-5, behind 5 um by less than a double resolves. Each is
    # found as a zero of its parity's part of the relation and drawn with
    # that parity, sharing its power equally between the guides. With the
    # first cladding one ulp off the stack is no mirror image: behind 4 um
    # the roots (5e-11 apart) no longer fix each guide's share, and the field
    # is refused rather than drawn lopsided.
    def stack(gap, first=1.444):
        core = (complex(2.0, 1e-3), 1.0)
        return vk.Stack([(first, 1.0), core, (1.444, gap), core, (1.444, 1.0)])

    for gap in (1.5, 5.0):
        for m in (0, 1):
            fractions = stack(gap).mode(WAVELENGTH, polarization, m).power_fractions
            assert abs(fractions[1] - fractions[3]) < 1e-9
    with pytest.raises(ValueError, match="field of mode 1 cannot be resolved: .* of mode 0's"):
        stack(4.0, np.nextafter(1.444, 2.0)).mode(WAVELENGTH, polarization, 1)


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_every_mode_of_a_thick_lossy_slab_is_even_or_odd_and_continuous(polarization):
    # 6 um of a lossy core, 11 modes: each is joined at the centre by its
    # parity, even and odd in turn. (The part of the other parity can be
    # stationary at a mode; Newton's method once stopped there and joined
    # modes 3 and 9 as even, a field that jumped by 1.9 of its peak.)
    stack = vk.Stack([(1.444, 1.0), (complex(2.0, 1e-3), 6.0), (1.444, 1.0)])
    x = np.array([0.5, 1.0, 2.0, 2.9])
    for m in range(len(stack.neffs(WAVELENGTH, polarization))):
        mode = stack.mode(WAVELENGTH, polarization, m)
        assert tangential_jumps(mode, stack) < 1e-12, m
        principal = "Ey" if polarization == "TE" else "Hy"
        right = mode.field(3.0 + x).component(principal)
        left = mode.field(3.0 - x).component(principal)
        assert np.max(np.abs(right - (-1) ** m * left)) < 1e-12 * np.max(np.abs(right)), m


def line_integral(cuts, f, margin=6.0, nodes=400):
    """int f dx from `margin` before the first of the sorted cuts (the
    interfaces) to `margin` after the last, by Gauss-Legendre quadrature
    between cuts (the fields are smooth between interfaces)."""
    edges = np.concatenate([[cuts[0] - margin], cuts, [cuts[-1] + margin]])
    t, w = np.polynomial.legendre.leggauss(nodes)
    total = 0.0
    for a, b in zip(edges[:-1], edges[1:]):
        total += 0.5 * (b - a) * np.sum(w * f(0.5 * (b - a) * t + 0.5 * (a + b)))
    return total


@pytest.mark.parametrize("gap, splitting", [
    (2.5, 4.4e-12), (3.0, 3.1e-14), (3.5, 2.1e-16), (4.0, 1.5e-18), (5.0, 7.0e-23),
])
def test_supermodes_of_two_lossy_silicon_guides_to_below_an_ulp(gap, splitting):
    # Two 220 nm lossy silicon guides in oxide, TE: the supermodes split by
    # e^{-kappa gap} (kappa near 10/um), from 4e-12 to far below an ulp. The
    # list holds both (even first) at their 40-digit roots, each within one
    # unit of 2^-52 |neff| (measured 0.70 and below at every gap); each has
    # its field, continuous, even or odd about the centre, with equal power
    # in both guides, and the two are orthogonal in the unconjugated product
    # int Ey_0 Ey_1 dx (measured 1e-15 of the norms by quadrature).
    core = (3.476 + 1e-4j, 0.22)
    layers = [(1.444, 2.0), core, (1.444, gap), core, (1.444, 2.0)]
    stack = vk.Stack(layers)
    found = stack.neffs(WAVELENGTH, "TE")
    assert len(found) == 2
    reference = Reference(layers, WAVELENGTH, "TE")
    roots = [reference.root(found[m], parity=parity) for m, parity in enumerate(("even", "odd"))]
    assert float(abs(roots[0] - roots[1]) / abs(roots[0])) == pytest.approx(splitting, rel=0.05)
    for value, root in zip(found, roots):
        assert abs(complex(root) - value) <= 2.0**-52 * abs(value)
    modes = [stack.mode(WAVELENGTH, "TE", m) for m in (0, 1)]
    centre = 0.5 * interfaces(stack)[-1]
    x = np.linspace(0.0, centre + 2.0, 41)
    for sign, mode in zip((1.0, -1.0), modes):
        assert mode.neff == found[mode.mode]
        assert tangential_jumps(mode, stack) < 1e-13
        ey = mode.field(centre + x).Ey
        assert np.max(np.abs(ey - sign * mode.field(centre - x).Ey)) < 1e-12 * np.max(np.abs(ey))
        assert abs(mode.power_fractions[1] - mode.power_fractions[3]) < 1e-12

    def ey(m):
        return lambda x: modes[m].field(x).Ey

    cross = line_integral(interfaces(stack), lambda x: ey(0)(x) * ey(1)(x))
    norms = (line_integral(interfaces(stack), lambda x: ey(0)(x) ** 2)
             * line_integral(interfaces(stack), lambda x: ey(1)(x) ** 2))
    assert abs(cross) < 1e-14 * math.sqrt(abs(norms))


# ---------------------------------------------------------------------------
# Group index: c d beta / d omega by implicit differentiation

GOLD_30NM = [(1.444, 1.0), (complex(np.sqrt(-95.0 + 11.0j)), 0.03), (1.444, 1.0)]


@pytest.mark.parametrize("layers, polarization, m, parity", [
    ([(1.444, 1.0), (3.476 + 1e-3j, 0.22), (1.444, 1.0)], "TE", 0, None),
    ([(1.444, 1.0), (2.0 + 1e-3j, 6.0), (1.444, 1.0)], "TE", 3, "odd"),
    ([(1.444, 1.0), (2.0 + 1e-3j, 6.0), (1.444, 1.0)], "TM", 3, "odd"),
    ([(1.444, 2.0), (3.476 + 1e-4j, 0.22), (1.444, 3.0), (3.476 + 1e-4j, 0.22), (1.444, 2.0)], "TE", 1, "odd"),
    (GOLD_30NM, "TM", 0, "odd"),
    (GOLD_30NM, "TM", 1, "even"),
    ([(1.0, 1.0), (2.2 + 5e-3j, 0.5), (1.7 + 1e-4j, 0.3), (1.444, 1.0)], "TM", 0, None),
], ids=["lossy SOI", "thick slab TE3", "thick slab TM3", "supermode 3 um apart", "gold film, short range",
        "gold film, long range", "asymmetric lossy"])
def test_group_index_is_c_dbeta_domega_of_the_40_digit_roots(layers, polarization, m, parity):
    # Against d(omega neff)/d omega from 40-digit roots at omega (1 +- 1e-12)
    # (a parity part's root where the stack is a mirror image): measured
    # 1e-14 to 4e-13 relative, real and imaginary parts together.
    mode = vk.Stack(layers).mode(WAVELENGTH, polarization, m)
    expected = complex(Reference(layers, WAVELENGTH, polarization).group_index(mode.neff, parity=parity))
    assert abs(mode._group_index - expected) <= 2e-12 * abs(expected)
    assert mode.group_index == mode._group_index.real


def test_group_index_becomes_the_lossless_one_as_the_loss_vanishes():
    # Silicon on insulator with a core index 3.476 + ik: Re n_g moves from
    # the lossless energy-over-power group index by some 0.05 k^2, and
    # Im n_g grows as k (1.14 k).
    lossless = vk.Stack([(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)]).mode(WAVELENGTH).group_index
    for k in (1e-2, 1e-4, 1e-6, 1e-8):
        mode = vk.Stack([(1.444, 1.0), (complex(3.476, k), 0.22), (1.444, 1.0)]).mode(WAVELENGTH)
        assert abs(mode.group_index - lossless) <= 0.1 * k**2 + 1e-12 * lossless, k
        assert mode._group_index.imag == pytest.approx(1.14 * k, rel=1e-2)


def test_group_index_with_lossy_dispersive_materials_is_the_slope_of_the_roots():
    # A 30 nm gold film in silica, every index a material with its analytic
    # (for gold complex) dn/dwavelength: c d beta / d omega against a
    # five-point difference of the refined roots at omega (1 + j h), the
    # materials at each wavelength (h = 1e-4: error some 1e-12 from
    # rounding and truncation; measured 1e-12 to 1e-11).
    stack = vk.Stack([(materials.silica, 1.0), (materials.gold, 0.03), (materials.silica, 1.0)])
    for m in (0, 1):
        mode = stack.mode(WAVELENGTH, "TM", m)
        h = 1e-4
        betas = []
        for j in (-2, -1, 1, 2):
            omega = K0 * (1 + j * h)
            betas.append(omega * stack.neffs(2 * math.pi / omega, "TM")[m])
        expected = (betas[0] - 8 * betas[1] + 8 * betas[2] - betas[3]) / (12 * K0 * h)
        assert abs(mode._group_index - expected) <= 5e-11 * abs(expected), m
        # Dispersion matters here: the numbers alone give another index.
        frozen = vk.Stack([(complex(n), d) for n, d in zip(mode.n, stack.d)]).mode(WAVELENGTH, "TM", m)
        assert abs(frozen.group_index - mode.group_index) > 1e-3


# ---------------------------------------------------------------------------
# Overlap: the unconjugated product within one lossy stack, power across a joint

def cross_product(a, b, conjugate, offset=0.0):
    """int (E_a x H_b) . z dx by quadrature on the field values, H_b
    conjugated or not, b displaced by offset (its x = 0 at a's offset)."""
    def integrand(x):
        fa, fb = a.field(x), b.field(x - offset)
        hx, hy = (np.conj(fb.Hx), np.conj(fb.Hy)) if conjugate else (fb.Hx, fb.Hy)
        return fa.Ex * hy - fa.Ey * hx
    cuts = np.unique(np.concatenate([interfaces(a.stack), interfaces(b.stack) + offset]))
    return line_integral(cuts, integrand, margin=8.0)


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_modes_of_one_lossy_stack_are_orthogonal_in_the_unconjugated_product(polarization):
    # A 3 um lossy slab: overlap of two of its modes is the unconjugated
    # (P_12 P_21) / (P_11 P_22), 1 with itself and 0 between modes (to
    # 1e-13 measured), as the quadrature of the fields confirms; displaced,
    # the pair's power coupling Re(C_12 C_21 / C_11) / Re(C_22) is the
    # quadrature's.
    layers = [(1.444, 1.0), (complex(2.0, 2e-2), 3.0), (1.444, 1.0)]
    stack = vk.Stack(layers)
    modes = [stack.mode(WAVELENGTH, polarization, m) for m in range(len(stack.neffs(WAVELENGTH, polarization)))]
    assert len(modes) >= 4
    twin = vk.Stack(layers)  # another stack of the same layers
    for a in modes:
        for b in modes:
            eta = a.overlap(b)
            assert isinstance(eta, complex)
            assert abs(eta - (a.mode == b.mode)) < 1e-12
        assert abs(a.overlap(twin.mode(WAVELENGTH, polarization, a.mode)) - 1.0) < 1e-12
    a, b = modes[0], modes[2]
    p = {(i, j): cross_product(i, j, conjugate=False) for i in (a, b) for j in (a, b)}
    assert abs(p[a, b] * p[b, a] / (p[a, a] * p[b, b])) < 1e-12
    # Displaced by 0.2 um (a butt joint of the slab with itself): the power
    # coupling.
    def c(i, j, shift):
        return cross_product(i, j, conjugate=True, offset=shift)

    power = (c(a, b, 0.2) * c(b, a, -0.2) / c(a, a, 0.0)).real / c(b, b, 0.0).real
    shifted = a.overlap(b, offset=0.2)
    assert isinstance(shifted, float) and shifted > 1e-5
    assert shifted == pytest.approx(power, rel=1e-10)


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_butt_joint_of_two_lossy_stacks_is_the_power_coupling_of_the_quadrature(polarization):
    # A lossy silicon slab into a lossy nitride slab, displaced by 0.15 um:
    # eta = Re(C_12 C_21 / C_11) / Re(C_22), C_ab = int (E_a x conj(H_b)) . z
    # dx, against Gauss-Legendre quadrature of the fields.
    first = vk.Stack([(1.444, 1.0), (complex(3.476, 1e-3), 0.22), (1.444, 1.0)])
    second = vk.Stack([(1.444, 1.0), (complex(2.0, 1e-3), 0.8), (1.0, 1.0)])
    a, b = first.mode(WAVELENGTH, polarization, 0), second.mode(WAVELENGTH, polarization, 0)
    offset = 0.15
    def c(i, j, shift):
        return cross_product(i, j, conjugate=True, offset=shift)

    eta = (c(a, b, offset) * c(b, a, -offset) / c(a, a, 0.0)).real / c(b, b, 0.0).real
    found = a.overlap(b, offset=offset)
    assert isinstance(found, float)
    assert found == pytest.approx(eta, rel=1e-10)
    assert 0.1 < found < 1.0


# ---------------------------------------------------------------------------
# Leaky modes

def test_leaky_mode_has_a_field_but_no_power_fractions():
    # Silicon on 0.5 um of oxide over a silicon substrate: the guided mode
    # leaks into the substrate (the first cladding).
    stack = vk.Stack([(3.476, 1.0), (1.444, 0.5), (3.476, 0.22), (1.444, 1.0)])
    found = stack.neffs(WAVELENGTH, leaky=True)
    m = int(np.argmax(found.leaky_first & ~found.leaky_last & (found.neff.real > 2.5)))
    mode = stack.mode(WAVELENGTH, "TE", m, leaky=True)
    assert mode.kind == "leaky" and mode.leaky_first and not mode.leaky_last
    assert mode.neff == found.neff[m] and mode.loss_db > 0.0
    with pytest.raises(ValueError, match="grows without bound in the first cladding"):
        mode.power_fractions
    with pytest.raises(ValueError, match="leaky"):
        mode.effective_width
    assert tangential_jumps(mode, stack) < 1e-12
    # Outgoing into the substrate, growing away from the stack.
    f = mode.field(np.array([-20.0, -10.0, 0.0]))
    assert abs(f.Ey[0]) > abs(f.Ey[1])
    # The bound search of the same stack has no mode to give.
    with pytest.raises(vk.ModeNotFound):
        stack.mode(WAVELENGTH, "TE", 0)


def test_a_neff_that_is_not_a_mode_gets_no_field():
    # The walks in from both claddings must meet in one state: a number that
    # is not a root (as a spurious root of a search would be) is refused.
    from varnelkit import _native

    n = np.array([1.444, 0.0, 3.476, 1e-3, 1.444, 0.0])
    d = np.array([1.0, 0.22, 1.0])
    root = vk.Stack([(1.444, 1.0), (complex(3.476, 1e-3), 0.22), (1.444, 1.0)]).neffs(WAVELENGTH)[0]
    omega = 2.0 * math.pi / WAVELENGTH
    listed = np.array([root, root + 1e-3])
    assert _native.listed_mode(n, d, omega, 0, 0, listed.view(np.float64), 0, np.zeros(3))[3] is not None
    with pytest.raises(ValueError, match="not a mode of this stack"):
        _native.listed_mode(n, d, omega, 0, 0, listed.view(np.float64), 1, np.zeros(3))
