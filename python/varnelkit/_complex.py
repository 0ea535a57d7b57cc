"""Modes of stacks with complex indices: lossy, metallic and leaky.

With fields exp(i(beta z - omega t)) an index n + 1j*k with k > 0 absorbs and
a mode that loses power along z has Im(neff) > 0; its power decays as
exp(-2 omega Im(neff) z), 20 log10(e) omega Im(neff) dB per unit length.

Every mode inside a region of the complex plane is found: the number of
modes is the winding number of the stack's characteristic function along
the region's boundary (the argument principle), the region is split until
each part holds one mode, and each is refined to machine precision. When
the count and the list cannot be made to agree (modes closer than a double
resolves, such as the plasmons of the two faces of a thick metal film, in a
stack that is not its own mirror image: in one that is, the even and the odd
modes are searched apart and such a pair is listed even first; a
mode on or too close to the boundary of a given region, a region across a
cladding's branch cut) varnelkit.CertificationError, a RuntimeError, says
what failed and what to change: the list is never silently incomplete, and
every value in it is a mode (the fields walked in from both claddings meet
there). The search stops promptly on Ctrl-C (KeyboardInterrupt).

The default region (region=None) is set in the plane of neff**2, with S
the largest |n|**2 of the stack:
- every mode that decays into both claddings (for TE provably: Im(neff**2)
  is an average of Im(n**2) over the field and Re(neff**2) is at most the
  largest Re(n**2); for TM the same bounds, with a margin) with
  Re(neff**2) > -0.02 S, including modes below a lossy cladding's real
  index; for TM with a metal layer Re(neff**2) reaches 4 S (its plasmons);
- with leaky=True, also the leaky and improper waves up to 0.25 S higher in
  Im(neff**2) (Im(neff) of 0.1 to 0.5 and more, the leaky waves of
  published tables);
- except a strip of half-width 1e-9 S along each cladding's branch cut, the
  radiation continuum, where a mode neither decays nor grows in that
  cladding.
A given region is a rectangle of the neff plane and is searched as given.

Bound modes decay into both claddings. With leaky=True every zero of the
relation is listed once, with what its field does in the claddings (kind):
"leaky" where it grows into one or both claddings as an outgoing wave (the
cladding's transverse wavenumber mainly real, Re(neff**2) < Re(n**2): a
mode radiating into a substrate), "improper" where it grows into a cladding
without radiating into it (Re(neff) above that cladding's index, or a metal
cladding): a solution of the equations but not a field a source excites.
The loss of a leaky mode behind a thick barrier (substrate leakage through
a buried oxide) is exact in size and sign down to the smallest the double
holds: where the root cannot resolve it, it comes from first order in the
coupling through the barrier, e^{-2 kappa t}.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any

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
    """The modes of neffs(..., leaky=True): every zero of the default region
    (or of `region`) on the four choices of the claddings' sheets, each
    once, real part descending.

    neff: the complex effective indices. kind: "bound" (decays into both
    claddings; also a wave radiating into an absorbing cladding that
    absorbs it faster than the mode loses power, so that it still decays
    there), "leaky" (grows into one or both claddings and radiates into
    each it grows into: an outgoing wave there, Re(neff**2) < Re(n**2)) or
    "improper" (grows into a cladding without radiating into it: above that
    cladding's index, or into a metal). leaky_first, leaky_last: whether the
    field grows into the first / the last cladding. So the substrate-leaky
    modes of a guide on a substrate listed first are
    `neff[(kind == "leaky") & leaky_first & ~leaky_last]`."""

    neff: ComplexArray
    kind: npt.NDArray[np.str_]
    leaky_first: BoolArray
    leaky_last: BoolArray


KINDS = ("bound", "leaky", "improper")


def mode_kind(layers: Sequence[tuple[float | complex, float]], neff: complex, sheets: int) -> str:
    """The kind of a zero found on `sheets` (see LeakyModes); the core's
    complex_mode_kind, the same rule."""
    if sheets == BOUND:
        return "bound"
    improper = False
    for bit, (n, _) in ((LEAKY_FIRST, layers[0]), (LEAKY_LAST, layers[-1])):
        if sheets & bit:
            eps = complex(n) ** 2
            improper |= not (eps.real > 0.0 and (neff * neff).real < eps.real)
    return "improper" if improper else "leaky"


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
    nz: Sequence[float | complex] | None = None,
) -> ComplexArray:
    """The modes on one choice of sheets, real part descending; `nz` the
    index along the guide of every layer for TM through anisotropic layers
    (the layers' indices then their nx)."""
    n: Any = np.array([complex(n) for n, _ in layers], dtype=np.complex128).view(np.float64)
    if nz is not None:
        n = (n, np.array([complex(z) for z in nz], dtype=np.complex128).view(np.float64))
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
    nz: Sequence[float | complex] | None = None,
) -> LeakyModes:
    """The modes on all four choices of sheets, merged by real part. In the
    default regions each zero belongs to one search alone (the core keeps a
    zero on a leaky sheet only where that sheet differs from the bound
    one); a given region is searched on every sheet as given, and a zero
    that two sheets share there (below a leaky cladding's line, where its
    leaky sheet is its bound one) is listed once, on the bound one."""
    parts = [(sheets, search(layers, omega, polarization, sheets, region, nz))
             for sheets in (BOUND, LEAKY_FIRST, LEAKY_LAST, LEAKY_BOTH)]
    neff = np.concatenate([values for _, values in parts])
    codes = np.concatenate([np.full(values.size, sheets, dtype=np.int64) for sheets, values in parts])
    if region is not None:
        keep = np.ones(neff.size, dtype=bool)
        for i in range(neff.size):
            for j in range(i):
                if keep[j] and abs(neff[i] - neff[j]) <= 1e-12 * abs(neff[j]):
                    keep[i] = False
        neff, codes = neff[keep], codes[keep]
    order = np.argsort(-neff.real, kind="stable")
    neff, codes = neff[order], codes[order]
    kind = np.array([mode_kind(layers, complex(z), int(c)) for z, c in zip(neff, codes)], dtype="<U8")
    result = LeakyModes(neff, kind, (codes & LEAKY_FIRST) != 0, (codes & LEAKY_LAST) != 0)
    for values in (result.neff, result.kind, result.leaky_first, result.leaky_last):
        values.flags.writeable = False
    return result
