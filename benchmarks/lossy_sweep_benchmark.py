"""Sweeps of lossy stacks against the Python loop of Stack.neffs, end to end.

    python benchmarks/lossy_sweep_benchmark.py [--repeats N] [--films F] [--wavelengths W]
                                               [--workers K]

Before vk.sweep took stacks with complex indices, a curve of plasmons or of a
lossy guide was a Python loop of Stack.neffs, one complex search per
wavelength on one core. This prints, side by side in one run, the time of
that loop and of vk.sweep over the same stacks and wavelengths, and checks
that both give the same bits at every point:

  - gold films:  F films of gold (vk.materials.gold, 20 to 100 nm, default 21) in silica
                 (vk.materials.silica), TM (their two plasmons), at W
                 wavelengths from 0.7 to 1.6 um;
  - lossy SOI:   F silicon films (3.476 + 1e-4 i, 0.2 to 0.3 um) on silica
                 under air, TE, at the same wavelengths: bound modes only
                 (no leaky ones);
  - each again with track=True (modes ordered by continuity).

The stacks are built inside every timed call. vk.sweep runs on K threads
(default: every core) and on one; times are medians of --repeats runs
(default 1: the loop of the default sizes takes about half a minute).
"""

from __future__ import annotations

import argparse
import os
from collections.abc import Callable, Sequence

import numpy as np

import varnelkit as vk
from material_benchmark import median_time
from varnelkit import materials as vm


def gold_film(thickness: float) -> vk.Stack:
    return vk.Stack([(vm.silica, 1.0), (vm.gold, thickness), (vm.silica, 1.0)])


def lossy_soi(thickness: float) -> vk.Stack:
    return vk.Stack([(1.444, 2.0), (complex(3.476, 1e-4), thickness), (1.0, 1.0)])


def loop(build: Callable[[float], vk.Stack], thicknesses: Sequence[float],
         wavelengths: np.ndarray, polarization: str) -> list[list[np.ndarray]]:
    """What a user wrote before: Stack.neffs at every wavelength of every stack."""
    stacks = [build(t) for t in thicknesses]
    return [[stack.neffs(w, polarization) for w in wavelengths.tolist()] for stack in stacks]


def same_bits(swept: np.ndarray, looped: list[list[np.ndarray]]) -> bool:
    for s, row in enumerate(looped):
        for w, neffs in enumerate(row):
            values = swept[s, w]
            if values[:neffs.size].tobytes() != neffs.astype(np.complex128).tobytes():
                return False
            if not np.isnan(values[neffs.size:]).all():
                return False
    return True


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--films", type=int, default=21)
    parser.add_argument("--wavelengths", type=int, default=200)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()
    wavelengths = np.linspace(0.7, 1.6, options.wavelengths)
    cases = [
        ("gold films in silica, TM", gold_film, np.linspace(0.02, 0.1, options.films), "TM"),
        ("lossy SOI, TE", lossy_soi, np.linspace(0.2, 0.3, options.films), "TE"),
    ]
    print(f"{options.films} stacks x {options.wavelengths} wavelengths, median of "
          f"{options.repeats}, {options.workers} threads where not said")
    print(f"{'':<40} {'time':>10} {'vs loop':>9}")
    for name, build, thicknesses, polarization in cases:
        given = thicknesses.tolist()
        looped_time, looped = median_time(
            lambda: loop(build, given, wavelengths, polarization), options.repeats)
        print(f"{name}")
        print(f"  {'Python loop of Stack.neffs':<38} {looped_time:10.3f} s {1.0:8.2f}x")
        runs = [
            ("vk.sweep, workers=1", dict(workers=1)),
            (f"vk.sweep, workers={options.workers}", dict(workers=options.workers)),
            (f"vk.sweep, track=True, workers={options.workers}",
             dict(workers=options.workers, track=True)),
        ]
        for label, extra in runs:
            swept_time, swept = median_time(
                lambda: vk.sweep([build(t) for t in given], wavelengths, polarization, **extra),
                options.repeats)
            assert isinstance(swept, np.ndarray)
            if "track" not in extra and not same_bits(swept, looped):
                raise SystemExit(f"{name}, {label}: not the bits of the loop")
            print(f"  {label:<38} {swept_time:10.3f} s {looped_time / swept_time:8.2f}x")


if __name__ == "__main__":
    main()
