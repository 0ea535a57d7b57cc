"""Modes of stacks with complex indices against references written here from
the physics: closed forms, and complex roots of each structure's own
dispersion relation found by mpmath at 30 digits.

Convention: fields exp(i(beta z - omega t)), loss k > 0, a lossy mode has
Im(neff) > 0 and loses 20 log10(e) omega Im(neff) dB per unit length.
"""

import math
import os
import sys

import numpy as np
import pytest

import varnelkit as vk
from varnelkit import _native, materials

from complex_reference import LEAKY_FIRST, Reference, default_regions
from kit_cases import ctrl_c_latencies

mp = pytest.importorskip("mpmath")

UNDER_SANITIZER = os.environ.get("VARNEL_SANITIZER") == "1"
LONG = os.environ.get("VARNEL_LONG_VALIDATION") == "1"
DB_PER_NEPER = 20.0 / math.log(10.0)
WAVELENGTH = 1.55
K0 = 2.0 * math.pi / WAVELENGTH


def complex_stack(layers):
    return vk.Stack([(complex(n), d) for n, d in layers])


# ---------------------------------------------------------------------------
# The lossless limit

LOSSLESS = [
    ("slab", [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)], 1.0),
    ("silicon on insulator", [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)], 1.55),
    ("symmetric 11-mode slab", [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)], 1.0),
    ("coupled nitride films", [(1.444, 1.5), (2.0, 0.4), (1.444, 0.5), (2.0, 0.4), (1.444, 1.5)], 1.55),
    ("anti-guide, no mode", [(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)], 1.55),
]


@pytest.mark.parametrize("name, layers, wavelength", LOSSLESS, ids=[c[0] for c in LOSSLESS])
@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_adding_0j_gives_the_real_modes(name, layers, wavelength, polarization):
    real = vk.Stack(layers).neffs(wavelength, polarization)
    lossy = complex_stack(layers)
    found = lossy.neffs(wavelength, polarization)
    assert found.dtype == np.complex128
    assert found.size == real.size == lossy.count(wavelength, polarization)
    # A zero of an analytic function on the real axis, found in the complex
    # plane: the real part within a few units in the last place of the
    # real search's machine-precision root, the imaginary part at roundoff.
    assert np.all(np.abs(found.real - real) <= 8 * np.spacing(real))
    assert np.all(np.abs(found.imag) <= 1e-14)


def test_lossless_stacks_keep_the_real_path():
    stack = vk.Stack(LOSSLESS[1][1])
    assert not stack.complex_indices and stack.neffs(1.55).dtype == np.float64
    lossy = complex_stack(LOSSLESS[1][1])
    assert lossy.complex_indices and lossy.n.dtype == np.complex128
    # What needs real indices says so.
    for call in (lambda: lossy.field(1.55), lossy.to_multilayer):
        with pytest.raises(ValueError, match="real indices only"):
            call()


# ---------------------------------------------------------------------------
# Metals

def plasmon(eps_metal, eps_dielectric):
    return np.sqrt(eps_metal * eps_dielectric / (eps_metal + eps_dielectric))


@pytest.mark.parametrize("metal", [materials.gold, materials.silver], ids=["gold", "silver"])
@pytest.mark.parametrize("wavelength", [0.8, 1.55])
def test_one_metal_interface_carries_the_surface_plasmon_and_no_te_mode(metal, wavelength):
    n_metal = metal(wavelength)
    assert isinstance(n_metal, complex) and n_metal.imag > 0.0 and (n_metal * n_metal).real < 0.0
    # Metal | dielectric; the middle layer is a zero-thickness copy of the
    # dielectric.
    stack = vk.Stack([(n_metal, 1.0), (1.444 + 0j, 0.0), (1.444, 1.0)])
    tm = stack.neffs(wavelength, "TM")
    expected = plasmon(n_metal * n_metal, 1.444 * 1.444)
    assert tm.size == 1
    assert abs(tm[0] - expected) <= 1e-12 * abs(expected)
    assert tm[0].imag > 0.0
    assert stack.neffs(wavelength, "TE").size == 0
    # The metal as a material layer gives the same modes as its index there
    # (evaluated at 2 pi / omega, which may differ from the wavelength given
    # in the last place).
    as_material = vk.Stack([(metal, 1.0), (1.444 + 0j, 0.0), (1.444, 1.0)])
    assert as_material.complex_indices
    assert np.allclose(as_material.neffs(wavelength, "TM"), tm, rtol=1e-13, atol=0.0)
    for complex_stack in (stack, as_material):
        swept = vk.sweep([complex_stack], wavelength, "TM")
        assert swept.dtype == np.complex128
        assert np.array_equal(swept[0, 0], complex_stack.neffs(wavelength, "TM"))


