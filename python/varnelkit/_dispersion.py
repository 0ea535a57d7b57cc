"""Dispersion and cut-off of one guided mode of a lossless stack: the group
index, the group-velocity dispersion and the dispersion parameter over
wavelength, and the wavelength where the mode stops being guided."""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from . import _native
from ._checks import TWO_PI, FloatArray, PolarizationLike, mode_index, omegas_of, polarization_code
from .materials import Material

if TYPE_CHECKING:
    from ._stack import Stack

C = 299792458.0
"""The speed of light in vacuum, m/s (exact)."""

UNIT_METRES = {None: 1e-6, "um": 1e-6, "\u00b5m": 1e-6, "nm": 1e-9, "mm": 1e-3, "m": 1.0}
"""Metres per length unit of a stack, by its unit (None: micrometres)."""

STEP = 2.0**-9
"""The step of the differences of the group index, relative to the
wavelength: h = wavelength / 512."""

# First-derivative stencils of five points, offsets in steps of h, and the
# weights over 12 h: central, error h^4/30 f^(5); one-sided, error h^4/5 f^(5).
CENTRAL = ((-2, 1.0), (-1, -8.0), (1, 8.0), (2, -1.0))
BACKWARD = ((0, 25.0), (-1, -48.0), (-2, 36.0), (-3, -16.0), (-4, 3.0))
FORWARD = ((0, -25.0), (1, 48.0), (2, -36.0), (3, 16.0), (4, -3.0))


@dataclass(frozen=True, slots=True, eq=False)
class Dispersion:
    """The dispersion of one guided mode over wavelength (Stack.dispersion):
    read-only float64 arrays, one value per wavelength, NaN where the mode
    is not guided (and beta2 and D NaN where it is not guided close enough
    on either side to take the difference).

    wavelength: the vacuum wavelengths, in the stack's unit.
    neff: the effective index, refined to machine precision.
    group_index: c / v_g = neff - wavelength d neff/d wavelength, from energy
        over power (Mode.group_index), material dispersion included.
    beta2: the group-velocity dispersion d^2 beta / d omega^2 in ps^2/km.
    D: the dispersion parameter d(1/v_g)/d wavelength in ps/(nm km),
        = -2 pi c beta2 / wavelength^2 (normal dispersion: D < 0, beta2 > 0).
    """

    wavelength: FloatArray
    neff: FloatArray
    group_index: FloatArray
    beta2: FloatArray
    D: FloatArray
    polarization: str
    mode: int

    def __repr__(self) -> str:
        return (f"<Dispersion of {self.polarization}{self.mode} at {self.wavelength.size} "
                f"wavelengths>")


def unit_metres(stack: Stack) -> float:
    try:
        return UNIT_METRES[stack.unit]
    except KeyError:
        raise ValueError(
            f"dispersion needs the length unit in metres: a stack's unit must be None (um), 'um', "
            f"'nm', 'mm' or 'm', got {stack.unit!r}") from None


def layers_at(indices: Sequence[Any], at: FloatArray, strict: bool) -> tuple[FloatArray, FloatArray]:
    """The indices (numbers or materials) and their slopes dn/dwavelength of
    every layer at every wavelength, shape (wavelengths, layers), each
    distinct material evaluated once over all of them. strict: a material
    asked outside its range raises (naming it); else the row is NaN."""
    n = np.empty((at.size, len(indices)), dtype=np.float64)
    slopes = np.zeros_like(n)
    found: dict[int, tuple[FloatArray, FloatArray]] = {}
    for j, index in enumerate(indices):
        if not isinstance(index, Material):
            n[:, j] = index
            continue
        if id(index) not in found:
            low, high = index.valid_range
            inside = (at >= low) & (at <= high)
            if strict and not bool(np.all(inside)):
                index(at)  # raises, naming the range
            values = np.full(at.size, np.nan)
            values[inside] = index(at[inside])
            dn = np.zeros(at.size)
            dn[inside] = index.dn_dwavelength(at[inside])
            found[id(index)] = values, dn
        n[:, j], slopes[:, j] = found[id(index)]
    return n, slopes


