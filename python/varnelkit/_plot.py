"""The first figure of a waveguide: its index profile with mode fields over it.

matplotlib is optional (the `plot` extra) and imported only when a plot is drawn.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from ._checks import PolarizationLike, polarization_code, positive_finite, wavelength_and_omega
from ._field import COMPONENTS, Field
from ._mode import Mode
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
    axes `index_ax` (its own y scale, on the right), the lines (one per mode,
    two for a complex mode: |F| and Re F), the fields they show and the
    modes themselves."""

    ax: Axes
    index_ax: Axes
    index: StepPatch
    lines: tuple[Line2D, ...]
    fields: tuple[Field, ...]
    modes: tuple[Mode[Stack], ...] = ()


def real_shape(values: npt.NDArray[np.complex128]) -> npt.NDArray[np.float64]:
    """A field up to its global phase: rotated so that its largest value is
    real and positive, then scaled to a peak of 1."""
    peak = values[int(np.argmax(np.abs(values)))]
    shape: npt.NDArray[np.float64] = (values * (abs(peak) / peak)).real / abs(peak)
    return shape


def neff_text(neff: float | complex) -> str:
    if isinstance(neff, complex):
        return f"{neff.real:.5f}{neff.imag:+.2e}j"
    return f"{neff:.5f}"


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
    leaky: bool = False,
) -> ModePlot:
    """Draws the index profile of `stack` and, over it, one field component of
    each of `modes`, labelled with the mode's effective index: any stack the
    toolkit takes.

    - Lossless stacks, materials included (the profile shows each material's
      index at the wavelength): the component's real part with the global
      phase removed, scaled to a peak of 1.
    - Stacks with complex indices (lossy, metals): the profile shows Re n,
      and each mode two lines of one colour, |F| (solid) and Re F with the
      global phase removed (dashed), both scaled by the peak of |F|; the
      label gives the complex neff.
    - leaky=True: the modes are numbered as `neffs(..., leaky=True)` lists
      them; a leaky mode grows into its cladding, so it is scaled to its
      peak over the drawn window, dotted, and marked "leaky" in the label.

    ax: the axes to draw on (a twin axes is added for the index); by default
        the current axes of pyplot.
    component: "Ex" to "Hz"; by default the transverse component that carries
        the mode, Ey for TE and Hy for TM.
    step: the grid spacing of the fields; by default the stack's width / 2000.

    The fields are `Mode.field` on the grid (as `Stack.field` samples them).
    Every mode is computed before anything is drawn, so a mode that is not
    guided (ModeNotFound) leaves the axes untouched. Never calls show()."""
    if not isinstance(stack, Stack):
        raise TypeError(f"stack must be a Stack, not {type(stack).__name__}")
    at, _ = wavelength_and_omega(wavelength, omega)
    code = polarization_code(polarization)
    name = component if component is not None else ("Ey" if code == 0 else "Hy")
    if name not in COMPONENTS:
        raise ValueError(f"component must be one of {', '.join(COMPONENTS)}, got {name!r}")
    edges = np.concatenate(([0.0], np.cumsum(stack.d))) - stack.layers[0][1]
    if step is None:
        step = float(edges[-1] - edges[0]) / DEFAULT_POINTS
    step = positive_finite(step, "step")
    stack._grid(step, 0)
    found = tuple(stack.mode(wavelength, polarization, m, omega=omega, leaky=leaky)
                  for m in modes)
    x = stack._grid(step)
    fields = tuple(mode.field(x) for mode in found)
    # The index the polarization sees: ny (TE) or nx (TM) of an Anisotropic layer.
    n = stack._polarized(code)[0].indices(at)

    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.gca()
    index_ax = ax.twinx()
    profile = np.asarray(n.real, dtype=np.float64)
    low, high = float(profile.min()), float(profile.max())
    margin = 0.1 * (high - low) if high > low else 0.5
    # Filled down to the bottom of the axes, so that the lowest index shows too.
    index = index_ax.stairs(profile, edges, baseline=low - margin, fill=True, color="0.88",
                            label="index profile")
    index_ax.set_ylim(low - margin, high + 3 * margin)
    seen = "" if stack._polarized(code)[0] is stack else (" (ny)" if code == 0 else " (nx)")
    index_ax.set_ylabel(("refractive index Re n" if np.iscomplexobj(n) else "refractive index n")
                        + seen)
    ax.set_zorder(index_ax.get_zorder() + 1)  # the fields in front of the profile
    ax.patch.set_visible(False)
    pol = "TE" if code == 0 else "TM"
    lines: list[Line2D] = []
    complex_fields = False
    for mode, field in zip(found, fields):
        values = field.component(name)
        label = f"{pol}{mode.mode}, neff = {neff_text(mode.neff)}"
        style = ":" if mode.kind == "leaky" else "-"
        if mode.kind == "leaky":
            label += ", leaky"
        if isinstance(mode.neff, complex):
            complex_fields = True
            magnitude = np.abs(values)
            peak = float(magnitude.max()) if magnitude.size and magnitude.max() > 0 else 1.0
            (line,) = ax.plot(field.x, magnitude / peak, linestyle=style, label=f"|{name}|: {label}")
            lines.append(line)
            (line,) = ax.plot(field.x, real_shape(values) * (np.max(np.abs(values)) / peak),
                              linestyle="--", color=line.get_color(), linewidth=0.8,
                              label=f"Re {name}")
            lines.append(line)
        else:
            (line,) = ax.plot(field.x, real_shape(values), linestyle=style, label=label)
            lines.append(line)
    ax.axhline(0.0, color="0.5", linewidth=0.5)
    ax.set_xlim(float(edges[0]), float(edges[-1]))
    ax.set_xlabel("x (0 at the first interface)")
    ax.set_ylabel(f"{name} (|{name}| and real part, peak 1)" if complex_fields
                  else f"{name} (real part, peak 1)")
    if lines:
        ax.legend(loc="upper left", fontsize=8)
    return ModePlot(ax, index_ax, index, tuple(lines), fields, found)
