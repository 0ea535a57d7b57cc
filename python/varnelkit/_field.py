"""The Field record: the six components of one mode at given positions."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from ._checks import FloatArray

ComplexArray = npt.NDArray[np.complex128]

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")


@dataclass(frozen=True, slots=True, eq=False)
class Field:
    """The field of one mode: positions `x` and the six components as
    read-only complex128 arrays, one value per position.

    x = 0 is the interface between the first and the second layer; positions
    are in the stack's length unit. TE modes carry Ey, Hx, Hz (the others are
    zero), TM modes Ex, Ez, Hy. H is in the unit of E divided by ohms (E in
    V/m gives H in A/m): Z0 H, Z0 = 376.73 ohm the impedance of free space,
    has E's scale. `Mode.field` and `Stack.field` (the same field on a grid)
    give a bound mode at unit time-averaged power per unit width over the
    whole line, a leaky one at a peak of 1.
    """

    x: FloatArray
    """The positions, in the stack's length unit (read-only)."""
    Ex: ComplexArray
    """Ex at each position (read-only, like the other five)."""
    Ey: ComplexArray
    """Ey at each position."""
    Ez: ComplexArray
    """Ez at each position."""
    Hx: ComplexArray
    """Hx at each position, in the unit of E over ohms."""
    Hy: ComplexArray
    """Hy at each position, in the unit of E over ohms."""
    Hz: ComplexArray
    """Hz at each position, in the unit of E over ohms."""
    omega: float
    """The free-space wavenumber of the mode."""
    polarization: str
    """"TE" or "TM"."""
    mode: int
    """The mode's number."""

    def component(self, name: str) -> ComplexArray:
        """One component by its name, "Ex" to "Hz"."""
        if name not in COMPONENTS:
            raise ValueError(f"component must be one of {', '.join(COMPONENTS)}, got {name!r}")
        values: ComplexArray = getattr(self, name)
        return values

    def __repr__(self) -> str:
        span = f" from x = {float(self.x[0])!r} to {float(self.x[-1])!r}" if self.x.size else ""
        return (
            f"<Field of {self.polarization} mode {self.mode} at omega {self.omega!r}: "
            f"{self.x.size} points{span}>"
        )


def field_of(x: FloatArray, values: bytes | bytearray, omega: float, polarization: str,
             mode: int) -> Field:
    """A Field from positions and the six components one after another
    (complex128), all made read-only."""
    components = np.frombuffer(values, dtype=np.complex128).reshape(6, x.size)
    x.flags.writeable = False
    components.flags.writeable = False
    ex, ey, ez, hx, hy, hz = components
    return Field(x, ex, ey, ez, hx, hy, hz, omega=omega, polarization=polarization, mode=mode)