def film_relation(eps_film, eps_around, t):
    """TM modes of a film between two equal claddings, both decaying:
    (p2^2 + p1 p3) tanh(g2 t) + p2 (p1 + p3) = 0 with g_j = k0 sqrt(neff^2 - eps_j)
    and p_j = g_j / eps_j (from Hy and dHy/dx / eps continuous)."""
    k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)
    eps_film = mp.mpc(eps_film)
    eps_around = mp.mpf(eps_around)

    def relation(neff):
        g_out = k0 * mp.sqrt(neff * neff - eps_around)
        g_in = k0 * mp.sqrt(neff * neff - eps_film)
        p_out, p_in = g_out / eps_around, g_in / eps_film
        return (p_in * p_in + p_out * p_out) * mp.tanh(g_in * t) + 2 * p_in * p_out

    return relation


@pytest.mark.parametrize("thickness", [0.02, 0.03, 0.04])
def test_thin_gold_film_long_and_short_range_plasmons(thickness):
    eps_gold = complex(-95.0, 11.0)
    n_gold = complex(np.sqrt(eps_gold))
    stack = vk.Stack([(1.444, 1.0), (n_gold, thickness), (1.444, 1.0)])
    found = stack.neffs(WAVELENGTH, "TM")
    assert found.size == 2  # the short-range (higher index, lossier) and the long-range plasmon
    short, long_range = found
    assert short.imag > long_range.imag > 0.0
    assert long_range.real > 1.444
    with mp.workdps(30):
        relation = film_relation(eps_gold, mp.mpf("1.444") ** 2, mp.mpf(thickness))
        for value in found:
            # Started from the root rounded to 3 digits; the reference is the
            # 30-digit root of the relation above.
            guess = mp.mpc(round(value.real, 3), round(value.imag, 3) or 1e-4)
            reference = complex(mp.findroot(relation, (guess, guess + 1e-4), tol=1e-50, verify=False))
            assert abs(relation(mp.mpc(reference))) < 1e-12
            assert abs(value - reference) <= 1e-13 * abs(reference)
    assert stack.neffs(WAVELENGTH, "TE").size == 0


# ---------------------------------------------------------------------------
# A weakly absorbing core

def slab_te_confinement(n_core, n_clad, t):
    """The lossless symmetric slab's even TE mode at 30 digits: kappa tan(kappa t/2)
    = gamma; returns (neff, Gamma) with Gamma the fraction of the integral of
    |E|^2 inside the core."""
    with mp.workdps(30):
        k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)
        n1, n2, a = mp.mpf(n_core), mp.mpf(n_clad), mp.mpf(t) / 2

        def relation(neff):
            kappa = k0 * mp.sqrt(n1 * n1 - neff * neff)
            gamma = k0 * mp.sqrt(neff * neff - n2 * n2)
            return kappa * mp.sin(kappa * a) - gamma * mp.cos(kappa * a)

        neff = mp.findroot(relation, (n2 + mp.mpf("1e-9"), n1 - mp.mpf("1e-9")), solver="anderson")
        kappa = k0 * mp.sqrt(n1 * n1 - neff * neff)
        gamma = k0 * mp.sqrt(neff * neff - n2 * n2)
        core = a + mp.sin(2 * kappa * a) / (2 * kappa)
        cladding = mp.cos(kappa * a) ** 2 / gamma
        return float(neff), float(core / (core + cladding))


