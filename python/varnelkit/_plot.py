"""The first figure of a waveguide: its index profile with mode fields over it.

matplotlib is optional (the `plot` extra) and imported only when a plot is drawn.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from ._checks import PolarizationLike, omega_of, polarization_code
from ._field import COMPONENTS, Field
from ._stack import Stack

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.lines import Line2D
    from matplotlib.patches import StepPatch

# Without step=, the fields are drawn on about this many points across the stack.
DEFAULT_POINTS = 2000


@dataclass(frozen=True, slots=True, eq=False)
class ModePlot:
    """What plot_modes drew: the fields on `ax`, the index profile on the twin
    axes `index_ax` (its own y scale, on the right), and the fields it drew."""

    ax: Axes
    index_ax: Axes
    index: StepPatch
    lines: tuple[Line2D, ...]
    fields: tuple[Field, ...]


def real_shape(values: npt.NDArray[np.complex128]) -> npt.NDArray[np.float64]:
    """A field up to its global phase: rotated so that its largest value is
    real and positive, then scaled to a peak of 1."""
    peak = values[int(np.argmax(np.abs(values)))]
    shape: npt.NDArray[np.float64] = (values * (abs(peak) / peak)).real / abs(peak)
    return shape


def plot_modes(
    stack: Stack,
    wavelength: float | None = None,
    polarization: PolarizationLike = "TE",
    modes: Iterable[int] = (0,),
    *,
    ax: Axes | None = None,
    component: str | None = None,
    step: float | None = None,
    omega: float | None = None,
) -> ModePlot:
    """Draws the index profile of `stack` and, over it, one field component of
    each of `modes` (its real part with the global phase removed, scaled to a
    peak of 1), labelled with the mode's effective index.

    ax: the axes to draw on (a twin axes is added for the index); by default
        the current axes of pyplot.
    component: "Ex" to "Hz"; by default the transverse component that carries
        the mode, Ey for TE and Hy for TM.
    step: the grid spacing of the fields; by default the stack's width / 2000.

    Every field is computed before anything is drawn, so a mode that is not
    guided (ModeNotFound) leaves the axes untouched. Never calls show()."""
    omega = omega_of(wavelength, omega)
    code = polarization_code(polarization)
    name = component if component is not None else ("Ey" if code == 0 else "Hy")
    if name not in COMPONENTS:
        raise ValueError(f"component must be one of {', '.join(COMPONENTS)}, got {name!r}")
    edges = np.concatenate(([0.0], np.cumsum(stack.d))) - stack.layers[0][1]
    if step is None:
        step = float(edges[-1] - edges[0]) / DEFAULT_POINTS
    fields = tuple(stack.field(None, polarization, m, step=step, omega=omega) for m in modes)
    neffs = stack.neffs(omega=omega, polarization=polarization)

    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.gca()
    index_ax = ax.twinx()
    n = stack.n
    low, high = float(n.min()), float(n.max())
    margin = 0.1 * (high - low) if high > low else 0.5
    # Filled down to the bottom of the axes, so that the lowest index shows too.
    index = index_ax.stairs(n, edges, baseline=low - margin, fill=True, color="0.88",
                            label="index profile")
    index_ax.set_ylim(low - margin, high + 3 * margin)
    index_ax.set_ylabel("refractive index n")
    ax.set_zorder(index_ax.get_zorder() + 1)  # the fields in front of the profile
    ax.patch.set_visible(False)
    pol = "TE" if code == 0 else "TM"
    lines = tuple(
        ax.plot(field.x, real_shape(field.component(name)),
                label=f"{pol}{field.mode}, neff = {neffs[field.mode]:.5f}")[0]
        for field in fields
    )
    ax.axhline(0.0, color="0.5", linewidth=0.5)
    ax.set_xlim(float(edges[0]), float(edges[-1]))
    ax.set_xlabel("x (0 at the first interface)")
    ax.set_ylabel(f"{name} (real part, peak 1)")
    if lines:
        ax.legend(loc="upper left", fontsize=8)
    return ModePlot(ax, index_ax, index, lines, fields)
