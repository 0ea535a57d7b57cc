"""Guided modes of a silicon-nitride slab waveguide at 1.55 um.

A 0.8 um film of silicon nitride (n = 2.0) on silica (n = 1.444) under air.
Prints the effective index of every TE and TM mode and writes a figure of the
index profile with the fields of the modes (quickstart.png, or the path given
as the first argument).

    python examples/quickstart.py [figure.png]
"""

from __future__ import annotations

import sys

import varnelkit as vk

WAVELENGTH = 1.55  # um; every length below is in micrometres

# Layers (n, d) from the substrate side (x < 0) to the cover; the thicknesses
# of the first and last layers only set how much of the claddings is drawn.
STACK = vk.Stack([(1.444, 1.5), (2.0, 0.8), (1.0, 1.5)])


def main(figure: str) -> None:
    te = STACK.neffs(WAVELENGTH, "TE")  # every guided mode, the largest index first
    tm = STACK.neffs(WAVELENGTH, "TM")
    print(f"Si3N4 slab, 0.8 um on silica, air cover, wavelength {WAVELENGTH} um")
    print(f"{'mode':>4}  {'TE neff':>12}  {'TM neff':>12}")
    for m in range(max(te.size, tm.size)):
        cells = [f"{modes[m]:12.9f}" if m < modes.size else f"{'-':>12}" for modes in (te, tm)]
        print(f"{m:>4}  {cells[0]}  {cells[1]}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax_te, ax_tm) = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    for ax, polarization, modes in ((ax_te, "TE", te), (ax_tm, "TM", tm)):
        # Ey for TE, Hy for TM, over the index profile; one line per mode.
        vk.plot_modes(STACK, WAVELENGTH, polarization, range(modes.size), ax=ax, step=0.002)
        ax.set_xlabel("x (um), 0 at the silica/nitride interface")
        ax.set_title(f"{polarization} modes (normalised to peak 1)")
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "quickstart.png")
