"""Mode fields against a 30-digit reference on stacks where a field carried
from one cladding alone goes wrong: thick evanescent layers behind the mode,
coupled guides whose supermodes are closer than the search's resolution,
Bragg claddings, explicit cladding layers before the half-space.

The reference (mp_reference) solves the physics in mpmath; every component
must match it within 1e-6 of that component's peak. Symmetric stacks are
drawn on grids that are their own mirror image, so that the symmetry and
the orthogonality of supermodes can be checked point by point.

Seeded random stacks run in a small number here; VARNEL_LONG_VALIDATION=1
runs the full hundred. Under AddressSanitizer the pure-Python reference runs
some fifty times slower, so there one stack of each kind is checked (the
memory of the field code is what matters there, and each kind takes its own
path through it) and the random set is left to the ordinary runs. Run as a script (python test_physics_stable_fields.py
[count]) to print the worst error over the random set, the number of modes
and a digest of every field, from which two builds can be compared.
"""

import hashlib
import math
import os
import random
import sys

import numpy as np
import pytest

from conftest import UNDER_SANITIZER
from mp_reference import Reference, compare
from physics_reference import omega_of
from physics_reference import polarization as pol
from varnel import Layer, MultiLayer

TOLERANCE = 1e-6
STEP = 1.0 / 256.0  # exact in binary: grids of symmetric stacks are symmetric


def stack_of(layers, step=STEP):
    stack = MultiLayer([Layer(n, d) for n, d in layers])
    stack.plot_step = step
    return stack


def film_with_air_layer(d):
    return ((1.0, 1.0), (3.5, 0.3), (1.0, d), (1.0, 1.0))


def coupled(gap):
    return ((1.45, 2.0), (2.0, 0.5), (1.45, gap), (2.0, 0.5), (1.45, 2.0))


BRAGG_PERIOD = ((2.3, 0.15625), (1.45, 0.625))
# A core between Bragg mirrors of two and six periods: the core mode decays
# through the longer mirror towards the last cladding.
BRAGG = ((1.45, 1.0),) + BRAGG_PERIOD * 2 + ((1.8, 1.0),) + tuple(reversed(BRAGG_PERIOD)) * 6 + ((1.45, 1.0),)
BURIED = ((1.444, 1.0), (3.476, 0.22), (1.444, 3.0), (1.0, 1.0))  # silicon under 3 of silica
EXPLICIT_CLADDING = ((1.45, 1.0), (1.45, 2.0), (2.0, 0.5), (1.0, 5.0), (1.0, 1.0))

# (name, layers, wavelength): every guided mode, TE and TM, is checked.
TABLE = [(f"film-air-{d}", film_with_air_layer(d), 1.55) for d in (1.0, 2.0, 3.0, 4.0)]
TABLE += [(f"coupled-gap-{g}", coupled(g), 1.55) for g in (1.0, 2.0, 3.0, 4.0, 4.5, 5.0, 6.0)]
TABLE += [("bragg-clad-core", BRAGG, 1.0), ("buried-guide", BURIED, 1.55),
          ("buried-guide-reversed", tuple(reversed(BURIED)), 1.55),
          ("explicit-cladding", EXPLICIT_CLADDING, 1.55),
          ("explicit-cladding-reversed", tuple(reversed(EXPLICIT_CLADDING)), 1.55)]
if UNDER_SANITIZER:
    ONE_OF_EACH_KIND = ("film-air-4.0", "coupled-gap-4.5", "buried-guide", "explicit-cladding-reversed")
    TABLE = [case for case in TABLE if case[0] in ONE_OF_EACH_KIND]


def solver_modes(stack, omega, polarization):
    modes = []
    while True:
        try:
            modes.append(stack.neff(omega, polarization, len(modes)))
        except Exception:
            return modes


def check_stack(layers, wavelength, tm, step=STEP):
    """Every guided mode of the stack against the reference. Returns the
    worst error, the number of modes and one digest per field."""
    omega = omega_of(wavelength)
    reference = Reference(layers, omega, tm)
    exact = reference.modes()
    stack = stack_of(layers, step)
    found = solver_modes(stack, omega, pol(tm))
    cutoff = max(layers[0][0], layers[-1][0])
    guided = [neff for neff in found if neff > cutoff]
    assert len(guided) == len(exact), (len(guided), len(exact))
    n_grid = stack.index().n
    worst, digests = 0.0, []
    for m, neff in enumerate(found):
        if neff <= cutoff:
            continue
        field = stack.field(omega, pol(tm), m)
        beta = min(exact, key=lambda b: abs(float(b) - neff * omega))
        ref, spread = reference.field(beta, field.x, n_grid)
        assert spread < 1e-12, spread  # the reference's two shots agree
        error = compare(field, ref)
        worst = max(worst, error)
        digest = hashlib.sha1(np.asarray(field.Ey + field.Ez + field.Hz + field.Hy,
                                         dtype=complex).tobytes()).hexdigest()
        digests.append(f"{digest} {error:.3e} {'TM' if tm else 'TE'}{m} {layers}")
    return worst, len(digests), digests


