#!/usr/bin/env python3
"""Robustness of the complex mode search on seeded random stacks, every list
checked against an mpmath reference written from the physics
(tests/kit/complex_reference.py).

Kinds of stack: weak loss, metal films (10-100 nm), thick lossy slabs
(5-20 um), periodic lossy stacks (10-60 layers) and leaky silicon on
insulator (0.5-3 um of oxide, leaky=True). For every call:
  - certified: the call returned a list (no CertificationError);
  - each mode returned is refined as a root of the 40-digit relation on its
    sheets and must agree (1e-12 relative; a small imaginary part to 1e-6 of
    itself, with its sign), two modes never being the same root;
  - the list's length on each choice of sheets equals the 40-digit winding
    count over the region the default search documents it covers;
  - with leaky=True, the kind of each mode is what its field does in the
    claddings (bound, leaky, improper).
A refusal is checked too: the reference locates the zeros of the region and
says whether two lie closer than 1e-10 (relative), what a double cannot be
asked to tell apart.

    build/venv/bin/python scripts/complex_robustness.py [--kinds weak,metal,...]
        [--calls N] [--seed S] [--jobs J] [--out FILE]

Prints one line per call that is refused or mismatched, then the table per
kind (calls, certified share, mismatches). The mpmath counts are cached in
build/complex_robustness_cache.json (keyed by stack, sheets and region;
VARNEL_ROBUSTNESS_CACHE names another file), so
a rerun after a change of the search costs only the search and the roots.
"""

from __future__ import annotations

import argparse
import cmath
import json
import math
import os
import random
import sys
import time
import traceback
from concurrent.futures import ProcessPoolExecutor

import mpmath as mp
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))

import varnelkit as vk  # noqa: E402
from varnelkit import _complex, _native, materials  # noqa: E402

import complex_reference as ref  # noqa: E402

CACHE = os.environ.get("VARNEL_ROBUSTNESS_CACHE", os.path.join(ROOT, "build", "complex_robustness_cache.json"))
KINDS = ["weak", "metal", "thick", "periodic", "soi"]
LEGACY = False  # --legacy: the regions of the search before the u plane
ESCAPE = True   # --no-escape: skip the count of the wider band
CALLS = {"weak": 100, "metal": 80, "thick": 80, "periodic": 60, "soi": 80}


# ---------------------------------------------------------------------------
# The stacks

def log_uniform(rng, low, high):
    return 10.0 ** rng.uniform(math.log10(low), math.log10(high))


def cladding(rng, low=1.0, high=1.6, lossy=0.5):
    n = rng.uniform(low, high)
    return complex(n, log_uniform(rng, 1e-7, 1e-3) if rng.random() < lossy else 0.0)


def weak_case(rng):
    inner = [(complex(rng.uniform(1.4, 3.5), log_uniform(rng, 1e-6, 1e-2)), rng.uniform(0.05, 1.0))
             for _ in range(rng.randint(1, 4))]
    layers = [(cladding(rng), 1.0)] + inner + [(cladding(rng), 1.0)]
    return layers, rng.uniform(0.8, 1.7), rng.choice(["TE", "TM"]), rng.random() < 0.2


def metal_case(rng):
    wavelength = rng.uniform(0.6, 1.7)
    metal = rng.choice([materials.gold, materials.silver])(wavelength)
    inner = [(complex(metal), rng.uniform(0.01, 0.1))]
    for _ in range(rng.randint(0, 2)):
        layer = (complex(rng.uniform(1.3, 2.2), log_uniform(rng, 1e-6, 1e-3)), rng.uniform(0.02, 0.5))
        inner.insert(rng.randint(0, len(inner)), layer)
    layers = [(cladding(rng, 1.0, 1.7), 1.0)] + inner + [(cladding(rng, 1.0, 1.7), 1.0)]
    return layers, wavelength, "TM" if rng.random() < 0.7 else "TE", False


def thick_case(rng):
    core = complex(rng.uniform(1.45, 2.2), log_uniform(rng, 1e-5, 1e-2))
    layers = [(cladding(rng, 1.0, 1.45), 1.0), (core, rng.uniform(5.0, 20.0)), (cladding(rng, 1.0, 1.45), 1.0)]
    return layers, rng.uniform(1.0, 1.6), rng.choice(["TE", "TM"]), False


