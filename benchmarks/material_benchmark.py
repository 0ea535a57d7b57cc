"""Stacks of materials against the same stacks of numbers, end to end from Python.

    python benchmarks/material_benchmark.py [--repeats N] [--stacks S] [--wavelengths W]

A material stack evaluates its materials at every wavelength it is asked for;
a stack of numbers does not. This prints, side by side in one run, the time
of each way of asking and the ratio of the material stack to the plain one:

  - sweep map:   vk.sweep over S silicon films on silica under air (thickness
                 0.2 to 0.3 um) at W wavelengths (1.40 to 1.70 um), every TE
                 mode; the stacks are built inside the timed call, from
                 vk.materials or from the numbers those materials give at
                 1.55 um;
  - sweep, process pool: the same on a ProcessPoolExecutor of one process per
                 core (chunks of stacks, each chunk all wavelengths);
  - neffs:       Stack(...).neffs(1.55) of one silicon-on-insulator slab, the
                 stack built inside the timed call, best of many calls;
  - neffs array: Stack(...).neffs(wavelengths) of that slab at W wavelengths
                 (where the installed varnelkit takes an array).

Times are medians of --repeats runs (the best of 2000 calls for the single
neffs). Each ratio is material / numbers; the numbers stacks find other
effective indices (their indices do not change with the wavelength), so only
the shapes of the results are compared.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from typing import Any

import numpy as np

import varnelkit as vk
from varnelkit import materials as vm

AT = 1.55  # where the plain stacks take their numbers


def film(thickness: float, silicon: Any, silica: Any, air: Any) -> vk.Stack:
    return vk.Stack([(silica, 2.0), (silicon, thickness), (air, 1.0)])


def material_film(thickness: float) -> vk.Stack:
    return film(thickness, vm.silicon, vm.silica, vm.air)


def number_film(thickness: float) -> vk.Stack:
    return film(thickness, vm.silicon(AT), vm.silica(AT), 1.0)


def median_time(run: Callable[[], object], repeats: int) -> tuple[float, object]:
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def best_time(run: Callable[[], object], calls: int) -> float:
    best = float("inf")
    for _ in range(calls):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def row(name: str, materials: float, numbers: float, unit: str = "s") -> None:
    scale = 1e6 if unit == "us" else 1.0
    print(f"{name:<34} {materials * scale:12.4g} {numbers * scale:12.4g} {unit:>3} "
          f"{materials / numbers:8.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--stacks", type=int, default=300)
    parser.add_argument("--wavelengths", type=int, default=200)
    parser.add_argument("--no-pool", action="store_true", help="skip the process pool")
    args = parser.parse_args()
    thicknesses = np.linspace(0.2, 0.3, args.stacks)
    wavelengths = np.linspace(1.40, 1.70, args.wavelengths)
    print(f"varnelkit from {os.path.dirname(vk.__file__)}; {os.cpu_count()} cores")
    print(f"{'way':<34} {'materials':>12} {'numbers':>12} {'':>3} {'ratio':>9}")

    def swept(build: Callable[[float], vk.Stack], **options: Any) -> Callable[[], object]:
        return lambda: vk.sweep([build(t) for t in thicknesses.tolist()], wavelengths, **options)

    times = {}
    for label, build in (("materials", material_film), ("numbers", number_film)):
        times[label], result = median_time(swept(build), args.repeats)
        assert isinstance(result, np.ndarray) and result.shape[:2] == (args.stacks, args.wavelengths)
    row(f"sweep map {args.stacks} x {args.wavelengths}", times["materials"], times["numbers"])

    if not args.no_pool:
        with ProcessPoolExecutor(os.cpu_count()) as pool:
            vk.sweep([number_film(0.22)], [AT], executor=pool)  # start the processes
            for label, build in (("materials", material_film), ("numbers", number_film)):
                times[label], _ = median_time(swept(build, executor=pool), args.repeats)
        row("sweep map, process pool", times["materials"], times["numbers"])

    soi_materials = [(vm.silica, 2.0), (vm.silicon, 0.22), (vm.silica, 2.0)]
    soi_numbers = [(vm.silica(AT), 2.0), (vm.silicon(AT), 0.22), (vm.silica(AT), 2.0)]
    calls = 2000
    for label, layers in (("materials", soi_materials), ("numbers", soi_numbers)):
        times[label] = best_time(lambda: vk.Stack(layers).neffs(AT), calls)
    row("neffs(1.55) of an SOI slab", times["materials"], times["numbers"], "us")

    try:
        vk.Stack(soi_numbers).neffs(wavelengths)
    except TypeError:
        print(f"{'neffs(array)':<34} (this varnelkit takes one wavelength per call)")
    else:
        for label, layers in (("materials", soi_materials), ("numbers", soi_numbers)):
            times[label], _ = median_time(
                lambda: vk.Stack(layers).neffs(wavelengths), 20 * args.repeats)
        row(f"neffs of {args.wavelengths} wavelengths", times["materials"], times["numbers"],
            "us")


if __name__ == "__main__":
    main()
