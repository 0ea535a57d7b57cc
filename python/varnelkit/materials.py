"""Refractive-index models and a small catalogue of optical materials.

A material is a callable: ``silica(1.55)`` is the refractive index of fused
silica at a vacuum wavelength of 1.55 um. Wavelengths are always vacuum
wavelengths in micrometres. A scalar wavelength gives a Python ``float`` for
a lossless model and a ``complex`` for a lossy one; a NumPy array (or a list)
gives an array of the same shape, float64 or complex128.

Complex indices follow the propagation convention exp(i(beta z - omega t)):
an absorbing material has ``n + 1j*k`` with ``k > 0``, and its permittivity
has a positive imaginary part.

Every material knows where its data hold: ``valid_range`` is the closed
interval (min, max) in micrometres of the published model, and evaluating
outside it raises ``ValueError`` naming the range. No model is extrapolated.

Every material also gives its dispersion ``dn_dwavelength`` (in 1/um),
evaluated from the closed form of the model rather than by differencing, and
the material group index ``n - wavelength * dn/dwavelength``.

Models
------
``Sellmeier``     n^2 = A + sum_i B_i l^2 / (l^2 - C_i)
``Cauchy``        n = sum_i A_i / l^(2 i)
``Tabulated``     n (and k) from a table, shape-preserving cubic interpolation
``DrudeLorentz``  eps = eps_inf + sum_j f_j wp^2 / (w_j^2 - w^2 - i w G_j)
``LiSilicon``     silicon at a temperature, n^2 = eps(T) + L(T) A(T) / l^2 (Li 1980)

Anisotropic layers
------------------
``Anisotropic(nx, ny, nz)`` is a layer's index with diagonal permittivity in
the stack's axes (x normal to the layers, y across the guide, z along it),
each component a number or a material. ``lithium_niobate(cut, propagation)``
is the crystal of ``lithium_niobate_o`` and ``lithium_niobate_e`` turned to a
film's cut and direction of propagation.

The models are frozen dataclasses: immutable, hashable, comparable by value
and picklable.

Speed: a Sellmeier, Cauchy or LiSilicon model called with one float is
evaluated in plain Python arithmetic, and a stack of such materials is
evaluated in C++ from the same coefficients (a sweep evaluates each
distinct material once, over all its wavelengths at once): every route gives
the same bits, the operations being the same IEEE roundings in the same
order.

Catalogue
---------
==========================  ============================================  =============
name                        source                                        range (um)
==========================  ============================================  =============
``silica``                  Malitson 1965 (Sellmeier)                     0.21 - 3.71
``silicon``                 Li 1980, at 293 K (``LiSilicon`` for others)  1.2 - 14
``silicon_salzberg_villa``  Salzberg and Villa 1957, fit of Tatian 1984   1.36 - 11
``silicon_nitride``         Luke et al. 2015 (Sellmeier)                  0.31 - 5.504
``lithium_niobate_o``       Zelmon et al. 1997, congruent, ordinary       0.4 - 5
``lithium_niobate_e``       Zelmon et al. 1997, congruent, extraordinary  0.4 - 5
``gaas``                    Skauli et al. 2003, at 22 C                   0.97 - 17
``gold``                    Rakic et al. 1998, Lorentz-Drude              0.2066 - 12.4
``silver``                  Rakic et al. 1998, Lorentz-Drude              0.248 - 12.4
``air``                     n = 1 exactly                                 any
==========================  ============================================  =============

Each catalogue entry carries its full citation in ``source`` and in its own
docstring; ``catalogue`` maps the names to the materials.
"""

from __future__ import annotations

import cmath
import dataclasses
import math
import numbers
from typing import Any

import numpy as np

__all__ = [
    "Material",
    "Sellmeier",
    "Cauchy",
    "Tabulated",
    "DrudeLorentz",
    "LiSilicon",
    "Anisotropic",
    "Component",
    "lithium_niobate",
    "HC_EV_UM",
    "catalogue",
    "silica",
    "silicon",
    "silicon_salzberg_villa",
    "silicon_nitride",
    "lithium_niobate_o",
    "lithium_niobate_e",
    "gaas",
    "gold",
    "silver",
    "air",
]

# Photon energy times vacuum wavelength, h c / e, in eV um. Exact: h, c and e
# all have defined values in the SI since 2019.
HC_EV_UM = 6.62607015e-34 * 299792458.0 / 1.602176634e-19 * 1e6


def _float_tuple(values: Any, what: str) -> tuple[float, ...]:
    array = np.asarray(values, dtype=float)
    if array.ndim != 1:
        raise ValueError(f"{what} must be a sequence of numbers")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{what} must be finite")
    return tuple(float(v) for v in array)


def _check_range(valid_range: Any) -> tuple[float, float]:
    try:
        low, high = (float(v) for v in valid_range)
    except (TypeError, ValueError):
        raise ValueError("valid_range must be a pair (min, max) in um") from None
    if not (0.0 <= low < high):
        raise ValueError(f"valid_range must satisfy 0 <= min < max; got ({low}, {high})")
    return low, high


# The formula tags of material_program.hpp.
NUMBER, SELLMEIER, CAUCHY, INVERSE_SQUARE = 0.0, 1.0, 2.0, 3.0


def formula_index(formula: tuple[float, ...], l: float) -> float:
    """The index of a model from its formula at wavelength l (um): the
    operations of its array code and of material_program.cpp, one by one, so
    the same bits. NaN outside the valid range, and where a Sellmeier model's
    n^2 is not positive."""
    tag, low, high = formula[0], formula[1], formula[2]
    if not (low <= l <= high and 0.0 < l < math.inf):
        return math.nan
    if tag == SELLMEIER:
        l2 = l * l
        eps = formula[3]
        for i in range(5, 5 + 2 * int(formula[4]), 2):
            eps += formula[i] * l2 / (l2 - formula[i + 1])
        return math.sqrt(eps) if eps > 0.0 else math.nan
    if tag == CAUCHY:
        inverse_square = 1.0 / (l * l)
        n = 0.0
        for a in reversed(formula[4:]):
            n = n * inverse_square + a
        return n
    eps = formula[3] + formula[4] / (l * l)  # INVERSE_SQUARE
    return math.sqrt(eps) if eps >= 0.0 else math.nan