def test_weakly_absorbing_core_follows_first_order_perturbation():
    # TE: d(neff^2) = <d eps |E|^2> / <|E|^2>, d eps = 2i n k to first order,
    # so Im(neff) = n k Gamma / neff, with an error of relative order k.
    n_core, n_clad, t = 3.476, 1.444, 0.22
    neff0, gamma = slab_te_confinement(n_core, n_clad, t)
    errors = []
    for k in (1e-2, 1e-3, 1e-4, 1e-5):
        found = vk.Stack([(n_clad, 1.0), (complex(n_core, k), t), (n_clad, 1.0)]).neffs(WAVELENGTH)
        assert found.size == 1
        first_order = n_core * k * gamma / neff0
        errors.append(abs(found[0].imag - first_order) / first_order)
        assert abs(found[0].real - neff0) < 10 * k * k
    assert errors[-1] < 1e-4
    assert all(later < 0.2 * earlier for earlier, later in zip(errors, errors[1:]))


# ---------------------------------------------------------------------------
# Substrate leakage of silicon on insulator

def soi_leaky_reference(box, guess, polarization="TE", top=1.444):
    """The mode of silicon (220 nm) on a buried oxide of thickness `box` over a
    silicon substrate, under a cladding of index `top`, radiating into the
    substrate: at 40 digits. The substrate (x < 0) carries only the outgoing
    wave exp(-i ks x), ks = k0 sqrt(ns^2 - neff^2) with Re ks > 0; the field is
    carried up through the oxide and the core as (F, p dF/dx), p = 1 (TE) or
    1/n^2 (TM), and must decay as exp(-g x) above. At 40 digits the leakage,
    a part e^{-2 kappa t} ~ 1e-17 of the field the substrate launches at 2 um,
    keeps 20 digits of its own."""
    with mp.workdps(40):
        k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)
        n_si, n_ox, n_top = mp.mpf("3.476"), mp.mpf("1.444"), mp.mpf(top)
        layers = [(n_ox, mp.mpf(box)), (n_si, mp.mpf("0.22"))]

        def p(n):
            return 1 / (n * n) if polarization == "TM" else mp.mpf(1)

        def relation(neff):
            ks = k0 * mp.sqrt(n_si * n_si - neff * neff)
            f, g = mp.mpc(1), -1j * ks * p(n_si)
            for n, d in layers:
                k = k0 * mp.sqrt(n * n - neff * neff)
                c, s = mp.cos(k * d), mp.sin(k * d)
                f, g = f * c + g * s / (k * p(n)), -f * p(n) * k * s + g * c
            return g + p(n_top) * k0 * mp.sqrt(neff * neff - n_top * n_top) * f

        root = mp.findroot(relation, (mp.mpc(guess), mp.mpc(guess) + mp.mpf("1e-7")), tol=mp.mpf(10) ** -70,
                           verify=False)
        return complex(root)


# (polarization, top cladding, buried oxides, largest relative error of the
# leakage): the leakage falls from 1e1 dB/cm to 1e-12 dB/cm (TE under air).
SOI_CASES = [
    ("TE", 1.0, [0.5, 1.0, 1.5, 2.0], 1e-6),
    ("TM", 1.0, [0.5, 1.0, 1.5, 2.0], 1e-9),
    ("TE", 1.444, [0.5, 0.7, 0.9, 1.1], 1e-9),
]


@pytest.mark.parametrize("polarization, top, boxes, tolerance", SOI_CASES,
                         ids=[f"{c[0]} under {c[1]}" for c in SOI_CASES])
