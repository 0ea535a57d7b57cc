"""Index models and the materials catalogue.

Catalogue values are checked against numbers printed in each source, or
against the formula exactly as the source prints it, evaluated here
independently at 30 digits with mpmath (that catches a coefficient typed into
the wrong slot, a resonance wavelength left unsquared, a unit slip in eV and
a sign convention crossed).
"""

import dataclasses
import math
import pickle

import mpmath
import numpy as np
import pytest

from varnelkit import materials as vm
from varnelkit.materials import Cauchy, DrudeLorentz, Sellmeier, Tabulated

mpmath.mp.dps = 30

LOSSLESS = [
    vm.silica,
    vm.silicon,
    vm.silicon_salzberg_villa,
    vm.LiSilicon(temperature=400.0),
    vm.silicon_nitride,
    vm.lithium_niobate_o,
    vm.lithium_niobate_e,
    vm.gaas,
    vm.air,
]
METALS = [vm.gold, vm.silver]

# A tabulated material with loss, and a plain Cauchy model, exercised by the
# generic tests beside the catalogue.
TABLE = Tabulated(
    wavelengths=(1.0, 1.2, 1.5, 1.6, 2.0, 2.5),
    n=(3.50, 3.48, 3.47, 3.465, 3.455, 3.45),
    k=(0.02, 0.0, 0.001, 0.004, 0.003, 0.01),
    name="table",
)
CAUCHY = Cauchy((1.5046, 0.00420, 1e-5), name="cauchy", valid_range=(0.4, 1.6))
MODELS = LOSSLESS + METALS + [TABLE, CAUCHY]


def inside(material, count=7):
    """Wavelengths spread across a material's range (log-spaced, in from the ends)."""
    low, high = material.valid_range
    low, high = max(low, 0.2), min(high, 20.0)
    return np.geomspace(low * 1.01, high * 0.99, count)


# -- catalogue against its sources ------------------------------------------------


@pytest.mark.parametrize(
    "wavelength, printed",
    [
        (0.5875618, 1.45846),  # helium d line
        (0.4861327, 1.46313),  # hydrogen F line
        (0.6562725, 1.45637),  # hydrogen C line
    ],
)
def test_silica_matches_the_measured_indices(wavelength, printed):
    # Malitson's fit reproduces the measurements to the printed five decimals.
    assert abs(vm.silica(wavelength) - printed) <= 1e-5


def test_silica_zero_dispersion_wavelength():
    # Bulk fused silica has zero material dispersion (a minimum of the group
    # index) near 1.27 um: a check of the coefficients and of dn/dl together.
    lam = np.linspace(1.1, 1.5, 4001)
    ng = vm.silica.group_index(lam)
    assert 1.26 < lam[np.argmin(ng)] < 1.29
    assert vm.silica.group_index(1.55) == pytest.approx(1.4626, abs=1e-4)


@pytest.mark.parametrize(
    "wavelength, printed",
    [(1.3673, 3.4962), (1.5295, 3.4795), (2.4373, 3.4408), (5.0, 3.4223), (10.0, 3.4179)],
)
def test_silicon_follows_salzberg_villa_measurements(wavelength, printed):
    # Tatian's three-term fit scatters about the four-decimal data by up to 4e-4.
    assert abs(vm.silicon_salzberg_villa(wavelength) - printed) <= 4e-4
    # Li's room-temperature silicon lies 2e-3 to 3e-3 below these prism data
    # across the whole span (silicon data sets differ at that level).
    assert -3.5e-3 <= vm.silicon(wavelength) - printed <= -1.5e-3


def published_sellmeier(terms, constant=1):
    """n(l) = sqrt(constant + sum B l^2 / (l^2 - l_i^2)) in mpmath, with the
    resonance wavelengths l_i as printed (um, not squared)."""

    def n(lam):
        l2 = mpmath.mpf(lam) ** 2
        eps = mpmath.mpf(constant)
        for b, li in terms:
            eps += mpmath.mpf(b) * l2 / (l2 - mpmath.mpf(li) ** 2)
        return mpmath.sqrt(eps)

    return n


