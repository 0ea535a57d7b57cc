"""varnel against the tools a user would pick instead: speed and agreement.

Run with everything installed by one command (a throwaway venv under build/):

    ./benchmarks/compare.sh

or in any environment that has varnel and NumPy (PyMoosh, `pip install pymoosh`,
and EMpy, `pip install ElectromagneticPython`, are optional; a tool that cannot
be imported is skipped and named):

    python benchmarks/compare.py [--skip pymoosh] [--skip empy] [--pymoosh-points N] [--modes]

For every stack and polarization it finds all guided modes with each tool and
times it, the tools interleaved so that the load of a shared machine hits all
of them alike; it prints the median time per tool and its ratio to varnel, then
how many modes each tool found and how far they are from varnel's.

- varnel: `stack.neff(omega, pol, m)` for m = 0, 1, ... until the mode-not-found
  Exception ("all modes"), and a single `neff(omega, pol, 0)` ("one search").
- NumPy: the same sampled search written by hand (benchmarks/numpy_reference.py),
  one scan for all modes.
- PyMoosh: `PyMoosh.modes.guided_modes`, steepest descents from points spread over
  the guided range (the larger cladding index to the largest index), in nm.
  Results that are complex (leaky), on the range ends (the branch points where a
  descent stalls) or repeated are dropped, as a user of it would.
- EMpy: `EMpy.modesolvers.FMM.FMM1d`, the one-dimensional film-mode-matching
  solver. It solves a closed box, so the claddings are cut to BOX_CLADDING
  between symmetric walls ('SS'), and the modes above the larger cladding index
  are the guided ones. It is told how many modes to look for: varnel's count
  plus two (a favour: its user would have to guess).
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import importlib.metadata
import io
import math
import statistics
import sys
import time
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field

import numpy as np

import varnel
from numpy_reference import NumpyStack

TWO_PI = 2.0 * math.pi
# EMpy solves a closed box: cladding kept on each side of the core, in um. The
# Bragg stack's TM mode just above cutoff decays over 4 um into its claddings:
# a box of 8 um moves it by 2e-5, 16 um by 4e-7, and with 20 um EMpy no longer
# finds it at all.
BOX_CLADDING = 16.0
# Two tools' modes closer than this are the same mode: well above the largest
# difference seen (4e-7), well below the closest pair of modes (1.1e-4 apart).
MATCH = 1e-5

Layers = list[tuple[float, float]]


def bragg_stack() -> Layers:
    """60 layers: a two-layer core between two Bragg mirrors of 14 quarter-wave periods at wavelength 1."""
    mirror = [(2.0, 1.0 / 8.0), (1.45, 1.0 / (4 * 1.45))] * 14
    return [(1.45, 1.0)] + mirror + [(1.7, 0.3), (1.6, 0.3)] + mirror[::-1] + [(1.45, 1.0)]


@dataclass
class Case:
    name: str
    layers: Layers  # (n, d) in um, first cladding first
    omega: float  # 2 pi / wavelength, in 1/um
    # PyMoosh's starting points: its default of 40 where that finds every
    # mode, 200 for the stacks of many modes (with 100 it misses the 11-mode
    # slab's fundamental and two TE modes of the Bragg stack).
    pymoosh_points: int


CASES = [
    Case("3-layer slab", [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)], TWO_PI, 40),
    Case("SOI 220 nm, 1.55 um", [(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)], TWO_PI / 1.55, 40),
    Case("symmetric 11-mode slab", [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)], TWO_PI, 200),
    Case("60-layer Bragg stack", bragg_stack(), TWO_PI, 200),
]


# -- the tools, each returning every guided effective index, largest first --


def varnel_all(stack: varnel.MultiLayer, omega: float, pol: varnel.Polarization) -> list[float]:
    found: list[float] = []
    while True:
        try:
            found.append(stack.neff(omega, pol, len(found)))
        except Exception as error:
            if type(error) is not Exception or "not found" not in str(error):
                raise
            return found


def pymoosh_all(
    struct: object, wavelength_nm: float, tm: bool, lo: float, hi: float, points: int, stalls: list[int]
) -> list[float]:
    import PyMoosh.modes

    out = io.StringIO()
    with contextlib.redirect_stdout(out), warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        raw = PyMoosh.modes.guided_modes(struct, wavelength_nm, int(tm), lo, hi, initial_points=points)
    stalls.append(out.getvalue().count("maximum number of steps"))
    guided = sorted((z.real for z in map(complex, raw) if abs(z.imag) < 1e-6 and lo + 1e-10 < z.real < hi - 1e-10), reverse=True)
    unique: list[float] = []
    for n in guided:
        if not unique or unique[-1] - n > 1e-8:
            unique.append(n)
    return unique


def empy_all(solver: object, wavelength: float, tm: bool, count: int, cladding: float) -> list[float]:
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        modes = solver.solve(wavelength, count, "TM" if tm else "TE").modes  # type: ignore[attr-defined]
    neffs = (complex(np.ravel(m.keff)[0]) * wavelength / TWO_PI for m in modes)
    return sorted((n.real for n in neffs if n.real > cladding and abs(n.imag) < 1e-6), reverse=True)


# -- timing ------------------------------------------------------------------


@dataclass
class Tool:
    name: str
    run: Callable[[], list[float]]
    budget: float  # seconds of timed calls it may take, about
    most: int  # at most this many timed calls
    times: list[float] = field(default_factory=list)
    modes: list[float] = field(default_factory=list)

    def call(self) -> None:
        start = time.perf_counter()
        self.modes = self.run()
        self.times.append(time.perf_counter() - start)

    def median(self) -> float:
        return statistics.median(self.times)


ROUNDS = 5


def measure(tools: Sequence[Tool]) -> None:
    """Round-robin over the tools, so that a change of machine load hits them all alike.

    Every tool runs once in the first round; the time of that call sets how many
    more it gets within its budget, spread over the later rounds.
    """
    for tool in tools:
        tool.call()
    wanted = {id(tool): min(tool.most, max(1, int(tool.budget / tool.times[0]))) for tool in tools}
    for r in range(1, ROUNDS):
        for tool in tools:
            share = math.ceil((wanted[id(tool)] - 1) / (ROUNDS - 1))
            for _ in range(min(share, wanted[id(tool)] - len(tool.times))):
                tool.call()


def match(reference: list[float], other: list[float]) -> tuple[float, list[float], list[float]]:
    """Largest |difference| over matched modes, and the modes `other` misses and adds."""
    unused = list(other)
    worst, missed = 0.0, []
    for n in reference:
        best = min(unused, key=lambda m: abs(m - n), default=None)
        if best is None or abs(best - n) > MATCH:
            missed.append(n)
            continue
        unused.remove(best)
        worst = max(worst, abs(best - n))
    return worst, missed, unused


def milliseconds(seconds: float) -> str:
    return f"{seconds * 1e3:.3f}" if seconds < 1 else f"{seconds * 1e3:.0f}"


def table(header: list[str], rows: list[list[str]], left: int) -> None:
    """Prints rows under a header, the first `left` columns left-aligned and the rest right-aligned."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, *rows]:
        print("  ".join(c.ljust(w) if i < left else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths))))


