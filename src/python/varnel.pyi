# Type stubs of the extension module varnel, installed as the stub-only package
# varnel-stubs; tests/python/test_stubs.py checks them against the runtime.
"""Guided modes of planar multilayer optical waveguides (slab stacks).

A stack of homogeneous layers along x, each a real refractive index and a
thickness, gives for TE or TM polarization at a free-space wavenumber omega
the effective indices of its guided modes, its index profile on a regular
grid, and the six field components of a mode normalised to unit power.

Lengths are in one unit of your choice (micrometres suit optical
wavelengths); omega = 2 pi / wavelength is in the inverse unit. x = 0 is the
interface between the first and the second layer. The first and last layers
are the claddings, half-spaces for the solver; their thicknesses only set how
much of them the profiles draw.

Input the solver cannot work on raises InternalFailure, which derives from
BaseException (not Exception) and is not a module attribute. The package
version is importlib.metadata.version("varnel").
"""

from collections.abc import Sequence
from typing import ClassVar, final

__all__ = ["BackEnd", "Polarization", "Layer", "MultiLayer", "IndexData", "FieldData"]

@final
class BackEnd:
    """The solver's two matrix methods; stacks built from Python always use Transfer.

    Members convert with int(), equal their integer value and themselves, are
    not hashable and are all true; members of different enumerations never
    compare equal.
    """

    Scattering: ClassVar[BackEnd]
    """The scattering-matrix method (0)."""
    Transfer: ClassVar[BackEnd]
    """The transfer-matrix method (1)."""
    def __int__(self) -> int:
        """The member's value: Scattering 0, Transfer 1."""
    def __eq__(self, other: object) -> bool:
        """True for the same member or its integer value."""
    def __ne__(self, other: object) -> bool:
        """The negation of ==."""
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Polarization:
    """The polarization of a mode: TE (0) or TM (1).

    Members convert with int(), equal their integer value and themselves
    (Polarization.TM == 1), are not hashable (no set elements or dict keys),
    cannot be used as an index and are all true.
    """

    TE: ClassVar[Polarization]
    """Transverse electric (0): the mode carries Ey, Hx and Hz."""
    TM: ClassVar[Polarization]
    """Transverse magnetic (1): the mode carries Ex, Ez and Hy."""
    def __int__(self) -> int:
        """The member's value: TE 0, TM 1."""
    def __eq__(self, other: object) -> bool:
        """True for the same member or its integer value."""
    def __ne__(self, other: object) -> bool:
        """The negation of ==."""
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Layer:
    """One homogeneous slab: a real refractive index and a thickness.

    An immutable, opaque value: str() and repr() give Layer(n=1.45, d=0.5)
    with the shortest digits that read back exactly and never an exponent;
    equality and hash are by identity.
    """

    def __new__(cls, n: float, d: float) -> Layer:
        """A layer of refractive index n and thickness d (in the length unit).

        Both are converted with float(); no value is checked. A thickness of
        the first or last layer only sets how much of that cladding the
        profiles draw. Raises TypeError for a value float() does not take.
        """