def published_zelmon(terms):
    """Zelmon et al. print C_i in um^2 (already squared)."""
    return published_sellmeier([(b, mpmath.sqrt(mpmath.mpf(c))) for b, c in terms])


def published_skauli(lam):
    """Skauli et al. 2003 at 22 C: n^2 = A + sum G_i / (l_i^-2 - l^-2)."""
    lam = mpmath.mpf(lam)
    eps = mpmath.mpf("5.372514")
    for g, li in [("27.83972", "0.4431307"), ("0.031764", "0.8746453"), ("0.00143636", "36.9166")]:
        eps += mpmath.mpf(g) / (mpmath.mpf(li) ** -2 - lam**-2)
    return mpmath.sqrt(eps)


PUBLISHED = [
    (vm.silica, published_sellmeier(
        [("0.6961663", "0.0684043"), ("0.4079426", "0.1162414"), ("0.8974794", "9.896161")])),
    (vm.silicon_salzberg_villa, published_sellmeier(
        [("10.6684293", "0.301516485"), ("0.0030434748", "1.13475115"), ("1.54133408", "1104")])),
    (vm.silicon_nitride, published_sellmeier([("3.0249", "0.1353406"), ("40314", "1239.842")])),
    (vm.lithium_niobate_o, published_zelmon(
        [("2.6734", "0.01764"), ("1.2290", "0.05914"), ("12.614", "474.60")])),
    (vm.lithium_niobate_e, published_zelmon(
        [("2.9804", "0.02047"), ("0.5981", "0.0666"), ("8.9543", "416.08")])),
    (vm.gaas, published_skauli),
]


@pytest.mark.parametrize("material, published", PUBLISHED, ids=lambda p: getattr(p, "name", ""))
def test_sellmeier_catalogue_against_the_published_form(material, published):
    for lam in inside(material):
        assert material(lam) == pytest.approx(float(published(lam)), rel=1e-14)


@pytest.mark.parametrize(
    "material, wavelength, value",
    [
        # Values quoted in the docstrings (the published formula, rounded).
        (vm.silicon_salzberg_villa, 1.55, 3.4777),
        (vm.silicon, 1.55, 3.4757),
        (vm.silicon, 1.31, 3.5003),
        (vm.silicon_nitride, 1.55, 1.9963),
        (vm.lithium_niobate_o, 1.55, 2.2111),
        (vm.lithium_niobate_e, 1.55, 2.1376),
        (vm.lithium_niobate_o, 1.064, 2.2321),
        (vm.lithium_niobate_e, 1.064, 2.1555),
        (vm.gaas, 1.55, 3.3702),
    ],
)
def test_catalogue_values_near_the_telecom_band(material, wavelength, value):
    assert abs(material(wavelength) - value) <= 5e-5


def published_li(temperature):
    """Li (1980): n^2 = eps(T) + L(T) A(T) / l^2, L(T) = exp(-3 dL/L293),
    with dL/L293 = exp(int_293^T alpha) - 1 for Okada and Tokumaru's
    alpha(T) = (3.725 (1 - exp(-5.88e-3 (T - 124))) + 5.548e-4 T) 1e-6 / K,
    integrated here by mpmath's quadrature, not in closed form."""
    t = mpmath.mpf(temperature)
    eps = (mpmath.mpf("11.4445") + mpmath.mpf("2.7739e-4") * t + mpmath.mpf("1.7050e-6") * t**2
           - mpmath.mpf("8.1347e-10") * t**3)
    strength = mpmath.mpf("0.8948") + mpmath.mpf("4.3977e-4") * t + mpmath.mpf("7.3835e-8") * t**2

    def alpha(x):
        return (mpmath.mpf("3.725") * (1 - mpmath.exp(-mpmath.mpf("5.88e-3") * (x - 124)))
                + mpmath.mpf("5.548e-4") * x) * mpmath.mpf("1e-6")

    strain = mpmath.expm1(mpmath.quad(alpha, [293, t]))
    a = mpmath.exp(-3 * strain) * strength
    return lambda lam: mpmath.sqrt(eps + a / mpmath.mpf(lam) ** 2)


