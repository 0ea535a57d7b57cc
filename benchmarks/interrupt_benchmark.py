"""How soon Ctrl-C stops every kind of long call, from Python.

Run from the repository's root after `pip install .`:

    python benchmarks/interrupt_benchmark.py

Each long call of the test suite (tests/kit/test_native.py's long_calls: the
refined roots of 102 layers at omega 5,000, the sampled search of 42 layers
at omega 2,000, one mode of 200,000 layers, a field at 10 million points, a
sweep on two threads), the count of 4 million layers a hundred times, and
the complex search of 162 lossy layers run five times each; a timer thread
sends SIGINT 0.3 s into each, and the line gives the milliseconds from the
signal to the KeyboardInterrupt, sorted.
"""

from __future__ import annotations

import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

TESTS = Path(__file__).resolve().parents[1] / "tests" / "kit"
sys.path.insert(0, str(TESTS))

import varnelkit as vk  # noqa: E402
from kit_cases import ctrl_c_latencies  # type: ignore[import-not-found]  # noqa: E402
from test_native import long_calls  # type: ignore[import-not-found]  # noqa: E402


def main() -> None:
    calls: dict[str, Callable[[], Callable[[], Any]]] = long_calls()

    def count_of_4_million_layers() -> Callable[[], Any]:
        stack = vk.Stack([(1.0, 1.0)] + [(2.0, 0.3), (1.5, 0.2)] * 2_000_000 + [(1.0, 1.0)])
        return lambda: [stack.count(1.55) for _ in range(100)]

    def complex_search() -> Callable[[], Any]:
        stack = vk.Stack([(1.444, 1.0)] + [(complex(2.0, 1e-3), 0.2), (1.444, 0.3)] * 80 + [(1.444, 1.0)])
        return lambda: stack.neffs(1.55)

    calls["the count of 4 million layers (100 calls)"] = count_of_4_million_layers
    calls["the complex search of 162 lossy layers"] = complex_search
    for name, make in calls.items():
        latencies: list[float] = ctrl_c_latencies(make(), KeyboardInterrupt, repeats=5, delay=0.3)
        print(f"{name:45s} " + " ".join(f"{x * 1e3:6.1f}" for x in sorted(latencies)) + " ms", flush=True)


if __name__ == "__main__":
    main()
