"""Two coupled silicon-nitride slab waveguides at 1.55 um.

Two identical single-mode films of silicon nitride (n = 2.0, 0.4 um thick) in
silica (n = 1.444), 0.5 um apart. Alone, each film guides one TE mode; side by
side, that mode splits into an even and an odd supermode, and light launched
into one film crosses to the other over the coupling length
L = pi / (beta_even - beta_odd). The script prints the effective indices and
the coupling length, and plots the index profile with the two supermode fields
and the coupling length against the gap (coupled_waveguides.png, or the path
given as the first argument).

    python examples/coupled_waveguides.py [figure.png]
"""

from __future__ import annotations

import math
import sys

import numpy as np
import numpy.typing as npt

import varnelkit as vk

WAVELENGTH = 1.55  # um; every length below is in micrometres
K0 = 2.0 * math.pi / WAVELENGTH  # free-space wavenumber, 1/um
N_CORE, N_CLAD = 2.0, 1.444
WIDTH, GAP, CLADDING = 0.4, 0.5, 1.5  # film thickness, gap, cladding drawn
GAPS = np.linspace(0.1, 1.5, 70)  # gap sweep of the second panel


def pair(gap: float) -> vk.Stack:
    """The two films in silica; x = 0 is the lower edge of the first film."""
    return vk.Stack([(N_CLAD, CLADDING), (N_CORE, WIDTH), (N_CLAD, gap), (N_CORE, WIDTH),
                     (N_CLAD, CLADDING)])


def coupling_length(even: npt.ArrayLike, odd: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Length over which the power moves from one film to the other, in um."""
    return math.pi / (K0 * np.asarray(even) - K0 * np.asarray(odd))


def real_shape(values: npt.NDArray[np.complex128]) -> npt.NDArray[np.float64]:
    """A mode's field up to its global phase: rotated so that its largest
    value is real and positive, then scaled to a peak of 1."""
    peak = values[np.argmax(np.abs(values))]
    shape: npt.NDArray[np.float64] = (values * (abs(peak) / peak)).real / abs(peak)
    return shape


def main(figure: str) -> None:
    single = vk.Stack([(N_CLAD, CLADDING), (N_CORE, WIDTH), (N_CLAD, CLADDING)])
    stack = pair(GAP)
    even, odd = stack.neffs(WAVELENGTH)  # the two TE supermodes, even (mode 0) first
    length = float(coupling_length(even, odd))
    print(f"Two Si3N4 films {WIDTH} um thick, {GAP} um apart in silica, wavelength {WAVELENGTH} um")
    print(f"single film       neff = {single.neffs(WAVELENGTH)[0]:.9f}")
    print(f"even supermode    neff = {even:.9f}")
    print(f"odd supermode     neff = {odd:.9f}")
    print(f"splitting  neff_even - neff_odd = {even - odd:.3e}")
    print(f"coupling length   pi / (beta_even - beta_odd) = {length:.3f} um")

    # Both supermodes at every gap: sweep[gap, wavelength, mode].
    supermodes = vk.sweep(pair, [WAVELENGTH], params=GAPS)[:, 0, :2]
    lengths = coupling_length(supermodes[:, 0], supermodes[:, 1])
    centre = WIDTH + GAP / 2  # the stack is symmetric about the middle of the gap

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax, ax_gap) = plt.subplots(1, 2, figsize=(12, 4.4), width_ratios=[1.4, 1])
    index_axis = ax.twinx()
    edges = np.concatenate(([0.0], np.cumsum(stack.d))) - CLADDING - centre
    index_axis.stairs(stack.n, edges, baseline=1.0, fill=True, color="0.88")
    index_axis.set_ylim(1.0, 2.6)
    index_axis.set_ylabel("refractive index n")
    ax.set_zorder(index_axis.get_zorder() + 1)
    ax.patch.set_visible(False)
    for m, neff, name in ((0, even, "even"), (1, odd, "odd")):
        field = stack.field(WAVELENGTH, "TE", m, step=0.002)
        ax.plot(field.x - centre, real_shape(field.Ey), label=f"{name} supermode, neff = {neff:.6f}")
    ax.axhline(0.0, color="0.5", linewidth=0.5)
    ax.set_ylim(-1.15, 1.5)
    ax.set_xlabel("x (um), 0 at the middle of the gap")
    ax.set_ylabel("Ey / max |Ey| (global phase removed)")
    ax.set_title(f"TE supermodes, gap {GAP} um")
    ax.legend(loc="upper left", fontsize=8)

    ax_gap.semilogy(GAPS, lengths)
    ax_gap.semilogy([GAP], [length], "o", color="C3", label=f"gap {GAP} um: {length:.1f} um")
    ax_gap.set_xlabel("gap between the films (um)")
    ax_gap.set_ylabel("coupling length pi / (beta_even - beta_odd) (um)")
    ax_gap.set_title("Coupling length against gap")
    ax_gap.grid(True, which="both", linewidth=0.3)
    ax_gap.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "coupled_waveguides.png")