def periodic_case(rng):
    a = (complex(rng.uniform(1.4, 2.5), log_uniform(rng, 1e-5, 3e-3)), rng.uniform(0.05, 0.4))
    b = (complex(rng.uniform(1.4, 3.5), log_uniform(rng, 1e-5, 3e-3)), rng.uniform(0.05, 0.4))
    periods = rng.randint(5, 30)
    layers = [(cladding(rng, 1.0, 1.5), 1.0)] + [a, b] * periods + [(cladding(rng, 1.0, 1.5), 1.0)]
    return layers, rng.uniform(1.0, 1.6), rng.choice(["TE", "TM"]), False


def soi_case(rng):
    top = rng.choice([1.0, 1.444])
    layers = [(complex(3.476), 1.0), (complex(1.444), rng.uniform(0.5, 3.0)),
              (complex(3.476), rng.uniform(0.2, 0.3)), (complex(top), 1.0)]
    return layers, rng.uniform(1.3, 1.6), rng.choice(["TE", "TM"]), True


GENERATORS = {"weak": weak_case, "metal": metal_case, "thick": thick_case, "periodic": periodic_case,
              "soi": soi_case}


def cases(kinds, calls, seed):
    for kind in kinds:
        rng = random.Random(f"{seed}-{kind}")
        for i in range(calls or CALLS[kind]):
            yield kind, i, GENERATORS[kind](rng)


# ---------------------------------------------------------------------------
# The region each default search documents it covers

def covered_regions(layers, polarization, sheets, legacy=False, stretch=1.0, margin=0.02):
    """(plane, rectangle) pairs: the default search's region on these sheets,
    as its documentation states it (re-derived here from that text, not
    taken from the solver). plane is "neff" or "u" (u = neff^2, neff its
    root with Re neff > 0). legacy: the rectangles of the search before the
    regions in u (to measure the old code)."""
    if legacy:
        return [("neff", box) for box in legacy_boxes(layers, sheets)]
    return [("u", box) for box in ref.default_regions(layers, polarization, sheets, stretch, margin)]


def legacy_boxes(layers, sheets):
    """The rectangles of the search as it was before the u-plane regions
    (default_rectangle and default_boxes of the old core)."""
    n = [complex(v) for v, _ in layers]
    largest = max(abs(v) for v in n)
    most_loss = max(0.0, max(v.imag for v in n))
    most_gain = min(0.0, min(v.imag for v in n))
    metal = any((v * v).real < 0 for v in n)
    margin = 0.02 * largest
    leaky = sheets != 0
    sheet = [bool(sheets & 1), bool(sheets & 2)]

    def cut_meets(r, eps, leaky_sheet):
        beyond = leaky_sheet and eps.real > 0
        if eps.imag == 0:
            if not (eps.real > 0 and r[2] <= 0 <= r[3]):
                return False
            return r[1] >= math.sqrt(eps.real) if beyond else r[0] <= math.sqrt(eps.real)
        xb = cmath.sqrt(eps).real
        x0 = max(r[0], xb) if beyond else r[0]
        x1 = r[1] if beyond else min(r[1], xb)
        if x0 > x1:
            return False
        ya, yb = eps.imag / (2 * x0), eps.imag / (2 * x1)
        return not (max(ya, yb) < r[2] or min(ya, yb) > r[3])

    def keep_off(r):
        r = list(r)
        for c, s in ((0, sheet[0]), (-1, sheet[1])):
            eps = n[c] * n[c]
            if not cut_meets(r, eps, s):
                continue
            if s and eps.real > 0:
                r[1] = min(r[1], n[c].real * (1 - 1e-9))
            else:
                r[0] = max(r[0], n[c].real * (1 + 1e-9))
        return r

    band = [1e-3 * largest, 2 * largest if metal else largest + margin,
            1e-12 * largest if leaky and most_gain == 0 else most_gain - margin, most_loss + margin]
    band = keep_off(band)
    boxes = []
    split = math.inf
    for c, s in ((0, sheet[0]), (-1, sheet[1])):
        if s and (n[c] * n[c]).real > 0 and n[c].imag == 0:
            split = min(split, n[c].real)
    straddle = math.isfinite(split) and band[2] > 0
    if straddle:
        low = keep_off([1e-3 * largest, split * (1 - 1e-9), most_gain - margin, band[3]])
        if low[0] < low[1]:
            boxes.append(low)
    high = list(band)
    if straddle:
        high[0] = max(high[0], split * (1 + 1e-9))
    if high[0] < high[1]:
        boxes.append(high)
    return [tuple(b) for b in boxes]


