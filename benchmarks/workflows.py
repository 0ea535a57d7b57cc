"""Cost of the common workflows against the cost of one search.

Run from any directory after `pip install .`:

    python benchmarks/workflows.py

For each stack (TE, at the stack's omega) it times, on a stack object built
fresh for every repetition so that nothing is remembered from the last one:

- search:            `neff(omega)`, one mode search;
- all modes:         `neff(omega, TE, m)` for m = 0, 1, ... until the
                     mode-not-found Exception, as a user would list the modes;
- field:             `field(omega, TE, m)` of a middle mode on its own
                     (search and profile);
- field after neff:  `field(omega, TE, m)` right after `neff(omega, TE, m)`,
                     the field call alone timed.

A stack remembers its last search, so "all modes" should cost one search and
"field after neff" only the profile, field minus search. The columns are
medians over interleaved repetitions; the two ratios printed are all modes /
search and field after neff / (field - search).
"""

from __future__ import annotations

import math
import statistics
import time
from collections.abc import Callable

from varnel import Layer, MultiLayer, Polarization

TWO_PI = 2.0 * math.pi

Stack = list[tuple[float, float]]

MIRROR: Stack = [(2.0, 1.0 / 8.0), (1.45, 1.0 / (4 * 1.45))] * 14
STACKS: list[tuple[str, Stack, float]] = [
    ("3-layer slab", [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)], TWO_PI),
    ("SOI 0.22 um at 1.55 um", [(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)], TWO_PI / 1.55),
    ("symmetric slab, 11 modes", [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)], TWO_PI),
    ("60-layer Bragg stack", [(1.45, 1.0)] + MIRROR + [(1.7, 0.3), (1.6, 0.3)] + MIRROR[::-1] + [(1.45, 1.0)],
     TWO_PI),
]


def build(layers: Stack) -> MultiLayer:
    stack = MultiLayer([Layer(n, d) for n, d in layers])
    stack.plot_step = 0.001
    return stack


def all_modes(stack: MultiLayer, omega: float) -> list[float]:
    found: list[float] = []
    while True:
        try:
            found.append(stack.neff(omega, Polarization.TE, len(found)))
        except Exception:
            return found


def timed(prepare: Callable[[], MultiLayer], work: Callable[[MultiLayer], object]) -> float:
    """Seconds of `work` on the object `prepare` returns (preparation untimed)."""
    stack = prepare()
    start = time.perf_counter()
    work(stack)
    return time.perf_counter() - start


def main() -> None:
    print("medians in ms, TE, plot_step 0.001")
    header = (f"{'stack':26s} {'modes':>5s} {'search':>8s} {'all modes':>10s} {'ratio':>6s}"
              f" {'field':>8s} {'profile':>8s} {'after neff':>10s} {'ratio':>6s}")
    print(header)
    for name, layers, omega in STACKS:
        count = len(all_modes(build(layers), omega))
        mode = count // 2

        def neff_first() -> MultiLayer:
            stack = build(layers)
            stack.neff(omega, Polarization.TE, mode)
            return stack

        tasks: dict[str, tuple[Callable[[], MultiLayer], Callable[[MultiLayer], object]]] = {
            "search": (lambda: build(layers), lambda s: s.neff(omega)),
            "all": (lambda: build(layers), lambda s: all_modes(s, omega)),
            "field": (lambda: build(layers), lambda s: s.field(omega, Polarization.TE, mode)),
            "after": (neff_first, lambda s: s.field(omega, Polarization.TE, mode)),
        }
        repeats = 31 if len(layers) < 10 else 11
        samples: dict[str, list[float]] = {key: [] for key in tasks}
        for _ in range(repeats):  # interleaved, so that load hits every task alike
            for key, (prepare, work) in tasks.items():
                samples[key].append(timed(prepare, work))
        t = {key: statistics.median(values) * 1e3 for key, values in samples.items()}
        profile = t["field"] - t["search"]
        print(f"{name:26s} {count:5d} {t['search']:8.3f} {t['all']:10.3f} {t['all'] / t['search']:6.2f}"
              f" {t['field']:8.3f} {profile:8.3f} {t['after']:10.3f} {t['after'] / profile:6.2f}")


if __name__ == "__main__":
    main()
