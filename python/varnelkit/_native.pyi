# Type stubs of varnelkit._native, the extension module that runs the batch
# work of varnelkit in C++ on a pool of threads with the interpreter lock
# released. Stacks travel flat: n and d hold the layers of every stack one
# after another, and stack s is layers offsets[s]:offsets[s + 1]. Results come
# back as bytearrays that the package wraps with numpy.frombuffer.
from typing import Any, TypeAlias

import numpy as np
from typing_extensions import Buffer

# NumPy arrays have the buffer protocol; NumPy declares it to type checkers
# only from Python 3.12 on, so they are named here as well.
_Buffer: TypeAlias = Buffer | np.ndarray[Any, Any]

class PointError(ValueError):
    """A point of a batch could not be solved: "stack {s}, omega {omega!r}: {reason}"."""

    stack: int
    omega_index: int
    omega: float

class ModeNotFound(IndexError):
    """The mode asked for is not guided: "Mode 3 not found. Only 2 modes (0->1) available."."""

    mode: int
    available: int

class CertificationError(RuntimeError):
    """A complex mode search could not make its count and its list agree: the
    message says what failed and how to change the region."""

def neffs_batch(
    n: _Buffer, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int, /
) -> tuple[bytearray, bytearray]:
    """Guided-mode counts (int64, one per point, stack-major) and the effective
    indices of every point concatenated in point order (float64)."""

def refined_neffs_batch(
    n: _Buffer, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int, /
) -> tuple[bytearray, bytearray]:
    """As neffs_batch, every mode bracketed by the exact count and refined to
    machine precision (no sampled search)."""

def count_batch(
    n: _Buffer, d: _Buffer, offsets: _Buffer, omegas: _Buffer, polarization: int, workers: int, /
) -> bytearray:
    """The exact number of guided modes at every point (int64), -1 where it cannot be formed."""

def field(
    n: _Buffer, d: _Buffer, omega: float, polarization: int, mode: int, step: float, /
) -> tuple[bytearray, bytearray]:
    """Grid positions (float64[M]) and the components Ex, Ey, Ez, Hx, Hy, Hz one
    after another (complex128[6 * M]) of one mode of one stack."""

def complex_neffs(
    n: _Buffer, d: _Buffer, omega: float, polarization: int, sheets: int, region: _Buffer, /
) -> tuple[bytearray, bytearray]:
    """Every mode of one stack with complex indices ((re, im) float64 pairs) in
    a rectangle of the complex neff plane (complex128, real part descending),
    and the rectangle searched (4 float64)."""

def mode(
    n: bytes, d: bytes, omega: float, polarization: int, m: int, energy_permittivity: bytes, /
) -> tuple[float, bytes, bytes, float, float] | tuple[str, int]:
    """Guided mode m refined, with its unit-power amplitudes (complex128[2 * layers]),
    power fractions (float64 per layer), group index and effective width; or
    (message, available) where mode m is not guided."""

def mode_field(
    n: bytes, d: bytes, omega: float, polarization: int, beta: float, amplitudes: bytes, x: bytes, /
) -> bytes:
    """The components Ex, Ey, Ez, Hx, Hy, Hz at the positions x (complex128[6 * len(x)])."""

def mode_overlap(
    n_a: bytes, d_a: bytes, beta_a: float, polarization_a: int, amplitudes_a: bytes,
    n_b: bytes, d_b: bytes, beta_b: float, polarization_b: int, amplitudes_b: bytes,
    omega: float, offset: float, /
) -> float:
    """The power coupling efficiency of mode a into mode b displaced by offset."""

def complex_mode(
    n: _Buffer, d: _Buffer, omega: float, polarization: int, sheets: int, neff_re: float,
    neff_im: float, /
) -> tuple[bytes, bytes | None, float | None]:
    """One mode of a stack with complex indices ((re, im) float64 pairs) at neff:
    its unit-power amplitudes (complex128[2 * layers]), power fractions (float64
    per layer) and effective width; for a leaky mode the amplitudes at peak 1 and
    None twice."""

def complex_mode_field(
    n: _Buffer, d: _Buffer, omega: float, polarization: int, sheets: int, neff_re: float,
    neff_im: float, amplitudes: _Buffer, x: _Buffer, /
) -> bytes:
    """The components Ex, Ey, Ez, Hx, Hy, Hz at the positions x (complex128[6 * len(x)])."""
