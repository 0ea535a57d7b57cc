"""Sweep throughput of varnelkit on every core, and fields into NumPy.

    python benchmarks/sweep_benchmark.py [--repeats N] [--no-dask]

Part 1, points per second: a point is one stack at one wavelength, all its
guided TE modes. Two workloads: the silicon-on-insulator slab (thickness 0.20
to 0.24 um, wavelength 1.50 to 1.60 um, one mode each) and the 60-layer
Bragg-clad stack of benchmarks/compare.py (17 TE modes near wavelength 1).
Each runs, side by side in one run, as
  - varnel from Python, one point at a time (a new MultiLayer per stack, neff
    for m = 0, 1, ... until the mode-not-found exception), the baseline;
  - vk.sweep on one thread and on a thread per core (workers=None);
  - vk.sweep on a ProcessPoolExecutor of one process per core, as in
    examples/parallel_sweep.py;
  - vk.sweep on the executor of a Dask LocalCluster of one single-threaded
    worker process per core (needs dask[distributed]).
Times are medians of --repeats runs; every result is checked to be the same
bits as the one-thread sweep. "per core" divides by the cores the way used.

Part 2, a field of 10,000 points into NumPy: varnel's FieldData lists turned
into arrays (np.array(fd.Ey), ... for x and the six components) against
varnelkit's Stack.field, which returns the arrays.
"""

from __future__ import annotations

import argparse
import math
import multiprocessing
import os
import statistics
import time
from collections.abc import Callable
from concurrent.futures import Executor, ProcessPoolExecutor
from functools import partial

import numpy as np
import numpy.typing as npt

import varnel
import varnelkit as vk

TWO_PI = 2.0 * math.pi
COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
Result = npt.NDArray[np.float64]


def soi(thickness: float) -> vk.Stack:
    return vk.Stack([(1.444, 1.0), (3.473, thickness), (1.444, 1.0)])


def bragg(core: float) -> vk.Stack:
    """60 layers: a two-layer core between two Bragg mirrors of 14 quarter-wave
    periods at wavelength 1 (the stack of benchmarks/compare.py for core 0.3)."""
    mirror = [(2.0, 1.0 / 8.0), (1.45, 1.0 / (4 * 1.45))] * 14
    return vk.Stack([(1.45, 1.0)] + mirror + [(1.7, core), (1.6, core)] + mirror[::-1]
                    + [(1.45, 1.0)])


WORKLOADS = {
    # name: (stack function, params, wavelengths)
    "SOI slab": (soi, np.linspace(0.20, 0.24, 200), np.linspace(1.50, 1.60, 50)),
    "60-layer Bragg stack": (bragg, np.linspace(0.28, 0.32, 10), np.linspace(0.98, 1.02, 10)),
}


def varnel_loop(stacks: list[vk.Stack], wavelengths: npt.NDArray[np.float64]) -> Result:
    """The sweep as a varnel user writes it, padded into the same array."""
    rows: list[list[list[float]]] = []
    for stack in stacks:
        layers = [varnel.Layer(n, d) for n, d in stack.layers]
        row = []
        for wavelength in wavelengths.tolist():
            multilayer = varnel.MultiLayer(layers)
            omega = TWO_PI / wavelength
            found: list[float] = []
            while True:
                try:
                    found.append(multilayer.neff(omega, varnel.Polarization.TE, len(found)))
                except Exception:
                    break
            row.append(found)
        rows.append(row)
    modes = max((len(found) for row in rows for found in row), default=0)
    result = np.full((len(stacks), wavelengths.size, modes), np.nan)
    for s, row in enumerate(rows):
        for w, found in enumerate(row):
            result[s, w, :len(found)] = found
    return result


def median_time(run: Callable[[], Result], repeats: int) -> tuple[float, float, Result]:
    """Median wall time and median CPU time of this process (all its threads)."""
    times, cpu_times, result = [], [], None
    for _ in range(repeats):
        start, cpu_start = time.perf_counter(), time.process_time()
        result = run()
        times.append(time.perf_counter() - start)
        cpu_times.append(time.process_time() - cpu_start)
    assert result is not None
    return statistics.median(times), statistics.median(cpu_times), result