@pytest.mark.parametrize("temperature", [120.0, 293.0, 350.0, 1500.0])
def test_li_silicon_against_its_published_form(temperature):
    material = vm.LiSilicon(temperature=temperature)
    published = published_li(temperature)
    lam = np.array([1.2, 1.26, 1.31, 1.55, 2.0, 5.0, 14.0])
    assert material(lam) == pytest.approx([float(published(x)) for x in lam], rel=1e-14)
    assert material.valid_range == (1.2, 14.0) and not material.lossy


def test_li_silicon_physics_at_room_temperature():
    # The O band is inside the range, and the index falls towards the mid infrared.
    o_band = vm.silicon(np.linspace(1.26, 1.36, 11))
    assert np.all(np.diff(o_band) < 0) and 3.49 < o_band[-1] < o_band[0] < 3.51
    # Bulk group index near 3.6 at 1.55 um.
    assert vm.silicon.group_index(1.55) == pytest.approx(3.60, abs=0.01)
    # The thermo-optic coefficient of silicon at 1.55 um and room
    # temperature is 1.8e-4 per kelvin (1.8-1.9e-4 measured).
    slope = (vm.LiSilicon(temperature=303.0)(1.55) - vm.LiSilicon(temperature=283.0)(1.55)) / 20.0
    assert 1.75e-4 < slope < 1.95e-4
    # Colder, the index falls and so does its slope.
    assert vm.LiSilicon(temperature=150.0)(1.55) < vm.silicon(1.55) - 0.02
    with pytest.raises(ValueError, match="temperature must be from 120 to 1500 K"):
        vm.LiSilicon(temperature=20.0)
    with pytest.raises(TypeError, match="temperature must be a real number"):
        vm.LiSilicon(temperature="300")
    assert vm.LiSilicon(temperature=293) == vm.silicon and vm.LiSilicon(350.0).name == "silicon at 350 K"


@pytest.mark.parametrize("material", [vm.silica, vm.silicon, vm.silicon_nitride, vm.gaas,
                                      vm.lithium_niobate_e, vm.air, CAUCHY],
                         ids=lambda m: m.name)
def test_one_float_gives_the_bits_of_the_array_and_of_a_stack(material):
    # Three routes to one index: the array code, plain Python for one float,
    # and the stack's program evaluated in C++; the same operations in the
    # same order, so the same bits.
    import varnelkit as vk

    lam = inside(material, 9)
    array = material(lam)
    assert [material(float(x)) for x in lam] == array.tolist()
    for x, value in zip(lam.tolist(), array.tolist()):
        stack = vk.Stack([(1.0, 1.0), (material, 0.5), (1.0, 1.0)])
        numbers = vk.Stack([(1.0, 1.0), (value, 0.5), (1.0, 1.0)])
        assert stack.neffs(x, "TM").tolist() == numbers.neffs(x, "TM").tolist()


def test_lithium_niobate_is_negative_uniaxial():
    lam = inside(vm.lithium_niobate_o, 20)
    assert np.all(vm.lithium_niobate_e(lam) < vm.lithium_niobate_o(lam))


def rakic_permittivity(wp, oscillators):
    """The Lorentz-Drude model of Rakic et al. 1998, written in mpmath in
    the exp(+i omega t) convention (Im eps < 0 for loss), with the Drude term
    in its own form 1 - Omega_p^2 / (w (w - i G0)), Omega_p^2 = f0 wp^2."""
    hc = mpmath.mpf("6.62607015e-34") * 299792458 / mpmath.mpf("1.602176634e-19") * 10**6

    def eps(lam):
        w = hc / mpmath.mpf(lam)
        wp2 = mpmath.mpf(wp) ** 2
        (f0, g0), rest = oscillators[0], oscillators[1:]
        total = 1 - mpmath.mpf(f0) * wp2 / (w * (w - 1j * mpmath.mpf(g0)))
        for f, wj, gj in rest:
            wj, gj = mpmath.mpf(wj), mpmath.mpf(gj)
            total += mpmath.mpf(f) * wp2 / ((wj**2 - w**2) + 1j * w * gj)
        return total

    return eps


