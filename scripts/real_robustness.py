#!/usr/bin/env python3
"""Robustness of the lossless (real-index) path on seeded random stacks, every
answer checked against an mpmath reference written from the physics
(tests/python/mp_reference.py: the Sturm count of the field decaying into the
first cladding, each mode refined to some 30 digits and more).

Kinds of stack, as users build them: thin and thick multimode single slabs,
asymmetric slabs, silicon on insulator, multilayers of 4-12 layers, Bragg
mirrors and Bragg-clad guides (20-120 layers), two guides coupled through a
barrier of 0.1-8 um (supermodes nearly degenerate; some stacks their own
mirror image, some nearly), graded-index staircases (50-400 layers), stacks a
relative 1e-12..1e-3 in wavelength from a cut-off that Stack.cutoff_wavelength
found, and very high contrast (indices up to 4 in air). Each call is one
stack at one wavelength and one polarization (TE and TM alternate) and asks,
as a user would:

  - neffs(wavelength, pol): every mode the reference has, none extra, each
    to a few ulp (a refusal of any kind is recorded);
  - count(wavelength, pol): equal to the reference's count and to the list;
  - mode(wavelength, pol, m) for every mode: a refusal is justified only
    where the splitting to a neighbour is below what a double resolves
    (some 2.2e-10 relative, the mixing of 1e-6 the field may carry) in a
    stack that is not its own mirror image; the field must be continuous at
    every interface (Ey and Hz for TE, Hy and Ez for TM, just left and just
    right of it), have the reference's shape, unit power, the reference's
    power fractions and group index (energy over power from closed-form
    integrals of the reference field), and be orthogonal to its neighbours;
  - neffs(..., refine=False), the sampled search: the modes it misses and
    adds against the refined list.

    build/test/venv-3.11/bin/python scripts/real_robustness.py
        [--kinds thin,thick,...] [--calls N] [--seed S] [--out FILE]

--calls N asks N calls of every kind (default: a count per kind, 600 in
all). Prints one line per failure, then the tables per kind; writes the
tables as markdown to build/real_robustness.md and every failure, with its
stack, to build/real_robustness_failures.jsonl (one JSON record a line).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import sys
import time
import traceback

import mpmath as mp
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import varnelkit as vk  # noqa: E402

import mp_reference  # noqa: E402

Z0 = mp_reference.Z0
EPS = 2.0**-52
TWO_PI = 2.0 * math.pi
# The splitting below which a double cannot tell two supermodes' fields apart
# (a mixing of 2^-52 beta / splitting above 1e-6), with a little slack.
UNRESOLVED_SPLIT = 3e-10

KINDS = ["thin", "thick", "asym", "soi", "multilayer", "bragg", "coupled", "graded", "cutoff",
         "contrast"]
CALLS = {"thin": 50, "thick": 40, "asym": 50, "soi": 50, "multilayer": 60, "bragg": 60,
         "coupled": 90, "graded": 60, "cutoff": 90, "contrast": 50}


# ---------------------------------------------------------------------------
# The stacks: each generator takes the random source and the polarization and
# gives (layers, wavelength, note); lengths in micrometres.

def log_uniform(rng, low, high):
    return 10.0 ** rng.uniform(math.log10(low), math.log10(high))


def thin_case(rng, pol):
    core = rng.uniform(1.45, 3.6)
    clad = rng.uniform(1.0, core - 0.005)
    d = log_uniform(rng, 0.01, 1.0)
    return [(clad, 1.0), (core, d), (clad, 1.0)], rng.uniform(0.4, 2.0), "symmetric slab"


def thick_case(rng, pol):
    core = rng.uniform(1.46, 2.3)
    below = rng.uniform(1.0, core - log_uniform(rng, 1e-3, 0.4))
    above = below if rng.random() < 0.5 else rng.uniform(1.0, below)
    d = rng.uniform(5.0, 50.0)
    return [(below, 2.0), (core, d), (above, 2.0)], rng.uniform(0.6, 1.7), "thick multimode slab"


def asym_case(rng, pol):
    substrate = rng.uniform(1.4, 1.8)
    cover = 1.0 if rng.random() < 0.4 else rng.uniform(1.0, substrate)
    core = rng.uniform(substrate + 0.005, 2.5)
    return ([(substrate, 1.0), (core, log_uniform(rng, 0.05, 3.0)), (cover, 1.0)],
            rng.uniform(0.5, 1.8), "asymmetric slab")


def soi_case(rng, pol):
    cover = rng.choice([1.444, 1.0])
    d = rng.uniform(0.05, 0.6) if rng.random() < 0.8 else rng.uniform(0.6, 3.0)
    return [(1.444, 2.0), (3.476, d), (cover, 2.0)], rng.uniform(1.2, 1.7), "silicon on insulator"


def multilayer_case(rng, pol):
    inner = [(rng.uniform(1.3, 3.6), log_uniform(rng, 0.01, 1.5)) for _ in range(rng.randint(2, 10))]
    return ([(rng.uniform(1.0, 1.6), 1.0)] + inner + [(rng.uniform(1.0, 1.6), 1.0)],
            rng.uniform(0.5, 2.0), "multilayer")


BRAGG_PAIRS = [(1.45, 2.0), (1.45, 2.3), (1.444, 3.476), (2.95, 3.5)]


def bragg_case(rng, pol):
    if rng.random() < 0.7:
        low, high = rng.choice(BRAGG_PAIRS)
    else:
        low = rng.uniform(1.3, 2.0)
        high = rng.uniform(low + 0.05, 3.6)
    design = rng.uniform(0.8, 1.7)
    a, b = (low, design / (4 * low)), (high, design / (4 * high))
    substrate = rng.uniform(1.0, low)
    cover = 1.0 if rng.random() < 0.5 else rng.uniform(1.0, low)
    # Fewer of the longest stacks, whose reference costs most.
    total = int(round(log_uniform(rng, 20, 120)))
    if rng.random() < 0.4:
        periods = max(9, (total - 2) // 2)
        inner = [b, a] * periods
        note = f"Bragg mirror, {periods} periods"
    else:
        periods = max(5, (total - 3) // 4)
        core = (rng.uniform(low, high + 0.3), rng.uniform(0.1, 2.0) * design / 2)
        inner = [b, a] * periods + [core] + [a, b] * periods
        note = f"Bragg-clad guide, 2 x {periods} periods"
    return [(substrate, 1.0)] + inner + [(cover, 1.0)], design * rng.uniform(0.8, 1.25), note


def coupled_case(rng, pol):
    """Two guides through a barrier: identical (the stack its own mirror
    image), nearly identical, or different; the barrier at times cut in two
    layers of one index (still a mirror image as a medium)."""
    clad = rng.uniform(1.0, 1.5)
    barrier_n = rng.uniform(clad, clad + 0.1) if rng.random() < 0.5 else clad
    core = rng.uniform(barrier_n + 0.01, 3.5)
    d = rng.uniform(0.1, 1.0)
    gap = log_uniform(rng, 0.1, 8.0)
    which = rng.random()
    if which < 0.45:
        second, note = (core, d), "identical guides"
    elif which < 0.75:
        rel = log_uniform(rng, 1e-12, 1e-3)
        second, note = (core, d * (1 + rel)), f"guides {rel:.1e} apart in width"
    else:
        second, note = (rng.uniform(barrier_n + 0.01, 3.5), rng.uniform(0.1, 1.0)), "different guides"
    barrier = [(barrier_n, gap)]
    if rng.random() < 0.25:
        cut = rng.uniform(0.2, 0.8)
        barrier = [(barrier_n, gap * cut), (barrier_n, gap * (1 - cut))]
        note += ", barrier in two layers"
    layers = [(clad, 1.0), (core, d)] + barrier + [second, (clad, 1.0)]
    return layers, rng.uniform(0.8, 1.7), f"coupled, gap {gap:.3g} um, {note}"


def graded_case(rng, pol):
    count = int(round(log_uniform(rng, 50, 400)))
    substrate = rng.uniform(1.45, 2.2)
    contrast = log_uniform(rng, 0.005, 0.3)
    depth = rng.uniform(2.0, 20.0)
    profile = rng.choice(["gaussian", "parabolic", "linear"])
    t = (np.arange(count) + 0.5) / count
    if profile == "gaussian":  # a diffused guide under air
        n = substrate + contrast * np.exp(-((1 - t) * 3) ** 2)
        cover = 1.0
    elif profile == "parabolic":  # a graded core between equal claddings
        n = substrate + contrast * (1 - (2 * t - 1) ** 2)
        cover = substrate
    else:  # a ramp up to a cover of lower index
        n = substrate + contrast * t
        cover = rng.uniform(1.0, substrate)
    inner = [(float(v), depth / count) for v in n]
    return ([(substrate, 2.0)] + inner + [(cover, 2.0)], rng.uniform(0.6, 1.6),
            f"graded {profile}, {count} layers")


def contrast_case(rng, pol):
    inner = []
    for _ in range(rng.randint(1, 5)):
        if inner and rng.random() < 0.3:
            inner.append((1.0, log_uniform(rng, 0.01, 0.5)))
        inner.append((rng.uniform(2.0, 4.0), log_uniform(rng, 0.02, 1.0)))
    first = 1.0
    last = 1.0 if rng.random() < 0.5 else rng.uniform(1.0, 2.0)
    return [(first, 1.0)] + inner + [(last, 1.0)], rng.uniform(0.4, 2.0), "high contrast in air"


CUTOFF_BASES = [thin_case, asym_case, soi_case, multilayer_case, coupled_case, contrast_case]


def cutoff_case(rng, pol, refusals):
    """A stack within a relative 1e-12..1e-3 in wavelength of a cut-off that
    Stack.cutoff_wavelength gives, on either side of it."""
    for _ in range(20):
        base = rng.choice(CUTOFF_BASES)
        layers, wavelength, note = base(rng, pol)
        stack = vk.Stack(layers)
        count = stack.count(wavelength, pol)
        if count == 0:
            continue
        m = rng.randrange(count)
        try:
            cutoff = stack.cutoff_wavelength(pol, m)
        except Exception as error:  # noqa: BLE001 - every refusal is recorded
            refusals.append(dict(layers=layers, pol=pol, m=m, error=repr(error)))
            continue
        if not math.isfinite(cutoff):
            continue
        rel = log_uniform(rng, 1e-12, 1e-3)
        side = rng.choice([-1, 1])
        return (layers, cutoff * (1 + side * rel),
                f"{note}; {pol}{m} cut off at {cutoff!r}, {side * rel:+.2e} from it",
                dict(m=m, cutoff=cutoff, rel=side * rel))
    raise RuntimeError("no cut-off found in 20 stacks")


GENERATORS = {"thin": thin_case, "thick": thick_case, "asym": asym_case, "soi": soi_case,
              "multilayer": multilayer_case, "bragg": bragg_case, "coupled": coupled_case,
              "graded": graded_case, "contrast": contrast_case}


def mirror_image(layers):
    """Whether the stack is its own mirror image as a medium: adjacent layers
    of one index merged, the sequence read backwards is the same (the
    claddings' drawn thicknesses aside)."""
    merged = []
    for n, d in layers[1:-1]:
        if merged and merged[-1][0] == n:
            merged[-1] = (n, merged[-1][1] + d)
        else:
            merged.append((n, d))
    first, last = layers[0][0], layers[-1][0]
    if merged and merged[0][0] == first or merged and merged[-1][0] == last:
        return None  # a cladding continued by a layer of its own index: not judged here
    return first == last and merged == merged[::-1]


# ---------------------------------------------------------------------------
# The reference: modes from mp_reference, and per mode the field at any
# position, the integrals of its energy and flux per layer.

class ModeReference:
    """The reference field of one mode: the state (u, v = p u') at every
    interface of the solution decaying into the first cladding, u the
    principal component (Ey for TE, Hy for TM), p = 1 (TE) or 1/n^2 (TM)."""

    def __init__(self, ref, beta):
        self.ref, self.beta = ref, beta
        with ref._mp():
            self.states = ref.forward(beta)
            # The shot from the last cladding must meet it: a check of the
            # reference itself (its precision covers every barrier).
            _, self.spread = ref.interface_states(beta)
            self.origins = [mp.mpf(0)]
            for d in ref.ds[1:-1]:
                self.origins.append(self.origins[-1] + d)

    def at(self, xs, interfaces):
        """u and v at the positions xs (floats); a position on an interface
        belongs to the layer that begins there."""
        ref, beta = self.ref, self.beta
        last = len(ref.layers) - 1
        layer = np.searchsorted(np.asarray(interfaces), np.asarray(xs), side="right")
        us, vs = [], []
        with ref._mp():
            for x, j in zip(xs, layer.tolist()):
                x = mp.mpf(x)
                if j == 0:
                    u0, _ = self.states[0]
                    g = ref.decay(0, beta)  # p kappa
                    e = mp.exp(mp.sqrt(-ref.k2(0, beta)) * x)
                    u, v = u0 * e, g * u0 * e
                elif j == last:
                    u0, _ = self.states[-1]
                    t = x - self.origins[-1]
                    e = mp.exp(-mp.sqrt(-ref.k2(last, beta)) * t)
                    u, v = u0 * e, -ref.decay(last, beta) * u0 * e
                else:
                    u0, v0 = self.states[j - 1]
                    u, v = ref.step(j, beta, u0, v0, x - self.origins[j - 1])
                us.append(float(u))
                vs.append(float(v))
        return np.array(us), np.array(vs)

    def integrals(self):
        """Per layer, int u^2 dx (claddings to infinity), as mpf."""
        ref, beta = self.ref, self.beta
        last = len(ref.layers) - 1
        out = []
        with ref._mp():
            u0 = self.states[0][0]
            out.append(u0 ** 2 / (2 * mp.sqrt(-ref.k2(0, beta))))
            for j in range(1, last):
                u0, v0 = self.states[j - 1]
                p, k2, d = ref.weight(j), ref.k2(j, beta), ref.ds[j]
                if k2 > 0:
                    k = mp.sqrt(k2)
                    a, b = u0, v0 / (p * k)
                    s2, c2 = mp.sin(2 * k * d), mp.cos(2 * k * d)
                    out.append(a * a * (d / 2 + s2 / (4 * k)) + b * b * (d / 2 - s2 / (4 * k))
                               + a * b * (1 - c2) / (2 * k))
                elif k2 < 0:
                    g = mp.sqrt(-k2)
                    a, b = u0, v0 / (p * g)
                    s2, c2 = mp.sinh(2 * g * d), mp.cosh(2 * g * d)
                    out.append(a * a * (s2 / (4 * g) + d / 2) + b * b * (s2 / (4 * g) - d / 2)
                               + a * b * (c2 - 1) / (2 * g))
                else:
                    a, b = u0, v0 / p
                    out.append(a * a * d + a * b * d * d + b * b * d ** 3 / 3)
            ul = self.states[-1][0]
            out.append(ul ** 2 / (2 * mp.sqrt(-ref.k2(last, beta))))
        return out

    def properties(self):
        """(power fractions, group index, int u^2 p dx) of the reference mode:
        TE flux ~ int Ey^2, n_g = int n^2 Ey^2 / (neff int Ey^2); TM flux ~
        int Hy^2 / n^2, n_g = int Hy^2 / (neff int Hy^2 / n^2) (energy over
        power, from the Hellmann-Feynman derivative of beta^2 in omega^2)."""
        ref = self.ref
        with ref._mp():
            plain = self.integrals()
            neff = self.beta / ref.omega
            n2 = [n * n for n in ref.ns]
            if ref.tm:
                flux = [q / m for q, m in zip(plain, n2)]
                group = mp.fsum(plain) / (neff * mp.fsum(flux))
            else:
                flux = plain
                group = mp.fsum(q * m for q, m in zip(plain, n2)) / (neff * mp.fsum(plain))
            total = mp.fsum(flux)
            return [float(f / total) for f in flux], float(group), total


# ---------------------------------------------------------------------------
# One call

class Stats:
    FIELDS = ["calls", "ref_modes", "ref_failed", "refused_neffs", "refused_count",
              "count_wrong", "missing", "extra", "order", "beyond_4ulp", "mode_calls",
              "mode_refused_ok", "mode_refused_bad", "mode_neff_differs", "field_failed",
              "sampled_refused", "sampled_calls_missing", "sampled_missing", "sampled_extra",
              "cutoff_refused", "cutoff_wrong_side"]
    CHECKS = ["continuity", "shape", "derivative", "power", "fractions", "group_index",
              "overlap", "width"]

    def __init__(self):
        for name in self.FIELDS:
            setattr(self, name, 0)
        self.max_rel = 0.0
        self.max_ulp = 0.0
        self.sampled_max_rel = 0.0
        self.checks = {name: 0 for name in self.CHECKS}
        self.worst = {name: 0.0 for name in self.CHECKS}
        self.seconds = 0.0
        self.ref_seconds = 0.0
        # Calls near a cut-off by (guided side, decade of the relative
        # distance): [calls, calls with a mode missing, modes whose field is
        # not continuous].
        self.cutoff_bins = {}


def merge(reference, found, tol):
    """Pairs two descending lists in order: (pairs, missing, extra). An entry
    of one with none of the other within tol (relative) is missing or extra."""
    pairs, missing, extra = [], [], []
    i = j = 0
    while i < len(reference) or j < len(found):
        if i < len(reference) and j < len(found) and \
                abs(found[j] - reference[i]) <= tol * abs(reference[i]):
            pairs.append((i, j))
            i += 1
            j += 1
        elif j >= len(found) or (i < len(reference) and reference[i] > found[j]):
            missing.append(i)
            i += 1
        else:
            extra.append(j)
            j += 1
    return pairs, missing, extra


class Call:
    def __init__(self, kind, index, layers, wavelength, pol, note, stats, failures, quiet):
        self.kind, self.index, self.layers = kind, index, layers
        self.wavelength, self.pol, self.note = wavelength, pol, note
        self.stats, self.failures, self.quiet = stats, failures, quiet

    def fail(self, what, show=True, **detail):
        record = dict(kind=self.kind, call=self.index, what=what, layers=self.layers,
                      wavelength=self.wavelength, pol=self.pol, note=self.note, **detail)
        self.failures.append(record)
        if show and not self.quiet:
            short = {k: v for k, v in detail.items() if k != "trace"}
            print(f"  {self.kind}#{self.index} {self.pol} {what}: {short} [{self.note}; "
                  f"{len(self.layers)} layers, wavelength {self.wavelength!r}]", flush=True)

    def run(self):
        st = self.stats
        st.calls += 1
        stack = vk.Stack(self.layers)
        omega = TWO_PI / self.wavelength
        tm = self.pol == "TM"
        started = time.perf_counter()
        try:
            ref = mp_reference.Reference(self.layers, omega, tm)
            betas = ref.modes()
        except Exception as error:  # noqa: BLE001
            st.ref_failed += 1
            self.fail("reference failed", error=repr(error))
            return
        st.ref_seconds += time.perf_counter() - started
        with ref._mp():
            neffs_ref = [b / ref.omega for b in betas]
        ref_f = [float(n) for n in neffs_ref]
        st.ref_modes += len(ref_f)
        self.ref, self.betas, self.ref_f, self.neffs_ref = ref, betas, ref_f, neffs_ref

        # Every mode, none extra, each to a few ulp.
        try:
            found = stack.neffs(self.wavelength, self.pol)
        except Exception as error:  # noqa: BLE001
            st.refused_neffs += 1
            self.fail("neffs refused", error=repr(error), reference=ref_f)
            found = None
        if found is not None:
            self.compare_list(found)

        # The count.
        try:
            count = stack.count(self.wavelength, self.pol)
        except Exception as error:  # noqa: BLE001
            st.refused_count += 1
            self.fail("count refused", error=repr(error), reference=len(ref_f))
            count = None
        if count is not None and (count != len(ref_f) or (found is not None and count != len(found))):
            st.count_wrong += 1
            self.fail("count differs", count=count, listed=None if found is None else len(found),
                      reference=len(ref_f))

        # Every mode's field and properties.
        self.check_modes(stack, found)

        # The sampled search against the refined one (the reference where
        # the refined search refused).
        try:
            sampled = stack.neffs(self.wavelength, self.pol, refine=False)
        except Exception as error:  # noqa: BLE001
            st.sampled_refused += 1
            self.fail("sampled search refused", error=repr(error))
        else:
            against = ref_f if found is None else found.tolist()
            pairs, missing, extra = merge(against, sampled.tolist(), 1e-6)
            if missing:
                st.sampled_calls_missing += 1
                st.sampled_missing += len(missing)
            st.sampled_extra += len(extra)
            for i, j in pairs:
                if i < len(ref_f):
                    st.sampled_max_rel = max(st.sampled_max_rel,
                                             abs(sampled[j] - ref_f[i]) / ref_f[i])
            if missing or extra:
                self.fail("sampled search differs", missing=[against[i] for i in missing],
                          extra=[float(sampled[j]) for j in extra], refined=len(against),
                          sampled=len(sampled), show=False)
        st.seconds += time.perf_counter() - started

    def compare_list(self, found):
        st, ref_f, neffs_ref = self.stats, self.ref_f, self.neffs_ref
        if np.any(np.diff(found) > 0):
            st.order += 1
            self.fail("neffs not descending", neffs=found.tolist())
        pairs, missing, extra = merge(ref_f, found.tolist(), 1e-6)
        st.missing += len(missing)
        st.extra += len(extra)
        if missing or extra:
            self.fail("neffs differ", missing=[ref_f[i] for i in missing],
                      extra=[float(found[j]) for j in extra], listed=len(found),
                      reference=len(ref_f))
        worst = None
        for i, j in pairs:
            with self.ref._mp():
                error = float(abs(mp.mpf(float(found[j])) - neffs_ref[i]) / neffs_ref[i])
            ulp = error * ref_f[i] / math.ulp(ref_f[i])
            if ulp > 4:
                st.beyond_4ulp += 1
                if worst is None or ulp > worst[1]:
                    worst = (i, ulp, float(found[j]))
            st.max_rel = max(st.max_rel, error)
            st.max_ulp = max(st.max_ulp, ulp)
        if worst is not None:
            i, ulp, got = worst
            self.fail("neff beyond 4 ulp", mode=i, ulp=round(ulp, 1), got=got,
                      reference=mp.nstr(neffs_ref[i], 25))

    def splitting(self, m):
        """The reference's relative splitting of mode m to its nearest neighbour."""
        betas = self.betas
        gaps = [abs(betas[m] - betas[k]) for k in (m - 1, m + 1) if 0 <= k < len(betas)]
        if not gaps:
            return math.inf
        with self.ref._mp():
            return float(min(gaps) / betas[m])

    def check_modes(self, stack, found):
        st, ref = self.stats, self.ref
        wanted = max(len(self.ref_f), 0 if found is None else len(found))
        symmetric = mirror_image(self.layers)
        modes = {}
        for m in range(wanted):
            st.mode_calls += 1
            split = self.splitting(m) if m < len(self.betas) else math.inf
            try:
                mode = stack.mode(self.wavelength, self.pol, m)
            except Exception as error:  # noqa: BLE001
                justified = ("cannot be resolved" in str(error) and split < UNRESOLVED_SPLIT
                             and not symmetric) or m >= len(self.ref_f)
                if justified:
                    st.mode_refused_ok += 1
                    self.fail("mode refused, justified", show=False, mode=m, error=repr(error),
                              splitting=split, mirror_image=symmetric)
                else:
                    st.mode_refused_bad += 1
                    self.fail("mode refused", mode=m, error=repr(error), splitting=split,
                              mirror_image=symmetric)
                continue
            if m >= len(self.ref_f):
                continue
            if found is not None and m < len(found) and \
                    abs(mode.neff - found[m]) > 4 * math.ulp(found[m]):
                st.mode_neff_differs += 1
                self.fail("mode neff differs from neffs", mode=m, mode_neff=mode.neff,
                          listed=float(found[m]))
            modes[m] = mode
            self.check_field(mode, m, split)
        # Orthogonality: each mode with itself and with its two next neighbours.
        for m, mode in modes.items():
            for k in (m, m + 1, m + 2):
                if k not in modes:
                    continue
                eta = mode.overlap(modes[k])
                bad = abs(eta - 1.0) if k == m else abs(eta)
                self.record("overlap", bad, 1e-9 + 10 * self.mixing(m, k), mode=m, other=k, eta=eta)

    def mixing(self, *ms):
        """What a double may mix into mode m's field from a neighbour."""
        return max(EPS / self.splitting(m) for m in ms if m < len(self.betas))

    def record(self, check, error, tol, **detail):
        st = self.stats
        if not math.isfinite(error) or error > tol:
            st.checks[check] += 1
            self.failed_check = True
            self.fail(f"{check} check", error=error, tol=tol, **detail)
        if math.isfinite(error):
            st.worst[check] = max(st.worst[check], error)
        else:
            st.worst[check] = math.inf

    def check_field(self, mode, m, split):
        ref, tm = self.ref, self.pol == "TM"
        beta = self.betas[m]
        neff = self.ref_f[m]
        clad = max(self.layers[0][0], self.layers[-1][0])
        # The conditioning near a cut-off: the cladding's decay kappa is known
        # to eps neff / (neff - n_c) of itself, and the properties with it.
        cond = 8 * EPS * neff / max(neff - clad, 1e-300)
        mix = EPS / split
        prop_tol = 1e-9 + 10 * cond + 10 * mix
        shape_tol = 2e-6 + 10 * cond + 10 * mix
        self.failed_check = False

        reference = ModeReference(ref, beta)
        if reference.spread > 1e-15:
            # Supermodes split below some 1e-30: the shots lose digits to
            # twice the barrier's attenuation, not once; the field is then
            # taken at twice the precision.
            deep = mp_reference.Reference(self.layers, TWO_PI / self.wavelength, tm)
            deep.dps = 2 * ref.dps
            reference = ModeReference(deep, deep.modes()[m])
            if reference.spread > 1e-15:
                self.fail("reference shots disagree", mode=m, spread=reference.spread)

        # Positions: both sides of every interface, inside every layer, and
        # into each cladding over a few decay lengths.
        interfaces = [0.0]
        for _, d in self.layers[1:-1]:
            interfaces.append(interfaces[-1] + d)
        omega = TWO_PI / self.wavelength
        xs = []
        for x in interfaces:
            delta = 4e-13 * max(1.0, abs(x))
            xs += [x - delta, x + delta]
        many = len(self.layers) > 60
        for j, (n, d) in enumerate(self.layers[1:-1], start=1):
            k = omega * math.sqrt(abs(n * n - neff * neff))
            count = 1 if many else min(12, max(2, math.ceil(2 * k * d / math.pi) + 1))
            start = interfaces[j - 1]
            xs += [start + d * (i + 0.5) / count for i in range(count)]
        total = interfaces[-1]
        for side, n in ((-1, self.layers[0][0]), (1, self.layers[-1][0])):
            kappa = omega * math.sqrt(max(neff * neff - n * n, 0.0))
            reach = min(3.0 / kappa if kappa > 0 else math.inf, 10.0 * (1.0 + total))
            for f in (0.1, 0.5, 1.0):
                xs.append(-f * reach if side < 0 else total + f * reach)
        xs = np.array(xs)
        field = mode.field(xs)
        principal = np.asarray(field.Hy if tm else field.Ey)
        slope = np.asarray(field.Ez if tm else field.Hz)
        u_ref, v_ref = reference.at(xs.tolist(), interfaces)

        # Continuity at every interface of the principal component and of
        # the one that carries p u'.
        ends = 2 * len(interfaces)
        for name, values in (("principal", principal), ("slope", slope)):
            peak = np.abs(values).max()
            jumps = np.abs(values[1:ends:2] - values[0:ends:2]) / peak if peak > 0 else [math.nan]
            at = int(np.argmax(jumps))
            self.record("continuity", float(np.max(jumps)), 1e-7, mode=m, component=name,
                        interface=at)

        # The reference's shape, fitted by one complex scale, and its
        # derivative: TE Hz = -i Ey' / (omega Z0) and TM Ez = i Z0 Hy' / (omega n^2)
        # up to the sign of i (the convention of the time factor).
        scale = np.vdot(u_ref, principal) / np.vdot(u_ref, u_ref)
        peak_ref = np.abs(u_ref).max()
        shape = float(np.abs(principal - scale * u_ref).max() / (abs(scale) * peak_ref))
        self.record("shape", shape, shape_tol, mode=m, splitting=split)
        expected = abs(scale) * (Z0 / omega if tm else 1.0 / (omega * Z0))
        fit = np.vdot(v_ref, slope) / np.vdot(v_ref, v_ref)
        peak_v = np.abs(v_ref).max()
        derivative = float(max(np.abs(slope - fit * v_ref).max() / (abs(fit) * peak_v),
                               abs(abs(fit) / expected - 1.0)))
        self.record("derivative", derivative, shape_tol, mode=m)

        # Unit power, power fractions, group index, effective width.
        fractions_ref, group_ref, flux = reference.properties()
        factor = neff * Z0 if tm else neff / Z0
        power = 0.5 * factor * abs(scale) ** 2 * float(flux)
        self.record("power", abs(power - 1.0), prop_tol, mode=m, power=power)
        fractions = np.asarray(mode.power_fractions)
        error = max(abs(float(fractions.sum()) - 1.0),
                    float(np.abs(fractions - np.asarray(fractions_ref)).max()))
        self.record("fractions", error, prop_tol, mode=m, fractions=fractions.tolist(),
                    reference=fractions_ref)
        group = mode.group_index
        error = abs(group - group_ref) / group_ref
        if not group >= neff * (1 - 1e-12):
            error = math.inf  # n_g >= neff in a guide of non-dispersive layers
        self.record("group_index", error, prop_tol, mode=m, group=group, reference=group_ref)
        width = mode.effective_width
        self.record("width", 0.0 if math.isfinite(width) and width > 0 else math.inf, 0.0,
                    mode=m, width=width)
        if self.failed_check:
            self.stats.field_failed += 1


# ---------------------------------------------------------------------------

def run_kind(kind, calls, seed, failures, quiet):
    stats = Stats()
    rng = random.Random(f"{seed}-{kind}")
    cutoff_refusals = []
    for index in range(calls):
        pol = "TE" if index % 2 == 0 else "TM"
        extra = None
        if kind == "cutoff":
            before = len(cutoff_refusals)
            layers, wavelength, note, extra = cutoff_case(rng, pol, cutoff_refusals)
            for refusal in cutoff_refusals[before:]:
                stats.cutoff_refused += 1
                failures.append(dict(kind=kind, call=index, what="cutoff_wavelength refused",
                                     **refusal))
                print(f"  cutoff#{index} cutoff_wavelength refused: {refusal}", flush=True)
        else:
            layers, wavelength, note = GENERATORS[kind](rng, pol)
        call = Call(kind, index, layers, wavelength, pol, note, stats, failures, quiet)
        missing_before, continuity_before = stats.missing, stats.checks["continuity"]
        try:
            call.run()
        except Exception as error:  # noqa: BLE001 - the run goes on; the fault is recorded
            call.fail("check crashed", error=repr(error), trace=traceback.format_exc())
            continue
        if extra is not None:
            decade = min(-4, max(-12, math.floor(math.log10(abs(extra["rel"])))))
            row = stats.cutoff_bins.setdefault((extra["rel"] < 0, decade), [0, 0, 0])
            row[0] += 1
            row[1] += stats.missing > missing_before
            row[2] += stats.checks["continuity"] - continuity_before
        if extra is not None and hasattr(call, "ref_f"):
            # The side of the cut-off, from the reference's count, wherever the
            # wavelength lies further from it than the cut-off is resolved.
            guided = len(call.ref_f) > extra["m"]
            if abs(extra["rel"]) >= 1e-9 and guided != (extra["rel"] < 0):
                stats.cutoff_wrong_side += 1
                call.fail("cut-off on the wrong side", **extra, reference_count=len(call.ref_f))
    return stats


def tables(results, seconds):
    head = ("| kind | calls | modes | refused neffs / count | refused mode: split < 3e-10 / "
            "other | missing | extra | count wrong | max dneff/neff | max ulp | > 4 ulp | "
            "field checks failed (modes) | sampled: calls missing / modes / extra | seconds |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    total = Stats()
    for kind, st in results.items():
        lines.append(
            f"| {kind} | {st.calls} | {st.ref_modes} | {st.refused_neffs} / {st.refused_count} | "
            f"{st.mode_refused_ok} / {st.mode_refused_bad} | {st.missing} | {st.extra} | "
            f"{st.count_wrong} | {st.max_rel:.1e} | {st.max_ulp:.1f} | {st.beyond_4ulp} | "
            f"{st.field_failed} of {st.mode_calls} | {st.sampled_calls_missing} / "
            f"{st.sampled_missing} / {st.sampled_extra} | {st.seconds:.0f} |")
        for name in Stats.FIELDS:
            setattr(total, name, getattr(total, name) + getattr(st, name))
        total.max_rel = max(total.max_rel, st.max_rel)
        total.max_ulp = max(total.max_ulp, st.max_ulp)
        total.seconds += st.seconds
        total.sampled_max_rel = max(total.sampled_max_rel, st.sampled_max_rel)
        for name in Stats.CHECKS:
            total.checks[name] += st.checks[name]
            total.worst[name] = max(total.worst[name], st.worst[name])
    st = total
    lines.append(
        f"| **all** | {st.calls} | {st.ref_modes} | {st.refused_neffs} / {st.refused_count} | "
        f"{st.mode_refused_ok} / {st.mode_refused_bad} | {st.missing} | {st.extra} | "
        f"{st.count_wrong} | {st.max_rel:.1e} | {st.max_ulp:.1f} | {st.beyond_4ulp} | "
        f"{st.field_failed} of {st.mode_calls} | {st.sampled_calls_missing} / "
        f"{st.sampled_missing} / {st.sampled_extra} | {st.seconds:.0f} |")
    checks = ["", "Field checks per kind: modes failing each (worst error seen).", "",
              "| kind | " + " | ".join(Stats.CHECKS) + " |", "|" + "---|" * (len(Stats.CHECKS) + 1)]
    other = ["", "Other checks per kind.", "",
             "| kind | not descending | mode neff != neffs[m] | cut-off refused | cut-off on the "
             "wrong side | reference failed | sampled refused | sampled max dneff/neff |",
             "|" + "---|" * 8]
    for kind, st in list(results.items()) + [("**all**", total)]:
        checks.append(f"| {kind} | " + " | ".join(f"{st.checks[c]} ({st.worst[c]:.1e})"
                                                  for c in Stats.CHECKS) + " |")
        other.append(f"| {kind} | {st.order} | {st.mode_neff_differs} | {st.cutoff_refused} | "
                     f"{st.cutoff_wrong_side} | {st.ref_failed} | {st.sampled_refused} | "
                     f"{st.sampled_max_rel:.1e} |")
    bins = results["cutoff"].cutoff_bins if "cutoff" in results else {}
    if bins:
        other += ["", "Near a cut-off, by the wavelength's relative distance from it: calls, "
                  "calls with a mode missing, modes whose field is not continuous.", "",
                  "| distance | shorter (mode guided) | longer (mode not guided) |", "|---|---|---|"]
        for decade in range(-12, -3):
            cells = []
            for guided in (True, False):
                calls, missing, jumps = bins.get((guided, decade), [0, 0, 0])
                cells.append(f"{calls} calls, {missing} missing, {jumps} fields" if calls else "-")
            other.append(f"| 1e{decade}..1e{decade + 1} | {cells[0]} | {cells[1]} |")
    footer = ["", f"Run time {seconds:.0f} s (reference included)."]
    return "\n".join(lines + checks + other + footer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--calls", type=int, default=None, help="calls of every kind")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "real_robustness.md"))
    parser.add_argument("--quiet", action="store_true", help="no line per failure")
    args = parser.parse_args()
    kinds = [k for k in args.kinds.split(",") if k]
    unknown = set(kinds) - set(KINDS)
    if unknown:
        parser.error(f"unknown kinds {sorted(unknown)}; known: {', '.join(KINDS)}")
    started = time.perf_counter()
    failures, results = [], {}
    for kind in kinds:
        calls = args.calls if args.calls is not None else CALLS[kind]
        print(f"== {kind}: {calls} calls", flush=True)
        results[kind] = run_kind(kind, calls, args.seed, failures, args.quiet)
        print(f"   {time.perf_counter() - started:.0f} s so far", flush=True)
    seconds = time.perf_counter() - started
    text = tables(results, seconds)
    command = " ".join(["scripts/real_robustness.py"] + sys.argv[1:])
    print()
    print(text)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as file:
        file.write(f"# Lossless path against the mpmath reference\n\n`{command}` (seed "
                   f"{args.seed}), varnel {vk.__version__ if hasattr(vk, '__version__') else ''}\n\n"
                   f"{text}\n")
    with open(os.path.splitext(args.out)[0] + "_failures.jsonl", "w") as file:
        for record in failures:
            file.write(json.dumps(record, default=repr) + "\n")
    print(f"\nwrote {args.out} and {len(failures)} failure records")


if __name__ == "__main__":
    main()