class Material:
    """What every index model shares: evaluation with range checking, the
    scalar/array convention, the permittivity and the material group index.

    A subclass supplies ``_index(l)`` and ``_dindex(l)`` for a 1-D float64
    array ``l`` of wavelengths (um) already known to be inside the range, and
    the class attribute or property ``lossy``.
    """

    lossy: bool = False
    name: str
    valid_range: tuple[float, float]
    source: str
    _formula: tuple[float, ...] | None = None
    """The model as the native module evaluates it (material_program.hpp):
    its formula tag, valid range and coefficients, or None for a model
    evaluated in Python only (a table, a metal, a subclass)."""

    # -- evaluation ---------------------------------------------------------

    def _wavelengths(self, wavelength: Any) -> tuple[np.ndarray, bool]:
        lam = np.asarray(wavelength)
        # Integers and floats only: a complex wavelength would lose its
        # imaginary part silently, and strings or None are mistakes.
        if lam.dtype.kind not in "iuf":
            raise TypeError(
                f"wavelength must be a real number or an array of them, in um; "
                f"got {wavelength!r}"
            )
        lam = lam.astype(float, copy=False)
        low, high = self.valid_range
        # Written so that NaN fails every comparison and lands in `bad`.
        bad = ~((lam >= low) & (lam <= high) & (lam > 0.0) & (lam < math.inf))
        if np.any(bad):
            got = float(lam[bad].flat[0]) if lam.ndim else float(lam)
            raise ValueError(
                f"{self._label()} is valid from {low:g} to {high:g} um; got {got!r} um"
            )
        return lam, lam.ndim == 0

    def _label(self) -> str:
        return self.name if self.name else f"this {type(self).__name__} model"

    def _result(self, values: np.ndarray, scalar: bool) -> Any:
        if self.lossy:
            values = np.asarray(values, dtype=complex)
            return complex(values.reshape(())) if scalar else values
        values = np.asarray(values, dtype=float)
        return float(values.reshape(())) if scalar else values

    def __call__(self, wavelength: Any) -> Any:
        """Refractive index at the vacuum wavelength(s) `wavelength` (um)."""
        formula = self._formula
        if formula is not None and type(wavelength) is float:
            n = formula_index(formula, wavelength)
            if n == n:  # else outside the range or no index: the array path says which
                return n
        lam, scalar = self._wavelengths(wavelength)
        flat = lam.reshape(-1)
        return self._result(self._index(flat).reshape(lam.shape), scalar)

    def dn_dwavelength(self, wavelength: Any) -> Any:
        """d n / d wavelength in 1/um, from the closed form of the model.

        Complex for a lossy model (the derivative of n + ik)."""
        lam, scalar = self._wavelengths(wavelength)
        flat = lam.reshape(-1)
        return self._result(self._dindex(flat).reshape(lam.shape), scalar)

    def permittivity(self, wavelength: Any) -> Any:
        """Relative permittivity, the square of the index (n + ik)^2."""
        lam, scalar = self._wavelengths(wavelength)
        flat = lam.reshape(-1)
        return self._result(self._permittivity(flat).reshape(lam.shape), scalar)

    def group_index(self, wavelength: Any) -> Any:
        """Material group index n - wavelength dn/dwavelength: c over the
        group velocity of a plane wave in the bulk material."""
        lam, scalar = self._wavelengths(wavelength)
        flat = lam.reshape(-1)
        values = self._index(flat) - flat * self._dindex(flat)
        return self._result(values.reshape(lam.shape), scalar)

    def _permittivity(self, lam: np.ndarray) -> np.ndarray:
        n = self._index(lam)
        result: np.ndarray = n * n
        return result

    def _index(self, lam: np.ndarray) -> np.ndarray:  # pragma: no cover
        raise NotImplementedError

    def _dindex(self, lam: np.ndarray) -> np.ndarray:  # pragma: no cover
        raise NotImplementedError


@dataclasses.dataclass(frozen=True)
class Sellmeier(Material):
    """Sellmeier dispersion, n^2 = A + sum_i B_i l^2 / (l^2 - C_i).

    `l` is the vacuum wavelength in um, `B` the dimensionless oscillator
    strengths and `C` the squares of the resonance wavelengths, in um^2.
    The constant `A` is 1 in the classic form (n^2 - 1 = sum ...); a
    different value stands for the summed contribution of resonances far
    in the ultraviolet. Lossless: the index is a float.

    A resonance wavelength sqrt(C_i) inside a given `valid_range` is refused
    (without one, the model is accepted at every wavelength, poles included),
    and so is an evaluation where n^2 is not positive.
    """

    B: tuple[float, ...]
    C: tuple[float, ...]
    A: float = 1.0
    name: str = ""
    valid_range: tuple[float, float] = (0.0, math.inf)
    source: str = ""

    def __post_init__(self) -> None:
        B = _float_tuple(self.B, "B")
        C = _float_tuple(self.C, "C")
        if len(B) != len(C):
            raise ValueError(f"B and C must have the same length; got {len(B)} and {len(C)}")
        low, high = _check_range(self.valid_range)
        explicit = (low, high) != (0.0, math.inf)
        for c in C:
            if explicit and c >= 0.0 and low <= math.sqrt(c) <= high:
                raise ValueError(
                    f"a resonance at {math.sqrt(c):g} um lies inside the valid range "
                    f"{low:g} to {high:g} um"
                )
        object.__setattr__(self, "B", B)
        object.__setattr__(self, "C", C)
        object.__setattr__(self, "A", float(self.A))
        object.__setattr__(self, "valid_range", (low, high))
        if type(self) is Sellmeier:
            terms = tuple(v for pair in zip(B, C) for v in pair)
            object.__setattr__(self, "_formula",
                               (SELLMEIER, low, high, self.A, float(len(B))) + terms)

    def _permittivity(self, lam: np.ndarray) -> np.ndarray:
        l2 = lam * lam
        eps = np.full_like(lam, self.A)
        for b, c in zip(self.B, self.C):
            eps += b * l2 / (l2 - c)
        if np.any(eps <= 0.0):
            raise ValueError(f"n^2 of {self._label()} is not positive at some wavelength")
        return eps

    def _index(self, lam: np.ndarray) -> np.ndarray:
        result: np.ndarray = np.sqrt(self._permittivity(lam))
        return result

    def _dindex(self, lam: np.ndarray) -> np.ndarray:
        # d/dl [l^2 / (l^2 - C)] = -2 l C / (l^2 - C)^2 ; dn/dl = (dn^2/dl) / 2n
        l2 = lam * lam
        deps = np.zeros_like(lam)
        for b, c in zip(self.B, self.C):
            d = l2 - c
            deps += -2.0 * b * c * lam / (d * d)
        return deps / (2.0 * self._index(lam))


