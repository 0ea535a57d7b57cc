"""Every number the two modules return, for seeded random stacks of every kind,
recorded to a file and compared bit for bit with another recording.

    python scripts/differential.py record before.pickle   # with the old build installed
    python scripts/differential.py record after.pickle    # with the new one
    python scripts/differential.py compare before.pickle after.pickle

A change that only moves code (a refactor, a faster path that does less)
must leave every recorded value with the same bits: the varnel module's
effective indices and fields, varnelkit's refined and sampled roots, counts,
every property of a mode (amplitudes, power fractions, group index,
effective width, field, overlaps), complex and leaky lists, sweeps,
dispersion and cut-offs. Errors are recorded as their type and message;
`compare --numbers` ignores the messages' texts (a change of wording), not
their types.

Kinds of stacks: single-mode and many-mode slabs, asymmetric guides,
multilayers, Bragg stacks, coupled guides behind a barrier, thick films,
lossy dielectrics, metal films, substrate leakage, uniaxial and biaxial
layers, and the catalogue's materials. --count N sets the stacks per kind
(default 40).
"""

from __future__ import annotations

import argparse
import math
import pickle
import random
import sys
from collections.abc import Callable
from typing import Any

import numpy as np

import varnel
import varnelkit as vk

Record = dict[str, Any]


def value_of(result: Any) -> Any:
    """What is kept of a result: arrays and numbers as their bytes' owners,
    records field by field."""
    if isinstance(result, np.ndarray):
        return ("array", result.dtype.str, result.shape, result.tobytes())
    if isinstance(result, (float, int, complex, str, bool)) or result is None:
        return result
    if isinstance(result, (list, tuple)):
        return [value_of(item) for item in result]
    if isinstance(result, vk.LeakyModes):
        return {name: value_of(getattr(result, name))
                for name in ("neff", "kind", "leaky_first", "leaky_last")}
    if isinstance(result, vk.Field):
        return {name: value_of(getattr(result, name))
                for name in ("x", "Ex", "Ey", "Ez", "Hx", "Hy", "Hz")}
    if isinstance(result, vk.Dispersion):
        return {name: value_of(getattr(result, name))
                for name in ("wavelength", "neff", "group_index", "beta2", "D")}
    return repr(result)


def attempt(record: Record, key: str, call: Callable[[], Any]) -> Any:
    """Records call()'s result (or its error) under key and returns the result."""
    try:
        result = call()
    except Exception as error:  # noqa: BLE001: every outcome is recorded
        record[key] = ("error", type(error).__name__, str(error))
        return None
    record[key] = value_of(result)
    return result


def mode_record(record: Record, key: str, mode: Any, other: Any) -> None:
    """Every property of a mode, its field at fixed points, its overlaps."""
    for name in ("neff", "beta", "kind", "leaky_first", "leaky_last", "n", "nz", "amplitudes",
                 "power_fractions", "group_index", "effective_width", "loss_db",
                 "propagation_length"):
        attempt(record, f"{key}.{name}", lambda name=name: getattr(mode, name))
    d = mode.stack.d
    span = float(np.sum(d[1:-1])) if d.size > 2 else 1.0
    x = np.linspace(-0.7 * span - 0.1, 1.7 * span + 0.1, 41)
    attempt(record, f"{key}.field", lambda: mode.field(x))
    attempt(record, f"{key}.overlap_self", lambda: mode.overlap(mode))
    if other is not None:
        attempt(record, f"{key}.overlap_next", lambda: mode.overlap(other))
        attempt(record, f"{key}.overlap_shift", lambda: mode.overlap(other, offset=0.05 * span))