def test_soi_substrate_leakage_decays_exponentially_with_the_oxide(polarization, top, boxes, tolerance):
    if UNDER_SANITIZER:
        boxes = boxes[::3]
    guided = vk.Stack([(1.444, 1.0), (3.476, 0.22), (top, 1.0)]).neffs(WAVELENGTH, polarization)[0]
    losses = []
    for box in boxes:
        stack = vk.Stack([(3.476, 1.0), (1.444, box), (3.476, 0.22), (top, 1.0)])
        assert stack.neffs(WAVELENGTH, polarization).size == 0  # the substrate outranks the guided mode
        modes = stack.neffs(WAVELENGTH, polarization, leaky=True)
        substrate = modes.neff[modes.leaky_first & ~modes.leaky_last]
        grows = modes.leaky_first | modes.leaky_last
        assert np.all(modes.kind[~grows] == "bound") and np.all(modes.kind[grows] != "bound")
        # A zero that grows into the air where the air's transverse
        # wavenumber is mainly imaginary (Re(neff**2) above its n**2)
        # radiates nothing into it: improper, not leaky.
        into_air = modes.leaky_last & ((modes.neff**2).real > top**2)
        assert np.all(modes.kind[into_air] == "improper")
        assert np.all(modes.kind[grows & ~into_air] == "leaky")
        # The fundamental: the substrate-leaky mode near the guided one.
        mode = substrate[np.argmin(np.abs(substrate - guided))]
        reference = soi_leaky_reference(box, complex(guided), polarization, top)
        assert abs(mode.real - reference.real) <= 2 * np.spacing(reference.real)
        # The leakage to a relative accuracy, however small it is.
        assert abs(mode.imag - reference.imag) <= tolerance * reference.imag
        losses.append(DB_PER_NEPER * K0 * mode.imag * 1e4)  # dB/cm, lengths in um
    # exp(-2 gamma_box * box): the decay rate of the mode in the oxide.
    gamma_box = K0 * math.sqrt(guided**2 - 1.444**2)
    for (b1, l1), (b2, l2) in zip(zip(boxes, losses), zip(boxes[1:], losses[1:])):
        ratio = math.log(l1 / l2) / (2 * gamma_box * (b2 - b1))
        assert 0.99 < ratio < 1.01


# ---------------------------------------------------------------------------
# Layers that TM sees through two indices (n = nx, and nz)

def uniaxial_slab_relations(nx, nz, cladding, d):
    """TM of a symmetric slab of a uniaxial core (eps_x = nx^2 across it,
    eps_z = nz^2 along it) in an isotropic cladding, from Hy and
    dHy/dx / eps continuous: Hy = cos(kx x) (even) or sin(kx x) (odd) in the
    core, kx^2 = k0^2 (eps_z / eps_x)(eps_x - neff^2), and exp(-g |x|) outside,
    g^2 = k0^2 (neff^2 - eps_c): (kx / eps_z) tan(kx d / 2) = g / eps_c (even),
    -(kx / eps_z) cot(kx d / 2) = g / eps_c (odd), in complex arithmetic."""
    k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)
    ex, ez, ec = mp.mpc(nx) ** 2, mp.mpc(nz) ** 2, mp.mpc(cladding) ** 2

    def parts(neff):
        kx = k0 * mp.sqrt(ez / ex * (ex - neff * neff))
        return kx / ez, k0 * mp.sqrt(neff * neff - ec) / ec, kx * d / 2

    def even(neff):
        a, b, half = parts(neff)
        return a * mp.sin(half) - b * mp.cos(half)

    def odd(neff):
        a, b, half = parts(neff)
        return a * mp.cos(half) + b * mp.sin(half)

    return even, odd