# ---------------------------------------------------------------------------
# The check of one call

def load_cache():
    try:
        with open(CACHE) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def reference_count(reference, plane, box, cache, key):
    full = json.dumps([key, plane, [float(v).hex() for v in box]])
    if full in cache:
        return cache[full]
    to_neff = None if plane == "neff" else mp.sqrt
    cache[full] = reference.count(box, to_neff)
    return cache[full]


def search(stack, wavelength, polarization, leaky):
    """Our list as (neff, sheets, kind) triples, or the CertificationError."""
    try:
        found = stack.neffs(wavelength, polarization, leaky=leaky)
    except vk.CertificationError as error:
        return error
    if leaky:
        codes = found.leaky_first.astype(int) | (found.leaky_last.astype(int) << 1)
        return [(complex(z), int(c), str(k)) for z, c, k in zip(found.neff, codes, found.kind)]
    return [(complex(z), 0, "bound") for z in found]


def check(kind, index, case, cache, explain):
    layers, wavelength, polarization, leaky = case
    stack = vk.Stack([(complex(n), d) for n, d in layers])
    key = json.dumps([[[complex(n).real.hex(), complex(n).imag.hex(), float(d).hex()] for n, d in layers],
                      float(wavelength).hex(), polarization])
    started = time.perf_counter()
    found = search(stack, wavelength, polarization, leaky)
    seconds = time.perf_counter() - started
    passive = all(complex(n).imag >= 0 for n, _ in layers)
    result = {"kind": kind, "index": index, "seconds": seconds, "certified": not isinstance(found, Exception),
              "mismatch": [], "layers": [[repr(complex(n)), d] for n, d in layers], "wavelength": wavelength,
              "polarization": polarization, "leaky": leaky}
    sheet_list = [ref.BOUND, ref.LEAKY_FIRST, ref.LEAKY_LAST, ref.LEAKY_BOTH] if leaky else [ref.BOUND]
    if isinstance(found, Exception):
        result["error"] = str(found)
        if explain:
            result["separation"] = refused_separation(layers, wavelength, polarization, sheet_list)
        return result
    for sheets in sheet_list:
        reference = ref.Reference(layers, wavelength, polarization, sheets)
        ours = [z for z, s, _ in found if s == sheets]
        expected = 0
        for plane, box in covered_regions(layers, polarization, sheets, LEGACY):
            try:
                expected += reference_count(reference, plane, box, cache, key + f"/{sheets}")
            except (ref.ZeroOnContour, ValueError) as error:
                result["mismatch"].append(f"sheets {sheets}: reference count failed on {plane} {box}: {error}")
        if expected != len(ours):
            result["mismatch"].append(f"sheets {sheets}: {len(ours)} modes, the 40-digit count {expected}")
        if sheets == ref.BOUND and ESCAPE and not LEGACY:
            # No bound mode just outside the band: the count with five times
            # the margins in Im(neff^2) and in Re(neff^2) up top is the same.
            wider = 0
            for plane, box in covered_regions(layers, polarization, sheets, margin=0.1):
                try:
                    wider += reference_count(reference, plane, box, cache, key + f"/{sheets}")
                except (ref.ZeroOnContour, ValueError) as error:
                    result["mismatch"].append(f"wider band: reference count failed on {box}: {error}")
            if wider != expected:
                result["mismatch"].append(f"{wider - expected} bound modes just outside the default band")
        roots = []
        for z in ours:
            try:
                root = complex(reference.root(z))
            except Exception as error:  # noqa: BLE001 - any failure of the reference is reported
                result["mismatch"].append(f"sheets {sheets}: no 40-digit root near {z}: {error}")
                continue
            tolerance = 1e-12 * abs(root)
            if abs(root.real - z.real) > tolerance:
                result["mismatch"].append(f"sheets {sheets}: {z} against the root {root}")
            elif abs(root.imag) > 1e-10 * abs(root):
                if abs(root.imag - z.imag) > tolerance:
                    result["mismatch"].append(f"sheets {sheets}: {z} against the root {root}")
            elif abs(root.imag - z.imag) > 1e-6 * abs(root.imag) + 1e-300:
                result["mismatch"].append(f"sheets {sheets}: Im {z.imag:.6e} against {root.imag:.6e}")
            if any(abs(root - other) <= 1e-14 * abs(root) for other in roots):
                result["mismatch"].append(f"sheets {sheets}: {z} is listed twice")
            roots.append(root)
            if leaky:
                mine = next(k for w, s, k in found if w == z and s == sheets)
                theirs = reference.kind(root)
                if mine != theirs:
                    result["mismatch"].append(f"sheets {sheets}: {z} is {mine!r}, its field says {theirs!r}")
                if passive and theirs == "leaky" and not z.imag > 0:
                    result["mismatch"].append(f"sheets {sheets}: leaky {z} gains power")
    return result


