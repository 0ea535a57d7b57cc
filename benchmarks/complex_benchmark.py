"""Speed of the complex-index mode search, side by side with the real search.

    python benchmarks/complex_benchmark.py [--repeats N] [--skip-pymoosh]

Every bound mode of a lossy silicon-on-insulator slab (core 3.476 + 1e-3j)
and of a 30 nm gold film in silica (eps = -95 + 11j, both plasmons) at
1.55 um, timed as the median of N calls in this process, against the real
search (Stack.neffs, refined) of the same SOI slab without loss, timed the
same way right after. A metal film has no lossless counterpart on the real
path, so its time is given against the lossless SOI slab too.

With PyMoosh installed (pip install pymoosh) its complex search
(PyMoosh.modes.guided_modes: steepest descents from 40 points on the real
axis, no promise of completeness) runs on the same stacks, and its modes are
matched to ours: the ratio of times and its distance from our roots.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import math
import statistics
import time
import warnings
from collections.abc import Callable

import numpy as np

import varnelkit as vk

WAVELENGTH = 1.55
GOLD = complex(np.sqrt(complex(-95.0, 11.0)))

CASES = {
    "lossy SOI 220 nm, TE": ([(1.444, 1.0), (complex(3.476, 1e-3), 0.22), (1.444, 1.0)], "TE"),
    "lossy SOI 220 nm, TM": ([(1.444, 1.0), (complex(3.476, 1e-3), 0.22), (1.444, 1.0)], "TM"),
    "gold film 30 nm, TM": ([(1.444, 1.0), (GOLD, 0.03), (1.444, 1.0)], "TM"),
}
LOSSLESS = {"TE": [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)], "TM": [(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)]}


def median_time(call: Callable[[], object], repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def pymoosh_modes(layers: list[tuple[complex | float, float]], polarization: str) -> list[complex]:
    import PyMoosh
    import PyMoosh.modes

    eps = [complex(n) ** 2 for n, _ in layers]
    materials = sorted(set(eps), key=lambda e: (e.real, e.imag))
    struct = PyMoosh.Structure(materials, [materials.index(e) for e in eps], [d * 1e3 for _, d in layers],
                               verbose=False)
    low = max(complex(layers[0][0]).real, complex(layers[-1][0]).real)
    high = max(abs(complex(n)) for n, _ in layers)
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        return [complex(z) for z in PyMoosh.modes.guided_modes(struct, WAVELENGTH * 1e3, int(polarization == "TM"),
                                                              low, high, initial_points=40)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=21)
    parser.add_argument("--skip-pymoosh", action="store_true")
    args = parser.parse_args()
    try:
        import PyMoosh  # noqa: F401

        pymoosh = not args.skip_pymoosh
    except ImportError:
        pymoosh = False
        print("PyMoosh not installed: its column is skipped")

    for name, (layers, polarization) in CASES.items():
        stack = vk.Stack(layers)
        real = vk.Stack(LOSSLESS[polarization])
        found = stack.neffs(WAVELENGTH, polarization)
        ours = median_time(lambda: stack.neffs(WAVELENGTH, polarization), args.repeats)
        baseline = median_time(lambda: real.neffs(WAVELENGTH, polarization), args.repeats)
        print(f"{name}: {found.size} modes {np.array2string(found, precision=6)}")
        print(f"  complex search {ours * 1e3:8.3f} ms, real search of lossless SOI {baseline * 1e3:8.3f} ms, "
              f"ratio {ours / baseline:7.1f}")
        if pymoosh:
            start = time.perf_counter()
            theirs = pymoosh_modes(layers, polarization)
            elapsed = time.perf_counter() - start
            matched = [min(abs(np.asarray(theirs) - z)) if theirs else math.inf for z in found]
            print(f"  PyMoosh guided_modes {elapsed * 1e3:8.1f} ms (one call), ratio to ours "
                  f"{elapsed / ours:7.0f}; distance of its nearest root to each of ours: "
                  + ", ".join(f"{m:.1e}" for m in matched))


if __name__ == "__main__":
    main()