def layers_of(kind: str, rng: random.Random) -> list[tuple[Any, float]]:
    """A random stack of one kind, (n, d) pairs in micrometres."""
    u = rng.uniform
    if kind == "slab":
        clad = u(1.0, 1.6)
        return [(clad, 1.0), (u(clad + 0.01, 3.6), u(0.1, 1.5)), (clad, 1.0)]
    if kind == "asymmetric":
        return [(u(1.3, 1.6), 1.0), (u(1.7, 3.6), u(0.1, 2.0)), (u(1.0, 1.3), 1.0)]
    if kind == "multilayer":
        return [(u(1.0, 1.6), 1.0)] + [(u(1.4, 3.5), u(0.05, 0.8)) for _ in range(rng.randint(2, 8))] + [(u(1.0, 1.6), 1.0)]
    if kind == "bragg":
        high, low = u(2.0, 3.5), u(1.4, 1.9)
        pairs = rng.randint(3, 12)
        layers: list[tuple[Any, float]] = [(1.444, 1.0)]
        for _ in range(pairs):
            layers += [(high, 0.25 / high), (low, 0.25 / low)]
        return layers + [(1.0, 1.0)]
    if kind == "coupled":
        core, clad = u(2.0, 3.5), u(1.4, 1.6)
        w = u(0.2, 0.5)
        return [(clad, 1.0), (core, w), (clad, u(0.2, 2.5)), (core, w * rng.choice([1.0, u(0.9, 1.1)])), (clad, 1.0)]
    if kind == "thick":
        return [(1.444, 2.0), (u(1.46, 2.2), u(5.0, 30.0)), (u(1.0, 1.444), 2.0)]
    if kind == "lossy":
        clad = u(1.3, 1.6)
        return [(clad, 1.0), (complex(u(1.7, 3.5), u(1e-5, 1e-2)), u(0.2, 1.2)), (complex(clad, u(0.0, 1e-4)), 1.0)]
    if kind == "metal":
        eps = complex(-u(10.0, 120.0), u(0.5, 10.0))
        return [(u(1.0, 1.6), 1.0), (complex(np.sqrt(eps)), u(0.01, 0.1)), (u(1.0, 1.6), 1.0)]
    if kind == "leakage":
        return [(3.476, 1.0), (1.444, u(0.5, 2.0)), (3.476, 0.22), (1.0, 1.0)]
    if kind == "uniaxial":
        core = u(1.8, 2.3)
        return [(1.444, 1.0), (vk.Anisotropic(core, core, core + u(-0.1, 0.1)), u(0.3, 1.0)), (1.0, 1.0)]
    if kind == "biaxial":
        return [(u(1.3, 1.6), 1.0)] + [
            (vk.Anisotropic(u(1.7, 3.0), u(1.7, 3.0), u(1.7, 3.0)), u(0.2, 1.0)) for _ in range(rng.randint(1, 3))
        ] + [(u(1.0, 1.3), 1.0)]
    if kind == "materials":
        m = vk.materials
        core = rng.choice([m.silicon, m.silicon_nitride, m.gaas, m.lithium_niobate_e])
        return [(m.silica, 2.0), (core, u(0.15, 0.8)), (m.air, 1.0)]
    if kind == "lossy_materials":
        m = vk.materials
        return [(m.silica, 1.0), (rng.choice([m.gold, m.silver]), u(0.02, 0.06)), (m.silica, 1.0)]
    raise ValueError(kind)


KINDS = ("slab", "asymmetric", "multilayer", "bragg", "coupled", "thick", "lossy", "metal",
         "leakage", "uniaxial", "biaxial", "materials", "lossy_materials")


def record_stack(record: Record, key: str, layers: list[tuple[Any, float]], rng: random.Random) -> None:
    stack = attempt(record, f"{key}.stack", lambda: vk.Stack(layers))
    if stack is None:
        return
    wavelength = rng.choice([1.31, 1.55, rng.uniform(1.2, 2.0)])
    lossy = stack.complex_indices
    for pol in ("TE", "TM"):
        k = f"{key}.{pol}"
        neffs = attempt(record, f"{k}.neffs", lambda: stack.neffs(wavelength, pol))
        attempt(record, f"{k}.neffs_many", lambda: stack.neffs([wavelength, wavelength * 1.1], pol))
        attempt(record, f"{k}.count", lambda: stack.count(wavelength, pol))
        attempt(record, f"{k}.indices", lambda: stack.indices(wavelength))
        if not lossy:
            attempt(record, f"{k}.sampled", lambda: stack.neffs(wavelength, pol, refine=False))
            attempt(record, f"{k}.field", lambda: stack.field(wavelength, pol, 0, step=0.01))
            attempt(record, f"{k}.dispersion",
                    lambda: stack.dispersion([wavelength, wavelength * 1.05], pol, 0))
            attempt(record, f"{k}.cutoff1", lambda: stack.cutoff_wavelength(pol, 1))
        if kind_of(key) in ("leakage", "slab", "metal") or (lossy and rng.random() < 0.3):
            attempt(record, f"{k}.leaky", lambda: stack.neffs(wavelength, pol, leaky=True))
        count = 0 if neffs is None else len(neffs)
        modes = [attempt(record, f"{k}.mode{m}.make", lambda m=m: stack.mode(wavelength, pol, m))
                 for m in range(min(count, 3))]
        for m, mode in enumerate(modes):
            if mode is not None:
                mode_record(record, f"{k}.mode{m}", mode, modes[m + 1] if m + 1 < len(modes) else None)
        if kind_of(key) == "leakage":
            leaky = attempt(record, f"{k}.leaky_mode", lambda: stack.mode(wavelength, pol, 0, leaky=True))
            if leaky is not None:
                mode_record(record, f"{k}.leaky_mode0", leaky, None)
        if not lossy and all(isinstance(n, float) for n, _ in stack.layers):
            multilayer = varnel.MultiLayer([varnel.Layer(n, d) for n, d in stack.layers])
            omega = 2.0 * math.pi / wavelength
            polarization = getattr(varnel.Polarization, pol)
            for m in range(min(count, 2) + 1):
                attempt(record, f"{k}.varnel.neff{m}", lambda m=m: multilayer.neff(omega, polarization, m))
            multilayer.plot_step = 0.02
            found = attempt(record, f"{k}.varnel.field", lambda: multilayer.field(omega, polarization, 0))
            if found is not None:
                record[f"{k}.varnel.field"] = [list(found.x), list(found.Ey), list(found.Hx),
                                               list(found.Hy), list(found.Ez)]


