"""Speed of varnel against the same computation written in NumPy.

Run from any directory after `pip install .` (NumPy must be installed):

    python benchmarks/python_benchmark.py

Each line times one task with varnel and with a vectorised NumPy version of
the same algorithm (benchmarks/numpy_reference.py: the same beta samples,
levels and thresholds), measured side by side in this run, and prints the
ratio NumPy time / varnel time. The NumPy search finds every mode in one scan,
so its time is the same for any mode. A varnel stack remembers its last search,
so every timed varnel call starts from a new MultiLayer.
"""

from __future__ import annotations

import math
import time

import varnel
from numpy_reference import NumpyStack

TWO_PI = 2.0 * math.pi


def best_time(function, repeats):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    slab3 = [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)]
    symmetric = [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)]
    # 60 layers: a two-layer core between two Bragg mirrors of 14 quarter-wave
    # periods at a wavelength of 1 (the NumPy version has no completeness check,
    # so the comparison uses a stack whose modes the sampled search all finds).
    mirror = [(2.0, 1.0 / 8.0), (1.45, 1.0 / (4 * 1.45))] * 14
    bragg = [(1.45, 1.0)] + mirror + [(1.7, 0.3), (1.6, 0.3)] + mirror[::-1] + [(1.45, 1.0)]

    tasks = [
        ("neff 3-layer slab, TE mode 0", slab3, TWO_PI, False, 0),
        ("neff symmetric slab, TE mode 10", symmetric, TWO_PI, False, 10),
        ("neff 60-layer Bragg stack, TE mode 0", bragg, TWO_PI, False, 0),
    ]
    print(f"{'task':48s} {'varnel':>12s} {'NumPy':>12s} {'ratio':>8s}")
    for name, layers, omega, tm, mode in tasks:
        pieces = [varnel.Layer(n, d) for n, d in layers]
        stack = varnel.MultiLayer(pieces)
        polarization = varnel.Polarization.TM if tm else varnel.Polarization.TE
        reference = NumpyStack(layers)
        ours = stack.neff(omega, polarization, mode)
        theirs = reference.neff(omega, tm, mode)
        assert abs(ours - theirs) < 1e-8, (name, ours, theirs)
        repeats = 5 if len(layers) < 10 else 2
        t_ours = best_time(lambda: varnel.MultiLayer(pieces).neff(omega, polarization, mode), repeats)
        t_theirs = best_time(lambda: reference.neff(omega, tm, mode), repeats)
        print(f"{name:48s} {t_ours * 1e3:9.3f} ms {t_theirs * 1e3:9.3f} ms {t_theirs / t_ours:7.1f}x")

    pieces = [varnel.Layer(n, d) for n, d in symmetric]
    stack = varnel.MultiLayer(pieces)
    reference = NumpyStack(symmetric)
    ours = stack.field(TWO_PI, varnel.Polarization.TE, 5)
    x, ey = reference.field(TWO_PI, False, 5, 0.001)
    assert len(ours.x) == len(x)
    assert max(abs(abs(a) - abs(b)) for a, b in zip(ours.Ey, ey)) < 1e-6
    t_search = best_time(lambda: varnel.MultiLayer(pieces).neff(TWO_PI, varnel.Polarization.TE, 5), 5)
    t_field = best_time(lambda: varnel.MultiLayer(pieces).field(TWO_PI, varnel.Polarization.TE, 5), 5)
    t_theirs = best_time(lambda: reference.field(TWO_PI, False, 5, 0.001), 5)
    name = f"field symmetric slab, TE mode 5 ({len(x)} points)"
    print(f"{name:48s} {t_field * 1e3:9.3f} ms {t_theirs * 1e3:9.3f} ms {t_theirs / t_field:7.1f}x")
    profile = t_field - t_search
    print(f"  of which search {t_search * 1e3:.3f} ms, profile {profile * 1e3:.3f} ms "
          f"({profile / len(x) * 1e9:.0f} ns per position)")
    fields = stack.field(TWO_PI, varnel.Polarization.TE, 5)
    t_lists = best_time(lambda: [fields.x, fields.Ex, fields.Ey, fields.Ez, fields.Hx, fields.Hy, fields.Hz], 5)
    print(f"  reading all seven lists of the result: {t_lists * 1e3:.3f} ms")

    t_index = best_time(lambda: stack.index(), 20)
    print(f"{'index symmetric slab':48s} {t_index * 1e3:9.3f} ms")


if __name__ == "__main__":
    main()