@dataclasses.dataclass(frozen=True)
class Cauchy(Material):
    """Cauchy dispersion, n = A_0 + A_1 / l^2 + A_2 / l^4 + ...

    `coefficients` are (A_0, A_1, ...) with A_i in um^(2i); `l` is the vacuum
    wavelength in um. Lossless: the index is a float. A single coefficient
    gives a constant index.
    """

    coefficients: tuple[float, ...]
    name: str = ""
    valid_range: tuple[float, float] = (0.0, math.inf)
    source: str = ""

    def __post_init__(self) -> None:
        coefficients = _float_tuple(self.coefficients, "coefficients")
        if not coefficients:
            raise ValueError("a Cauchy model needs at least one coefficient")
        object.__setattr__(self, "coefficients", coefficients)
        object.__setattr__(self, "valid_range", _check_range(self.valid_range))
        if type(self) is Cauchy:
            low, high = self.valid_range
            object.__setattr__(self, "_formula",
                               (CAUCHY, low, high, float(len(coefficients))) + coefficients)

    def _index(self, lam: np.ndarray) -> np.ndarray:
        inv2 = 1.0 / (lam * lam)
        n = np.zeros_like(lam)
        for a in reversed(self.coefficients):  # Horner in 1/l^2
            n = n * inv2 + a
        return n

    def _dindex(self, lam: np.ndarray) -> np.ndarray:
        # d/dl A_i l^(-2i) = -2 i A_i l^(-2i-1)
        dn = np.zeros_like(lam)
        for i, a in enumerate(self.coefficients[1:], start=1):
            dn += -2.0 * i * a * lam ** (-2 * i - 1)
        return dn