RAKIC = [
    (vm.gold, rakic_permittivity("9.03", [
        ("0.760", "0.053"), ("0.024", "0.415", "0.241"), ("0.010", "0.830", "0.345"),
        ("0.071", "2.969", "0.870"), ("0.601", "4.304", "2.494"), ("4.384", "13.32", "2.214")])),
    (vm.silver, rakic_permittivity("9.01", [
        ("0.845", "0.048"), ("0.065", "0.816", "3.886"), ("0.124", "4.481", "0.452"),
        ("0.011", "8.185", "0.065"), ("0.840", "9.083", "0.916"), ("5.646", "20.29", "2.419")])),
]


@pytest.mark.parametrize("metal, published", RAKIC, ids=["gold", "silver"])
def test_metals_against_the_published_lorentz_drude_model(metal, published):
    for lam in inside(metal, 9):
        # Our convention is the complex conjugate of exp(+i omega t).
        reference = complex(mpmath.conj(published(lam)))
        assert metal.permittivity(lam) == pytest.approx(reference, rel=1e-13)
        n = metal(lam)
        assert n * n == pytest.approx(reference, rel=1e-13)


@pytest.mark.parametrize("metal", METALS, ids=lambda m: m.name)
def test_metals_are_metallic_and_absorbing_in_the_near_infrared(metal):
    lam = np.linspace(0.7, 12.0, 200)
    eps = metal.permittivity(lam)
    n = metal(lam)
    assert np.all(eps.real < 0) and np.all(eps.imag > 0)
    assert np.all(n.imag > 0) and np.all(n.real > 0)
    # Re eps grows in magnitude towards the infrared (free electrons).
    assert np.all(np.diff(eps.real) < 0)
    assert metal(1.55) == pytest.approx(
        {"gold": 0.5748 + 9.6643j, "silver": 0.3996 + 10.1731j}[metal.name], abs=1e-4
    )


def test_air_is_exactly_one():
    assert vm.air(1.55) == 1.0 and vm.air.dn_dwavelength(0.3) == 0.0
    assert vm.air(np.array([0.1, 100.0])).tolist() == [1.0, 1.0]


def test_catalogue_entries_document_their_source():
    for name, material in vm.catalogue.items():
        assert getattr(vm, name) is material and material.name == name
        assert material.source and material.source in material.__doc__


# -- evaluation conventions --------------------------------------------------------


@pytest.mark.parametrize("material", MODELS, ids=lambda m: m.name)
def test_range_errors_name_the_range(material):
    low, high = material.valid_range
    bad = [-1.0, 0.0, math.nan, math.inf]
    if low > 0:
        bad.append(low * (1 - 1e-12))
    if math.isfinite(high):
        bad.append(high * (1 + 1e-12))
    for lam in bad:
        for method in (material, material.dn_dwavelength, material.group_index):
            with pytest.raises(ValueError, match=f"{material.name} is valid from {low:g} to {high:g} um; got"):
                method(lam)
    # One bad value spoils an array, and is the one reported.
    good = inside(material, 3)
    with pytest.raises(ValueError, match=r"got -2\.5 um"):
        material(np.append(good, -2.5))
    # The ends of the range are inside it.
    if low > 0 and math.isfinite(high):
        material(np.array([low, high]))


def test_range_message_reads_as_documented():
    with pytest.raises(ValueError) as error:
        vm.silica(5.0)
    assert str(error.value) == "silica is valid from 0.21 to 3.71 um; got 5.0 um"
    with pytest.raises(ValueError, match="this Sellmeier model is valid from 1 to 2 um"):
        Sellmeier(B=(1.0,), C=(0.01,), valid_range=(1, 2))(3.0)