@final
class MultiLayer:
    """A stack of layers along x, first cladding first.

    The stack remembers its last search, for one omega (bit for bit) and
    polarization: neff(omega, pol, m) for m = 0, 1, 2, ... and
    field(omega, pol, m) after neff(omega, pol, m) run one search between them,
    with exactly the results of a fresh one. A search for another omega or
    polarization replaces it; one that fails or is interrupted leaves it as it
    was.

    Calls hold the interpreter lock (threads take turns; use processes for
    parallel sweeps) and a read borrow of the stack while they run, argument
    conversions included: assigning plot_step from such a conversion raises
    RuntimeError("Already borrowed"). Ctrl-C stops a long call with
    KeyboardInterrupt and leaves the stack as it was.
    """

    def __new__(cls, layers: Sequence[Layer]) -> MultiLayer:
        """A stack of the given layers (copied: later changes do not reach it).

        layers is any sequence of Layer (len() and indexing); a str, an
        iterator or a generator is refused with TypeError, and so is an item
        that is not a Layer. An empty stack is accepted, but its calls raise
        InternalFailure.
        """
    plot_step: float
    """Grid spacing of index() and field(), in the length unit (default 0.001).

    Any float is stored (converted with float()); del is refused. The grid
    runs from -d of the first layer to the far end of the last one in steps of
    plot_step; a point on an interface belongs to the layer that begins there.
    """
    def neff(
        self, omega: float, polarization: Polarization | None = None, mode: int | None = None
    ) -> float:
        """The effective index beta / omega of a guided mode.

        omega is the free-space wavenumber 2 pi / wavelength in the inverse
        length unit; polarization is TE when omitted or None; mode counts from
        0, the largest effective index (0 when omitted or None; a
        non-negative int below 2**64, True counts as 1, a float is refused).
        Effective indices are resolved to 1e-9 / omega.

        Raises Exception (exactly that class) "Mode 3 not found. Only 2 modes
        (0->1) available." for a mode the stack does not guide; TypeError for a
        wrong call or argument type, OverflowError for a negative mode;
        InternalFailure (a BaseException) for an empty stack, an omega whose
        scan range cannot be sampled (negative, infinite, NaN) or more guided
        modes than memory holds.
        """
    def index(self) -> IndexData:
        """The refractive-index profile of the stack on the grid of plot_step.

        Raises InternalFailure for an empty stack or a plot_step that cannot
        form a grid (zero, NaN); MemoryError for a grid larger than memory.
        """
    def field(
        self, omega: float, polarization: Polarization | None = None, mode: int | None = None
    ) -> FieldData:
        """The six field components of a guided mode on the grid of plot_step.

        Arguments as for neff. The mode propagates as exp(i (beta z - omega t)).
        With E in V/m the magnetic components are H in A/m (TE:
        Hx = -neff Ey / Z0, Z0 = 376.73031346177066 ohm), so Z0 H shares E's
        scale. All six are divided by the square root of the trapezoidal
        integral over the grid of (E x H*).z = Ex conj(Hy) - Ey conj(Hx): that
        integral, twice the time-averaged power flux through the drawn grid,
        is 1. It misses what the mode carries in the claddings beyond the grid,
        so draw enough of them (the documentation's conventions page gives how
        much).

        Raises as neff, and InternalFailure for a grid of fewer than two
        points; MemoryError for a grid larger than memory.
        """

@final
class IndexData:
    """The index profile made by MultiLayer.index(): a read-only snapshot.

    It cannot be created directly; each attribute read returns a new list, and
    a later change of plot_step leaves it as it was.
    """

    @property
    def x(self) -> list[float]:
        """Grid positions, in the length unit."""
    @property
    def n(self) -> list[float]:
        """Refractive index at each position of x."""

@final
class FieldData:
    """The field of a mode made by MultiLayer.field(): a read-only snapshot.

    It cannot be created directly; each attribute read returns a new list of
    the length of x, and a later change of plot_step leaves it as it was. The
    components are normalised as MultiLayer.field says: E in V/m and H in A/m,
    unit power through the drawn grid. A TE mode has Ex, Ez and Hy zero; a TM
    mode has Ey, Hx and Hz zero.
    """

    @property
    def x(self) -> list[float]:
        """Grid positions, in the length unit."""
    @property
    def Ex(self) -> list[complex]:
        """Electric field along x (TM), in V/m."""
    @property
    def Ey(self) -> list[complex]:
        """Electric field along y (TE, the principal component), in V/m."""
    @property
    def Ez(self) -> list[complex]:
        """Electric field along z, the propagation direction (TM, the principal component), in V/m."""
    @property
    def Hx(self) -> list[complex]:
        """Magnetic field along x (TE), in A/m: -neff Ey / Z0."""
    @property
    def Hy(self) -> list[complex]:
        """Magnetic field along y (TM), in A/m."""
    @property
    def Hz(self) -> list[complex]:
        """Magnetic field along z (TE), in A/m."""
