"""The quick-start slab on the plain varnel module.

The same silicon-nitride slab as quickstart.py (a 0.8 um film, n = 2.0, on
silica, n = 1.444, under air, at 1.55 um), solved with the fixed surface of
the varnel module alone: a MultiLayer of Layer objects, the free-space
wavenumber omega, neff one mode at a time (the modes are listed by asking
until the mode-not-found exception), and index() and field() as lists of
numbers. Prints the same table and writes the same kind of figure
(plain_varnel.png, or the path given as the first argument). varnelkit does
all of this in a few lines, see quickstart.py.

    python examples/plain_varnel.py [figure.png]
"""

from __future__ import annotations

import math
import sys

import varnel
from varnel import Layer, MultiLayer, Polarization

WAVELENGTH = 1.55  # um; every length below is in micrometres
OMEGA = 2.0 * math.pi / WAVELENGTH  # free-space wavenumber, 1/um

# Layers from the substrate side (x < 0) to the cover; the thicknesses of the
# first and last layers only set how much of the claddings the profiles show.
STACK = MultiLayer([Layer(1.444, 1.5), Layer(2.0, 0.8), Layer(1.0, 1.5)])


def guided_modes(stack: MultiLayer, polarization: Polarization) -> list[float]:
    """Effective indices of all modes, from mode 0 (the largest) down."""
    indices: list[float] = []
    while True:
        try:
            indices.append(stack.neff(OMEGA, polarization, len(indices)))
        except Exception:  # "Mode m not found. Only m modes ... available."
            return indices


def real_shape(values: list[complex]) -> list[float]:
    """A mode's field up to its global phase: rotated so that its largest
    value is real and positive, then scaled to a peak of 1."""
    peak = max(values, key=abs)
    rotation = abs(peak) / peak
    return [(value * rotation).real / abs(peak) for value in values]


def main(figure: str) -> None:
    te = guided_modes(STACK, Polarization.TE)
    tm = guided_modes(STACK, Polarization.TM)
    print(f"Si3N4 slab, 0.8 um on silica, air cover, wavelength {WAVELENGTH} um")
    print(f"{'mode':>4}  {'TE neff':>12}  {'TM neff':>12}")
    for m in range(max(len(te), len(tm))):
        cells = [f"{modes[m]:12.9f}" if m < len(modes) else f"{'-':>12}" for modes in (te, tm)]
        print(f"{m:>4}  {cells[0]}  {cells[1]}")

    STACK.plot_step = 0.002
    profile = STACK.index()

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax_te, ax_tm) = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    for ax, modes, polarization, name in ((ax_te, te, Polarization.TE, "TE: Ey"),
                                          (ax_tm, tm, Polarization.TM, "TM: Hy")):
        index_axis = ax.twinx()
        index_axis.fill_between(profile.x, profile.n, 1.0, color="0.88", step="post")
        index_axis.set_ylim(1.0, 2.6)
        index_axis.set_ylabel("refractive index n")
        ax.set_zorder(index_axis.get_zorder() + 1)
        ax.patch.set_visible(False)
        for m, neff in enumerate(modes):
            fields = STACK.field(OMEGA, polarization, m)
            shape = real_shape(fields.Ey if polarization == Polarization.TE else fields.Hy)
            ax.plot(fields.x, shape, label=f"mode {m}, neff = {neff:.5f}")
        ax.axhline(0.0, color="0.5", linewidth=0.5)
        ax.set_xlabel("x (um), 0 at the silica/nitride interface")
        ax.set_title(f"{name} (normalised to peak 1)")
        ax.legend(loc="upper left", fontsize=8)
    ax_te.set_ylabel("field")
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "plain_varnel.png")
