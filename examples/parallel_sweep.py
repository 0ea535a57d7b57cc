"""A dispersion sweep spread over every core with worker processes.

Maps the guided modes of a GaAs film between Al0.3Ga0.7As claddings against
film thickness (0.1 to 2 um) and wavelength (0.9 to 1.6 um): for every pair
it lists the effective indices of all TE and TM modes. The sweep runs twice,
once as a plain loop and once spread over worker processes with
concurrent.futures.ProcessPoolExecutor, checks that both give the same bits,
prints both times and the speed-up, and plots the number of guided TE modes
with contours of the fundamental mode's effective index (parallel_sweep.png,
or the path given as the first argument).

The extension holds the interpreter lock while it computes, so threads would
take turns; processes run side by side. Each worker builds its own stacks from
plain numbers (a MultiLayer is not sent between processes), and a task is a
whole row of wavelengths, so that one message carries many solves.

    python examples/parallel_sweep.py [figure.png]
"""

from __future__ import annotations

import math
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

from varnel import Layer, MultiLayer, Polarization

N_FILM, N_CLADDING = 3.55, 3.35  # GaAs and Al0.3Ga0.7As near 1.3 um
THICKNESSES = [0.1 + 1.9 * i / 159 for i in range(160)]  # um
WAVELENGTHS = [0.9 + 0.7 * i / 99 for i in range(100)]  # um

Modes = list[float]
Row = list[tuple[Modes, Modes]]  # (TE, TM) effective indices at each wavelength


def guided_modes(stack: MultiLayer, omega: float, polarization: Polarization) -> Modes:
    """Effective indices of all modes, from mode 0 (the largest) down. The
    stack remembers its last search, so this costs one search."""
    indices: Modes = []
    while True:
        try:
            indices.append(stack.neff(omega, polarization, len(indices)))
        except Exception:  # "Mode m not found. Only m modes ... available."
            return indices


def solve_row(thickness: float) -> Row:
    """All modes of the film of one thickness at every wavelength. Runs in a
    worker process: everything it needs arrives as a float."""
    stack = MultiLayer([Layer(N_CLADDING, 1.0), Layer(N_FILM, thickness), Layer(N_CLADDING, 1.0)])
    row: Row = []
    for wavelength in WAVELENGTHS:
        omega = 2.0 * math.pi / wavelength
        row.append((guided_modes(stack, omega, Polarization.TE), guided_modes(stack, omega, Polarization.TM)))
    return row


def same_bits(a: list[Row], b: list[Row]) -> bool:
    """Exact equality, every float compared by its bit pattern."""
    def bits(rows: list[Row]) -> list[list[tuple[list[str], list[str]]]]:
        return [[([v.hex() for v in te], [v.hex() for v in tm]) for te, tm in row] for row in rows]

    return bits(a) == bits(b)


def main(figure: str) -> None:
    workers = os.cpu_count() or 1
    solves = len(THICKNESSES) * len(WAVELENGTHS) * 2

    start = time.perf_counter()
    serial = [solve_row(d) for d in THICKNESSES]
    t_serial = time.perf_counter() - start

    start = time.perf_counter()
    with ProcessPoolExecutor(max_workers=workers) as pool:
        parallel = list(pool.map(solve_row, THICKNESSES))
    t_parallel = time.perf_counter() - start

    if not same_bits(serial, parallel):
        raise SystemExit("the parallel sweep differs from the serial one")
    print(f"GaAs film in Al0.3Ga0.7As: {len(THICKNESSES)} thicknesses x {len(WAVELENGTHS)} wavelengths"
          f" x 2 polarizations = {solves} mode searches")
    print(f"serial loop            {t_serial:6.2f} s")
    print(f"{workers} worker processes     {t_parallel:6.2f} s  (speed-up {t_serial / t_parallel:.2f}x,"
          " the same bits)")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    counts = [[len(te) for te, _ in row] for row in serial]
    fundamental = [[te[0] if te else math.nan for te, _ in row] for row in serial]
    fig, ax = plt.subplots(figsize=(7.5, 5))
    mesh = ax.pcolormesh(WAVELENGTHS, THICKNESSES, counts, shading="nearest", cmap="Blues")
    fig.colorbar(mesh, ax=ax, label="guided TE modes")
    lines = ax.contour(WAVELENGTHS, THICKNESSES, fundamental, levels=8, colors="k", linewidths=0.8)
    ax.clabel(lines, fmt="%.3f", fontsize=8)
    ax.set_xlabel("wavelength (um)")
    ax.set_ylabel("film thickness (um)")
    ax.set_title("GaAs film in Al0.3Ga0.7As: TE mode count, contours of TE0 effective index")
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "parallel_sweep.png")