def kind_of(key: str) -> str:
    return key.split(".")[0].rsplit("-", 1)[0]


def record_sweeps(record: Record, rng: random.Random) -> None:
    """Sweeps over thicknesses and wavelengths, on threads, with materials,
    lossy stacks, anisotropic layers, tracking."""
    wavelengths = np.linspace(1.2, 1.7, 7)
    film = lambda d: vk.Stack([(1.444, 1.0), (2.0, d), (1.0, 1.0)])  # noqa: E731
    params = np.linspace(0.1, 1.5, 9)
    for pol in ("TE", "TM"):
        attempt(record, f"sweep.film.{pol}", lambda: vk.sweep(film, wavelengths, pol, params=params, workers=2))
        attempt(record, f"sweep.film_sampled.{pol}",
                lambda: vk.sweep(film, wavelengths, pol, params=params, workers=2, refine=False))
        attempt(record, f"sweep.film_tracked.{pol}",
                lambda: vk.sweep(film, wavelengths, pol, params=params, workers=1, track=True))
        m = vk.materials
        soi = lambda d: vk.Stack([(m.silica, 2.0), (m.silicon, d), (m.air, 1.0)])  # noqa: E731
        attempt(record, f"sweep.materials.{pol}",
                lambda: vk.sweep(soi, wavelengths, pol, params=np.linspace(0.15, 0.4, 5), workers=2))
        lossy = lambda k: vk.Stack([(1.444, 1.0), (complex(3.476, k), 0.22), (1.444, 1.0)])  # noqa: E731
        attempt(record, f"sweep.lossy.{pol}",
                lambda: vk.sweep(lossy, wavelengths, pol, params=[1e-4, 1e-3], workers=2))
        ln = lambda d: vk.Stack([(m.silica, 2.0), (m.lithium_niobate("z"), d), (m.air, 1.0)])  # noqa: E731
        attempt(record, f"sweep.anisotropic.{pol}",
                lambda: vk.sweep(ln, wavelengths, pol, params=[0.4, 0.6], workers=2))
    attempt(record, "coupling_length",
            lambda: vk.coupling_length(vk.Stack([(1.444, 1.0), (3.476, 0.3), (1.444, 0.5), (3.476, 0.3), (1.444, 1.0)]), 1.55))
    for name in sorted(vk.materials.catalogue):
        material = vk.materials.catalogue[name]
        low, high = material.valid_range
        grid = np.linspace(low, high, 9)
        attempt(record, f"material.{name}", lambda: material(grid))
        attempt(record, f"material.{name}.slope", lambda: material.dn_dwavelength(grid))


def record_all(count: int) -> Record:
    record: Record = {}
    for kind in KINDS:
        for seed in range(count):
            rng = random.Random(f"{kind}-{seed}")
            record_stack(record, f"{kind}-{seed}", layers_of(kind, rng), rng)
    record_sweeps(record, random.Random("sweeps"))
    return record


def compare(before: Record, after: Record, numbers_only: bool) -> int:
    differences = 0
    for key in sorted(set(before) | set(after)):
        a, b = before.get(key, "<absent>"), after.get(key, "<absent>")
        if numbers_only and isinstance(a, tuple) and isinstance(b, tuple) and a[:1] == b[:1] == ("error",):
            a, b = a[:2], b[:2]
        if a != b:
            differences += 1
            if differences <= 40:
                print(f"{key}:\n  before {str(a)[:300]}\n  after  {str(b)[:300]}")
    print(f"{len(before)} values before, {len(after)} after, {differences} differ")
    return 1 if differences else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    rec = sub.add_parser("record")
    rec.add_argument("output")
    rec.add_argument("--count", type=int, default=40)
    cmp = sub.add_parser("compare")
    cmp.add_argument("before")
    cmp.add_argument("after")
    cmp.add_argument("--numbers", action="store_true", help="ignore the texts of error messages")
    args = parser.parse_args()
    if args.command == "record":
        record = record_all(args.count)
        with open(args.output, "wb") as file:
            pickle.dump(record, file)
        errors = sum(1 for v in record.values() if isinstance(v, tuple) and v[:1] == ("error",))
        print(f"{len(record)} values recorded ({errors} of them errors) to {args.output}")
        return 0
    with open(args.before, "rb") as file:
        before = pickle.load(file)
    with open(args.after, "rb") as file:
        after = pickle.load(file)
    return compare(before, after, args.numbers)


if __name__ == "__main__":
    sys.exit(main())
