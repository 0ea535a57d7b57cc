"""What a single call costs from Python, construction included, against the
work of the solver inside it.

Run from any directory after `pip install .`:

    python benchmarks/overhead_benchmark.py

For each stack (TE) it times, interleaved and as the best of many rounds:

- varnel:  a new `varnel.MultiLayer` and `neff(omega, TE, m)` for m = 0, 1,
           ... until the mode-not-found Exception (every mode, as a user of
           the fixed module lists them);
- kit:     `vk.Stack(layers).neffs(wavelength)`, a new Stack and every mode;
- neffs:   `stack.neffs(wavelength)` on a Stack built once;
- core:    the refined search alone, per point, from one native call over
           2,000 copies of the same point on one thread (the call's own
           overhead spread thin);

and prints varnel / kit (how much faster the toolkit lists every mode),
neffs / core (what a single call adds to the solver's work), and the
overhead neffs - core in microseconds.
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable

import numpy as np

import varnel
import varnelkit as vk
from varnelkit import _native

TWO_PI = 2.0 * math.pi

MIRROR = [(2.0, 0.125), (1.45, 0.25 / 1.45)] * 6
STACKS: list[tuple[str, list[tuple[float, float]], float]] = [
    ("SOI slab, 1.55", [(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)], 1.55),
    ("11-mode slab", [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)], 1.0),
    ("asymmetric 3-layer slab", [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)], 1.0),
    ("27-layer Bragg stack", [(1.45, 1.0)] + MIRROR + [(1.7, 0.4)] + MIRROR[::-1] + [(1.45, 1.0)], 1.0),
]


def varnel_listing(layers: list[tuple[float, float]], omega: float) -> list[float]:
    stack = varnel.MultiLayer([varnel.Layer(n, d) for n, d in layers])
    found: list[float] = []
    while True:
        try:
            found.append(stack.neff(omega, varnel.Polarization.TE, len(found)))
        except Exception:
            return found


def best_of(calls: dict[str, Callable[[], object]], rounds: int, inner: int) -> dict[str, float]:
    """The best time per call of each, over `rounds` rounds of `inner` calls,
    the candidates taking turns so that all see the same machine."""
    best = {name: math.inf for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            start = time.perf_counter()
            for _ in range(inner):
                call()
            best[name] = min(best[name], (time.perf_counter() - start) / inner)
    return best


def core_time(layers: list[tuple[float, float]], omega: float) -> float:
    """Seconds per point of the refined search inside one native call."""
    copies = 2000
    n = np.array([n for n, _ in layers] * copies, dtype=np.float64)
    d = np.array([d for _, d in layers] * copies, dtype=np.float64)
    offsets = np.arange(copies + 1, dtype=np.int64) * len(layers)
    omegas = np.array([omega])
    best = math.inf
    for _ in range(7):
        start = time.perf_counter()
        _native.refined_neffs_batch(n, d, offsets, omegas, 0, 1)
        best = min(best, (time.perf_counter() - start) / copies)
    return best


def main() -> None:
    print(f"{'stack':26s} {'modes':>5s} {'varnel':>10s} {'kit':>10s} {'ratio':>7s}"
          f" {'neffs':>10s} {'core':>10s} {'ratio':>7s} {'overhead':>9s}")
    for name, layers, wavelength in STACKS:
        omega = TWO_PI / wavelength
        stack = vk.Stack(layers)
        modes = stack.neffs(wavelength).size
        assert modes == len(varnel_listing(layers, omega))
        times = best_of({
            "varnel": lambda: varnel_listing(layers, omega),
            "kit": lambda: vk.Stack(layers).neffs(wavelength),
            "neffs": lambda: stack.neffs(wavelength),
        }, rounds=15, inner=20)
        core = core_time(layers, omega)
        print(f"{name:26s} {modes:5d} {times['varnel'] * 1e6:8.1f}us {times['kit'] * 1e6:8.1f}us"
              f" {times['varnel'] / times['kit']:6.1f}x {times['neffs'] * 1e6:8.1f}us {core * 1e6:8.1f}us"
              f" {times['neffs'] / core:6.1f}x {(times['neffs'] - core) * 1e6:7.1f}us")


if __name__ == "__main__":
    main()
