"""Every guided mode of seeded random stacks of anisotropic layers against the
independent 40-digit reference of tests/kit/anisotropic_reference.py: modes
missing, modes extra, the largest error of neff in units of its last place,
and the group index against the reference's slope of its roots, by kind of
stack.

    python scripts/anisotropic_validation.py [--stacks 300] [--seed 0]
"""

from __future__ import annotations

import argparse
import math
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "kit"))

import anisotropic_reference as ar  # noqa: E402

import varnelkit as vk  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stacks", type=int, default=300)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--group-every", type=int, default=10,
                        help="check the group index of every mode of one stack in this many")
    args = parser.parse_args()
    start = time.monotonic()
    rows: dict[str, dict[str, float]] = {}
    for i in range(args.stacks):
        drawn = ar.random_biaxial_stack(random.Random(args.seed * 1_000_003 + i))
        layers = [(vk.Anisotropic(*n) if isinstance(n, tuple) else n, d) for n, d in drawn.layers]
        stack = vk.Stack(layers)
        row = rows.setdefault(drawn.kind, {"stacks": 0, "modes": 0, "refused": 0, "missing": 0,
                                           "extra": 0, "ulps": 0.0, "group": 0.0})
        row["stacks"] += 1
        for pol in ("TE", "TM"):
            expected = [float(n) for n in ar.guided_neffs(drawn.layers, drawn.wavelength, pol)]
            try:
                found = stack.neffs(drawn.wavelength, pol).tolist()
            except (ValueError, RuntimeError):
                row["refused"] += 1
                continue
            row["modes"] += len(expected)
            row["missing"] += max(0, len(expected) - len(found))
            row["extra"] += max(0, len(found) - len(expected))
            for a, b in zip(found, expected):
                row["ulps"] = max(row["ulps"], abs(a - b) / math.ulp(b))
            if i % args.group_every == 0:
                for m in range(min(len(found), len(expected))):
                    reference = float(ar.group_index(drawn.layers, drawn.wavelength, pol, m, dps=30))
                    got = stack.mode(drawn.wavelength, pol, m).group_index
                    row["group"] = max(row["group"], abs(got - reference) / reference)
    print(f"| kind | stacks | modes (TE+TM) | refused | missing | extra | max neff error (ulp) "
          f"| max group index error (rel.) |")
    print("|---|---|---|---|---|---|---|---|")
    for kind, row in rows.items():
        print(f"| {kind} | {row['stacks']:.0f} | {row['modes']:.0f} | {row['refused']:.0f} | "
              f"{row['missing']:.0f} | {row['extra']:.0f} | {row['ulps']:.1f} | {row['group']:.1e} |")
    print(f"\n{args.stacks} stacks in {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