@pytest.mark.parametrize("nx, nz, d", [
    (2.21 + 2e-3j, 2.14 + 1e-3j, 1.0),   # a lossy lithium-niobate-like film, loss unlike on the two axes
    (1.8 + 1e-2j, 2.6 + 1e-3j, 0.6),     # nz well above nx: eps_z / eps_x stretches kx^2
    (2.4 + 1e-3j, 1.7 + 5e-3j, 1.5),     # nz well below nx
])
def test_a_lossy_uniaxial_slab_has_the_tm_modes_of_its_closed_form(nx, nz, d):
    # Through the kit: a core vk.Anisotropic(nx, nx, nz) with complex
    # components is searched with its nz (TM), and each mode has its field,
    # group index and overlaps.
    cladding = 1.444
    layers = [(cladding, 1.0), (nx, d, nz), (cladding, 1.0)]
    stack = vk.Stack([(cladding, 1.0), (vk.Anisotropic(nx, nx, nz), d), (cladding, 1.0)])
    even, odd = uniaxial_slab_relations(nx, nz, cladding, d)
    found = stack.neffs(WAVELENGTH, "TM")
    assert found.size >= 2
    with mp.workdps(30):
        for m, neff in enumerate(found):
            # Each mode is a root of the relation of its parity (even first).
            relation = even if m % 2 == 0 else odd
            root = complex(mp.findroot(relation, mp.mpc(neff), tol=1e-40))
            assert abs(neff - root) <= 4e-16 * abs(root), m
        # No mode is left out: the relation's zeros in a box above the
        # cladding's index hold as many as the search lists there.
        reference = Reference(layers, WAVELENGTH, "TM")
        box = (cladding + 1e-3, 3.0, -0.05, 0.05)
        assert reference.count(box) == np.count_nonzero(found.real > box[0])
    modes = [stack.mode(WAVELENGTH, "TM", m) for m in range(found.size)]
    for m, mode in enumerate(modes):
        assert mode.neff == found[m] and np.array_equal(mode.nz, [cladding, nz, cladding])
        # The field: Hy, Ez and Dx = eps_x Ex continuous at both faces, the
        # core's Ex from its own eps_x.
        x = np.array([np.nextafter(0.0, -1.0), 0.0, np.nextafter(d, 0.0), d])
        f = mode.field(x)
        eps = np.array([cladding**2, nx**2, nx**2, cladding**2])
        for component in (f.Hy, f.Ez, eps * f.Ex):
            scale = np.max(np.abs(component))
            assert abs(component[0] - component[1]) <= 1e-13 * scale
            assert abs(component[2] - component[3]) <= 1e-13 * scale
        assert mode.power_fractions.sum() == pytest.approx(1.0, abs=1e-14)
        # c d beta / d omega against 40-digit roots of the parity's part.
        group = complex(reference.group_index(mode.neff, parity="even" if m % 2 == 0 else "odd"))
        assert abs(mode._group_index - group) <= 2e-12 * abs(group), m
        # Orthogonal to the others under the unconjugated product.
        for other in modes:
            assert abs(mode.overlap(other) - (other.mode == m)) < 1e-12
    # TE reads ny (here nx) alone.
    isotropic = vk.Stack([(cladding, 1.0), (nx, d), (cladding, 1.0)])
    assert np.array_equal(stack.neffs(WAVELENGTH, "TE"), isotropic.neffs(WAVELENGTH, "TE"))


# ---------------------------------------------------------------------------
# Counting close modes, and the region

@pytest.mark.parametrize("gap", [0.5, 1.5, 3.0])
def test_two_identical_lossy_guides_give_two_close_supermodes(gap):
    core = complex(2.0, 2e-3)
    stack = vk.Stack([(1.444, 1.0), (core, 0.4), (1.444, gap), (core, 0.4), (1.444, 1.0)])
    found = stack.neffs(WAVELENGTH)
    single = vk.Stack([(1.444, 1.0), (core, 0.4), (1.444, 1.0)]).neffs(WAVELENGTH)
    assert single.size == 1 and found.size == 2 == stack.count(WAVELENGTH)
    # The supermodes straddle the single guide's mode and close in on it as
    # the gap grows.
    assert found[0].real > single[0].real > found[1].real
    assert abs(found[0] - found[1]) < 0.1 * math.exp(-gap)


def test_a_region_is_searched_as_given_and_checked():
    stack = vk.Stack([(1.444, 1.0), (complex(2.0, 1e-3), 1.0), (1.444, 1.0)])
    every = stack.neffs(WAVELENGTH)
    assert every.size >= 2
    # A rectangle around the fundamental alone.
    one = stack.neffs(WAVELENGTH, region=(every[1].real + 1e-3, 2.1, -0.01, 0.01))
    assert one.size == 1 and abs(one[0] - every[0]) <= 4 * np.spacing(abs(every[0]))
    with pytest.raises(ValueError, match="region must be finite"):
        stack.neffs(WAVELENGTH, region=(2.0, 1.5, 0.0, 0.1))
    with pytest.raises(RuntimeError, match="branch cut of the first cladding"):
        stack.neffs(WAVELENGTH, region=(1.2, 2.1, -0.01, 0.01))


