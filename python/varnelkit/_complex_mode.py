"""The ComplexMode value: one mode of a stack with complex indices (lossy,
metallic, gain) or a leaky mode, with its field and exact properties."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from . import _complex, _native
from ._checks import FloatArray

if TYPE_CHECKING:
    from ._stack import Field, Stack

ComplexArray = npt.NDArray[np.complex128]
DB_PER_NEPER = 20.0 / math.log(10.0)


@dataclass(frozen=True, slots=True, eq=False)
class ComplexMode:
    """One mode of a stack with complex indices, or a leaky mode, at one
    wavelength, with its field and properties in closed form (the two
    exponentials of every layer; no grid).

    Made by `Stack.mode(wavelength, polarization, mode)` on a stack with a
    complex index (a complex number or a lossy material such as
    `materials.gold`), or by `Stack.mode(..., leaky=True)` on any stack.
    Mode numbers follow `Stack.neffs` (real part descending, in the default
    region or in `region=`), so `stack.mode(w, p, m).neff` is
    `stack.neffs(w, p)[m]` (with leaky=True, `neffs(w, p, leaky=True).neff[m]`).

    Conventions are those of `Mode`: fields exp(i (beta z - omega t)), an
    index n + ik with k > 0 absorbs, and a mode that loses power along z has
    Im(neff) > 0; x = 0 is the first interface. In layer j the principal
    component (Ey for TE, Ez for TM) is A_j exp(i kx_j (x - o_j)) +
    B_j exp(-i kx_j (x - o_j)) with kx_j^2 = omega^2 (n_j^2 - neff^2): in an
    inner layer the root with Re kx_j >= 0, or the one with Im kx_j >= 0
    where the layer is mostly evanescent (|Im kx| > |Re kx|) or where the
    other would grow by more than e across it (so a lossless stack given as
    complex has the kx of `Mode`); in a cladding only the wave on its sheet,
    decaying away from the stack for a bound mode, growing for a leaky one.
    Lengths are in the stack's unit (micrometres when a layer is a material).

    Two modes whose effective indices lie within 1e-6 of each other
    (relative) are refused with a ValueError: for such a pair (supermodes of
    guides behind a thick barrier) the roots are not precise enough to fix
    the share of each guide in either field.

    Normalisation (bound modes): unit time-averaged power per unit width at
    z = 0 through the conjugated Poynting flux,
        (1/2) Re int (E x conj(H)) . z dx = 1,
    H in the unit of E over ohms, as `Mode` has it; the principal component
    is real and positive at x = 0. The power then decays along z as
    exp(-2 Im(beta) z). (Should the total flux be negative, a backward wave,
    it is scaled to -1.) Modes of a lossy stack are not orthogonal under
    this conjugated product: the orthogonality of two modes a != b of one
    stack holds with the unconjugated product int (E_a x H_b) . z dx = 0
    (the guide is reciprocal, not Hermitian), so projecting a field onto
    such modes takes that product; this class gives no overlap method for
    that reason. A leaky mode is not normalised (its flux through a plane
    z = const is infinite): its principal component peaks at magnitude 1
    over the interfaces and is real and positive at x = 0.
    """

    stack: Stack
    """The stack the mode belongs to."""
    wavelength: float
    """The vacuum wavelength, 2 pi / omega, in the stack's unit."""
    omega: float
    """The free-space wavenumber 2 pi / wavelength."""
    polarization: str
    """"TE" or "TM"."""
    mode: int
    """The mode number in the order of `Stack.neffs` (real part descending)."""
    neff: complex
    """The complex effective index, refined to machine precision."""
    kind: str
    """"bound" (the field decays into both claddings) or "leaky" (it grows
    into at least one: the mode radiates into that cladding)."""
    leaky_first: bool
    """Whether the field grows into the first cladding."""
    leaky_last: bool
    """Whether the field grows into the last cladding."""
    n: ComplexArray
    """The complex refractive index of every layer at this wavelength (read-only)."""
    amplitudes: ComplexArray
    """(layers, 2) complex128, A_j and B_j of the principal component
    (read-only), at unit power for a bound mode. Behind a thick evanescent
    layer B_j is tiny: it multiplies exp(-i kx_j (x - o_j)), which is huge
    at the far end."""
    _power_fractions: FloatArray | None
    _effective_width: float | None

    @property
    def beta(self) -> complex:
        """The complex propagation constant omega * neff (in the inverse
        length unit): the field goes as exp(i beta z)."""
        return self.omega * self.neff

    @property
    def loss_db(self) -> float:
        """The power loss in dB per unit length of the stack (dB/um when the
        lengths are micrometres; times 1e4 for dB/cm):
        20 log10(e) Im(beta) = 10 log10 of the power ratio over a unit of
        length. Negative for a mode with gain (Im(beta) < 0)."""
        return DB_PER_NEPER * self.beta.imag

    @property
    def propagation_length(self) -> float:
        """The length over which the power falls by 1/e, 1 / (2 Im(beta)),
        in the stack's length unit: inf for a lossless mode, negative for a
        mode with gain (the length over which its power grows by e)."""
        loss = self.beta.imag
        return math.inf if loss == 0.0 else 1.0 / (2.0 * loss)

    @property
    def power_fractions(self) -> FloatArray:
        """The share of the mode's power in each layer (read-only float64,
        summing to 1): P_j / sum P with P_j = (1/2) Re int_layer
        (E x conj(H)) . z dx, the real (time-averaged) Poynting flux along z
        through layer j at z = 0, claddings integrated to infinity. A layer
        may carry negative flux: in a metal (Re eps < 0) the flux of a
        surface plasmon runs backwards, against the direction of the phase
        velocity and of the total power, so its fraction is below 0 and the
        dielectric layers' fractions add up to more than 1.

        Raises ValueError for a leaky mode, whose field grows without bound
        in a cladding, so that the flux through that cladding diverges."""
        if self._power_fractions is None:
            raise ValueError(self._leaky_message("power_fractions"))
        return self._power_fractions

    @property
    def effective_width(self) -> float:
        """(int |E|^2 dx)^2 / int |E|^4 dx over the whole line, in the stack's
        length unit, in closed form (see `Mode.effective_width`). Raises
        ValueError for a leaky mode (both integrals diverge)."""
        if self._effective_width is None:
            raise ValueError(self._leaky_message("effective_width"))
        return self._effective_width

    @property
    def group_index(self) -> float:
        """Not available for a complex mode: raises ValueError.

        The energy-over-power formula of `Mode.group_index` is the group
        index of a lossless guide only (with loss, energy velocity and group
        velocity differ, and the stored energy of a dispersive absorber is
        not given by its index alone). For a lossy mode take the real part
        of c d(beta)/d(omega) from neffs at neighbouring wavelengths."""
        raise ValueError(
            "the group index from energy over power holds for lossless guides only; for a mode "
            "with loss or gain, take Re(c d beta / d omega) from neffs at nearby wavelengths")

    def field(self, x: npt.ArrayLike) -> Field:
        """The six components at the positions x (any shape is flattened to
        1-D), in closed form: no grid. A bound mode is at unit power (see
        the class docstring); H in the unit of E over ohms. A position on an
        interface belongs to the layer that begins there. For a leaky mode
        the field is available and grows exponentially away from the stack
        into its leaky cladding(s)."""
        from ._stack import Field

        positions = np.array(x, dtype=np.float64, ndmin=1).reshape(-1)
        values = _native.complex_mode_field(
            *self._native_stack(), self.omega, self._code(), self._sheets(),
            self.neff.real, self.neff.imag, self.amplitudes.view(np.float64).reshape(-1), positions)
        components = np.frombuffer(values, dtype=np.complex128).reshape(6, positions.size)
        positions.flags.writeable = False
        ex, ey, ez, hx, hy, hz = components
        return Field(positions, ex, ey, ez, hx, hy, hz, omega=self.omega,
                     polarization=self.polarization, mode=self.mode)

    def __repr__(self) -> str:
        return (f"<ComplexMode {self.polarization}{self.mode} ({self.kind}) at wavelength "
                f"{self.wavelength!r}: neff {self.neff!r}, loss {self.loss_db!r} dB per unit length>")

    def _leaky_message(self, what: str) -> str:
        sides = " and ".join(side for side, grows in (("first", self.leaky_first),
                                                      ("last", self.leaky_last)) if grows)
        return (f"{what} is not defined for a leaky mode: its field grows without bound in the "
                f"{sides} cladding, so the integrals over that cladding diverge (the field "
                f"itself is available)")

    def _code(self) -> int:
        return 0 if self.polarization == "TE" else 1

    def _sheets(self) -> int:
        return ((_complex.LEAKY_FIRST if self.leaky_first else 0)
                | (_complex.LEAKY_LAST if self.leaky_last else 0))

    def _native_stack(self) -> tuple[FloatArray, FloatArray]:
        return self.n.view(np.float64), np.ascontiguousarray(self.stack.d)


