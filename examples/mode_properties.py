"""Exact properties of the guided modes of a silicon-on-insulator slab at 1.55 um.

For the TE0 and TM0 modes of a 220 nm silicon film in silica, with the
materials' dispersion (Malitson's silica, Salzberg and Villa's silicon),
prints the power in each layer, the group index (from energy over power,
beside a finite difference of refined effective indices), the effective
width, and how well each mode couples into the TE0 / TM0 mode of a 0.8 um
silicon-nitride slab butted against it, over a range of vertical offsets
(the overlap neglects reflection; for TM between such different stacks it
exceeds 1 near the centre, a sign that the reflection matters there); then
the loss and power per layer of the long-range plasmon of a gold film.
Every number comes from closed-form integrals of the two exponentials per
layer: no grid. The figure (mode_properties.png, or the path given as the
first argument) shows the two modes' |E| at unit power and the
coupling over the offset.

    python examples/mode_properties.py [figure.png]
"""

from __future__ import annotations

import sys

import numpy as np

import varnelkit as vk
from varnelkit import materials

WAVELENGTH = 1.55  # um: stacks with material layers take micrometres


def finite_difference_group_index(stack: vk.Stack, polarization: str, h: float = 1e-3) -> float:
    """neff - wavelength dneff/dwavelength, fourth-order central difference."""
    n = [stack.neffs(WAVELENGTH + k * h, polarization)[0] for k in (-2, -1, 1, 2)]
    slope = (n[0] - 8.0 * n[1] + 8.0 * n[2] - n[3]) / (12.0 * h)
    return float(stack.neffs(WAVELENGTH, polarization)[0] - WAVELENGTH * slope)


def main(figure: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (fields, coupling) = plt.subplots(1, 2, figsize=(9.6, 4.0))
    x = np.linspace(-1.0, 1.22, 600)
    soi = vk.Stack([(materials.silica, 2.0), (materials.silicon, 0.22), (materials.silica, 2.0)])
    nitride = vk.Stack([(materials.silica, 2.0), (materials.silicon_nitride, 0.8),
                        (materials.silica, 2.0)])
    offsets = np.linspace(-0.4, 0.4, 5)
    fine = np.linspace(-0.8, 0.8, 161)
    for polarization in ("TE", "TM"):
        mode = soi.mode(WAVELENGTH, polarization, 0)
        print(f"SOI {polarization}0: neff {mode.neff:.12f}")
        print("  power fractions (silica, silicon, silica):",
              np.array2string(mode.power_fractions, precision=6))
        print(f"  group index {mode.group_index:.10f} "
              f"(finite difference {finite_difference_group_index(soi, polarization):.10f})")
        print(f"  effective width {mode.effective_width:.6f} um")
        target = nitride.mode(WAVELENGTH, polarization, 0)
        # Real indices give a Mode (a complex index would give a ComplexMode).
        assert isinstance(mode, vk.Mode) and isinstance(target, vk.Mode)
        # The nitride film's centre sits at x = 0.4; the silicon film's at 0.11.
        centred = 0.11 - 0.4
        couplings = [mode.overlap(target, offset=centred + o) for o in offsets]
        print("  into the nitride slab's mode 0 at offsets",
              ", ".join(f"{o:+.1f}: {c:.4f}" for o, c in zip(offsets, couplings)))
        f = mode.field(x)
        magnitude = np.sqrt(np.abs(f.Ex) ** 2 + np.abs(f.Ey) ** 2 + np.abs(f.Ez) ** 2)
        fields.plot(x, magnitude, label=f"{polarization}0")
        coupling.plot(fine, [mode.overlap(target, offset=centred + o) for o in fine],
                      label=f"{polarization}0")
    # A lossy stack gives a ComplexMode: the long-range plasmon of a 30 nm
    # gold film in silica, its loss and its (real) flux per layer, the
    # metal's negative.
    film = vk.Stack([(materials.silica, 2.0), (materials.gold, 0.03), (materials.silica, 2.0)])
    plasmon = film.mode(WAVELENGTH, "TM", 1)
    assert isinstance(plasmon, vk.ComplexMode)
    print(f"gold film long-range plasmon: neff {plasmon.neff:.8f}, "
          f"{plasmon.loss_db * 1e4:.2f} dB/cm, propagation length {plasmon.propagation_length:.0f} um")
    print("  power fractions (silica, gold, silica):",
          np.array2string(plasmon.power_fractions, precision=6))
    fields.axvspan(0.0, 0.22, color="0.9")
    fields.set(xlabel="x (um)", ylabel="|E| at unit power per unit width",
               title="SOI at 1.55 um")
    coupling.set(xlabel="offset of the nitride slab's centre (um)", ylabel="overlap",
                 title="butt coupling into 0.8 um Si3N4")
    fields.legend()
    coupling.legend()
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "mode_properties.png")
