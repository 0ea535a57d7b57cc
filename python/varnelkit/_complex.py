"""Modes of stacks with complex indices: lossy, metallic and leaky.

With fields exp(i(beta z - omega t)) an index n + 1j*k with k > 0 absorbs and
a mode that loses power along z has Im(neff) > 0; its power decays as
exp(-2 omega Im(neff) z), 20 log10(e) omega Im(neff) dB per unit length.

Every mode inside a rectangle of the complex neff plane is found: the number
of modes is the winding number of the stack's characteristic function along
the rectangle's boundary (the argument principle), the rectangle is split
until each part holds one mode, and each is refined to machine precision by
Muller's method. When the count and the list cannot be made to agree (modes
that cannot be separated, a mode on or too close to the boundary, a region
across a cladding's branch cut) varnelkit.CertificationError, a RuntimeError,
says what failed and what to change (narrow, widen or move the region): the
list is never silently incomplete. The search stops promptly on Ctrl-C
(KeyboardInterrupt).

Bound modes decay into both claddings. A leaky mode grows into one or both
(it takes the other root of the cladding's decay rate, as a mode that
radiates into a substrate does) and is found with leaky=True.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from . import _native
from ._checks import real_number

ComplexArray = npt.NDArray[np.complex128]
BoolArray = npt.NDArray[np.bool_]
Region = tuple[float, float, float, float]
"""(re_min, re_max, im_min, im_max): a rectangle of the complex neff plane."""

# The sheets searched with leaky=True: bit 0 is the first cladding's leaky
# sheet, bit 1 the last's.
BOUND, LEAKY_FIRST, LEAKY_LAST, LEAKY_BOTH = 0, 1, 2, 3


@dataclass(frozen=True, slots=True, eq=False)
class LeakyModes:
    """The modes of neffs(..., leaky=True): bound and leaky together, real
    part descending.

    neff: the complex effective indices. kind: "bound" (decaying into both
    claddings) or "leaky" (growing into at least one). leaky_first,
    leaky_last: whether the field grows into the first / the last cladding."""

    neff: ComplexArray
    kind: npt.NDArray[np.str_]
    leaky_first: BoolArray
    leaky_last: BoolArray


def checked_region(region: object) -> Region | None:
    """None, or four finite real numbers (a sequence or an array) with
    0 < re_min < re_max and im_min < im_max."""
    if region is None:
        return None
    if isinstance(region, (str, bytes)) or not isinstance(region, Iterable):
        raise TypeError(f"region must be (re_min, re_max, im_min, im_max), got {region!r}")
    items = list(region)
    if len(items) != 4:
        raise TypeError(f"region must be (re_min, re_max, im_min, im_max), got {region!r}")
    values = tuple(real_number(v, f"region[{i}]") for i, v in enumerate(items))
    re_min, re_max, im_min, im_max = values
    if not (all(math.isfinite(v) for v in values) and 0.0 < re_min < re_max and im_min < im_max):
        raise ValueError(
            "region must be finite with 0 < re_min < re_max and im_min < im_max, "
            f"got {region!r}"
        )
    return re_min, re_max, im_min, im_max


def search(
    layers: Sequence[tuple[float | complex, float]],
    omega: float,
    polarization: int,
    sheets: int,
    region: Region | None,
) -> ComplexArray:
    """The modes on one choice of sheets, real part descending."""
    n = np.array([complex(n) for n, _ in layers], dtype=np.complex128).view(np.float64)
    d = np.array([d for _, d in layers], dtype=np.float64)
    bounds = np.array(region if region is not None else (), dtype=np.float64)
    values, _ = _native.complex_neffs(n, d, omega, polarization, sheets, bounds)
    found = np.frombuffer(values, dtype=np.complex128)
    found.flags.writeable = False
    return found


def leaky_search(
    layers: Sequence[tuple[float | complex, float]],
    omega: float,
    polarization: int,
    region: Region | None,
) -> LeakyModes:
    """The modes on all four choices of sheets, merged by real part."""
    parts = [(sheets, search(layers, omega, polarization, sheets, region))
             for sheets in (BOUND, LEAKY_FIRST, LEAKY_LAST, LEAKY_BOTH)]
    neff = np.concatenate([values for _, values in parts])
    codes = np.concatenate([np.full(values.size, sheets, dtype=np.int64) for sheets, values in parts])
    order = np.argsort(-neff.real, kind="stable")
    neff, codes = neff[order], codes[order]
    kind = np.where(codes == BOUND, "bound", "leaky")
    result = LeakyModes(neff, kind, (codes & LEAKY_FIRST) != 0, (codes & LEAKY_LAST) != 0)
    for values in (result.neff, result.kind, result.leaky_first, result.leaky_last):
        values.flags.writeable = False
    return result
