"""Checks of the user's arguments, shared by Stack, sweep and the plotting helper.

Every check runs before any work and names the offending value: a wrong kind
of object is a TypeError, a value out of range a ValueError. The native module
only ever sees arguments that passed them.
"""

from __future__ import annotations

import math
import numbers
import os
from typing import TypeAlias

import numpy as np
import numpy.typing as npt

import varnel

# omega = 2 pi / wavelength, always formed as TWO_PI / wavelength (two IEEE
# roundings: the product is exact), the same in Python and in NumPy, so that a
# wavelength gives the bits that varnel gives for `2.0 * math.pi / wavelength`.
TWO_PI = 2.0 * math.pi

PolarizationLike: TypeAlias = str | varnel.Polarization
"""A polarization: the string "TE" or "TM", or varnel.Polarization.TE / .TM."""

FloatArray: TypeAlias = npt.NDArray[np.float64]


def real_number(value: object, name: str) -> float:
    """`value` as a float; bools, strings and complex numbers are refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def index_number(value: object, name: str) -> float | complex:
    """A refractive index: a real number as a float, a complex one (n + 1j*k,
    k > 0 for loss) as a complex, even with a zero imaginary part; bools and
    strings are refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Complex):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(value, numbers.Real):
        return float(value)
    return complex(value)


def positive_finite(value: object, name: str) -> float:
    number = real_number(value, name)
    if not (math.isfinite(number) and number > 0.0):
        raise ValueError(f"{name} must be positive and finite, got {number!r}")
    return number


def wavelength_and_omega(wavelength: float | None, omega: float | None) -> tuple[float, float]:
    """The vacuum wavelength and the free-space wavenumber from exactly one
    of them: the wavelength as given (materials are evaluated there, not at
    2 pi / (2 pi / wavelength), which may round past the end of their range)
    and omega = 2 pi / wavelength, or omega as given and 2 pi / omega."""
    value = omega_of(wavelength, omega)
    if omega is None:
        return positive_finite(wavelength, "wavelength"), value
    return TWO_PI / value, value


def omega_of(wavelength: float | None, omega: float | None) -> float:
    """The free-space wavenumber from exactly one of the wavelength and omega."""
    if wavelength is not None and omega is not None:
        raise ValueError(
            f"give the wavelength or omega=, not both (wavelength={wavelength!r}, omega={omega!r})"
        )
    if omega is not None:
        return positive_finite(omega, "omega")
    if wavelength is None:
        raise ValueError("give the wavelength or omega=; got neither")
    return TWO_PI / positive_finite(wavelength, "wavelength")


def omegas_of(wavelengths: npt.ArrayLike | None, omega: npt.ArrayLike | None) -> FloatArray:
    """The free-space wavenumbers of a sweep, from exactly one of the
    wavelengths and omega, as a 1-D float64 array (a scalar is one value)."""
    if wavelengths is not None and omega is not None:
        raise ValueError("give the wavelengths or omega=, not both")
    if wavelengths is None and omega is None:
        raise ValueError("give the wavelengths or omega=; got neither")
    name = "omega" if wavelengths is None else "wavelengths"
    given = np.asarray(omega if wavelengths is None else wavelengths)
    if given.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be real numbers, not an array of {given.dtype}")
    values = np.array(given, dtype=np.float64, ndmin=1)
    if values.ndim != 1:
        raise ValueError(f"{name} must be a 1-D array, got shape {values.shape}")
    bad = np.flatnonzero(~(np.isfinite(values) & (values > 0.0)))
    if bad.size:
        i = int(bad[0])
        raise ValueError(f"{name}[{i}] must be positive and finite, got {float(values[i])!r}")
    if wavelengths is None:
        return values
    with np.errstate(over="ignore"):  # a wavelength below 2 pi / DBL_MAX: omega inf, refused
        omegas: FloatArray = TWO_PI / values  # as a scalar's omega is, by the search
    return omegas


def wavelength_array(wavelength: object, omega: object) -> tuple[FloatArray, FloatArray, bool] | None:
    """(wavelengths, omegas, by_omega) where the wavelengths or omega= are
    given as a 1-D array (a list, a tuple or a NumPy array), each checked
    positive and finite; None where they are one number. The wavelengths are
    as given (materials are evaluated there), or 2 pi / omega."""
    given = omega if wavelength is None else wavelength
    if not isinstance(given, (list, tuple, np.ndarray)) or np.ndim(given) == 0:
        return None
    omegas = omegas_of(wavelength, omega)  # type: ignore[arg-type]
    if wavelength is None:
        return TWO_PI / omegas, omegas, True
    return np.array(wavelength, dtype=np.float64, ndmin=1), omegas, False


def polarization_code(polarization: object) -> int:
    """0 for TE, 1 for TM, as the native module numbers them."""
    if isinstance(polarization, str):
        if polarization == "TE":
            return 0
        if polarization == "TM":
            return 1
    elif isinstance(polarization, varnel.Polarization):
        return 0 if polarization == varnel.Polarization.TE else 1
    raise ValueError(
        f"polarization must be 'TE', 'TM' or a varnel.Polarization, got {polarization!r}"
    )


def workers_of(workers: object, default: int | None = None) -> int:
    """The number of threads: `default` (every core when None) for None, else a positive int."""
    if workers is None:
        return default if default is not None else os.cpu_count() or 1
    if isinstance(workers, bool) or not isinstance(workers, numbers.Integral) or workers < 1:
        raise ValueError(f"workers must be a positive integer or None, got {workers!r}")
    return int(workers)


def mode_index(mode: object) -> int:
    if isinstance(mode, bool) or not isinstance(mode, numbers.Integral):
        raise TypeError(f"mode must be an integer, not {type(mode).__name__}")
    if mode < 0:
        raise ValueError(f"mode must be 0 or more, got {mode!r}")
    return int(mode)