@pytest.mark.parametrize("material", MODELS, ids=lambda m: m.name)
def test_scalars_and_arrays(material):
    lam = inside(material, 6).reshape(2, 3)
    kind = complex if material.lossy else float
    dtype = np.complex128 if material.lossy else np.float64
    for method in (material, material.dn_dwavelength, material.permittivity, material.group_index):
        values = method(lam)
        assert isinstance(values, np.ndarray) and values.shape == (2, 3) and values.dtype == dtype
        scalars = [method(float(x)) for x in lam.flat]
        assert all(type(s) is kind for s in scalars)
        assert values.reshape(-1).tolist() == scalars
        assert method(lam.tolist()).tolist() == values.tolist()
        assert type(method(np.float64(lam[0, 0]))) is kind
    assert material(np.empty((0,))).shape == (0,)
    for wrong in ("1.55", None, 1.55 + 0j, np.array([1.55 + 0j]), [True]):
        with pytest.raises(TypeError, match="wavelength must be a real number"):
            material(wrong)


@pytest.mark.parametrize("material", MODELS, ids=lambda m: m.name)
def test_derivative_against_central_difference(material):
    for lam in inside(material, 9):
        if isinstance(material, Tabulated):
            # The cubic pieces join at the table points; difference within one.
            nodes = np.array(material.wavelengths)
            i = np.searchsorted(nodes, lam)
            lam = 0.5 * (nodes[i - 1] + nodes[i])
        h = 1e-5 * lam
        difference = (material(lam + h) - material(lam - h)) / (2 * h)
        exact = material.dn_dwavelength(lam)
        assert abs(exact - difference) <= 1e-7 * max(abs(exact), 1e-3), (lam, exact, difference)
        assert material.group_index(lam) == pytest.approx(material(lam) - lam * exact, rel=1e-15)


def test_lossless_drude_plasma_is_purely_imaginary_with_positive_k():
    # Without damping, below the plasma frequency: eps = 1 - wp^2/w^2 < 0 is
    # real, and the index must be +i sqrt(-eps), not the other root.
    plasma = DrudeLorentz(plasma_energy=5.0, oscillators=((1.0, 0.0, 0.0),))
    lam = np.array([0.5, 1.0, 2.0])
    w = vm.HC_EV_UM / lam
    n = plasma(lam)
    np.testing.assert_allclose(n.imag, np.sqrt(25.0 / w**2 - 1.0), rtol=1e-14)
    assert np.all(n.real == 0.0) and np.all(n.imag > 0)


# -- models --------------------------------------------------------------------


def test_sellmeier_and_cauchy_refuse_bad_definitions():
    with pytest.raises(ValueError, match="same length"):
        Sellmeier(B=(1.0, 2.0), C=(0.01,))
    with pytest.raises(ValueError, match="resonance at 1 um lies inside"):
        Sellmeier(B=(1.0,), C=(1.0,), valid_range=(0.5, 2.0))
    with pytest.raises(ValueError, match="valid_range"):
        Sellmeier(B=(1.0,), C=(0.01,), valid_range=(2.0, 1.0))
    with pytest.raises(ValueError, match="not positive"):
        Sellmeier(B=(), C=(), A=-1.0)(1.0)
    with pytest.raises(ValueError, match="at least one"):
        Cauchy(())
    with pytest.raises(ValueError, match="must not be negative"):
        DrudeLorentz(plasma_energy=9.0, oscillators=((1.0, 0.0, -0.1),))


def test_cauchy_evaluates_its_series():
    model = Cauchy((1.5, 0.004, 2e-4))
    lam = 0.8
    assert model(lam) == pytest.approx(1.5 + 0.004 / lam**2 + 2e-4 / lam**4, rel=1e-15)
    assert model.dn_dwavelength(lam) == pytest.approx(-0.008 / lam**3 - 8e-4 / lam**5, rel=1e-15)


def test_table_passes_through_its_points_and_stays_between_neighbours():
    x = np.array(TABLE.wavelengths)
    n = TABLE(x)
    np.testing.assert_array_equal(n.real, TABLE.n)
    np.testing.assert_array_equal(n.imag, TABLE.k)
    # Shape preservation: no overshoot, so k never goes negative near k = 0,
    # and n (monotone decreasing data) stays monotone.
    fine = np.linspace(x[0], x[-1], 5001)
    values = TABLE(fine)
    assert np.all(values.imag >= 0.0)
    assert np.all(np.diff(values.real) <= 0.0)
    for a, b, lo, hi in zip(x, x[1:], TABLE.k, TABLE.k[1:]):
        piece = values.imag[(fine >= a) & (fine <= b)]
        assert np.all((piece >= min(lo, hi) - 1e-15) & (piece <= max(lo, hi) + 1e-15))


