"""Stacks of the varnelkit tests, and varnel's own answers to compare with.

The suite runs against the installed package. varnelkit promises the bits of
the varnel module, so varnel (called one mode at a time, as its users do) is
the reference throughout.
"""

import math
import os
import random
import signal
import threading
import time

import varnel
import varnelkit as vk

TWO_PI = 2.0 * math.pi

# Set by scripts/sanitize.sh, which runs the suites against extensions built
# with AddressSanitizer, in an interpreter allocating with plain malloc.
UNDER_SANITIZER = os.environ.get("VARNEL_SANITIZER") == "1"
POLARIZATIONS = {"TE": varnel.Polarization.TE, "TM": varnel.Polarization.TM}


def bragg_layers():
    """60 layers: a two-layer core between two Bragg mirrors of 14 quarter-wave
    periods at wavelength 1 (17 TE and 15 TM modes)."""
    mirror = [(2.0, 1.0 / 8.0), (1.45, 1.0 / (4 * 1.45))] * 14
    return [(1.45, 1.0)] + mirror + [(1.7, 0.3), (1.6, 0.3)] + mirror[::-1] + [(1.45, 1.0)]


# (name, layers, wavelength): textbook slabs and multilayers, lengths in um.
CLASSIC = [
    ("3-layer slab", [(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)], 1.0),
    ("silicon on insulator", [(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)], 1.55),
    ("symmetric 11-mode slab", [(1.0, 2.0), (2.0, 3.0), (1.0, 2.0)], 1.0),
    ("nitride on silica under air", [(1.444, 1.5), (2.0, 0.8), (1.0, 1.5)], 1.55),
    ("coupled nitride films", [(1.444, 1.5), (2.0, 0.4), (1.444, 0.5), (2.0, 0.4), (1.444, 1.5)],
     1.55),
    ("weak silica guide", [(1.444, 5.0), (1.4475, 8.0), (1.444, 5.0)], 1.55),
    ("60-layer Bragg stack", bragg_layers(), 1.0),
    ("anti-guide, no mode", [(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)], 1.55),
]


def random_cases(seed, count):
    """Seeded random stacks of 3 to 9 layers (indices 1 to 3.6, thicknesses
    0.02 to 1.2 um) with a wavelength each; some guide many modes, some none."""
    rng = random.Random(seed)
    cases = []
    for _ in range(count):
        layers = [(rng.uniform(1.0, 3.6), rng.uniform(0.02, 1.2)) for _ in range(rng.randint(3, 9))]
        cases.append((layers, rng.uniform(0.6, 2.0)))
    return cases


def varnel_neffs(layers, omega, polarization):
    """Every effective index as varnel lists them: neff for m = 0, 1, ... until
    the bare Exception that says the mode does not exist. The polarization is
    a name ("TE", "TM") or a varnel.Polarization."""
    if isinstance(polarization, str):
        polarization = POLARIZATIONS[polarization]
    stack = varnel.MultiLayer([varnel.Layer(n, d) for n, d in layers])
    found = []
    while True:
        try:
            found.append(stack.neff(omega, polarization, len(found)))
        except Exception as error:  # noqa: BLE001 - varnel raises Exception itself
            assert type(error) is Exception and str(error).startswith(f"Mode {len(found)} not found.")
            return found


def bits(values):
    """Floats (or complex numbers) by their bit patterns, for exact comparison."""
    return [v.hex() if isinstance(v, float) else (v.real.hex(), v.imag.hex()) for v in values]


# Stacks are immutable values, so tests share them as constants. (There is no
# conftest.py here: tests/python's modules import theirs by the name conftest.)
SOI = vk.Stack([(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)])
SLAB = vk.Stack([(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)])
"""Film 1.5 of thickness 1 between claddings 1.0 and 1.2: two TE and two TM
modes at wavelength 1."""


def ctrl_c_latencies(call, expected, repeats=3, delay=0.2):
    """Runs call() `repeats` times, a timer thread sending SIGINT `delay`
    seconds into each, and returns the seconds from each signal to the
    exception of type `expected` (KeyboardInterrupt) it must raise."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    latencies = []
    try:
        for _ in range(repeats):
            sent = []

            def interrupt():
                time.sleep(delay)
                sent.append(time.perf_counter())
                os.kill(os.getpid(), signal.SIGINT)

            timer = threading.Thread(target=interrupt)
            timer.start()
            try:
                call()
            except expected:
                latencies.append(time.perf_counter() - sent[0])
            else:
                raise AssertionError(f"{expected.__name__} not raised")
            finally:
                timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    return latencies
