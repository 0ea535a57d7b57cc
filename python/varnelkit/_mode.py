"""The Mode value: one guided mode with its exact properties."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from . import _native
from ._checks import FloatArray, real_number

if TYPE_CHECKING:
    from ._stack import Field, Stack

ComplexArray = npt.NDArray[np.complex128]


@dataclass(frozen=True, slots=True, eq=False)
class Mode:
    """One guided mode of a stack at one wavelength, with properties from
    closed-form integrals of the two exponentials of every layer (the
    claddings integrated to infinity; no grid, no sampling).

    Made by `Stack.mode(wavelength, polarization, mode)`. Conventions are
    those of `Stack.field`: the mode propagates as exp(i (beta z - omega t)),
    x = 0 is the interface between the first and the second layer, and in
    layer j the principal component (Ey for TE, Ez for TM) is
    A_j exp(i kx_j (x - o_j)) + B_j exp(-i kx_j (x - o_j)), o_j the layer's
    first interface (o_0 = 0), kx_j = sqrt((n_j omega)^2 - beta^2) (i kappa
    where the mode is evanescent). Lengths are in the stack's unit
    (micrometres when a layer is a material).

    Normalisation: unit time-averaged power per unit width,
        (1/2) Re int (E x conj(H)) . z dx = 1,
    with H in the unit of E divided by ohms (E in V/m gives H in A/m, as
    Maxwell's equations give it: TE Hx = -neff Ey / Z0). varnel's
    `MultiLayer.field` and `Stack.field` instead divide by the square root
    of the grid integral of (E x conj(H)) . z (twice the power, over the
    drawn grid only), so on their grid they equal this mode's field divided
    by sqrt(2), times sqrt(whole-line power / grid power), with the same
    phase (the principal component is real and positive at x = 0).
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
    """The mode number, 0 for the largest effective index."""
    beta: float
    """The propagation constant, refined to machine precision."""
    n: FloatArray
    """The refractive index of every layer at this wavelength (read-only)."""
    amplitudes: ComplexArray
    """(layers, 2) complex128, A_j and B_j of the principal component at
    unit power (read-only). Behind a thick evanescent layer B_j is tiny:
    it multiplies exp(kappa (x - o_j)), which is huge at the far end."""
    power_fractions: FloatArray
    """The share of the mode's power in each layer, a float64 array summing
    to 1 (read-only): P_j / sum P, with P_j = (1/2) Re int_layer
    (E x conj(H)) . z dx. TE: P_j is proportional to int |Ey|^2 dx (the
    factor beta / (2 omega mu0) is common to all layers); TM: to
    int |Hy|^2 / n_j^2 dx."""
    group_index: float
    """c over the group velocity, from the Poynting theorem of a lossless
    guide (energy over power, no differencing):
        n_g = int (eps_w |E|^2 + |Z0 H|^2) dx / (2 Re int (E x conj(Z0 H)) . z dx),
    where eps_w = d(omega n^2)/d omega = n^2 - 2 n wavelength dn/dwavelength
    is the energy permittivity of each layer (n^2 where the index is a
    number; the material's analytic dn/dwavelength where it is a material).
    It equals neff - wavelength d neff / d wavelength."""
    effective_width: float
    """(int |E|^2 dx)^2 / int |E|^4 dx with |E|^2 = |Ex|^2 + |Ey|^2 + |Ez|^2,
    in the stack's length unit: the width of a flat-top field with the same
    peak-weighted intensity (the one-dimensional effective mode area of
    nonlinear optics)."""

    @property
    def neff(self) -> float:
        """The effective index beta / omega."""
        return self.beta / self.omega

    def field(self, x: npt.ArrayLike) -> Field:
        """The six components at the positions x (any shape is flattened to
        1-D), in closed form: no grid. Normalised to unit time-averaged power
        per unit width (see the class docstring); H in the unit of E over
        ohms. A position on an interface belongs to the layer that begins
        there."""
        from ._stack import Field

        positions = np.array(x, dtype=np.float64, ndmin=1).reshape(-1)
        values = _native.mode_field(
            *self._native_stack(), self.omega, self._code(), self.beta,
            self.amplitudes.tobytes(), positions.tobytes())
        components = np.frombuffer(values, dtype=np.complex128).reshape(6, positions.size)
        positions.flags.writeable = False
        ex, ey, ez, hx, hy, hz = components
        return Field(positions, ex, ey, ez, hx, hy, hz, omega=self.omega,
                     polarization=self.polarization, mode=self.mode)

    def overlap(self, other: Mode, *, offset: float = 0.0) -> float:
        """The power coupling efficiency of this mode into `other` at a butt
        joint (reflections neglected), between 0 and 1:
            eta = Re(C_12 C_21 / C_11) / Re(C_22),  C_ab = int (E_a x conj(H_b)) . z dx,
        which for two TE modes is |int Ey_1 conj(Ey_2) dx|^2 /
        (int |Ey_1|^2 dx int |Ey_2|^2 dx). 1 for a mode with itself, 0 for
        two different modes of one stack (orthogonality) and for TE against
        TM. `other` may belong to another stack (butt coupling of two slab
        guides), displaced by `offset` along x (its x = 0 at this mode's
        x = offset); both must be at the same wavelength. Exact: the line is
        cut at both stacks' interfaces and every product of exponentials
        integrated in closed form.

        The formula takes the incident field at the joint to be the incident
        mode alone (no reflected wave), as mode-matching estimates do. For TE
        it is a normalised |overlap|^2 and never exceeds 1 (Cauchy-Schwarz).
        For TM, C_12 weighs Hy_1 conj(Hy_2) with 1/n^2 of the first stack and
        C_21 with that of the second, so between stacks of different indices
        eta is not bounded by 1 (1.07 for SOI TM0 into a centred 0.8 um
        silicon-nitride slab): there the neglected reflection matters, and eta
        is an estimate, not a bound."""
        if not isinstance(other, Mode):
            raise TypeError(f"other must be a Mode, not {type(other).__name__}")
        shift = real_number(offset, "offset")
        if not np.isfinite(shift):
            raise ValueError(f"offset must be finite, got {shift!r}")
        if other.omega != self.omega:
            raise ValueError(
                f"the modes must be at the same wavelength, got {self.wavelength!r} "
                f"and {other.wavelength!r}")
        return float(_native.mode_overlap(
            *self._native_stack(), self.beta, self._code(), self.amplitudes.tobytes(),
            *other._native_stack(), other.beta, other._code(), other.amplitudes.tobytes(),
            self.omega, shift))

    def __repr__(self) -> str:
        return (f"<Mode {self.polarization}{self.mode} at wavelength {self.wavelength!r}: "
                f"neff {self.neff!r}, group index {self.group_index!r}>")

    def _code(self) -> int:
        return 0 if self.polarization == "TE" else 1

    def _native_stack(self) -> tuple[bytes, bytes]:
        return self.n.tobytes(), self.stack.d.tobytes()