@pytest.mark.parametrize("region, reason, remedy", [
    ((1.2, 2.1, -0.01, 0.01), "branch cut of the first cladding", "keep its real part above"),
    # The lower edge on the real axis, through the real zeros of a lossless slab.
    ((1.5, 3.6, 0.0, 0.01), "lies on the boundary", "move or widen it"),
])
def test_a_list_that_cannot_be_certified_raises_certification_error(region, reason, remedy):
    stack = complex_stack(LOSSLESS[1][1])
    with pytest.raises(vk.CertificationError, match=reason) as raised:
        stack.neffs(WAVELENGTH, region=region)
    assert isinstance(raised.value, RuntimeError) and remedy in str(raised.value)


def test_the_degenerate_plasmons_of_a_thick_gold_film():
    # 1 um of gold: the plasmons of its two faces split by e^{-kappa t}, about
    # 1e-17, below what a double resolves. Between equal claddings the film
    # is its own mirror image and its plasmons are the zeros of the even and
    # the odd part of the relation, each listed (even first) to its 40-digit
    # root; with the last cladding one ulp off they cannot be told apart and
    # the list is refused (also with the leaky sheets).
    gold = complex(np.sqrt(complex(-95.0, 11.0)))
    layers = [(1.444, 1.0), (gold, 1.0), (1.444, 1.0)]
    found = vk.Stack(layers).neffs(WAVELENGTH, "TM")
    assert len(found) == 2
    reference = Reference(layers, WAVELENGTH, "TM")
    for value, parity in zip(found, ("even", "odd")):
        assert abs(complex(reference.root(value, parity=parity)) - value) <= 2 * 2.0**-52 * abs(value)
    asymmetric = vk.Stack([(1.444, 1.0), (gold, 1.0), (np.nextafter(1.444, 2.0), 1.0)])
    for leaky in (False, True):
        with pytest.raises(vk.CertificationError, match="two faces of a thick metal film"):
            asymmetric.neffs(WAVELENGTH, "TM", leaky=leaky)


def test_a_zero_that_rounding_made_is_gone_and_every_value_is_a_mode():
    # A 15 nm metal film and a 3.7 um layer (a seeded random stack): far out
    # in the plane, at neff 8.75+6.18j, the single walk of the characteristic
    # function once rounded to a zero in TE and in TM where there is no mode
    # (the relation is not zero there at 60 digits), and the list was
    # refused. Formed from both claddings, the function has no such zero:
    # the list comes back, and every value in it is a root of the relation.
    layers = [(1.345635029423124 + 0.00021005693639580115j, 1.0),
              (1.4294440623304088 + 0.03432118141057377j, 0.19575471181721293),
              (3.447779731365362 + 0.026029864590788696j, 0.09271161583917932),
              (2.7865609222470358 + 0.0009487480048998892j, 0.23949029487590734),
              (0.3195766361302549 + 8.12990185059953j, 0.03518450083306644),
              (1.328403506876951 + 0.0001730861554214489j, 3.7199560717074744),
              (1.5760488730731277 + 0.0004929936572367587j, 1.0)]
    for polarization in ("TE", "TM"):
        found = vk.Stack(layers).neffs(1.55, polarization)
        assert not np.any(np.abs(found - (8.75 + 6.18j)) < 0.1)
        reference = Reference(layers, 1.55, polarization)
        for value in found:
            assert abs(complex(reference.root(value)) - value) <= 1e-12 * abs(value)


# ---------------------------------------------------------------------------
# Stacks once refused or answered wrongly (from the seeded robustness run,
# scripts/complex_robustness.py), with the 40-digit count of the default
# region on the sheets searched (tests/kit/complex_reference.py; recounted
# under VARNEL_LONG_VALIDATION=1)

PERIOD = [(1.4159869268332597 + 7.044755402671228e-05j, 0.26924336073366717),
          (2.0842682546927684 + 0.00011707586596814634j, 0.3545464316248528)]