CLOSEST_RESOLVED = 1e-6
"""The smallest relative distance between two effective indices at which
`Stack.mode` draws their fields (see complex_mode)."""


def complex_mode(
    stack: Stack,
    layers: list[tuple[float | complex, float]],
    wavelength: float,
    omega: float,
    polarization: int,
    m: int,
    leaky: bool,
    region: _complex.Region | None,
) -> ComplexMode:
    """Mode m of `layers` (the stack's at omega) in the order of neffs."""
    from ._native import ModeNotFound

    if leaky:
        found = _complex.leaky_search(layers, omega, polarization, region)
        neffs, kinds = found.neff, found.kind
        firsts, lasts = found.leaky_first, found.leaky_last
    else:
        neffs = _complex.search(layers, omega, polarization, _complex.BOUND, region)
        kinds = np.full(neffs.size, "bound")
        firsts = lasts = np.zeros(neffs.size, dtype=bool)
    if m >= neffs.size:
        available = int(neffs.size)
        listed = "0 modes" if available == 0 else f"{available} modes (0->{available - 1})"
        error = ModeNotFound(f"Mode {m} not found. Only {listed} available.")
        error.mode, error.available = m, available
        raise error
    neff = complex(neffs[m])
    # Two modes closer than this (relative) mix in each other's field: the
    # roots of so close a pair (supermodes of guides behind a thick barrier)
    # are not precise enough to fix the share of each guide. Measured on two
    # lossy guides: the imbalance of their power grows as about
    # 2e-20 / splitting^2 (2e-4 at a splitting of 9e-9), so at 1e-6 it is
    # some 2e-8.
    others = np.delete(neffs, m)
    if others.size:
        nearest = int(np.argmin(np.abs(others - neff)))
        splitting = float(abs(others[nearest] - neff) / abs(neff))
        if splitting < CLOSEST_RESOLVED:
            other = nearest if nearest < m else nearest + 1
            raise ValueError(
                f"the field of mode {m} cannot be resolved: its effective index lies within "
                f"{splitting:.1e} of mode {other}'s (relative), and the roots of so close a pair "
                "are not precise enough to fix the share of each guide in the field (supermodes "
                f"of guides behind a thick barrier); modes closer than {CLOSEST_RESOLVED:g} are "
                "refused")
    leaky_first, leaky_last = bool(firsts[m]), bool(lasts[m])
    sheets = ((_complex.LEAKY_FIRST if leaky_first else 0)
              | (_complex.LEAKY_LAST if leaky_last else 0))
    n = np.array([complex(index) for index, _ in layers], dtype=np.complex128)
    d = np.ascontiguousarray(stack.d)
    amplitudes, fractions, width = _native.complex_mode(
        n.view(np.float64), d, omega, polarization, sheets, neff.real, neff.imag)
    n.flags.writeable = False
    values = np.frombuffer(amplitudes, dtype=np.complex128).reshape(len(layers), 2)
    power = None if fractions is None else np.frombuffer(fractions, dtype=np.float64)
    return ComplexMode(stack, wavelength, omega, "TE" if polarization == 0 else "TM", m, neff,
                       str(kinds[m]), leaky_first, leaky_last, n, values, power,
                       None if width is None else float(width))
