"""Speed of varnel against the same computation written in NumPy.

Run from any directory after `pip install .` (NumPy must be installed):

    python benchmarks/python_benchmark.py

Each line times one task with varnel and with a vectorised NumPy version of
the same algorithm (the same beta samples, levels and thresholds), measured
side by side in this run, and prints the ratio NumPy time / varnel time.
"""

from __future__ import annotations

import math
import time

import numpy as np

import varnel

TWO_PI = 2.0 * math.pi
Z0 = 376.73031346177066
THRESHOLDS = {2: -2.0, 3: 0.0, 4: 0.0, 5: 0.0, 6: 3.0, 7: 3.0, 8: 3.0, 9: 6.0}


def numpy_m11(indices, thicknesses, omega, tm, beta):
    """m11 of the transfer matrix for an array of beta (second row only)."""
    k = [np.sqrt((n * omega) ** 2 - beta**2 + 0j) for n in indices]

    def interface(a, b):
        if tm:
            u, w = indices[b] ** 2 * k[a], indices[a] ** 2 * k[b]
            return (u + w) / (2 * u), (u - w) / (2 * u)
        return (k[a] + k[b]) / (2 * k[b]), (k[b] - k[a]) / (2 * k[b])

    diagonal, off = interface(0, 1)
    t10, t11 = off, diagonal
    for i in range(1, len(indices) - 1):
        phase = np.exp(1j * k[i] * thicknesses[i])
        t10, t11 = t10 * phase, t11 / phase
        diagonal, off = interface(i, i + 1)
        t10, t11 = t10 * diagonal + t11 * off, t10 * off + t11 * diagonal
    return t11


def numpy_neff(stack, omega, tm, mode):
    indices = [n for n, _ in stack]
    thicknesses = [d for _, d in stack]
    windows = [(omega * min(indices) + 1e-9, omega * max(indices) - 1e-9)]
    results: list[float] = []
    for e in range(2, 10):
        step = 10.0**-e
        results = []
        for lo, hi in windows:
            count = math.ceil((hi - lo) / step)
            if count < 3:
                continue
            beta = lo + step * np.arange(count)
            y = np.log10(1.0 / np.abs(numpy_m11(indices, thicknesses, omega, tm, beta)))
            inner = (y[1:-1] >= y[:-2]) & (y[1:-1] > y[2:]) & (y[1:-1] >= THRESHOLDS[e])
            peaks = np.nonzero(inner)[0] + 1
            results.extend(beta[peaks[np.argsort(-y[peaks], kind="stable")]])
        windows = [(b - step, b + step) for b in results]
    found = sorted((b / omega for b in results), reverse=True)
    return found[mode]


def numpy_field(stack, omega, tm, mode, plot_step):
    indices = [n for n, _ in stack]
    thicknesses = [d for _, d in stack]
    beta = omega * numpy_neff(stack, omega, tm, mode)
    k = [complex(np.sqrt((n * omega) ** 2 - beta**2 + 0j)) for n in indices]
    origins = np.concatenate(([0.0], np.cumsum(thicknesses) - thicknesses[0]))
    origins[0] = 0.0
    x = -thicknesses[0] + plot_step * np.arange(math.ceil(sum(thicknesses) / plot_step))
    layer = np.clip(np.searchsorted(origins[1:-1], x, side="right"), 0, len(stack) - 1)
    a, b = [0j], [1 + 0j]
    for j in range(len(stack) - 1):
        # Across layer j (none for the first), then through the interface j -> j + 1.
        at, bt = a[j], b[j]
        if j > 0:
            at, bt = at * np.exp(1j * k[j] * thicknesses[j]), bt * np.exp(-1j * k[j] * thicknesses[j])
        if tm:
            u, w = indices[j + 1] ** 2 * k[j], indices[j] ** 2 * k[j + 1]
            d, o = (u + w) / (2 * u), (u - w) / (2 * u)
        else:
            d, o = (k[j] + k[j + 1]) / (2 * k[j + 1]), (k[j + 1] - k[j]) / (2 * k[j + 1])
        a.append(d * at + o * bt)
        b.append(o * at + d * bt)
    b[-1] = 0j
    kx, A, B = np.array(k)[layer], np.array(a)[layer], np.array(b)[layer]
    t = x - origins[layer]
    plus, minus = np.exp(1j * kx * t), np.exp(-1j * kx * t)
    principal = A * plus + B * minus
    odd = A * plus - B * minus
    if tm:
        ex = -(beta / kx) * odd
        hy = -(omega * np.array(indices)[layer] ** 2 / (kx * Z0)) * odd
        density = ex * np.conj(hy)
    else:
        hx = -(beta / (omega * Z0)) * principal
        density = -principal * np.conj(hx)
    power = np.trapezoid(density, x)
    return x, principal / np.sqrt(power)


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
        stack = varnel.MultiLayer([varnel.Layer(n, d) for n, d in layers])
        polarization = varnel.Polarization.TM if tm else varnel.Polarization.TE
        ours = stack.neff(omega, polarization, mode)
        theirs = numpy_neff(layers, omega, tm, mode)
        assert abs(ours - theirs) < 1e-8, (name, ours, theirs)
        repeats = 5 if len(layers) < 10 else 2
        t_ours = best_time(lambda: stack.neff(omega, polarization, mode), repeats)
        t_theirs = best_time(lambda: numpy_neff(layers, omega, tm, mode), repeats)
        print(f"{name:48s} {t_ours * 1e3:9.3f} ms {t_theirs * 1e3:9.3f} ms {t_theirs / t_ours:7.1f}x")

    stack = varnel.MultiLayer([varnel.Layer(n, d) for n, d in symmetric])
    ours = stack.field(TWO_PI, varnel.Polarization.TE, 5)
    x, ey = numpy_field(symmetric, TWO_PI, False, 5, 0.001)
    assert len(ours.x) == len(x)
    assert max(abs(abs(a) - abs(b)) for a, b in zip(ours.Ey, ey)) < 1e-6
    t_search = best_time(lambda: stack.neff(TWO_PI, varnel.Polarization.TE, 5), 5)
    t_field = best_time(lambda: stack.field(TWO_PI, varnel.Polarization.TE, 5), 5)
    t_theirs = best_time(lambda: numpy_field(symmetric, TWO_PI, False, 5, 0.001), 5)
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