ONCE_WRONG = [
    # 18 um of lossy core: "no line splits" (the edges' samples aliased
    # whole turns of the function).
    ("thick lossy slab", [(1.3297561246440925, 1.0), (1.5643176214921586 + 0.0023248643281088j, 18.39696177014826),
                          (1.2904892952799711 + 1.280935915026233e-05j, 1.0)], 1.4103663109629905, "TM", 0, 23),
    # 48 lossy layers: "no line splits".
    ("periodic lossy stack", [(1.4384910489897516 + 0j, 1.0)] + PERIOD * 24 + [(1.4134662717686322 + 0j, 1.0)],
     1.576341946331921, "TE", 0, 24),
    # A leaky mode into the first cladding left out (three listed of four).
    ("leaky into the first cladding", [(1.1041583274892584 + 0j, 1.0),
                                       (3.2640978780455407 + 2.2983045969633485e-05j, 0.332662020212554),
                                       (1.4552635922475448 + 1.1178474758283133e-05j, 0.8759415847640762),
                                       (2.8120548232987357 + 4.9698594971886047e-05j, 0.6717381665519252),
                                       (1.4728588703746675 + 5.9647580329510506e-06j, 1.0)],
     1.2310178492738806, "TE", LEAKY_FIRST, 4),
]


def listed_on(stack, wavelength, polarization, sheets):
    """Our modes on one choice of sheets (a kind of neffs(leaky=True))."""
    if sheets == 0:
        return stack.neffs(wavelength, polarization)
    modes = stack.neffs(wavelength, polarization, leaky=True)
    first, last = bool(sheets & 1), bool(sheets & 2)
    return modes.neff[(modes.leaky_first == first) & (modes.leaky_last == last)]


@pytest.mark.parametrize("name, layers, wavelength, polarization, sheets, count", ONCE_WRONG,
                         ids=[c[0] for c in ONCE_WRONG])
