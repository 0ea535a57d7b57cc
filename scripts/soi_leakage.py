#!/usr/bin/env python3
"""Substrate leakage of silicon on insulator, ours against a 60-digit root.

Air over 220 nm of silicon (3.476) on a buried oxide (1.444) of 0.5 to 4 um
over a silicon substrate, at 1.55 um: the fundamental TE and TM modes leak
into the substrate through the oxide, Im(neff) falling as e^{-2 kappa t}
from about 1e-5 to below 1e-33. The reference is the root of the relation of
tests/kit/complex_reference.py (the field shot from the substrate's outgoing
wave through the oxide and the core, matched to the air's decaying one) at
60 significant digits, refined from our value.

    build/venv/bin/python scripts/soi_leakage.py

Prints, per polarization and oxide: our Im(neff), the reference's, the
relative error of Im(neff), and the error of Re(neff) in units of its ulp.
"""

import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kit"))

import varnelkit as vk  # noqa: E402

import complex_reference as ref  # noqa: E402

WAVELENGTH = 1.55
SILICON, OXIDE, AIR = 3.476, 1.444, 1.0


def leaky_fundamental(box, polarization):
    """Our substrate-leaky fundamental: the leaky mode growing into the
    substrate alone, nearest to the guided mode of the guide on oxide."""
    guided = vk.Stack([(OXIDE, 1.0), (SILICON, 0.22), (AIR, 1.0)]).neffs(WAVELENGTH, polarization)[0]
    layers = [(SILICON, 1.0), (OXIDE, box), (SILICON, 0.22), (AIR, 1.0)]
    modes = vk.Stack(layers).neffs(WAVELENGTH, polarization, leaky=True)
    substrate = modes.neff[(modes.kind == "leaky") & modes.leaky_first & ~modes.leaky_last]
    return layers, complex(substrate[np.argmin(np.abs(substrate - guided))])


def main():
    print(f"{'pol':3s} {'oxide um':>8s} {'ours Im(neff)':>24s} {'60-digit Im(neff)':>24s} "
          f"{'rel. error Im':>13s} {'Re error ulp':>12s}")
    worst = 0.0
    for polarization in ("TE", "TM"):
        for box in np.arange(0.5, 4.01, 0.25):
            layers, ours = leaky_fundamental(float(box), polarization)
            reference = ref.Reference([(complex(n), d) for n, d in layers], WAVELENGTH, polarization,
                                      ref.LEAKY_FIRST, digits=60)
            root = reference.root(ours)
            re_error = float(abs(root.real - ours.real) / np.spacing(ours.real))
            im_error = float(abs((ours.imag - root.imag) / root.imag))
            worst = max(worst, im_error)
            print(f"{polarization:3s} {box:8.2f} {ours.imag:24.16e} {float(root.imag):24.16e} "
                  f"{im_error:13.2e} {re_error:12.2f}")
    print(f"largest relative error of Im(neff): {worst:.2e}")


if __name__ == "__main__":
    main()
