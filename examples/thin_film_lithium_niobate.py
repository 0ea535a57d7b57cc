"""Thin-film lithium niobate: the modes of x-cut and z-cut films, TE and TM.

Lithium niobate is uniaxial: n_e along its optic axis (crystal Z), n_o across
it. In a film the cut is the crystal axis along the film's normal (stack x),
and the light travels along a crystal axis in the plane (stack z). TE modes
(Ey) see the index along y; TM modes (Hy) see nx, which sets where they are
guided, and nz, which bends their field: kx^2 = k0^2 (eps_z / eps_x)
(eps_x - neff^2) in the film. So a z-cut film's TM mode sees n_e and n_o at
once, which no single index per layer can give.

The script prints the effective and group indices of a 0.6 um film on silica
under air at 1.55 um for three orientations, each beside what one index per
layer would give (the index of the field's main component), and plots neff
against film thickness (thin_film_lithium_niobate.png, or the path given as
the first argument).

    python examples/thin_film_lithium_niobate.py [figure.png]
"""

from __future__ import annotations

import sys

import numpy as np

import varnelkit as vk
from varnelkit import materials

WAVELENGTH = 1.55  # um; every length below is in micrometres
THICKNESSES = np.linspace(0.2, 1.0, 81)
ORIENTATIONS = {
    "x-cut, along y": materials.lithium_niobate("x", "y"),
    "x-cut, along z": materials.lithium_niobate("x", "z"),
    "z-cut": materials.lithium_niobate("z"),
}


def film(crystal: vk.Anisotropic | materials.Component, thickness: float) -> vk.Stack:
    return vk.Stack([(materials.silica, 2.0), (crystal, thickness), (materials.air, 1.0)])


def main(figure: str) -> None:
    print(f"LiNbO3 film 0.6 um on silica under air, wavelength {WAVELENGTH} um")
    print(f"{'orientation':<16}{'mode':<6}{'neff':>14}{'group index':>14}"
          f"{'one index per layer':>22}")
    for name, crystal in ORIENTATIONS.items():
        stack = film(crystal, 0.6)
        for pol in ("TE", "TM"):
            mode = stack.mode(WAVELENGTH, pol, 0)
            # One index per layer: the index of the field's main component,
            # Ey for TE and Ex for TM.
            main_index = crystal.ny if pol == "TE" else crystal.nx
            plain = film(main_index, 0.6).neffs(WAVELENGTH, pol)[0]
            print(f"{name:<16}{pol + '0':<6}{mode.neff:>14.8f}{mode.group_index:>14.6f}"
                  f"{plain:>22.8f}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7.5, 5))
    for colour, (name, crystal) in enumerate(ORIENTATIONS.items()):
        for pol, style in (("TE", "-"), ("TM", "--")):
            neff = np.full(THICKNESSES.size, np.nan)
            for i, thickness in enumerate(THICKNESSES):
                found = film(crystal, float(thickness)).neffs(WAVELENGTH, pol)
                if found.size:
                    neff[i] = found[0]
            ax.plot(THICKNESSES, neff, style, color=f"C{colour}", label=f"{name}, {pol}0")
    ax.axhline(materials.silica(WAVELENGTH), color="0.4", linewidth=0.8, linestyle=":")
    ax.set_xlabel("film thickness (um)")
    ax.set_ylabel(f"effective index at {WAVELENGTH} um")
    ax.set_title("Thin-film lithium niobate on silica under air: fundamental modes")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "thin_film_lithium_niobate.png")