@pytest.mark.parametrize("tm", [False, True], ids=["TE", "TM"])
@pytest.mark.parametrize("name, layers, wavelength", TABLE, ids=[t[0] for t in TABLE])
def test_every_mode_matches_the_reference(name, layers, wavelength, tm):
    worst, count, _ = check_stack(layers, wavelength, tm)
    assert count > 0
    assert worst <= TOLERANCE, (name, worst)


def principal(field, tm):
    return np.asarray(field.Hy if tm else field.Ey)


@pytest.mark.parametrize("tm", [False, True], ids=["TE", "TM"])
@pytest.mark.parametrize("gap", [1.0, 2.0, 3.0, 4.0, 4.5, 5.0, 6.0])
def test_supermodes_are_symmetric_and_orthogonal(gap, tm):
    stack = stack_of(coupled(gap))
    omega = omega_of(1.55)
    fields = [stack.field(omega, pol(tm), m) for m in (0, 1)]
    # The grid stops one step short of its end: without its first point it
    # is its own mirror image.
    x = np.asarray(fields[0].x)[1:]
    assert np.all(x + x[::-1] == 1.0 + gap)
    even, odd = (principal(f, tm)[1:] for f in fields)
    for f, parity in ((even, 1.0), (odd, -1.0)):
        peak = np.abs(f).max()
        assert np.abs(f - parity * f[::-1]).max() <= TOLERANCE * peak
    # TE: the integral of Ey0 conj(Ey1); TM: of Hy0 conj(Hy1) / n^2, with the
    # index at a point on an interface taken as the mean of its two sides'
    # (the grid gives such a point to the layer after it, which would make
    # the weights of mirror points differ).
    if tm:
        weight = 1.0 / np.asarray(stack.index().n)[1:] ** 2
        weight = 0.5 * (weight + weight[::-1])
    else:
        weight = 1.0
    overlap = abs(np.sum(even * np.conj(odd) * weight))
    norm = math.sqrt(np.sum(np.abs(even) ** 2 * weight) * np.sum(np.abs(odd) ** 2 * weight))
    assert overlap / norm <= TOLERANCE


@pytest.mark.parametrize("tm", [False, True], ids=["TE", "TM"])
def test_field_does_not_change_when_a_cladding_is_split(tm):
    omega = omega_of(1.55)
    whole = stack_of(((1.0, 1.0), (3.5, 0.3), (1.0, 5.0)))
    split = stack_of(((1.0, 1.0), (3.5, 0.3), (1.0, 4.0), (1.0, 1.0)))
    for m in range(2):
        a, b = whole.field(omega, pol(tm), m), split.field(omega, pol(tm), m)
        assert a.x == b.x
        for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
            va, vb = np.asarray(getattr(a, name)), np.asarray(getattr(b, name))
            peak = np.abs(va).max()
            if peak:
                assert np.abs(va - vb).max() <= TOLERANCE * peak, (m, name)


def random_stack(rng):
    count = rng.randint(3, 12)
    layers = [(rng.uniform(1.0, 3.5), rng.uniform(0.05, 2.0)) for _ in range(count)]
    layers[0] = (layers[0][0], 1.0)
    layers[-1] = (layers[-1][0], 1.0)
    return layers, rng.uniform(0.6, 2.0)


def random_set(count):
    rng = random.Random(20261217)
    return [random_stack(rng) for _ in range(count)]


def run_random(count):
    """Worst error, modes checked and field digests over the first `count`
    seeded random stacks, TE and TM."""
    worst, modes, digests = 0.0, 0, []
    for layers, wavelength in random_set(count):
        for tm in (False, True):
            w, n, d = check_stack(layers, wavelength, tm, step=0.01)
            worst, modes = max(worst, w), modes + n
            digests += d
    return worst, modes, digests


RANDOM_COUNT = 100 if os.environ.get("VARNEL_LONG_VALIDATION") == "1" else 2


@pytest.mark.skipif(UNDER_SANITIZER, reason="the reference is pure Python, far too slow under "
                    "AddressSanitizer; the table above takes the same paths through the field code")
def test_random_stacks_match_the_reference():
    worst, modes, _ = run_random(RANDOM_COUNT)
    assert modes > 0
    assert worst <= TOLERANCE, worst


if __name__ == "__main__":
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    worst, modes, digests = run_random(count)
    print(f"stacks {count}  modes {modes}  worst relative field error {worst:.3e}")
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as out:
            out.write("\n".join(digests) + "\n")
