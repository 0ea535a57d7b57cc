"""A dispersion map swept on every core: threads, then worker processes.

Maps the guided modes of a GaAs film between Al0.3Ga0.7As claddings against
film thickness (0.1 to 2 um) and wavelength (0.9 to 1.6 um): at every pair,
the effective indices of all TE and TM modes. The sweep runs three ways and
checks that all give the same bits: on one thread, on a thread per core
(varnelkit computes in C++ with the interpreter lock released), and spread
over worker processes with concurrent.futures.ProcessPoolExecutor, the way it
would run on a cluster (the executor of a Dask client takes its place). It
prints the three times and plots the number of guided TE modes with contours
of the fundamental mode's effective index (parallel_sweep.png, or the path
given as the first argument).

    python examples/parallel_sweep.py [figure.png]
"""

from __future__ import annotations

import multiprocessing
import os
import sys
import time
from concurrent.futures import Executor, ProcessPoolExecutor
from typing import Any

import numpy as np
import numpy.typing as npt

import varnelkit as vk

N_FILM, N_CLADDING = 3.55, 3.35  # GaAs and Al0.3Ga0.7As near 1.3 um
THICKNESSES = np.linspace(0.1, 2.0, 160)  # um
WAVELENGTHS = np.linspace(0.9, 1.6, 100)  # um

Map = dict[str, npt.NDArray[Any]]  # neff[thickness, wavelength, mode] per polarization (float64 here)


def film(thickness: float) -> vk.Stack:
    """The film of one thickness (the sweep builds the stacks here and sends
    the executor's workers plain arrays of their layers)."""
    return vk.Stack([(N_CLADDING, 1.0), (N_FILM, thickness), (N_CLADDING, 1.0)])


def solve(workers: int | None = None, executor: Executor | None = None) -> tuple[Map, float]:
    """Both polarizations of the map, and the time taken."""
    start = time.perf_counter()
    result = {pol: vk.sweep(film, WAVELENGTHS, pol, params=THICKNESSES, workers=workers,
                            executor=executor)
              for pol in ("TE", "TM")}
    return result, time.perf_counter() - start


def same_bits(a: Map, b: Map) -> bool:
    return all(a[pol].shape == b[pol].shape and a[pol].tobytes() == b[pol].tobytes() for pol in a)


def main(figure: str) -> None:
    cores = os.cpu_count() or 1
    solves = THICKNESSES.size * WAVELENGTHS.size * 2
    one, t_one = solve(workers=1)
    threads, t_threads = solve()  # workers=None: a thread per core
    spawn = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(cores, mp_context=spawn) as executor:
        executor.submit(len, "").result()  # start the workers before the clock
        processes, t_processes = solve(executor=executor)
    if not (same_bits(one, threads) and same_bits(one, processes)):
        raise SystemExit("the parallel sweeps differ from the one-thread sweep")

    print(f"GaAs film in Al0.3Ga0.7As: {THICKNESSES.size} thicknesses x {WAVELENGTHS.size}"
          f" wavelengths x 2 polarizations = {solves} mode searches")
    print(f"1 thread               {t_one:6.2f} s")
    print(f"{cores} threads              {t_threads:6.2f} s  (speed-up {t_one / t_threads:.2f}x)")
    print(f"{cores} worker processes     {t_processes:6.2f} s  (speed-up {t_one / t_processes:.2f}x)"
          "  the same bits")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    te = one["TE"]
    counts = np.count_nonzero(~np.isnan(te), axis=2)  # guided TE modes at each point
    fig, ax = plt.subplots(figsize=(7.5, 5))
    mesh = ax.pcolormesh(WAVELENGTHS, THICKNESSES, counts, shading="nearest", cmap="Blues")
    fig.colorbar(mesh, ax=ax, label="guided TE modes")
    lines = ax.contour(WAVELENGTHS, THICKNESSES, te[:, :, 0], levels=8, colors="k",
                       linewidths=0.8)
    ax.clabel(lines, fmt="%.3f", fontsize=8)
    ax.set_xlabel("wavelength (um)")
    ax.set_ylabel("film thickness (um)")
    ax.set_title("GaAs film in Al0.3Ga0.7As: TE mode count, contours of TE0 effective index")
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "parallel_sweep.png")