def version(distribution: str) -> str:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "(version unknown)"


def import_peers(skip: list[str]) -> dict[str, str]:
    """Imports the peers; returns the ones that are not usable, with the reason."""
    missing: dict[str, str] = {}
    for name, module in (("PyMoosh", "PyMoosh.modes"), ("EMpy", "EMpy.modesolvers.FMM")):
        if name.lower() in skip:
            missing[name] = "skipped (--skip)"
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                importlib.import_module(module)
        except Exception as error:  # whatever stops the import, the peer is not usable here
            missing[name] = f"not importable ({type(error).__name__}: {error})"
    return missing


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skip", action="append", default=[], choices=["pymoosh", "empy"], help="leave a peer out")
    parser.add_argument("--pymoosh-points", type=int, help="PyMoosh starting points for every stack")
    parser.add_argument("--modes", action="store_true", help="also list every mode of every tool")
    args = parser.parse_args()

    missing = import_peers(args.skip)
    peers = [name for name in ("PyMoosh", "EMpy") if name not in missing]
    versions = [f"varnel {version('varnel')}", f"NumPy {np.__version__}"]
    if "PyMoosh" in peers:
        versions.append(f"PyMoosh {version('pymoosh')}")
    if "EMpy" in peers:
        versions.append(f"EMpy {version('ElectromagneticPython')}")
    print(", ".join(versions) + f"; Python {sys.version.split()[0]}")
    for name, why in missing.items():
        print(f"{name}: {why}")
    if "PyMoosh" in peers:
        print("PyMoosh: guided_modes over (larger cladding index, largest index), starting points "
              + ", ".join(f"{args.pymoosh_points or case.pymoosh_points}" for case in CASES) + " for the stacks below")
    if "EMpy" in peers:
        print(f"EMpy: FMM1d, claddings cut to {BOX_CLADDING:g} um between walls 'SS', asked for varnel's count + 2 modes")
    print()

    rows: list[list[str]] = []
    agreement: list[str] = []
    listing: list[str] = []
    for case in CASES:
        indices = [n for n, _ in case.layers]
        cladding, top = max(indices[0], indices[-1]), max(indices)
        wavelength = TWO_PI / case.omega
        layers = [varnel.Layer(n, d) for n, d in case.layers]

        def fresh() -> varnel.MultiLayer:
            return varnel.MultiLayer(layers)

        stack = fresh()
        reference = NumpyStack(case.layers)
        if "PyMoosh" in peers:
            import PyMoosh

            materials = sorted(set(n * n for n in indices))
            struct = PyMoosh.Structure(
                materials, [materials.index(n * n) for n in indices], [d * 1e3 for _, d in case.layers], verbose=False
            )
        if "EMpy" in peers:
            from EMpy.modesolvers.FMM import FMM1d

            inner = [d for _, d in case.layers[1:-1]]
            solver = FMM1d(np.cumsum([0.0, BOX_CLADDING, *inner, BOX_CLADDING]), np.array(indices), "SS")
        points = args.pymoosh_points or case.pymoosh_points
        for tm in (False, True):
            label = "TM" if tm else "TE"
            pol = varnel.Polarization.TM if tm else varnel.Polarization.TE
            ours = varnel_all(stack, case.omega, pol)
            stalls: list[int] = []
            # A stack remembers its last search, so each timed call starts
            # from the layers, as a sweep over stacks or wavelengths does.
            one = Tool("varnel one", lambda: [fresh().neff(case.omega, pol, 0)], 1.0, 25)
            every = Tool("varnel all", lambda: varnel_all(fresh(), case.omega, pol), 2.0, 25)
            tools = [one, every, Tool("NumPy", lambda: reference.modes(case.omega, tm), 2.0, 25)]
            if "PyMoosh" in peers:
                run = lambda: pymoosh_all(struct, wavelength * 1e3, tm, cladding, top, points, stalls)  # noqa: E731
                tools.append(Tool("PyMoosh", run, 4.0, 3))
            if "EMpy" in peers:
                run = lambda: empy_all(solver, wavelength, tm, len(ours) + 2, cladding)  # noqa: E731
                tools.append(Tool("EMpy", run, 4.0, 3))
            measure(tools)

            by_name = {tool.name: tool for tool in tools}
            base = every.median()
            numpy_time = by_name["NumPy"].median()
            row = [case.name, label, "/".join(str(len(by_name[n].modes)) if n in by_name else "-"
                                              for n in ("varnel all", "NumPy", "PyMoosh", "EMpy"))]
            row += [milliseconds(one.median()), milliseconds(base), milliseconds(numpy_time)]
            row += [f"{numpy_time / one.median():.1f}x", f"{numpy_time / base:.1f}x"]
            for name in ("PyMoosh", "EMpy"):
                row += [milliseconds(by_name[name].median()), f"{by_name[name].median() / base:.0f}x"] if name in by_name else ["-", "-"]
            rows.append(row)

            notes = []
            for tool in tools[2:]:
                worst, missed, added = match(ours, tool.modes)
                note = f"{tool.name} {worst:.1e}" if len(missed) < len(ours) else f"{tool.name} none matched"
                if missed:
                    note += " misses " + ", ".join(f"{n:.6f}" for n in missed)
                if added:
                    note += " adds " + ", ".join(f"{n:.6f}" for n in added)
                if tool.name == "PyMoosh" and any(stalls):
                    note += f" ({stalls[-1]} of {points} descents stalled)"
                notes.append(note)
            agreement.append(f"{case.name} {label}, {len(ours)} modes: " + "; ".join(notes))
            for m, n in enumerate(ours):
                line = f"{case.name} {label} {m:2d}  {n:.10f}"
                for tool in tools[2:]:
                    near = min(tool.modes, key=lambda x: abs(x - n), default=math.nan)
                    line += f"  {tool.name} {near - n:+.1e}" if abs(near - n) <= MATCH else f"  {tool.name} missing"
                listing.append(line)

    header = ["stack", "pol", "modes v/np/pm/em", "one ms", "all ms", "NumPy ms", "/one", "/all"]
    header += ["PyMoosh ms", "/all", "EMpy ms", "/all"]
    table(header, rows, 3)
    print("one, all: varnel's time for neff(omega, pol, 0) and for all modes (mode 0, 1, ... until not found);")
    print("/one, /all: the tool's time over varnel's; modes found by varnel/NumPy/PyMoosh/EMpy")
    print("\nAgreement with varnel (max |neff difference| over matched modes; modes a tool misses or adds):")
    for line in agreement:
        print("  " + line)
    if args.modes:
        print("\nEvery varnel mode and each tool's difference from it:")
        for line in listing:
            print("  " + line)


if __name__ == "__main__":
    main()