def test_table_is_exact_on_straight_lines_and_two_points():
    line = Tabulated(wavelengths=[1.0, 1.3, 1.4, 2.0], n=[2.0, 1.97, 1.96, 1.90])
    lam = np.linspace(1.0, 2.0, 17)
    np.testing.assert_allclose(line(lam), 2.0 - 0.1 * (lam - 1.0), rtol=1e-15)
    np.testing.assert_allclose(line.dn_dwavelength(lam), -0.1, rtol=1e-12)
    two = Tabulated(wavelengths=[1.0, 2.0], n=[1.5, 1.4], k=[0.0, 0.2])
    assert two(1.25) == pytest.approx(1.475 + 0.05j, rel=1e-15)


def test_table_matches_scipy_pchip():
    interpolate = pytest.importorskip("scipy.interpolate")
    rng = np.random.default_rng(7)
    for _ in range(20):
        size = rng.integers(3, 12)
        x = np.cumsum(rng.uniform(0.05, 0.5, size)) + 0.3
        y = rng.uniform(1.3, 3.5, size)
        table = Tabulated(wavelengths=x, n=y)
        reference = interpolate.PchipInterpolator(x, y)
        lam = np.linspace(x[0], x[-1], 301)
        np.testing.assert_allclose(table(lam), reference(lam), rtol=1e-13)
        np.testing.assert_allclose(
            table.dn_dwavelength(lam), reference.derivative()(lam), rtol=1e-11, atol=1e-12
        )


def test_table_refuses_bad_tables():
    with pytest.raises(ValueError, match="strictly increasing"):
        Tabulated(wavelengths=[1.0, 1.0, 2.0], n=[1, 2, 3])
    with pytest.raises(ValueError, match="same length"):
        Tabulated(wavelengths=[1.0, 2.0], n=[1.5, 1.4], k=[0.1])
    with pytest.raises(ValueError, match="at least two"):
        Tabulated(wavelengths=[1.0], n=[1.5])
    with pytest.raises(ValueError, match="beyond the table"):
        Tabulated(wavelengths=[1.0, 2.0], n=[1.5, 1.4], valid_range=(0.9, 2.0))
    narrow = Tabulated(wavelengths=[1.0, 2.0], n=[1.5, 1.4], valid_range=(1.2, 1.8), name="narrow")
    with pytest.raises(ValueError, match="narrow is valid from 1.2 to 1.8 um; got 1.1 um"):
        narrow(1.1)


# -- value objects -------------------------------------------------------------------


@pytest.mark.parametrize("material", MODELS, ids=lambda m: m.name)
def test_models_are_immutable_picklable_hashable_values(material):
    with pytest.raises(dataclasses.FrozenInstanceError):
        material.name = "other"
    copy = pickle.loads(pickle.dumps(material))
    assert copy == material and hash(copy) == hash(material)
    assert copy.__doc__ == material.__doc__
    lam = inside(material, 5)
    assert copy(lam).tolist() == material(lam).tolist()
    assert copy.dn_dwavelength(lam).tolist() == material.dn_dwavelength(lam).tolist()
    assert {material: 1}[copy] == 1


def test_equal_definitions_are_equal_whatever_the_container():
    a = Tabulated(wavelengths=np.array([1.0, 1.5, 2.0]), n=np.array([1.5, 1.45, 1.44]))
    b = Tabulated(wavelengths=[1, 1.5, 2], n=(1.5, 1.45, 1.44))
    assert a == b and hash(a) == hash(b) and isinstance(a.wavelengths, tuple)
    assert Sellmeier(B=[1.0], C=np.array([0.01])) == Sellmeier(B=(1.0,), C=(0.01,))
    assert vm.silica != Sellmeier(B=vm.silica.B, C=vm.silica.C, valid_range=vm.silica.valid_range)
