# Type stubs of varnelkit._native, the extension module that runs the work of
# varnelkit in C++ with the interpreter lock released (batches on a pool of
# threads). Stacks travel flat: n and d hold the layers of every stack one
# after another, and stack s is layers offsets[s]:offsets[s + 1]. Results come
# back as bytearrays that the package wraps with numpy.frombuffer.
from typing import Any, TypeAlias

import numpy as np
from typing_extensions import Buffer

# NumPy arrays have the buffer protocol; NumPy declares it to type checkers
# only from Python 3.12 on, so they are named here as well.
_Buffer: TypeAlias = Buffer | np.ndarray[Any, Any]
_Along: TypeAlias = _Buffer | tuple[_Buffer, _Buffer]
"""Layers or indices alone, or a tuple of them and the index along the guide
of every layer (nz), for TM through layers with diagonal permittivity."""

class PointError(ValueError):
    """A point of a batch could not be solved: "stack {s}, omega {omega!r}: {reason}"."""

    stack: int
    omega_index: int
    omega: float

class ModeNotFound(IndexError):
    """The mode asked for is not guided: "Mode 3 not found. Only 2 modes (0->1) available.",
    "Mode 1 not found. Only 1 mode (0) available.", "Mode 0 not found. No modes available."."""

    mode: int
    available: int

class CertificationError(RuntimeError):
    """A complex mode search could not make its count and its list agree: the
    message says what failed and how to change the region. Raised by a batch,
    it names its point as PointError does and has the same attributes."""

    stack: int
    omega_index: int
    omega: float

def set_stack_classes(stack: type, material: type, real: type, complex: type, anisotropic: type,
                      /) -> None:
    """The classes init_stack works with, given once when varnelkit is imported."""

def init_stack(stack: Any, layers: Any, unit: str | None, /) -> None:
    """Sets the slots of a new Stack from its checked layers and its unit (its
    program where a layer is a material with a formula)."""

def neffs(
    layers: _Along, omega: float, polarization: int, refine: bool, max_modes: int | None, /
) -> bytearray:
    """The effective indices of the guided modes of one stack (float64 (n, d)
    pairs), descending (float64), all of them or the first max_modes."""

def count(layers: _Along, omega: float, polarization: int, /) -> int:
    """The exact number of guided modes of one stack, -1 where it cannot be formed."""

def light_line_mismatch(layers: _Along, omega: float, polarization: int, /) -> float | None:
    """The Pruefer angle missed on the larger cladding's light line, less pi."""

def neffs_at(
    program: _Buffer, wavelength: float, polarization: int, refine: bool, max_modes: int | None, /
) -> bytearray | None:
    """neffs of a stack given as a program (a Stack's _program) at a vacuum
    wavelength in um, its materials evaluated there in C++; None where a
    material cannot be evaluated there."""

def count_at(program: _Buffer, wavelength: float, polarization: int, /) -> int | None:
    """count of a stack given as a program at a vacuum wavelength in um; -1
    where it cannot be formed, None where a material cannot be evaluated."""

def neffs_batch(
    n: _Along, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int,
    max_modes: int | None = None, track: bool = False, /
) -> tuple[bytearray, bytearray]:
    """Guided-mode counts (int64, one per point, stack-major) and the effective
    indices of every point concatenated in point order (float64). n holds one
    index per layer, or one per layer and omega (n[j * len(omegas) + w]).
    track: each stack's modes ordered by continuity along the omegas (every
    point of a stack then lists its curves, NaN where a curve's mode is absent)."""

def refined_neffs_batch(
    n: _Along, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int,
    max_modes: int | None = None, track: bool = False, /
) -> tuple[bytearray, bytearray]:
    """As neffs_batch, every mode bracketed by the exact count and refined to
    machine precision (no sampled search). n may be a tuple (n, nz) of the
    indices and each layer's index along the guide in the same layout, which
    TM reads where a layer's nz differs from its n."""

def complex_neffs_batch(
    n: _Buffer, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int,
    roots: _Buffer, max_modes: int | None, track: bool, /
) -> tuple[bytearray, bytearray] | tuple[bytearray, bytearray, bytearray]:
    """As neffs_batch for stacks of complex indices (n: (re, im) float64 pairs),
    each stack searched as roots (int64, one per stack) says: 0 sampled, 1
    refined (a stack of real indices), 2 the complex search's bound modes, 3
    its classified search. Values are complex128; a third bytearray of uint8
    kind codes (bit 0, bit 1: grows into the first, the last cladding; code >>
    2: bound, leaky, improper) comes back where a stack is classified."""

def count_batch(
    n: _Along, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int, /
) -> bytearray:
    """The exact number of guided modes at every point (int64), -1 where it cannot be formed."""

def field(
    n: _Buffer, d: _Buffer, omega: float, polarization: int, mode: int, step: float, /
) -> tuple[bytearray, bytearray]:
    """Grid positions (float64[M]) and the components Ex, Ey, Ez, Hx, Hy, Hz one
    after another (complex128[6 * M]) of one mode of one stack."""

def complex_neffs(
    n: _Along, d: _Buffer, omega: float, polarization: int, sheets: int, region: _Buffer, /
) -> tuple[bytearray, bytearray]:
    """Every mode of one stack with complex indices ((re, im) float64 pairs,
    or a tuple of them and the nz of every layer, real or complex) in a
    rectangle of the complex neff plane (complex128, real part descending),
    and the rectangle searched (4 float64)."""

_ModeResult: TypeAlias = tuple[Any, Any, bytes, bytes | None, Any, float | None]

def mode(
    layers: _Along, omega: float, polarization: int, m: int, dn_dwavelength: _Along, /
) -> _ModeResult:
    """Guided mode m of a stack of real indices, refined: (neff, beta,
    amplitudes (complex128[4 * layers]: A, B and the principal component's value
    and slope d/dx at each layer's start) at unit power, power fractions (float64
    per layer), group index, effective width)."""

def listed_mode(
    n: _Along, d: _Buffer, omega: float, polarization: int, sheets: int, neffs: _Buffer, m: int,
    dn_dwavelength: _Along, /
) -> _ModeResult:
    """Mode m of a complex search's list: (neff, beta, amplitudes, power
    fractions or None (leaky), c d beta / d omega (complex), effective width
    or None (leaky)); dn_dwavelength the indices' slopes, given as n is."""

def mode_field(
    n: _Along, d: _Buffer, omega: float, polarization: int, sheets: int, beta_re: float,
    beta_im: float, amplitudes: _Buffer, x: _Buffer, /
) -> bytes:
    """The components Ex, Ey, Ez, Hx, Hy, Hz at the positions x (complex128[6 * len(x)])."""

def mode_overlap(
    n_a: _Along, d_a: _Buffer, polarization_a: int, sheets_a: int, beta_a_re: float,
    beta_a_im: float, amplitudes_a: _Buffer, n_b: _Along, d_b: _Buffer, polarization_b: int,
    sheets_b: int, beta_b_re: float, beta_b_im: float, amplitudes_b: _Buffer, omega: float,
    offset: float, conjugated: bool, /
) -> float | complex:
    """The power coupling efficiency of mode a into mode b displaced by offset
    (conjugated, a float), or the unconjugated coupling (P_ab P_ba) /
    (P_aa P_bb) of two modes of one stack (complex)."""