def throughput(repeats: int, executors: dict[str, Executor], cores: int) -> None:
    print(f"== points per second (median of {repeats}; {cores} cores; all TE modes per point)")
    print("(per core: points/s divided by the cores the way uses; per CPU s: points per second of"
          " CPU time in this process,\n which the load of a shared machine does not lower; the"
          " executors' work runs in other processes)")
    print(f"{'workload':<22} {'way':<34} {'points':>7} {'time s':>8} {'points/s':>10}"
          f" {'per core':>10} {'per CPU s':>10} {'vs 1 thread':>11}")
    for name, (build, params, wavelengths) in WORKLOADS.items():
        stacks = [build(p) for p in params.tolist()]
        points = len(stacks) * wavelengths.size
        ways: list[tuple[str, int, Callable[[], Result]]] = [
            ("varnel, one point at a time", 1, lambda: varnel_loop(stacks, wavelengths)),
            ("vk.sweep, workers=1", 1, lambda: vk.sweep(stacks, wavelengths, workers=1)),
            (f"vk.sweep, workers=None ({cores} threads)", cores,
             lambda: vk.sweep(stacks, wavelengths)),
        ]
        for label, executor in executors.items():
            ways.append((label, cores, partial(vk.sweep, stacks, wavelengths, executor=executor)))
        reference = None
        one_thread = None
        for label, used, run in ways:
            seconds, cpu, result = median_time(run, 1 if label.startswith("varnel") else repeats)
            if reference is None:
                reference = result
            elif result.shape != reference.shape or result.tobytes() != reference.tobytes():
                raise SystemExit(f"{name}, {label}: not the same bits as varnel")
            rate = points / seconds
            if label == "vk.sweep, workers=1":
                one_thread = rate
            ratio = f"{rate / one_thread:10.2f}x" if one_thread else f"{'':>11}"
            per_cpu = f"{points / cpu:10.0f}" if label not in executors else f"{'-':>10}"
            print(f"{name:<22} {label:<34} {points:>7} {seconds:8.3f} {rate:10.0f}"
                  f" {rate / used:10.0f} {per_cpu} {ratio}")


def field_to_numpy(repeats: int) -> None:
    # The symmetric 11-mode slab, mode 5, on a grid of 10,000 points.
    layers = [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)]
    step = 7.0 / 10_000
    stack = vk.Stack(layers)

    def with_varnel() -> tuple[float, float]:
        multilayer = varnel.MultiLayer([varnel.Layer(n, d) for n, d in layers])
        multilayer.plot_step = step
        start = time.perf_counter()
        data = multilayer.field(TWO_PI, varnel.Polarization.TE, 5)
        solved = time.perf_counter()
        arrays = [np.array(data.x)] + [np.array(getattr(data, c)) for c in COMPONENTS]
        done = time.perf_counter()
        assert arrays[0].size == 10_000
        return solved - start, done - solved

    def with_varnelkit() -> float:
        start = time.perf_counter()
        field = stack.field(1.0, "TE", 5, step=step)
        done = time.perf_counter()
        assert field.x.size == 10_000
        return done - start

    varnel_runs = [with_varnel() for _ in range(repeats * 5)]
    kit_runs = [with_varnelkit() for _ in range(repeats * 5)]
    solve = statistics.median(run[0] for run in varnel_runs)
    convert = statistics.median(run[1] for run in varnel_runs)
    kit = statistics.median(kit_runs)
    print(f"\n== a field of 10,000 points into NumPy (11-mode slab, TE mode 5; median of"
          f" {repeats * 5})")
    print(f"varnel: field() {solve * 1e3:.2f} ms + lists to arrays {convert * 1e3:.2f} ms"
          f" = {(solve + convert) * 1e3:.2f} ms")
    print(f"varnelkit: Stack.field() with the arrays {kit * 1e3:.2f} ms"
          f" ({(solve + convert) / kit:.1f}x faster)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-dask", action="store_true", help="leave out the Dask LocalCluster")
    args = parser.parse_args()
    cores = os.cpu_count() or 1

    executors: dict[str, Executor] = {}
    pool = ProcessPoolExecutor(cores, mp_context=multiprocessing.get_context("spawn"))
    executors[f"vk.sweep, {cores} processes (pool)"] = pool
    cluster = client = None
    if not args.no_dask:
        try:
            import distributed
        except ImportError:
            print("(dask[distributed] is not installed: no LocalCluster row)")
        else:
            cluster = distributed.LocalCluster(n_workers=cores, threads_per_worker=1,
                                               processes=True, dashboard_address=None)
            client = distributed.Client(cluster)
            executors[f"vk.sweep, Dask LocalCluster ({cores}x1)"] = client.get_executor()
    try:
        warm = [soi(0.22)]
        for executor in executors.values():  # start the workers and import varnelkit there
            vk.sweep(warm, [1.55], executor=executor)
        throughput(args.repeats, executors, cores)
        field_to_numpy(args.repeats)
    finally:
        pool.shutdown()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main()
