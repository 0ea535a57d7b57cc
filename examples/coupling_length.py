"""Coupling length of two 220 nm silicon films in silica at 1.55 um, gaps 0.2-3 um.

Two identical silicon films (n = 3.476, 0.22 um) in silica (n = 1.444): the
TE mode of each film splits into an even and an odd supermode, and light
crosses from one film to the other over L = pi / (beta_even - beta_odd). As the
gap grows the splitting falls exponentially, to a few 1e-14 of neff at 3 um.
The refined roots (vk.coupling_length) follow it as far as double precision
resolves it to RTOL (here to a gap of some 2.6 um; beyond, the splitting is
a few ulp of beta and the function refuses rather than guess). Beside it, the
coupling length from the sampled search's effective indices
(Stack.neffs(refine=False), varnel's values): where its resolution of about
1e-9 in beta matters it strays from the refined curve, and it gives a number
even where the splitting is below what double precision can resolve. The
script prints both and plots them (coupling_length.png, or the path given as
the first argument).

    python examples/coupling_length.py [figure.png]
"""

from __future__ import annotations

import math
import sys

import numpy as np

import varnelkit as vk

WAVELENGTH = 1.55  # um; every length is in micrometres
N_SI, N_SIO2, FILM = 3.476, 1.444, 0.22
GAPS = np.linspace(0.2, 3.0, 29)
RTOL = 1e-3  # accuracy asked of the refined coupling length


def films(gap: float) -> vk.Stack:
    return vk.Stack([(N_SIO2, 2.0), (N_SI, FILM), (N_SIO2, gap), (N_SI, FILM), (N_SIO2, 2.0)])


def refined_length(gap: float) -> float:
    """The coupling length from refined roots, NaN where it cannot be resolved to RTOL."""
    try:
        return vk.coupling_length(films(gap), WAVELENGTH, "TE", rtol=RTOL)
    except ValueError:
        return math.nan


def searched_length(gap: float) -> float:
    """The coupling length from the sampled search's effective indices."""
    neffs = films(gap).neffs(WAVELENGTH, "TE", refine=False)
    splitting = 2.0 * math.pi / WAVELENGTH * float(neffs[0] - neffs[1])
    return math.pi / splitting if splitting > 0.0 else math.inf


def main(figure: str) -> None:
    refined = np.array([refined_length(float(gap)) for gap in GAPS])
    searched = np.array([searched_length(float(gap)) for gap in GAPS])
    print(f"{'gap (um)':>9} {'refined L (um)':>16} {'search L (um)':>16} {'search / refined':>17}")
    for gap, good, old in zip(GAPS, refined, searched):
        print(f"{gap:9.2f} {good:16.6g} {old:16.6g} {old / good:17.4g}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    ax.semilogy(GAPS, refined, "o-", label="refined roots (vk.coupling_length)")
    ax.semilogy(GAPS, searched, "x--", label="sampled search (refine=False)")
    ax.set_xlabel("gap (um)")
    ax.set_ylabel("coupling length (um)")
    ax.set_title("Two 220 nm silicon films in silica, TE, 1.55 um")
    ax.legend()
    fig.tight_layout()
    fig.savefig(figure, dpi=120)
    print(f"figure written to {figure}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "coupling_length.png")
