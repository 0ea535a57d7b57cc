"""
A silicon slab: its modes and their dispersion
==============================================

A film of silicon 220 nm thick between layers of silica is the slab behind
most silicon photonics: the vertical cut through a strip or rib waveguide.
This tutorial finds its guided modes at 1.55 um, looks at their fields and
their exact properties, and follows them as the film thickness and the
wavelength change.

Every length is in micrometres, and so is the wavelength.
"""

import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk
from varnelkit import materials

# %%
# The stack and its modes
# -----------------------
#
# A stack lists its layers from the first cladding to the last, each as a pair
# (index, thickness). The claddings are half-spaces for the solver: their
# thickness here only sets how much of them a plot draws.

N_SI, N_SIO2 = 3.476, 1.444
soi = vk.Stack([(N_SIO2, 1.0), (N_SI, 0.22), (N_SIO2, 1.0)])

print("TE:", soi.neffs(1.55, "TE"))
print("TM:", soi.neffs(1.55, "TM"))
print("guided modes, TE and TM:", soi.count(1.55, "TE"), soi.count(1.55, "TM"))

# %%
# One mode of each polarization: the film is single-mode at 1.55 um. The
# TE mode (its electric field along y, in the plane of the film) sits much
# higher in effective index than the TM mode, whose main electric field
# crosses the film's two faces and is pushed out into the silica, where the
# normal component of E jumps by (n_Si / n_SiO2)^2 = 5.8.

fig, (ax_te, ax_tm) = plt.subplots(1, 2, figsize=(11, 3.8))
vk.plot_modes(soi, 1.55, "TE", ax=ax_te)
vk.plot_modes(soi, 1.55, "TM", ax=ax_tm, component="Ex")
ax_te.set_title("TE0: Ey")
ax_tm.set_title("TM0: Ex (jumps at the faces)")
for ax in (ax_te, ax_tm):
    ax.set_xlabel("x (um), 0 at the lower face of the film")
fig.tight_layout()

# %%
# Exact properties of a mode
# --------------------------
#
# ``Stack.mode`` gives one mode with properties integrated in closed form over
# the whole line (no grid): the share of the power carried in each layer, the
# group index from energy over power, and the effective width.

for polarization in ("TE", "TM"):
    mode = soi.mode(1.55, polarization, 0)
    print(f"{polarization}0  neff {mode.neff:.10f}  group index {mode.group_index:.6f}  "
          f"effective width {mode.effective_width:.4f} um")
    print("     power in silica / silicon / silica:", np.round(mode.power_fractions, 4))

# %%
# The TM mode carries 42 % of its power in the silica, the TE mode 19 %: TM is
# the more sensitive to what surrounds the film (a sensor's choice), TE the
# better confined (twice the effective width).
#
# Dispersion against film thickness
# ---------------------------------
#
# ``vk.sweep`` solves many stacks at once, on every core, and returns an array
# of shape (stacks, wavelengths, modes), NaN where a mode is not guided. Give it
# a function that builds the stack from one parameter, and the parameters.

thicknesses = np.linspace(0.02, 1.0, 300)


def film(thickness):
    return vk.Stack([(N_SIO2, 1.0), (N_SI, thickness), (N_SIO2, 1.0)])


neff = {pol: vk.sweep(film, [1.55], pol, params=thicknesses)[:, 0, :] for pol in ("TE", "TM")}
for pol, values in neff.items():
    print(f"{pol}: up to {values.shape[1]} modes; mode 1 guided from "
          f"{thicknesses[np.argmax(~np.isnan(values[:, 1]))]:.3f} um")

fig, ax = plt.subplots(figsize=(7, 4.5))
for (pol, values), style in zip(neff.items(), ("-", "--")):
    for m in range(values.shape[1]):
        ax.plot(thicknesses, values[:, m], style, color=f"C{m}",
                label=f"{pol}{m}" if m < 3 else None)
ax.axhline(N_SIO2, color="0.4", linestyle=":", linewidth=0.8)
ax.axvline(0.22, color="0.6", linewidth=0.8)
ax.set(xlabel="silicon thickness (um)", ylabel="effective index",
       title="Symmetric silicon slab in silica, 1.55 um (solid TE, dashed TM)")
ax.legend(ncol=2, fontsize=8)

# %%
# A symmetric slab guides its fundamental modes at any thickness; mode m
# appears at the thickness where the film holds m half-waves across,
# d = m lambda / (2 sqrt(n_Si^2 - n_SiO2^2)) = 0.245 m um for TE and TM alike
# (the TM branch then rises more slowly). 220 nm is just below the first
# cut-off, which is why it is the standard.
#
# Dispersion against wavelength, with the materials' dispersion
# ---------------------------------------------------------------
#
# The indices above were constants. ``varnelkit.materials`` has Sellmeier
# models of silica and silicon; a stack built from them is evaluated at each
# wavelength asked for, and the group index then includes the materials'
# dispersion exactly (their analytic dn/dwavelength).

soi_dispersive = vk.Stack([(materials.silica, 1.0), (materials.silicon, 0.22),
                           (materials.silica, 1.0)])
wavelengths = np.linspace(1.40, 1.70, 31)
te_modes = [soi_dispersive.mode(w, "TE", 0) for w in wavelengths]
neff_te = np.array([m.neff for m in te_modes])
group_te = np.array([m.group_index for m in te_modes])

# The group index is neff - wavelength dneff/dwavelength: check it against a
# difference of effective indices.
slope = np.gradient(neff_te, wavelengths, edge_order=2)
print("group index at 1.55 um:", group_te[15], " from differences:", neff_te[15] - 1.55 * slope[15])
print("without the materials' dispersion:", soi.mode(1.55, "TE", 0).group_index)

fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(wavelengths, neff_te, label="effective index")
ax.plot(wavelengths, group_te, label="group index (energy over power)")
ax.plot(wavelengths[::5], (neff_te - wavelengths * slope)[::5], "o", mfc="none",
        label="neff - lambda dneff/dlambda")
ax.set(xlabel="wavelength (um)", ylabel="index", title="TE0 of the SOI slab, dispersive materials")
ax.legend()

# %%
# The two agree to 1e-5, the error of the differences themselves. The
# materials' dispersion raises the group index from 3.58 (constant indices) to
# 3.71; most of a silicon waveguide's group index comes from the confinement,
# the rest from silicon itself.
