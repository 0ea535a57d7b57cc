"""Dispersion diagram of a silicon-nitride slab waveguide at 1.55 um.

A silicon-nitride film (n = 2.0) on silica (n = 1.444) under air, its thickness
swept from 0.1 to 1.5 um. One sweep per polarization gives the effective
indices of every guided mode at every thickness; the script prints the
thickness at which each mode starts to be guided, and plots effective index
against thickness with the light lines of the two claddings (dispersion.png,
or the path given as the first argument). Guided modes lie between the
substrate light line and the film index; each appears at its cut-off on the
substrate line.

    python examples/dispersion.py [figure.png]
"""

from __future__ import annotations

import sys
import time

import numpy as np

import varnelkit as vk

WAVELENGTH = 1.55  # um; every length below is in micrometres
N_SUBSTRATE, N_FILM, N_COVER = 1.444, 2.0, 1.0
THICKNESSES = np.linspace(0.1, 1.5, 400)  # film thickness, um


def film(thickness: float) -> vk.Stack:
    return vk.Stack([(N_SUBSTRATE, 1.0), (N_FILM, thickness), (N_COVER, 1.0)])


def main(figure: str) -> None:
    start = time.monotonic()
    # (thickness, wavelength, mode) arrays, NaN where a mode is not guided;
    # one wavelength here, so [:, 0] leaves neff[thickness, mode].
    sweeps = {pol: vk.sweep(film, [WAVELENGTH], pol, params=THICKNESSES)[:, 0]
              for pol in ("TE", "TM")}
    elapsed = time.monotonic() - start
    print(f"Si3N4 film on silica under air, wavelength {WAVELENGTH} um, "
          f"{THICKNESSES.size} thicknesses x 2 polarizations in {elapsed:.2f} s")
    print("mode  guided from thickness (um)")
    for pol, neffs in sweeps.items():
        for m in range(neffs.shape[1]):
            first = THICKNESSES[np.argmax(~np.isnan(neffs[:, m]))]  # guided from here on
            print(f"{pol}{m:<3}  {first:.4f}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7.5, 5))
    for (pol, neffs), style in zip(sweeps.items(), ("-", "--")):
        for m in range(neffs.shape[1]):  # one colour per mode order; NaN leaves a gap
            ax.plot(THICKNESSES, neffs[:, m], style, color=f"C{m}", label=f"{pol}{m}")
    for n, text in ((N_FILM, "film index 2.0"), (N_SUBSTRATE, "silica light line 1.444"),
                    (N_COVER, "air light line 1.0")):
        ax.axhline(n, color="0.4", linewidth=0.8, linestyle=":")
        ax.text(THICKNESSES[0] + 0.01, n - 0.01, text, va="top", fontsize=8, color="0.3")
    ax.axhspan(N_COVER, N_SUBSTRATE, color="0.92", zorder=0)
    ax.text(0.8, 0.5 * (N_COVER + N_SUBSTRATE), "not guided: leaks into the substrate",
            ha="center", fontsize=9, color="0.4")
    ax.set_xlim(THICKNESSES[0], THICKNESSES[-1])
    ax.set_ylim(0.95, 2.06)
    ax.set_xlabel("film thickness d (um)")
    ax.set_ylabel("effective index neff = beta / k0")
    ax.set_title(f"Si3N4 slab on silica, air cover, wavelength {WAVELENGTH} um")
    ax.legend(loc="lower right", ncol=2, fontsize=9, title="solid TE, dashed TM")
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "dispersion.png")
