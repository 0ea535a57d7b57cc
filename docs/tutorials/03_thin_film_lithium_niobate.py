"""
Thin-film lithium niobate: phase matching second-harmonic generation
====================================================================

A film of lithium niobate a few hundred nanometres thick, bonded on silica,
guides light tightly enough for efficient frequency conversion. To double
1.55 um light to 0.775 um, the fundamental and its second harmonic must stay
in phase; they do not (the film's dispersion separates their effective
indices), and periodic poling of the crystal makes up the difference with a
period Lambda = lambda / (2 (n_SH - n_F)). This tutorial computes that period
for an x-cut film from the catalogue's Sellmeier models, and the group-velocity
mismatch that limits the conversion bandwidth.

Lengths in micrometres: materials take vacuum wavelengths in um.
"""

import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk
from varnelkit import materials

# %%
# Which index each polarization sees
# ----------------------------------
#
# In an x-cut film the crystal's c axis lies in the plane of the film. Light
# propagating along z perpendicular to it, with c along y, is exactly a slab
# problem for each polarization: a TE mode (its electric field along y, the c
# axis) sees the extraordinary index n_e everywhere in the film, and a TM mode
# (its electric field in the x-z plane, perpendicular to c) the ordinary index
# n_o. So each polarization is a stack of its own.

FUNDAMENTAL = 1.55
HARMONIC = FUNDAMENTAL / 2


def tfln(thickness, crystal=materials.lithium_niobate_e):
    """The film on silica under air: (material, thickness) pairs, um."""
    return vk.Stack([(materials.silica, 2.0), (crystal, thickness), (materials.air, 1.0)])


for wavelength in (FUNDAMENTAL, HARMONIC):
    print(f"at {wavelength} um: n_e {materials.lithium_niobate_e(wavelength):.4f}, "
          f"n_o {materials.lithium_niobate_o(wavelength):.4f}, "
          f"silica {materials.silica(wavelength):.4f}")

film = tfln(0.6)
print("TE modes of a 600 nm film at 1.55 um: ", film.neffs(FUNDAMENTAL, "TE"))
print("TE modes of a 600 nm film at 0.775 um:", film.neffs(HARMONIC, "TE"))
print("TM modes at 1.55 um (ordinary index):  ",
      tfln(0.6, materials.lithium_niobate_o).neffs(FUNDAMENTAL, "TM"))

# %%
# A 600 nm film guides two TE modes at the fundamental (the second only just,
# a little above silica's 1.444) and three at the second harmonic. The
# conversion uses the fundamental modes of both: TE0 to TE0, through the
# crystal's largest nonlinear coefficient, d33, which couples fields along c.
#
# The poling period against the film thickness
# --------------------------------------------

thicknesses = np.linspace(0.3, 0.9, 25)
n_f = np.array([tfln(t).mode(FUNDAMENTAL, "TE", 0).neff for t in thicknesses])
n_sh = np.array([tfln(t).mode(HARMONIC, "TE", 0).neff for t in thicknesses])
period = FUNDAMENTAL / (2 * (n_sh - n_f))
print(f"poling period for a 600 nm film: "
      f"{np.interp(0.6, thicknesses, period):.3f} um")

fig, (ax_n, ax_p) = plt.subplots(1, 2, figsize=(11, 4))
ax_n.plot(thicknesses, n_f, label="TE0 at 1.55 um")
ax_n.plot(thicknesses, n_sh, label="TE0 at 0.775 um")
ax_n.set(xlabel="film thickness (um)", ylabel="effective index",
         title="x-cut lithium niobate on silica, TE")
ax_n.legend()
ax_p.plot(thicknesses, period)
ax_p.set(xlabel="film thickness (um)", ylabel="poling period (um)",
         title="Quasi-phase matching of 1.55 -> 0.775 um")
ax_p.grid(True, linewidth=0.3)
fig.tight_layout()

# %%
# The bulk crystal alone would need lambda / (2 (n_e(0.775) - n_e(1.55)));
# the film's stronger confinement of the longer wavelength lowers n_F more
# than n_SH, which shortens the period as the film thins.

bulk = FUNDAMENTAL / (2 * (materials.lithium_niobate_e(HARMONIC)
                           - materials.lithium_niobate_e(FUNDAMENTAL)))
print(f"bulk period: {bulk:.3f} um")

# %%
# Group-velocity mismatch
# -----------------------
#
# The conversion bandwidth is set by how fast the two pulses walk apart:
# the difference of the two group indices. ``Mode.group_index`` includes the
# material dispersion of every layer exactly.

for t in (0.4, 0.6, 0.8):
    stack = tfln(t)
    ng_f = stack.mode(FUNDAMENTAL, "TE", 0).group_index
    ng_sh = stack.mode(HARMONIC, "TE", 0).group_index
    walk_off = (ng_sh - ng_f) / 0.299792458  # ps per mm: c is 0.2998 mm/ps
    print(f"{t} um: group index {ng_f:.4f} at 1.55 um, {ng_sh:.4f} at 0.775 um, "
          f"walk-off {walk_off:.3f} ps/mm")