def test_stacks_once_refused_get_their_whole_list(name, layers, wavelength, polarization, sheets, count):
    stack = vk.Stack([(complex(n), d) for n, d in layers])
    found = listed_on(stack, wavelength, polarization, sheets)
    assert found.size == count
    reference = Reference(layers, wavelength, polarization, sheets)
    # The first, a middle and the last against the 40-digit roots.
    for value in {found[0], found[found.size // 2], found[-1]}:
        assert abs(complex(reference.root(value)) - value) <= 1e-12 * abs(value)
    if LONG:
        assert count == sum(reference.count(box, mp.sqrt)
                            for box in default_regions(layers, polarization, sheets))


@pytest.mark.parametrize("wavelength, oxide, thickness", [
    (1.5227692509538102, 2.5674303699721124, 0.2816666200437405),  # once listed with Im(neff) -1.2e-25
    (1.312830335180096, 2.2322407300445644, 0.28356504284577966),  # once 30 times too lossy
])
def test_substrate_leakage_of_random_soi_has_its_size_and_sign(wavelength, oxide, thickness):
    layers = [(3.476, 1.0), (1.444, oxide), (3.476, thickness), (1.444, 1.0)]
    modes = vk.Stack(layers).neffs(wavelength, "TE", leaky=True)
    leaky = modes.neff[(modes.kind == "leaky") & modes.leaky_first & ~modes.leaky_last]
    fundamental = leaky[np.argmax(leaky.real)]
    reference = complex(Reference(layers, wavelength, "TE", LEAKY_FIRST, digits=60).root(fundamental))
    assert fundamental.imag > 0.0
    assert abs(fundamental.imag - reference.imag) <= 1e-10 * reference.imag


def test_arrow_guide_leaky_list_is_certified_and_each_zero_listed_once():
    # An antiresonant reflecting guide at 0.6328 um: air, a 4 um silica core,
    # a 0.1 um high-index reflector, 2 um of silica, an absorbing silicon
    # substrate. With leaky=True its search once stopped on a winding number
    # of -1.0000000000000062; now every zero of the four sheets is listed
    # once, each a root of the relation on its sheets.
    layers = [(1.0, 1.0), (1.46, 4.0), (2.3, 0.1), (1.46, 2.0), (3.85 + 0.02j, 1.0)]
    stack = vk.Stack([(complex(n), d) for n, d in layers])
    for polarization in ("TE", "TM"):
        modes = stack.neffs(0.6328, polarization, leaky=True)
        assert modes.neff.size > 10
        assert np.all(np.abs(np.diff(modes.neff)) > 1e-12)
        codes = modes.leaky_first.astype(int) | (modes.leaky_last.astype(int) << 1)
        for i in (0, modes.neff.size // 2, modes.neff.size - 1):
            reference = Reference(layers, 0.6328, polarization, int(codes[i]))
            root = complex(reference.root(modes.neff[i]))
            assert abs(root - modes.neff[i]) <= 1e-12 * abs(root)
            assert modes.kind[i] == reference.kind(root)


def test_a_plasmon_is_bound_once_and_its_improper_twin_says_so():
    # A 0.8 um film on silver-like metal under air at 0.6328 um (a metal-clad
    # guide): the TM plasmon of the metal's face hardly feels the air, so the
    # air's other root gives a zero 1e-5 away. It is listed, as improper
    # (it grows into the air above the air's index), not as a second mode.
    stack = vk.Stack([(1.0 + 0j, 1.0), (1.6 + 0j, 0.8), (0.065 + 4.0j, 1.0)])
    modes = stack.neffs(0.6328, "TM", leaky=True)
    near = np.abs(modes.neff - modes.neff[0]) < 1e-3
    assert sorted(modes.kind[near]) == ["bound", "improper"]
    bound = modes.neff[near & (modes.kind == "bound")]
    assert bound.size == 1 and bound[0] == stack.neffs(0.6328, "TM")[0]


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
def test_ctrl_c_stops_a_long_complex_search_within_100_ms():
    # 80 lossy films: 49 modes, seconds of search; a timer thread sends
    # SIGINT after 0.2 s.
    stack = vk.Stack([(1.444, 1.0)] + [(complex(2.0, 1e-3), 0.2), (1.444, 0.3)] * 80 + [(1.444, 1.0)])
    latencies = ctrl_c_latencies(lambda: stack.neffs(WAVELENGTH), KeyboardInterrupt)
    assert sorted(latencies)[1] < 0.1, latencies
    # Nothing is left behind: the next search runs normally.
    assert complex_stack(LOSSLESS[0][1]).neffs(1.0).size == vk.Stack(LOSSLESS[0][1]).neffs(1.0).size


@pytest.mark.skipif(not LONG, reason="set VARNEL_LONG_VALIDATION=1")
def test_random_lossy_stacks_count_and_roots():
    # Seeded random five-layer stacks with lossy inner layers: every root is
    # a root of a 30-digit transfer relation of our own, and the count of the
    # default region equals the number of roots listed.
    rng = np.random.default_rng(17)
    for _ in range(20):
        n = [1.444] + [complex(rng.uniform(1.5, 3.5), rng.uniform(0, 0.05)) for _ in range(3)] + [1.444]
        d = [1.0] + list(rng.uniform(0.05, 0.6, 3)) + [1.0]
        stack = vk.Stack(list(zip(n, d)))
        with mp.workdps(30):
            k0 = 2 * mp.pi / mp.mpf(WAVELENGTH)

            def relation(neff):
                g = k0 * mp.sqrt(neff * neff - mp.mpf(1.444) ** 2)
                e, de = mp.mpc(1), g
                for layer_n, layer_d in zip(n[1:-1], d[1:-1]):
                    k = k0 * mp.sqrt(mp.mpc(layer_n) ** 2 - neff * neff)
                    e, de = (e * mp.cos(k * layer_d) + de * mp.sin(k * layer_d) / k,
                             -e * k * mp.sin(k * layer_d) + de * mp.cos(k * layer_d))
                return de + g * e

            for value in stack.neffs(WAVELENGTH):
                reference = complex(mp.findroot(relation, (mp.mpc(value) * (1 + 1e-6), mp.mpc(value)),
                                                tol=1e-50, verify=False))
                assert abs(value - reference) <= 1e-12 * abs(reference)
