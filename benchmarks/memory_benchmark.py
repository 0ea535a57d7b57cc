"""Peak memory of the calls that list many modes of many layers.

Run from any directory after `pip install .`:

    python benchmarks/memory_benchmark.py

Each case runs in a fresh interpreter and prints the peak resident memory
of the call (the process's peak after the call less its peak before it),
its time, the number of layers and of modes, and the bytes of the result.
The refined search keeps the walks of its probes only up to 64 MB and walks
them again beyond, so its memory grows with layers + modes, not with their
product.
"""

from __future__ import annotations

import json
import subprocess
import sys

CASE = r"""
import json, resource, sys, time
import numpy as np
import varnelkit as vk

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # kilobytes on Linux

kind, layers_count, value = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
period = [(2.0, 0.3), (1.444, 0.5)]
inner = (period * layers_count)[:layers_count]
stack = vk.Stack([(1.444, 1.0)] + inner + [(1.444, 1.0)])
before = peak()
start = time.perf_counter()
if kind == "neffs":
    result = stack.neffs(omega=value)
    modes, size = result.size, result.nbytes
elif kind == "mode":
    try:
        mode = stack.mode(omega=value, mode=100)
        size = mode.amplitudes.nbytes
    except ValueError:  # a neighbour within rounding: refused, after its roots
        size = 0
    modes = stack.count(omega=value)
else:
    result = vk.sweep([stack] * 20, omega=np.linspace(value * 0.98, value, 20))
    modes, size = result.shape[2], result.nbytes
elapsed = time.perf_counter() - start
print(json.dumps({"peak": peak() - before, "time": elapsed, "modes": int(modes), "size": int(size)}))
"""

CASES = [
    # (kind, inner layers, omega)
    ("neffs", 100, 100.0),
    ("neffs", 2000, 20.0),
    ("neffs", 2000, 100.0),
    ("neffs", 20000, 4.05),
    ("mode", 2000, 200.0),
    ("mode", 20000, 4.05),
    ("sweep", 100, 20.0),
    ("sweep", 1000, 10.0),
]


def main() -> None:
    print(f"{'call':6s} {'layers':>7s} {'omega':>7s} {'modes':>7s} {'result':>10s} {'peak memory':>12s}"
          f" {'time':>8s}")
    for kind, layers, omega in CASES:
        run = subprocess.run([sys.executable, "-c", CASE, kind, str(layers), str(omega)],
                             capture_output=True, text=True, check=True)
        row = json.loads(run.stdout)
        print(f"{kind:6s} {layers + 2:7d} {omega:7.2f} {row['modes']:7d} {row['size'] / 1e3:8.1f}kB"
              f" {row['peak'] / 1e6:10.1f}MB {row['time']:7.2f}s")


if __name__ == "__main__":
    main()
