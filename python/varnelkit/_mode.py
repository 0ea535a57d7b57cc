"""The Mode value: one mode of a stack, lossless, lossy or leaky, with its
field and its exact properties."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Generic, Protocol, TypeAlias, TypeVar

import numpy as np
import numpy.typing as npt

from . import _native
from ._checks import FloatArray, real_number
from ._field import Field, field_of

ComplexArray = npt.NDArray[np.complex128]
NativeMode: TypeAlias = tuple[Any, FloatArray, int, int, float, float, FloatArray]
"""A mode as the native functions take it: (n, d, polarization, sheets,
beta_re, beta_im, amplitudes), complex arrays as their float64 views."""
DB_PER_NEPER = 20.0 / math.log(10.0)

# The sheets of a complex search: bit 0 is the first cladding's leaky sheet,
# bit 1 the last's.
LEAKY_FIRST, LEAKY_LAST = 1, 2


class Thicknesses(Protocol):
    """What a mode reads of the stack it belongs to: its thicknesses."""

    @property
    def d(self) -> FloatArray: ...


StackT = TypeVar("StackT", bound=Thicknesses, covariant=True)
"""The stack a mode belongs to (a varnelkit.Stack; generic here so that
this module needs no import of the stack's)."""


@dataclass(frozen=True, slots=True, eq=False)
class Mode(Generic[StackT]):
    """One mode of a stack at one wavelength, with its field and properties
    from closed-form integrals of the two exponentials of every layer (the
    claddings integrated to infinity; no grid, no sampling).

    Made by `Stack.mode(wavelength, polarization, mode)`. A guided mode of a
    stack of real indices has a real `neff` and `beta`, refined to machine
    precision (mode 0 has the largest effective index). A stack with a
    complex index (a complex number or a lossy material such as
    `materials.gold`), or `Stack.mode(..., leaky=True)` on any stack, gives a
    mode with a complex `neff` and `beta`, numbered as `Stack.neffs` lists
    them (real part descending); `stack.mode(w, p, m).neff` is
    `stack.neffs(w, p)[m]` (with leaky=True, `neffs(w, p, leaky=True).neff[m]`).

    Conventions: the mode propagates as exp(i (beta z - omega t)); an index
    n + ik with k > 0 absorbs, and a mode that loses power along z has
    Im(neff) > 0. x = 0 is the interface between the first and the second
    layer, and in layer j the principal component (Ey for TE, Ez for TM) is
    A_j exp(i kx_j (x - o_j)) + B_j exp(-i kx_j (x - o_j)), o_j the layer's
    first interface (o_0 = 0), kx_j^2 = omega^2 (n_j^2 - neff^2): in an inner
    layer the root with Re kx_j >= 0, or the one with Im kx_j >= 0 where the
    layer is mostly evanescent (i kappa in a lossless one) or the other would
    grow by more than e across it; in a cladding only the wave on its sheet,
    decaying away from the stack for a bound mode, growing for a leaky one.
    Lengths are in the stack's unit (micrometres when a layer is a material).

    Normalisation (bound modes): unit time-averaged power per unit width at
    z = 0,
        (1/2) Re int (E x conj(H)) . z dx = 1,
    with H in the unit of E divided by ohms (E in V/m gives H in A/m, as
    Maxwell's equations give it: TE Hx = -neff Ey / Z0); the principal
    component is real and positive at x = 0. A lossy mode's power then decays
    along z as exp(-2 Im(beta) z); should its total flux be negative (a
    backward wave) it is scaled to -1. A leaky mode is not normalised (its
    flux through a plane z = const is infinite): its principal component
    peaks at magnitude 1 over the interfaces, real and positive at x = 0.
    `Stack.field` is this field on a grid. varnel's `MultiLayer.field`
    instead divides by the square root of the grid integral of
    (E x conj(H)) . z (twice the power, over the drawn grid only), so on its
    grid a guided mode's field is this one divided by sqrt(2), times
    sqrt(whole-line power / grid power), with the same phase.

    Two modes whose fields the roots cannot pull apart are refused with a
    ValueError instead of drawn wrong (supermodes of guides behind a thick
    barrier): where the share of the neighbour the roots' error leaves in
    the field, 2^-52 beta / splitting for a lossless stack and twice that
    for complex roots (their measured error), exceeds 1e-6. A stack that is
    its own mirror image is exempt: parity fixes its supermodes, and the
    complex search finds the even and the odd ones apart.
    """

    stack: StackT
    """The stack the mode belongs to."""
    wavelength: float
    """The vacuum wavelength, 2 pi / omega, in the stack's unit."""
    omega: float
    """The free-space wavenumber 2 pi / wavelength."""
    polarization: str
    """"TE" or "TM"."""
    mode: int
    """The mode number: 0 for the largest effective index of a lossless
    stack's guided modes; for complex modes the place in `Stack.neffs`'s
    list (real part descending)."""
    neff: float | complex
    """The effective index beta / omega, refined to machine precision
    (a float for a guided mode of a lossless stack, else complex)."""
    beta: float | complex
    """The propagation constant omega * neff in the inverse length unit: the
    field goes as exp(i beta z). For a guided mode of a lossless stack the
    refined root itself."""
    kind: str
    """"bound" (the field decays into both claddings) or "leaky" (it grows
    into at least one: the mode radiates into that cladding)."""
    leaky_first: bool
    """Whether the field grows into the first cladding."""
    leaky_last: bool
    """Whether the field grows into the last cladding."""
    n: FloatArray | ComplexArray
    """The refractive index of every layer at this wavelength (read-only;
    complex128 where a complex search found the mode)."""
    amplitudes: ComplexArray
    """(layers, 2) complex128, A_j and B_j of the principal component at unit
    power (read-only; at peak 1 for a leaky mode). Behind a thick evanescent
    layer B_j is tiny: it multiplies exp(kappa (x - o_j)), which is huge at
    the far end."""
    _power_fractions: FloatArray | None
    _group_index: float | complex | None
    _effective_width: float | None
    nz: FloatArray | ComplexArray | None = None
    """TM through Anisotropic layers whose nz differs from nx: the index
    along the guide of every layer (read-only; `n` then holds each layer's
    nx, the index of its light line); None where the polarization sees
    isotropic layers (TE sees each layer's ny, in `n`)."""
    _waves: ComplexArray | None = None
    """(layers, 4) complex128: A_j, B_j and the principal component's value
    and slope d/dx at o_j, inside layer j, on the scale of `amplitudes`. A
    layer close to its light line (|kx_j| d_j < 1) is drawn from its start
    state: its two waves there cancel to some 1/|kx_j d_j| of their size."""

    @property
    def power_fractions(self) -> FloatArray:
        """The share of the mode's power in each layer, a float64 array summing
        to 1 (read-only): P_j / sum P, with P_j = (1/2) Re int_layer
        (E x conj(H)) . z dx, the time-averaged Poynting flux along z through
        layer j at z = 0, claddings integrated to infinity. TE: P_j is
        proportional to int |Ey|^2 dx in a lossless stack (the factor
        beta / (2 omega mu0) is common to all layers); TM: to
        int |Hy|^2 / n_j^2 dx. A layer may carry negative flux: in a metal
        (Re eps < 0) the flux of a surface plasmon runs backwards, so its
        fraction is below 0 and the dielectric layers' fractions add up to
        more than 1.

        Raises ValueError for a leaky mode, whose field grows without bound
        in a cladding, so that the flux through that cladding diverges."""
        if self._power_fractions is None:
            raise ValueError(self._leaky_message("power_fractions"))
        return self._power_fractions

    @property
    def group_index(self) -> float:
        """c over the group velocity.

        A guided mode of a lossless stack: from the Poynting theorem of a
        lossless guide (energy over power, no differencing),
            n_g = int (eps_w |E|^2 + |Z0 H|^2) dx / (2 Re int (E x conj(Z0 H)) . z dx),
        where eps_w = d(omega n^2)/d omega = n^2 - 2 n wavelength dn/dwavelength
        is the energy permittivity of each layer (n^2 where the index is a
        number; the material's analytic dn/dwavelength where it is a
        material). It equals neff - wavelength d neff / d wavelength.

        A mode of a stack with complex indices (lossy, metallic, leaky): the
        real part of c d beta / d omega, which is complex where the mode has
        loss (its imaginary part is how the loss Im(beta) changes with
        omega). beta follows omega as the mode stays a zero of the
        characteristic function F(neff^2, omega): d(neff^2)/d omega =
        -(dF/d omega) / (dF/d neff^2), each partial derivative a central
        difference extrapolated to sixth order in its step (some 1e-12 of
        it), the indices moving with omega along the materials' analytic
        (complex) dn/dwavelength. Energy over power is not used there: with
        loss, energy velocity and group velocity differ. As the loss goes to
        zero it becomes the lossless group index."""
        if self._group_index is None:
            raise ValueError("the group index of this mode could not be formed")
        return float(complex(self._group_index).real)

    @property
    def effective_width(self) -> float:
        """(int |E|^2 dx)^2 / int |E|^4 dx with |E|^2 = |Ex|^2 + |Ey|^2 + |Ez|^2,
        in the stack's length unit: the width of a flat-top field with the
        same peak-weighted intensity (the one-dimensional effective mode area
        of nonlinear optics). Raises ValueError for a leaky mode (both
        integrals diverge)."""
        if self._effective_width is None:
            raise ValueError(self._leaky_message("effective_width"))
        return self._effective_width

    @property
    def loss_db(self) -> float:
        """The power loss in dB per unit length of the stack (dB/um when the
        lengths are micrometres; times 1e4 for dB/cm):
        20 log10(e) Im(beta) = 10 log10 of the power ratio over a unit of
        length. 0 for a guided mode of a lossless stack, negative for a mode
        with gain (Im(beta) < 0)."""
        return DB_PER_NEPER * complex(self.beta).imag

    @property
    def propagation_length(self) -> float:
        """The length over which the power falls by 1/e, 1 / (2 Im(beta)),
        in the stack's length unit: inf for a lossless mode, negative for a
        mode with gain (the length over which its power grows by e)."""
        loss = complex(self.beta).imag
        return math.inf if loss == 0.0 else 1.0 / (2.0 * loss)

    def field(self, x: npt.ArrayLike) -> Field:
        """The six components at the positions x (any shape is flattened to
        1-D), in closed form: no grid. A bound mode is at unit time-averaged
        power per unit width (see the class docstring); H in the unit of E
        over ohms. A position on an interface belongs to the layer that
        begins there. For a leaky mode the field grows exponentially away
        from the stack into its leaky cladding(s)."""
        positions = positions_of(x)
        n, d, polarization, sheets, beta_re, beta_im, amplitudes = self._native_mode()
        values = _native.mode_field(n, d, self.omega, polarization, sheets, beta_re, beta_im,
                                    amplitudes, positions)
        return field_of(positions, values, self.omega, self.polarization, self.mode)

    def overlap(self, other: Mode[Thicknesses], *, offset: float = 0.0) -> float | complex:
        """How much of this mode couples into `other`, both at the same
        wavelength. Two products of the modes' fields serve, as the stacks
        are the same lossy one or not; each is independent of the modes'
        scales and phases (the normalisation of `field` does not enter).

        Modes of one stack found by its complex search (complex indices, or
        leaky=True; `other` a mode of a stack with the same layers, not
        displaced): the coupling under the
        unconjugated (reciprocity) product P_ab = int (E_a x H_b) . z dx,
            (P_12 P_21) / (P_11 P_22),
        a complex number, 1 for a mode with itself and 0 for two different
        modes: the modes of a lossy guide are orthogonal under this product
        (not under the power one). For TE it is (int Ey_1 Ey_2 dx)^2 /
        (int Ey_1^2 dx int Ey_2^2 dx); with it a field a = sum c_m m expands
        in the modes with c_m = P_am / P_mm.

        Any other pair: the power coupling efficiency of this mode into
        `other` at a butt joint (reflections neglected),
            eta = Re(C_12 C_21 / C_11) / Re(C_22),  C_ab = int (E_a x conj(H_b)) . z dx,
        a float, which for two TE modes is |int Ey_1 conj(Ey_2) dx|^2 /
        (int |Ey_1|^2 dx int |Ey_2|^2 dx). 1 for a mode with itself, 0 for
        two different guided modes of one lossless stack (orthogonality) and
        for TE against TM. `other` may belong to another stack (butt coupling
        of two slab guides), displaced by `offset` along x (its x = 0 at this
        mode's x = offset). The formula takes the incident field at the
        joint to be the incident mode alone (no reflected wave), as
        mode-matching estimates do. For TE between lossless stacks it is a
        normalised |overlap|^2 and never exceeds 1 (Cauchy-Schwarz). For TM,
        C_12 weighs Hy_1 conj(Hy_2) with 1/n^2 of the first stack and C_21
        with that of the second, so between stacks of different indices eta
        is not bounded by 1 (1.07 for SOI TM0 into a centred 0.8 um
        silicon-nitride slab): there the neglected reflection matters, and
        eta is an estimate, not a bound. Between a lossy stack and another
        one it is the power carried across the joint.

        Exact for both: the line is cut at both stacks' interfaces and every
        product of exponentials integrated in closed form. A leaky mode has
        no overlap (its integrals diverge): ValueError."""
        if not isinstance(other, Mode):
            raise TypeError(f"other must be a Mode, not {type(other).__name__}")
        shift = real_number(offset, "offset")
        if not np.isfinite(shift):
            raise ValueError(f"offset must be finite, got {shift!r}")
        if other.omega != self.omega:
            raise ValueError(
                f"the modes must be at the same wavelength, got {self.wavelength!r} "
                f"and {other.wavelength!r}")
        for mode in (self, other):
            if mode.kind == "leaky":
                raise ValueError(mode._leaky_message("overlap"))
        reciprocal = shift == 0.0 and self._same_lossy_layers(other)
        coupling = _native.mode_overlap(*self._native_mode(), *other._native_mode(), self.omega,
                                        shift, not reciprocal)
        return complex(coupling) if reciprocal else float(complex(coupling).real)

    def _same_lossy_layers(self, other: Mode[Thicknesses]) -> bool:
        """Whether both modes are modes of one stack with complex indices
        (the same indices, nz and thicknesses)."""
        if self.n.dtype.kind != "c" or other.n.dtype.kind != "c":
            return False
        if not (np.array_equal(self.n, other.n) and np.array_equal(self.stack.d, other.stack.d)):
            return False
        if (self.nz is None) != (other.nz is None):
            return False
        return self.nz is None or other.nz is None or np.array_equal(self.nz, other.nz)

    def __repr__(self) -> str:
        if not isinstance(self.neff, complex):
            return (f"<Mode {self.polarization}{self.mode} at wavelength {self.wavelength!r}: "
                    f"neff {self.neff!r}, group index {self.group_index!r}>")
        return (f"<Mode {self.polarization}{self.mode} ({self.kind}) at wavelength "
                f"{self.wavelength!r}: neff {self.neff!r}, loss {self.loss_db!r} dB per unit length>")

    def _leaky_message(self, what: str) -> str:
        sides = " and ".join(side for side, grows in (("first", self.leaky_first),
                                                      ("last", self.leaky_last)) if grows)
        return (f"{what} is not defined for a leaky mode: its field grows without bound in the "
                f"{sides} cladding, so the integrals over that cladding diverge (the field "
                f"itself is available)")

    def _native_mode(self) -> NativeMode:
        """(n, d, polarization, sheets, beta_re, beta_im, amplitudes) as the
        native functions take a mode."""
        n: Any = self.n.view(np.float64)  # complex128 as (re, im) pairs, float64 as it is
        if self.nz is not None:
            n = (n, self.nz.view(np.float64))
        sheets = (LEAKY_FIRST if self.leaky_first else 0) | (LEAKY_LAST if self.leaky_last else 0)
        beta = complex(self.beta)
        waves = self.amplitudes if self._waves is None else self._waves
        return (n, self.stack.d, 0 if self.polarization == "TE" else 1, sheets, beta.real, beta.imag,
                waves.view(np.float64).reshape(-1))


def positions_of(x: npt.ArrayLike) -> FloatArray:
    """Positions as a fresh 1-D float64 array: real numbers of any shape,
    flattened (not None, strings or complex numbers)."""
    given = np.asarray(x)
    if given.dtype.kind not in "iuf":
        raise TypeError(f"x must be real numbers, not {type(x).__name__} of {given.dtype}")
    return np.array(given, dtype=np.float64, ndmin=1).reshape(-1)


ComplexMode = Mode
"""The name of Mode for modes with complex effective indices (one type for all)."""
