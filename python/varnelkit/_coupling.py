"""The coupling length of a pair of supermodes, from refined roots."""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np

from ._checks import PolarizationLike, mode_index, omega_of, polarization_code
from ._stack import Stack

# The refined effective indices lie within a couple of units in the last place
# of the true roots (checked against a 30-digit reference); the splitting of
# two of them is then known to within ROOT_ULPS ulp of each, 2 * ROOT_ULPS in all.
ROOT_ULPS = 2.0


def polarization_name(polarization: PolarizationLike) -> str:
    return "TE" if polarization_code(polarization) == 0 else "TM"


def coupling_length(
    stack: Stack,
    wavelength: float | None = None,
    polarization: PolarizationLike = "TE",
    *,
    modes: tuple[int, int] = (0, 1),
    rtol: float = 1e-6,
    omega: float | None = None,
) -> float:
    """The coupling length L = pi / |beta_a - beta_b| of two supermodes (by
    default modes 0 and 1, the even and odd supermode of two coupled guides),
    in the stack's length unit: the distance over which light launched into one
    guide crosses to the other.

    The two propagation constants come from the refined roots (Stack.neffs'
    default), each within a couple of units in the last place of the true root,
    so the splitting is known to within about 4 ulp of beta. Raises ValueError
    when the stack does not guide both modes, or when that uncertainty exceeds
    `rtol` of the splitting (the pair cannot be resolved in double precision to
    that accuracy): with the default 1e-6, splittings down to some 1e-10 of
    neff; a looser rtol reaches further."""
    if not isinstance(stack, Stack):
        raise TypeError(f"stack must be a Stack, not {type(stack).__name__}")
    if not (isinstance(rtol, (int, float)) and not isinstance(rtol, bool) and rtol > 0.0):
        raise ValueError(f"rtol must be a positive number, got {rtol!r}")
    if isinstance(modes, (str, bytes)) or not isinstance(modes, Sequence) or len(modes) != 2:
        raise TypeError(f"modes must be a pair of mode numbers, got {modes!r}")
    a, b = (mode_index(m) for m in modes)
    omega_value = omega_of(wavelength, omega)
    neffs = stack.neffs(omega=omega_value, polarization=polarization)
    if not (0 <= a < neffs.size and 0 <= b < neffs.size and a != b):
        raise ValueError(
            f"modes must be two different guided modes, got {modes!r}; the stack guides "
            f"{neffs.size} {polarization_name(polarization)} mode{'' if neffs.size == 1 else 's'}"
        )
    beta_a, beta_b = omega_value * float(neffs[a]), omega_value * float(neffs[b])
    splitting = abs(beta_a - beta_b)
    uncertainty = 2.0 * ROOT_ULPS * float(np.spacing(max(beta_a, beta_b)))
    if not splitting > uncertainty / rtol:
        raise ValueError(
            f"the splitting of modes {a} and {b}, {splitting / max(beta_a, beta_b):.3g} of beta, "
            f"cannot be resolved to rtol={rtol!r} in double precision (beta is known to "
            f"{uncertainty / max(beta_a, beta_b):.2g} of itself); pass a larger rtol to accept "
            "a less accurate coupling length"
        )
    return math.pi / splitting