def _pchip_slopes(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """Node derivatives of the shape-preserving piecewise cubic Hermite
    interpolant (Fritsch and Carlson, SIAM J. Numer. Anal. 17, 238 (1980),
    with the weighted harmonic mean of Fritsch and Butland and the
    one-sided three-point end conditions, as in Moler's pchip).

    At a local extremum of the data the slope is zero, and between extrema
    each cubic piece is monotone, so the interpolant never leaves the range
    of the two values around it: a table of k >= 0 interpolates to k >= 0,
    and no wiggle appears between the points.
    """
    h = np.diff(x)
    m = np.diff(y) / h
    d = np.zeros_like(y)
    if len(x) == 2:
        d[:] = m[0]
        return d
    m0, m1 = m[:-1], m[1:]
    w1 = 2.0 * h[1:] + h[:-1]
    w2 = h[1:] + 2.0 * h[:-1]
    same_sign = np.sign(m0) * np.sign(m1) > 0.0
    safe0 = np.where(same_sign, m0, 1.0)
    safe1 = np.where(same_sign, m1, 1.0)
    d[1:-1] = np.where(same_sign, (w1 + w2) / (w1 / safe0 + w2 / safe1), 0.0)

    def end(h0: float, h1: float, s0: float, s1: float) -> float:
        slope = ((2.0 * h0 + h1) * s0 - h0 * s1) / (h0 + h1)
        if np.sign(slope) != np.sign(s0):
            return 0.0
        if np.sign(s0) != np.sign(s1) and abs(slope) > 3.0 * abs(s0):
            return 3.0 * s0
        return float(slope)

    d[0] = end(h[0], h[1], m[0], m[1])
    d[-1] = end(h[-1], h[-2], m[-1], m[-2])
    return d


@dataclasses.dataclass(frozen=True)
class Tabulated(Material):
    """Index from a table of (wavelength, n) or (wavelength, n, k).

    Between the points, n and k are each interpolated in wavelength by the
    shape-preserving piecewise cubic Hermite interpolant (PCHIP, Fritsch and
    Carlson 1980): it passes through every point, has a continuous first
    derivative (so the group index is continuous), and does not overshoot:
    it stays between the neighbouring values and keeps monotone data
    monotone. Two points give straight-line interpolation.

    `wavelengths` in um must be strictly increasing. With `k` the index is
    complex, n + ik (k > 0 is loss). `valid_range` defaults to the span of
    the table and may not reach beyond it: a table is never extrapolated.
    """

    wavelengths: tuple[float, ...]
    n: tuple[float, ...]
    k: tuple[float, ...] | None = None
    name: str = ""
    # None stands for the span of the table; after construction it is a pair.
    valid_range: tuple[float, float] | None = None  # type: ignore[assignment]
    source: str = ""
    _dn: tuple[float, ...] = dataclasses.field(default=(), init=False, repr=False, compare=False)
    _dk: tuple[float, ...] = dataclasses.field(default=(), init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        x = _float_tuple(self.wavelengths, "wavelengths")
        n = _float_tuple(self.n, "n")
        k = None if self.k is None else _float_tuple(self.k, "k")
        if len(x) < 2:
            raise ValueError("a table needs at least two wavelengths")
        if len(n) != len(x) or (k is not None and len(k) != len(x)):
            raise ValueError("wavelengths, n and k must have the same length")
        if x[0] <= 0.0 or not all(b > a for a, b in zip(x, x[1:])):
            raise ValueError("wavelengths must be positive and strictly increasing")
        if self.valid_range is None:
            low, high = x[0], x[-1]
        else:
            low, high = _check_range(self.valid_range)
            if low < x[0] or high > x[-1]:
                raise ValueError(
                    f"valid_range ({low:g}, {high:g}) reaches beyond the table, "
                    f"which spans {x[0]:g} to {x[-1]:g} um"
                )
        xa = np.array(x)
        object.__setattr__(self, "wavelengths", x)
        object.__setattr__(self, "n", n)
        object.__setattr__(self, "k", k)
        object.__setattr__(self, "valid_range", (low, high))
        object.__setattr__(self, "_dn", tuple(_pchip_slopes(xa, np.array(n)).tolist()))
        if k is not None:
            object.__setattr__(self, "_dk", tuple(_pchip_slopes(xa, np.array(k)).tolist()))

    @property
    def lossy(self) -> bool:  # type: ignore[override]
        return self.k is not None

    def _hermite(
        self, lam: np.ndarray, y: tuple[float, ...], d: tuple[float, ...], derivative: bool
    ) -> np.ndarray:
        x = np.array(self.wavelengths)
        ya, da = np.array(y), np.array(d)
        i = np.clip(np.searchsorted(x, lam, side="right") - 1, 0, len(x) - 2)
        h = x[i + 1] - x[i]
        t = (lam - x[i]) / h
        y0, y1, d0, d1 = ya[i], ya[i + 1], h * da[i], h * da[i + 1]
        result: np.ndarray
        if derivative:
            result = (
                (6.0 * t * t - 6.0 * t) * y0
                + (3.0 * t * t - 4.0 * t + 1.0) * d0
                + (6.0 * t - 6.0 * t * t) * y1
                + (3.0 * t * t - 2.0 * t) * d1
            ) / h
            return result
        t2, t3 = t * t, t * t * t
        result = (
            (2.0 * t3 - 3.0 * t2 + 1.0) * y0
            + (t3 - 2.0 * t2 + t) * d0
            + (3.0 * t2 - 2.0 * t3) * y1
            + (t3 - t2) * d1
        )
        return result

    def _index(self, lam: np.ndarray) -> np.ndarray:
        n = self._hermite(lam, self.n, self._dn, False)
        if self.k is None:
            return n
        return n + 1j * self._hermite(lam, self.k, self._dk, False)

    def _dindex(self, lam: np.ndarray) -> np.ndarray:
        dn = self._hermite(lam, self.n, self._dn, True)
        if self.k is None:
            return dn
        return dn + 1j * self._hermite(lam, self.k, self._dk, True)


@dataclasses.dataclass(frozen=True)
class DrudeLorentz(Material):
    """Drude-Lorentz permittivity of a metal, with photon energies in eV:

        eps(w) = eps_inf + sum_j f_j wp^2 / (w_j^2 - w^2 - i w G_j)

    `plasma_energy` is wp (eV); `oscillators` are triples (f_j, w_j, G_j) of
    dimensionless strength, resonance energy (eV) and damping (eV). A triple
    with w_j = 0 is the free-electron (Drude) term,
    -f_j wp^2 / (w (w + i G_j)). The photon energy is w = h c / (e l) with
    l the vacuum wavelength in um.

    The sign of the damping term is that of exp(i(beta z - omega t)): with
    G_j >= 0 the imaginary part of eps is positive, and the index is the
    root n + ik = sqrt(eps) with k >= 0. Always complex.
    """

    plasma_energy: float
    oscillators: tuple[tuple[float, float, float], ...]
    eps_inf: float = 1.0
    name: str = ""
    valid_range: tuple[float, float] = (0.0, math.inf)
    source: str = ""

    lossy = True

    def __post_init__(self) -> None:
        oscillators = []
        for triple in self.oscillators:
            f, w0, g = _float_tuple(triple, "an oscillator (f, w_j, G_j)")
            if w0 < 0.0 or g < 0.0:
                raise ValueError("resonance energies and dampings must not be negative")
            oscillators.append((f, w0, g))
        if not oscillators:
            raise ValueError("a Drude-Lorentz model needs at least one oscillator")
        plasma = float(self.plasma_energy)
        if not (plasma > 0.0 and math.isfinite(plasma)):
            raise ValueError("plasma_energy must be positive and finite")
        object.__setattr__(self, "plasma_energy", plasma)
        object.__setattr__(self, "oscillators", tuple(oscillators))
        object.__setattr__(self, "eps_inf", float(self.eps_inf))
        object.__setattr__(self, "valid_range", _check_range(self.valid_range))

    def _permittivity(self, lam: np.ndarray) -> np.ndarray:
        w = HC_EV_UM / lam
        wp2 = self.plasma_energy * self.plasma_energy
        eps = np.full(lam.shape, self.eps_inf, dtype=complex)
        for f, w0, g in self.oscillators:
            eps += f * wp2 / ((w0 * w0 - w * w) - 1j * (w * g))
        return eps

    def _index(self, lam: np.ndarray) -> np.ndarray:
        n = np.sqrt(self._permittivity(lam))
        # The principal root already has k >= 0 when Im eps >= 0; a negative
        # zero in Im eps (no damping) must not flip it to the other root.
        result: np.ndarray = np.where(n.imag < 0.0, -n, n)
        return result

    def _dindex(self, lam: np.ndarray) -> np.ndarray:
        # d eps/dw = sum f wp^2 (2w + iG) / D^2 with D = w_j^2 - w^2 - iwG,
        # dw/dl = -w/l, and dn/dl = (d eps/dl) / 2n.
        w = HC_EV_UM / lam
        wp2 = self.plasma_energy * self.plasma_energy
        deps_dw = np.zeros(lam.shape, dtype=complex)
        for f, w0, g in self.oscillators:
            denominator = (w0 * w0 - w * w) - 1j * (w * g)
            deps_dw += f * wp2 * (2.0 * w + 1j * g) / (denominator * denominator)
        result: np.ndarray = deps_dw * (-w / lam) / (2.0 * self._index(lam))
        return result


_LI = (
    "H. H. Li, \"Refractive index of silicon and germanium and its wavelength "
    "and temperature derivatives,\" J. Phys. Chem. Ref. Data 9, 561-658 (1980)"
)
_OKADA_TOKUMARU = (
    "Y. Okada and Y. Tokumaru, \"Precise determination of lattice parameter and "
    "thermal expansion coefficient of silicon between 300 and 1500 K,\" "
    "J. Appl. Phys. 56, 314-320 (1984)"
)


def _silicon_strain(temperature: float) -> float:
    """(L(T) - L(293 K)) / L(293 K) of silicon, from the integral of the
    expansion coefficient of Okada and Tokumaru,
    alpha(T) = (3.725 (1 - exp(-5.88e-3 (T - 124))) + 5.548e-4 T) 1e-6 / K,
    from 293 K to T, in closed form."""
    a, reference = 5.88e-3, 293.0
    integral = 1e-6 * (
        3.725 * ((temperature - reference)
                 + (math.exp(-a * (temperature - 124.0)) - math.exp(-a * (reference - 124.0))) / a)
        + 5.548e-4 * (temperature * temperature - reference * reference) / 2.0)
    return math.expm1(integral)


@dataclasses.dataclass(frozen=True)
class LiSilicon(Material):
    """Crystalline silicon at a temperature, by the dispersion equation of
    Li (1980), from 1.2 to 14 um:

        n^2(l, T) = eps(T) + L(T) A(T) / l^2,
        eps(T) = 11.4445 + 2.7739e-4 T + 1.7050e-6 T^2 - 8.1347e-10 T^3,
        A(T)   = 0.8948 + 4.3977e-4 T + 7.3835e-8 T^2   (um^2),
        L(T)   = exp(-3 dL(T) / L(293 K)),

    l the vacuum wavelength in um and T in kelvin; L(T) carries the change of
    density with the lattice's thermal expansion dL / L(293 K), taken here
    from the expansion coefficient of Okada and Tokumaru (1984), measured
    from 120 to 1500 K, which bounds `temperature`. Lossless (the band edge
    lies at 1.1 um): the index is a float. At 293 K, L = 1: n = 3.4757 at
    1.55 um and 3.5003 at 1.31 um; dn/dT is 1.8e-4 per kelvin at 1.55 um.

    Sources: Li, J. Phys. Chem. Ref. Data 9, 561 (1980); Okada and Tokumaru,
    J. Appl. Phys. 56, 314 (1984) (full citations in `source`).
    """

    temperature: float = 293.0
    """The temperature in kelvin, 120 to 1500."""
    _eps: float = dataclasses.field(default=0.0, init=False, repr=False, compare=False)
    _a: float = dataclasses.field(default=0.0, init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        if isinstance(self.temperature, bool) or not isinstance(self.temperature, (int, float)):
            raise TypeError(f"temperature must be a real number in kelvin, not "
                            f"{type(self.temperature).__name__}")
        t = float(self.temperature)
        if not 120.0 <= t <= 1500.0:
            raise ValueError(
                f"temperature must be from 120 to 1500 K (where the thermal expansion in the "
                f"model was measured), got {t!r}")
        eps = 11.4445 + 2.7739e-4 * t + 1.7050e-6 * t * t - 8.1347e-10 * t * t * t
        strength = 0.8948 + 4.3977e-4 * t + 7.3835e-8 * t * t
        a = math.exp(-3.0 * _silicon_strain(t)) * strength
        object.__setattr__(self, "temperature", t)
        object.__setattr__(self, "name", "silicon" if t == 293.0 else f"silicon at {t:g} K")
        object.__setattr__(self, "valid_range", (1.2, 14.0))
        object.__setattr__(self, "source", f"{_LI}; thermal expansion from {_OKADA_TOKUMARU}")
        object.__setattr__(self, "_eps", eps)
        object.__setattr__(self, "_a", a)
        if type(self) is LiSilicon:
            object.__setattr__(self, "_formula", (INVERSE_SQUARE, 1.2, 14.0, eps, a))

    def _permittivity(self, lam: np.ndarray) -> np.ndarray:
        result: np.ndarray = self._eps + self._a / (lam * lam)
        return result

    def _index(self, lam: np.ndarray) -> np.ndarray:
        result: np.ndarray = np.sqrt(self._permittivity(lam))
        return result

    def _dindex(self, lam: np.ndarray) -> np.ndarray:
        # d(n^2)/dl = -2 a / l^3, dn/dl = (d(n^2)/dl) / 2n
        result: np.ndarray = (-2.0 * self._a / (lam * lam * lam)) / (2.0 * self._index(lam))
        return result


def _entry(model: Material, doc: str) -> Material:
    # A catalogue entry documents itself: its own docstring with the source,
    # the form as published and the conditions the data hold for.
    object.__setattr__(model, "__doc__", doc)
    return model


# ---------------------------------------------------------------------------
# Catalogue
# ---------------------------------------------------------------------------

_MALITSON = (
    "I. H. Malitson, \"Interspecimen comparison of the refractive index of "
    "fused silica,\" J. Opt. Soc. Am. 55, 1205-1209 (1965)"
)

silica = _entry(
    Sellmeier(
        B=(0.6961663, 0.4079426, 0.8974794),
        C=(0.0684043**2, 0.1162414**2, 9.896161**2),
        name="silica",
        valid_range=(0.21, 3.71),
        source=_MALITSON,
    ),
    f"""Fused silica (amorphous SiO2) at 20 C.

    Source: {_MALITSON}.
    Published form, l in um, valid from 0.21 to 3.71 um:
        n^2 - 1 = 0.6961663 l^2 / (l^2 - 0.0684043^2)
                + 0.4079426 l^2 / (l^2 - 0.1162414^2)
                + 0.8974794 l^2 / (l^2 - 9.896161^2)
    It reproduces the paper's measured indices to about 1e-5
    (n = 1.45846 at 0.5875618 um). Thermal and deposited oxides differ
    from bulk fused silica by up to some 1e-2.
    """,
)

_SALZBERG_VILLA = (
    "C. D. Salzberg and J. J. Villa, \"Infrared refractive indexes of silicon, "
    "germanium, and modified selenium glass,\" J. Opt. Soc. Am. 47, 244-246 (1957); "
    "Sellmeier fit of their data by W. Tatian, \"Fitting refractive-index data "
    "with the Sellmeier dispersion formula,\" Appl. Opt. 23, 4477-4485 (1984)"
)

silicon = _entry(
    LiSilicon(),
    f"""Crystalline silicon at 293 K, from 1.2 to 14 um: the O band (1.26 to
    1.36 um) and the telecom bands through the mid infrared.

    Source: {_LI}; thermal expansion from {_OKADA_TOKUMARU}. Li's
    dispersion equation at T = 293 K, where the expansion term is 1 (see
    LiSilicon, and `LiSilicon(temperature=...)` for another temperature):
        n^2 = eps + A / l^2,  l in um,
        eps = 11.4445 + 2.7739e-4 T + 1.7050e-6 T^2 - 8.1347e-10 T^3,
        A = 0.8948 + 4.3977e-4 T + 7.3835e-8 T^2 (um^2), T = 293.
    n = 3.4757 at 1.55 um, 3.5003 at 1.31 um. Silicon data sets differ at
    the 1e-3 level (Salzberg and Villa's prism data lie some 3e-3 higher:
    `silicon_salzberg_villa`), and dn/dT is 1.8e-4 per kelvin at 1.55 um:
    for resonator-level accuracy give the temperature.
    """,
)

silicon_salzberg_villa = _entry(
    Sellmeier(
        B=(10.6684293, 0.0030434748, 1.54133408),
        C=(0.301516485**2, 1.13475115**2, 1104.0**2),
        name="silicon_salzberg_villa",
        valid_range=(1.36, 11.0),
        source=_SALZBERG_VILLA,
    ),
    f"""Crystalline silicon at room temperature, transparent range, from
    Salzberg and Villa's prism measurements (the catalogue's silicon before
    Li's model, which reaches the O band, replaced it).

    Source: {_SALZBERG_VILLA}.
    Form, l in um, valid from 1.36 to 11 um (the span of the measurements):
        n^2 - 1 = 10.6684293 l^2 / (l^2 - 0.301516485^2)
                + 0.0030434748 l^2 / (l^2 - 1.13475115^2)
                + 1.54133408 l^2 / (l^2 - 1104^2)
    The fit follows the measured indices (four decimals) to within about
    4e-4; n = 3.4777 at 1.55 um. Silicon data sets differ at the 1e-3 level
    near 1.55 um, and dn/dT is about 1.8e-4 per kelvin there: for
    resonator-level accuracy use a model at your temperature.
    """,
)

_LUKE = (
    "K. Luke, Y. Okawachi, M. R. E. Lamont, A. L. Gaeta, and M. Lipson, "
    "\"Broadband mid-infrared frequency comb generation in a Si3N4 "
    "microresonator,\" Opt. Lett. 40, 4823-4826 (2015)"
)

silicon_nitride = _entry(
    Sellmeier(
        B=(3.0249, 40314.0),
        C=(0.1353406**2, 1239.842**2),
        name="silicon_nitride",
        valid_range=(0.31, 5.504),
        source=_LUKE,
    ),
    f"""Stoichiometric silicon nitride (Si3N4) deposited by LPCVD, room temperature.

    Source: {_LUKE}.
    Published form, l in um, valid from 0.31 to 5.504 um:
        n^2 - 1 = 3.0249 l^2 / (l^2 - 0.1353406^2)
                + 40314 l^2 / (l^2 - 1239.842^2)
    n = 1.9963 at 1.55 um. Nitride films vary with the deposition process
    (PECVD and silicon-rich films differ by several 1e-2).
    """,
)

_ZELMON = (
    "D. E. Zelmon, D. L. Small, and D. Jundt, \"Infrared corrected Sellmeier "
    "coefficients for congruently grown lithium niobate and 5 mol. % magnesium "
    "oxide-doped lithium niobate,\" J. Opt. Soc. Am. B 14, 3319-3322 (1997)"
)

lithium_niobate_o = _entry(
    Sellmeier(
        B=(2.6734, 1.2290, 12.614),
        C=(0.01764, 0.05914, 474.60),
        name="lithium_niobate_o",
        valid_range=(0.4, 5.0),
        source=_ZELMON,
    ),
    f"""Congruent lithium niobate (LiNbO3, undoped), ordinary index n_o, at 21 C.

    Source: {_ZELMON}.
    Published form, l in um, C_i in um^2, valid from 0.4 to 5 um:
        n_o^2 - 1 = 2.6734 l^2 / (l^2 - 0.01764)
                  + 1.2290 l^2 / (l^2 - 0.05914)
                  + 12.614 l^2 / (l^2 - 474.60)
    n_o = 2.2111 at 1.55 um. The ordinary index applies to light polarised
    perpendicular to the crystal's c axis.
    """,
)

lithium_niobate_e = _entry(
    Sellmeier(
        B=(2.9804, 0.5981, 8.9543),
        C=(0.02047, 0.0666, 416.08),
        name="lithium_niobate_e",
        valid_range=(0.4, 5.0),
        source=_ZELMON,
    ),
    f"""Congruent lithium niobate (LiNbO3, undoped), extraordinary index n_e, at 21 C.

    Source: {_ZELMON}.
    Published form, l in um, C_i in um^2, valid from 0.4 to 5 um:
        n_e^2 - 1 = 2.9804 l^2 / (l^2 - 0.02047)
                  + 0.5981 l^2 / (l^2 - 0.0666)
                  + 8.9543 l^2 / (l^2 - 416.08)
    n_e = 2.1376 at 1.55 um. The extraordinary index applies to light
    polarised along the crystal's c axis (for instance TE modes of an
    x-cut film propagating along y).
    """,
)

_SKAULI = (
    "T. Skauli, P. S. Kuo, K. L. Vodopyanov, T. J. Pinguet, O. Levi, L. A. Eyres, "
    "J. S. Harris, M. M. Fejer, B. Gerard, L. Becouarn, and E. Lallier, "
    "\"Improved dispersion relations for GaAs and applications to nonlinear "
    "optics,\" J. Appl. Phys. 94, 6447-6455 (2003)"
)

# Skauli et al. write n^2 = A + sum_i G_i / (l_i^-2 - l^-2), which is the
# Sellmeier form with B_i = G_i l_i^2 and C_i = l_i^2. The values are those of
# their temperature-dependent model at its reference temperature, 22 C.
_SKAULI_A = 5.372514
_SKAULI_G = (27.83972, 0.031764, 0.00143636)
_SKAULI_L = (0.4431307, 0.8746453, 36.9166)

gaas = _entry(
    Sellmeier(
        B=tuple(g * l * l for g, l in zip(_SKAULI_G, _SKAULI_L)),
        C=tuple(l * l for l in _SKAULI_L),
        A=_SKAULI_A,
        name="gaas",
        valid_range=(0.97, 17.0),
        source=_SKAULI,
    ),
    f"""Gallium arsenide at 22 C.

    Source: {_SKAULI}.
    Published form, l in um, valid from 0.97 to 17 um, here at the model's
    reference temperature (Delta T = 0):
        n^2 = 5.372514 + 27.83972 / (0.4431307^-2 - l^-2)
                       + 0.031764 / (0.8746453^-2 - l^-2)
                       + 0.00143636 / (36.9166^-2 - l^-2)
    evaluated here as the equivalent Sellmeier form with B_i = G_i l_i^2,
    C_i = l_i^2 and A = 5.372514. n = 3.3702 at 1.55 um.
    """,
)

_RAKIC = (
    "A. D. Rakic, A. B. Djurisic, J. M. Elazar, and M. L. Majewski, "
    "\"Optical properties of metallic films for vertical-cavity optoelectronic "
    "devices,\" Appl. Opt. 37, 5271-5283 (1998), Lorentz-Drude model"
)

gold = _entry(
    DrudeLorentz(
        plasma_energy=9.03,
        oscillators=(
            (0.760, 0.0, 0.053),
            (0.024, 0.415, 0.241),
            (0.010, 0.830, 0.345),
            (0.071, 2.969, 0.870),
            (0.601, 4.304, 2.494),
            (4.384, 13.32, 2.214),
        ),
        name="gold",
        valid_range=(HC_EV_UM / 6.0, HC_EV_UM / 0.1),
        source=_RAKIC,
    ),
    f"""Gold, Lorentz-Drude model, room temperature.

    Source: {_RAKIC}.
    eps(w) = 1 - f_0 wp^2 / (w (w + i G_0)) + sum_(j=1..5) f_j wp^2 / (w_j^2 - w^2 - i w G_j),
    w the photon energy in eV; wp = 9.03 eV, f_0 = 0.760, G_0 = 0.053 eV;
    (f_j, w_j / eV, G_j / eV) = (0.024, 0.415, 0.241), (0.010, 0.830, 0.345),
    (0.071, 2.969, 0.870), (0.601, 4.304, 2.494), (4.384, 13.32, 2.214).
    Fitted over photon energies 0.1 to 6 eV, so valid from 0.2066 to 12.4 um.
    Written with exp(-i omega t): Im eps > 0 and n + ik with k > 0.
    At 1.55 um: eps = -93.1 + 11.1i, n = 0.575 + 9.66i.
    """,
)

silver = _entry(
    DrudeLorentz(
        plasma_energy=9.01,
        oscillators=(
            (0.845, 0.0, 0.048),
            (0.065, 0.816, 3.886),
            (0.124, 4.481, 0.452),
            (0.011, 8.185, 0.065),
            (0.840, 9.083, 0.916),
            (5.646, 20.29, 2.419),
        ),
        name="silver",
        valid_range=(HC_EV_UM / 5.0, HC_EV_UM / 0.1),
        source=_RAKIC,
    ),
    f"""Silver, Lorentz-Drude model, room temperature.

    Source: {_RAKIC}.
    eps(w) = 1 - f_0 wp^2 / (w (w + i G_0)) + sum_(j=1..5) f_j wp^2 / (w_j^2 - w^2 - i w G_j),
    w the photon energy in eV; wp = 9.01 eV, f_0 = 0.845, G_0 = 0.048 eV;
    (f_j, w_j / eV, G_j / eV) = (0.065, 0.816, 3.886), (0.124, 4.481, 0.452),
    (0.011, 8.185, 0.065), (0.840, 9.083, 0.916), (5.646, 20.29, 2.419).
    Fitted over photon energies 0.1 to 5 eV, so valid from 0.248 to 12.4 um.
    Written with exp(-i omega t): Im eps > 0 and n + ik with k > 0.
    At 1.55 um: eps = -103.3 + 8.13i, n = 0.400 + 10.17i.
    """,
)

air = _entry(
    Cauchy(
        coefficients=(1.0,),
        name="air",
        source="n = 1 exactly (vacuum); no dispersion",
    ),
    """Air taken as vacuum: n = 1 exactly at every wavelength, dn/dl = 0.

    Source: n = 1 exactly (vacuum); no dispersion.
    Real air at 15 C and 101325 Pa has n - 1 of about 2.7e-4 in the near
    infrared (Ciddor, Appl. Opt. 35, 1566 (1996)); a waveguide's effective
    indices shift by less than that. Where it matters, use a Sellmeier or
    Cauchy model of air at your conditions.
    """,
)

catalogue: dict[str, Material] = {
    m.name: m
    for m in (
        silica,
        silicon,
        silicon_salzberg_villa,
        silicon_nitride,
        lithium_niobate_o,
        lithium_niobate_e,
        gaas,
        gold,
        silver,
        air,
    )
}


# ---------------------------------------------------------------------------
# Anisotropic layers

Component = float | complex | Material
"""One principal index of an Anisotropic layer: a number or a material."""


def _checked_component(value: object, axis: str) -> Component:
    """A principal index, checked as a layer's index is: a material; a real
    number positive and finite; a complex one finite and not zero with a real
    part >= 0 (1.5 + 0j stays complex, as a layer's index does)."""
    if isinstance(value, Material):
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Complex):
        raise TypeError(f"{axis} must be a number or a material, not {type(value).__name__}")
    if isinstance(value, numbers.Real):
        real = float(value)
        if not (math.isfinite(real) and real > 0.0):
            raise ValueError(f"{axis} must be positive and finite, got {value!r}")
        return real
    number = complex(value)
    if not (cmath.isfinite(number) and number.real >= 0.0 and number != 0.0):
        raise ValueError(f"a complex {axis} must be finite and not zero, with a real part >= 0, "
                         f"got {value!r}")
    return number


@dataclasses.dataclass(frozen=True, slots=True)
class Anisotropic:
    """A layer's index with diagonal permittivity: nx along x, the normal to
    the layers; ny along y, across the guide in the plane of the layers; nz
    along z, the direction of propagation. Each is a real number, a complex
    one (k > 0 absorbs) or a material. Give it as a layer's index:

        film = Anisotropic(nx=2.138, ny=2.211, nz=2.211)  # z-cut LiNbO3 near 1.55 um
        stack = Stack([(1.444, 2.0), (film, 0.6), (1.0, 2.0)])

    TE modes (Ey, Hx, Hz) see ny alone. TM modes (Hy, Ex, Ez) obey
    (1/eps_z Hy')' + omega^2 (1 - neff^2 / eps_x) Hy = 0: in a layer
    kx^2 = omega^2 (eps_z / eps_x)(eps_x - neff^2), Hy and Hy' / eps_z
    continuous. So nx sets where TM is guided (below the largest nx) and nz
    how its field bends; Ex = beta Hy / (omega eps0 eps_x) and Ez is
    i Hy' / (omega eps0 eps_z). A layer whose three indices are equal gives
    the results of that isotropic index to the bit, and one with nx = nz
    (x-cut lithium niobate along crystal y, say) is isotropic to TM.

    Called at a vacuum wavelength (um) it gives its three indices there,
    (nx, ny, nz), its materials evaluated.
    """

    nx: Component
    ny: Component
    nz: Component

    def __post_init__(self) -> None:
        for axis in ("nx", "ny", "nz"):
            object.__setattr__(self, axis, _checked_component(getattr(self, axis), axis))

    def __call__(self, wavelength: float) -> tuple[float | complex, float | complex, float | complex]:
        """(nx, ny, nz) at a vacuum wavelength in micrometres."""
        nx, ny, nz = (c(wavelength) if isinstance(c, Material) else c for c in (self.nx, self.ny, self.nz))
        return nx, ny, nz

    @property
    def lossy(self) -> bool:
        """Whether a component is complex or a lossy material (a stack with
        such a layer is searched in the complex plane)."""
        return any(isinstance(c, complex) or (isinstance(c, Material) and c.lossy)
                   for c in (self.nx, self.ny, self.nz))

    def seen_by(self, tm: bool) -> tuple[Component, Component]:
        """(n, nz) as a polarization sees the layer: TE (ny, ny), TM (nx, nz)."""
        return (self.nx, self.nz) if tm else (self.ny, self.ny)


# The crystal axes X, Y, Z (Z the optic axis c) that each cut puts along the
# normal to the film, and the crystal axes a film of that cut may carry light
# along.
_CUTS = {"x": ("y", "z"), "y": ("x", "z"), "z": ("x", "y")}


def lithium_niobate(cut: str, propagation: str | None = None) -> Anisotropic:
    """Congruent lithium niobate (lithium_niobate_o and lithium_niobate_e,
    Zelmon et al. 1997, 0.4 - 5 um) turned to a film: `cut` the crystal axis
    along the film's normal (stack x), `propagation` the crystal axis the
    light travels along (stack z). The uniaxial crystal has n_e along its
    optic axis Z and n_o across it, so each stack axis takes n_e where it is
    crystal Z:

        cut  propagation   (nx,  ny,  nz)   TE sees  TM sees (nx, nz)
        "z"  "x" or "y"    (ne,  no,  no)   no       ne, no
        "x"  "y"           (no,  ne,  no)   ne       no, no (isotropic)
        "x"  "z"           (no,  no,  ne)   no       no, ne
        "y"  "x"           (no,  ne,  no)   ne       no, no (isotropic)
        "y"  "z"           (no,  no,  ne)   no       no, ne

    A z-cut film is the same along any in-plane direction, so `propagation`
    may be left out there; for x- and y-cut films it must be given. The
    components are the materials themselves, evaluated at each wavelength."""
    if not isinstance(cut, str) or cut.lower() not in _CUTS:
        raise ValueError(f"cut must be 'x', 'y' or 'z', got {cut!r}")
    normal = cut.lower()
    allowed = _CUTS[normal]
    if propagation is None:
        if normal != "z":
            raise ValueError(f"an {normal}-cut film needs propagation= (one of {allowed!r}): its "
                             f"modes differ along them")
        along = "x"
    elif not isinstance(propagation, str) or propagation.lower() not in allowed:
        raise ValueError(f"propagation must be one of {allowed!r} for an {normal}-cut film, got "
                         f"{propagation!r}")
    else:
        along = propagation.lower()
    across = ({"x", "y", "z"} - {normal, along}).pop()
    def principal(axis: str) -> Material:
        return lithium_niobate_e if axis == "z" else lithium_niobate_o
    return Anisotropic(nx=principal(normal), ny=principal(across), nz=principal(along))
