"""Dispersion diagram of a silicon-nitride slab waveguide at 1.55 um.

A silicon-nitride film (n = 2.0) on silica (n = 1.444) under air, its thickness
swept from 0.1 to 1.5 um. For every thickness the script counts the guided TE
and TM modes and takes their effective indices, prints the thickness at which
each mode starts to be guided, and plots effective index against thickness with
the light lines of the two claddings (dispersion.png, or the path given as the
first argument). Guided modes lie between the substrate light line and the
film index; each appears at its cut-off on the substrate line.

    python examples/dispersion.py [figure.png]
"""

from __future__ import annotations

import math
import sys
import time

from varnel import Layer, MultiLayer, Polarization

WAVELENGTH = 1.55  # um; every length below is in micrometres
OMEGA = 2.0 * math.pi / WAVELENGTH  # free-space wavenumber, 1/um
N_SUBSTRATE, N_FILM, N_COVER = 1.444, 2.0, 1.0
THICKNESSES = [0.1 + 1.4 * i / 399 for i in range(400)]  # film thickness, um


def guided_modes(stack: MultiLayer, polarization: Polarization) -> list[float]:
    """Effective indices of all modes, from mode 0 (the largest) down."""
    indices: list[float] = []
    while True:
        try:
            indices.append(stack.neff(OMEGA, polarization, len(indices)))
        except Exception:  # "Mode m not found. Only m modes ... available."
            return indices


def sweep(polarizations: list[Polarization]) -> list[list[list[float]]]:
    """For every polarization and thickness, the effective indices of the guided
    modes. Reports progress on stderr once the sweep has taken over a second."""
    start = time.monotonic()
    total = len(THICKNESSES) * len(polarizations)
    shown = -1  # the percentage on the progress line, -1 before it appears
    result: list[list[list[float]]] = [[] for _ in polarizations]
    for done, (p, d) in enumerate((p, d) for p in range(len(polarizations)) for d in THICKNESSES):
        stack = MultiLayer([Layer(N_SUBSTRATE, 1.0), Layer(N_FILM, d), Layer(N_COVER, 1.0)])
        result[p].append(guided_modes(stack, polarizations[p]))
        percent = 100 * (done + 1) // total
        if percent != shown and time.monotonic() - start > 1.0:
            shown = percent
            print(f"\rsweep {percent:3d} %", end="", file=sys.stderr, flush=True)
    if shown >= 0:
        print(file=sys.stderr)
    return result


def branches(modes: list[list[float]]) -> list[list[float]]:
    """Mode m's effective index at every thickness, NaN (a gap in the plot)
    where it is not guided."""
    count = max(len(at_d) for at_d in modes)
    return [[at_d[m] if m < len(at_d) else math.nan for at_d in modes] for m in range(count)]


def main(figure: str) -> None:
    polarizations = [Polarization.TE, Polarization.TM]
    start = time.monotonic()
    sweeps = sweep(polarizations)
    elapsed = time.monotonic() - start
    print(f"Si3N4 film on silica under air, wavelength {WAVELENGTH} um, "
          f"{len(THICKNESSES)} thicknesses x 2 polarizations in {elapsed:.2f} s")
    print("mode  guided from thickness (um)")
    curves: list[tuple[str, int, str, list[float]]] = []
    for name, style, modes in zip(("TE", "TM"), ("-", "--"), sweeps):
        for m, curve in enumerate(branches(modes)):
            first = next(d for d, neff in zip(THICKNESSES, curve) if not math.isnan(neff))
            print(f"{name}{m:<3}  {first:.4f}")
            curves.append((name, m, style, curve))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7.5, 5))
    for name, m, style, curve in curves:  # one colour per mode order
        ax.plot(THICKNESSES, curve, style, color=f"C{m}", label=f"{name}{m}")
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