def refused_separation(layers, wavelength, polarization, sheet_list):
    """The smallest relative distance between two zeros of a refused
    search's regions, from the reference (None: it could not tell)."""
    smallest = math.inf
    for sheets in sheet_list:
        reference = ref.Reference(layers, wavelength, polarization, sheets)
        for plane, box in covered_regions(layers, polarization, sheets, LEGACY):
            if plane != "neff":
                lo, hi = cmath.sqrt(complex(box[0], box[2])), cmath.sqrt(complex(box[1], box[3]))
                box = (min(lo.real, hi.real) * 0.999, max(lo.real, hi.real) * 1.001,
                       min(lo.imag, hi.imag) - 1e-3, max(lo.imag, hi.imag) + 1e-3)
            try:
                roots = reference.locate(box, floor=1e-10)
            except ref.Unresolved:
                return 0.0
            except Exception:  # noqa: BLE001
                return None
            for i, a in enumerate(roots):
                for b in roots[i + 1:]:
                    smallest = min(smallest, float(abs(a - b) / abs(a)))
    return smallest


_worker_cache = None


def run_one(item):
    """One call checked in a worker; returns the result and the counts the
    worker added to the cache."""
    global _worker_cache
    if _worker_cache is None:
        _worker_cache = load_cache()
    kind, index, case, explain = item
    before = set(_worker_cache)
    try:
        result = check(kind, index, case, _worker_cache, explain)
    except Exception:  # noqa: BLE001
        result = {"kind": kind, "index": index, "certified": False, "seconds": 0.0,
                  "mismatch": ["harness: " + traceback.format_exc()]}
    return result, {k: v for k, v in _worker_cache.items() if k not in before}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--calls", type=int, default=0, help="calls per kind (default: 100/80/80/60/80)")
    parser.add_argument("--seed", default="2024")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--explain", action="store_true", help="locate the zeros of refused regions")
    parser.add_argument("--out", default=None, help="write every result as JSON lines")
    parser.add_argument("--legacy", action="store_true",
                        help="check against the regions of the search before the u plane (the old code)")
    parser.add_argument("--no-escape", action="store_true", help="skip the count of a wider band")
    args = parser.parse_args()
    global LEGACY, ESCAPE
    LEGACY, ESCAPE = args.legacy, not args.no_escape
    kinds = args.kinds.split(",")
    items = [(k, i, c, args.explain) for k, i, c in cases(kinds, args.calls, args.seed)]
    cache = load_cache()
    results = []
    with ProcessPoolExecutor(args.jobs) as pool:
        for result, more in pool.map(run_one, items, chunksize=1):
            cache.update(more)
            results.append(result)
            if not result["certified"] or result["mismatch"]:
                status = "refused" if not result["certified"] else "MISMATCH"
                print(f"{result['kind']:9s} {result['index']:3d} {status}: "
                      f"{result.get('error', '')} {' | '.join(result['mismatch'])}"
                      f" [separation {result.get('separation', '-')}]", flush=True)
            if len(results) % 20 == 0:
                os.makedirs(os.path.dirname(CACHE), exist_ok=True)
                with open(CACHE, "w") as f:
                    json.dump(cache, f)
    with open(CACHE, "w") as f:
        json.dump(cache, f)
    if args.out:
        with open(args.out, "w") as f:
            for r in results:
                f.write(json.dumps(r) + "\n")
    print(f"\n{'kind':10s} {'calls':>6s} {'certified':>10s} {'mismatches':>11s} {'slowest s':>10s}")
    for kind in kinds + ["all"]:
        rows = [r for r in results if kind in ("all", r["kind"])]
        if not rows:
            continue
        certified = sum(r["certified"] for r in rows)
        mismatched = sum(bool(r["mismatch"]) for r in rows)
        slowest = max(r["seconds"] for r in rows)
        print(f"{kind:10s} {len(rows):6d} {100.0 * certified / len(rows):9.1f}% {mismatched:11d} {slowest:10.2f}")


if __name__ == "__main__":
    main()