def group_indices(stack: Stack, at: FloatArray, code: int, m: int, strict: bool,
                  along: Sequence[Any] | None = None) -> tuple[FloatArray, FloatArray]:
    """neff and the group index of mode m at every wavelength (the bits of
    Stack.mode), NaN where it is not guided or (strict=False) a material is
    asked outside its range. `along`: the nz of every layer, for TM through
    anisotropic layers (the stack is then their nx)."""
    n, slopes = layers_at([index for index, _ in stack.layers], at, strict)
    nz, along_slopes = (n, slopes) if along is None else layers_at(along, at, strict)
    usable = np.all(np.isfinite(n) & (n > 0.0) & np.isfinite(nz) & (nz > 0.0), axis=1)
    if strict and not bool(np.all(usable)):
        stack._layers_at(float(at[np.flatnonzero(~usable)[0]]))  # raises, naming the layer
    neff = np.full(at.size, np.nan)
    group = np.full(at.size, np.nan)
    d = stack.d
    for i in np.flatnonzero(usable).tolist():
        packed: Any = np.column_stack([n[i], d]).reshape(-1)
        slope: Any = slopes[i]
        if along is not None:
            packed, slope = (packed, nz[i]), (slope, along_slopes[i])
        try:
            value, _, _, _, g, _ = _native.mode(packed, TWO_PI / float(at[i]), code, m, slope)
        except _native.ModeNotFound:
            continue
        neff[i], group[i] = value, g
    return neff, group


def dispersion(stack: Stack, wavelengths: npt.ArrayLike, polarization: PolarizationLike = "TE",
               m: int = 0) -> Dispersion:
    """See Stack.dispersion."""
    omegas_of(wavelengths, None)  # a 1-D array of positive finite wavelengths
    at = np.array(wavelengths, dtype=np.float64, ndmin=1)
    code = polarization_code(polarization)
    m = mode_index(m)
    stack, along = stack._polarized(code)  # anisotropic layers as the polarization sees them
    if stack.complex_indices:
        raise ValueError("dispersion is that of a lossless guide (group index from energy over "
                         "power); a stack with complex indices gives Re(c d beta/d omega) from "
                         "neffs at nearby wavelengths")
    metres = unit_metres(stack)
    neff, group = group_indices(stack, at, code, m, strict=True, along=along)
    h = at * STEP
    slope = np.full(at.size, np.nan)  # d n_g / d wavelength, per length unit
    pending = np.isfinite(group)
    for stencil in (CENTRAL, BACKWARD, FORWARD):
        rows = np.flatnonzero(pending)
        if rows.size == 0:
            break
        total = np.zeros(rows.size)
        for offset, weight in stencil:
            if offset == 0:
                values = group[rows]
            else:
                _, values = group_indices(stack, at[rows] + offset * h[rows], code, m, strict=False,
                                          along=along)
            total += weight * values
        estimate = total / (12.0 * h[rows])
        done = np.isfinite(estimate)
        slope[rows[done]] = estimate[done]
        pending[rows[done]] = False
    d_si = slope / (C * metres)  # s/m^2
    wavelength_m = at * metres
    beta2_si = -(wavelength_m * wavelength_m) / (TWO_PI * C) * d_si  # s^2/m
    result = Dispersion(at, neff, group, beta2_si * 1e27, d_si * 1e6,
                        "TE" if code == 0 else "TM", m)
    for values in (result.wavelength, result.neff, result.group_index, result.beta2, result.D):
        values.flags.writeable = False
    return result


def check_bracket(guided: Callable[[float], bool], short: float, long: float, name: str,
                  unit: str, ends: str, short_advice: str) -> None:
    """Refuses a bracket of wavelengths that does not hold the cut-off: the
    mode must be guided at its short end and not at its long end."""
    if not guided(short):
        raise ValueError(f"{name} is not guided at {short!r}{unit}, the short end of {ends}: "
                         f"{short_advice}")
    if guided(long):
        raise ValueError(f"{name} is still guided at {long!r}{unit}, the long end of {ends}: "
                         f"its cut-off lies beyond")


def cutoff_wavelength(stack: Stack, polarization: PolarizationLike = "TE", m: int = 0,
                      between: tuple[float, float] | None = None) -> float:
    """See Stack.cutoff_wavelength."""
    code = polarization_code(polarization)
    pol = "TE" if code == 0 else "TM"
    m = mode_index(m)
    view, along = stack._polarized(code)  # anisotropic layers as the polarization sees them
    if along is None and view is not stack:
        return cutoff_wavelength(view, polarization, m, between)
    if stack.complex_indices:
        raise ValueError("a stack with complex indices has no sharp cut-off (its modes turn lossy "
                         "and leaky gradually); cut-off is that of a lossless stack")

    def guided(wavelength: float) -> bool:
        return int(stack.count(wavelength, pol)) > m

    if between is not None:
        short, long = checked_between(between)
        check_bracket(guided, short, long, f"{pol}{m}", "", "between=", "give a shorter one")
    else:
        short, long, found = default_bracket(view, pol, m, guided)
        if not found:
            return math.inf
    # The count brackets the step from m + 1 to m modes; the step itself is
    # found on the continuous phase the count reads, evaluated on the
    # cladding's line exactly, down to adjacent doubles.
    def above(wavelength: float) -> bool:
        layers: Any = np.column_stack([view._real_indices_at(wavelength), view.d]).reshape(-1)
        if along is not None:
            layers = (layers, layers_at(along, np.array([wavelength]), True)[0][0])
        mismatch = _native.light_line_mismatch(layers, TWO_PI / wavelength, code)
        if mismatch is None:
            raise ValueError(f"the modes of {stack!r} cannot be counted at {wavelength!r}")
        return mismatch - m * math.pi > 0.0

    if not above(short) or above(long):  # a bracket the count made but the phase does not see
        raise ValueError(f"the cut-off of {pol}{m} cannot be bracketed between {short!r} and "
                         f"{long!r}: give between= closer to it")
    while True:
        middle = short + (long - short) / 2.0
        if middle <= short or middle >= long:
            return long
        if above(middle):
            short = middle
        else:
            long = middle


def checked_between(between: object) -> tuple[float, float]:
    try:
        short, long = (float(v) for v in between)  # type: ignore[attr-defined]
    except (TypeError, ValueError):
        raise TypeError(f"between must be a pair of wavelengths (short, long), "
                        f"got {between!r}") from None
    if not (0.0 < short < long < math.inf):
        raise ValueError(f"between must hold two wavelengths with 0 < short < long, finite, got "
                         f"{between!r}")
    return short, long


# Without between=, the longest wavelength searched, in optical thicknesses of
# the stack: a mode still guided there is taken to have no cut-off.
LONGEST = 1e7


def default_bracket(stack: Stack, pol: str, m: int,
                    guided: Callable[[float], bool]) -> tuple[float, float, bool]:
    """(short, long, found): a wavelength where mode m is guided and a longer
    one where it is not; found False where it is guided up to LONGEST optical
    thicknesses (no cut-off: the fundamental modes of equal claddings)."""
    low, high = 0.0, math.inf
    for index, _ in stack.layers:
        if isinstance(index, Material):
            low, high = max(low, index.valid_range[0]), min(high, index.valid_range[1])
    if low >= high:
        raise ValueError("the stack's materials have no wavelength in common")
    if len(stack.layers) == 2:
        raise ValueError("a single interface of lossless media guides no mode at any wavelength")
    inner = stack.layers[1:-1]
    probe = low if low > 0.0 else 1.0
    n = stack.indices(probe)
    n_max = float(np.max(n))
    if not stack._has_materials() and n_max <= max(float(n[0]), float(n[-1])):
        raise ValueError(f"{pol}{m} is not guided at any wavelength: no layer's index exceeds "
                         f"both claddings'")
    thickness = max(stack.thickness, 1e-300)
    if math.isfinite(high):
        check_bracket(guided, low, high, f"{pol}{m}", " um", "the materials' common range",
                      "no cut-off in it")
        return low, high, True
    # Numbers (or materials valid at every wavelength): from the stack's
    # optical thickness down until the mode is guided, and up until it is not.
    scale = n_max * thickness
    short = max(scale, low * 2.0) if low > 0 else scale
    for _ in range(200):
        if guided(short):
            break
        short /= 2.0
        if short <= low or not inner:
            raise ValueError(f"{pol}{m} is not guided at any wavelength")
    else:
        raise ValueError(f"{pol}{m} is not guided at any wavelength")
    long = short * 2.0
    while guided(long):
        if long > LONGEST * scale:
            return short, long, False
        short, long = long, long * 2.0
    return short, long, True
