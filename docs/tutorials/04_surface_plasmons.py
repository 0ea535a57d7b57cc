"""
Surface plasmons on a metal film
================================

A metal's permittivity is negative: at the interface with a dielectric it
binds a TM wave, the surface plasmon, whose field peaks at the interface and
decays into both media. A thin gold film in silica has two such interfaces,
and their plasmons couple into two modes: the long-range plasmon, which
keeps most of its field out of the metal and travels millimetres, and the
short-range plasmon, squeezed into the film and absorbed within microns.

A stack with a lossy layer has complex effective indices: varnelkit finds
every mode in a region of the complex plane by the argument principle and
certifies the list (see :doc:`/explanation/mode-search`). Lengths in um.
"""

import cmath

import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk
from varnelkit import materials

WAVELENGTH = 1.55

# %%
# One interface
# -------------
#
# The plasmon of a single interface has a closed form,
# neff = sqrt(eps_m eps_d / (eps_m + eps_d)). The catalogue's gold is Rakic's
# Lorentz-Drude model, n + ik with k > 0 for loss (fields go as
# exp(i(beta z - omega t))).

gold = materials.gold(WAVELENGTH)
eps_m, eps_d = gold ** 2, materials.silica(WAVELENGTH) ** 2
single_interface = cmath.sqrt(eps_m * eps_d / (eps_m + eps_d))
print(f"gold at {WAVELENGTH} um: n = {gold:.4f}, eps = {eps_m:.2f}")
print(f"plasmon of one gold/silica interface: neff = {single_interface:.6f}")

# %%
# A film: two coupled plasmons
# ----------------------------
#
# A 30 nm film in silica. TE finds nothing (a metal binds no TE surface wave);
# TM finds two modes, the short-range plasmon first (the larger real part).


def film(thickness):
    return vk.Stack([(materials.silica, 1.0), (materials.gold, thickness), (materials.silica, 1.0)])


print("TE:", film(0.03).neffs(WAVELENGTH, "TE"))
print("TM:", film(0.03).neffs(WAVELENGTH, "TM"))
for m, name in ((0, "short-range"), (1, "long-range")):
    mode = film(0.03).mode(WAVELENGTH, "TM", m)
    print(f"{name}: {mode.loss_db * 1e4:8.1f} dB/cm, propagation length "
          f"{mode.propagation_length:7.1f} um, power per layer {np.round(mode.power_fractions, 5)}")

# %%
# The power fractions are the real Poynting flux in each layer over the total:
# the gold's share is negative. Inside the metal the flux runs backwards,
# against the phase velocity and against the power carried in the silica.
#
# The fields show why one mode lives a hundred times longer than the other.
# The loss is the metal's absorption of the electric field inside it. The
# normal component Ex is small in the metal for both modes (it jumps down by
# eps_m / eps_d at each face); the tangential Ez is continuous, and there they
# differ: the short-range plasmon's magnetic field Hy changes sign across the
# film, so its slope, and Ez with it, is large throughout the metal; the
# long-range plasmon's Hy keeps its sign, and its Ez passes through zero in
# the middle of the film. ``mode.field(x)`` evaluates the closed form at any
# positions, at unit power.

x = np.linspace(-0.4, 0.43, 1200)
fig, (ax_h, ax_e) = plt.subplots(1, 2, figsize=(11, 4))
for m, name in ((0, "short-range"), (1, "long-range")):
    field = film(0.03).mode(WAVELENGTH, "TM", m).field(x)
    peak = field.Hy[np.argmax(np.abs(field.Hy))]
    ax_h.plot(x, (field.Hy * abs(peak) / peak).real, label=f"{name}")
    ax_e.plot(x, np.abs(field.Ez), label=f"{name}")
for ax in (ax_h, ax_e):
    ax.axvspan(0.0, 0.03, color="goldenrod", alpha=0.3)
    ax.set_xlabel("x (um), the gold from 0 to 0.03")
    ax.legend(fontsize=8)
ax_h.set(ylabel="Hy (A/m at unit power, global phase removed)",
         title="TM plasmons of a 30 nm gold film")
ax_e.set(ylabel="|Ez| (V/m at unit power)", title="The tangential electric field")
fig.tight_layout()

# %%
# Against the film thickness
# --------------------------
#
# As the film thickens the two interfaces decouple and both modes tend to the
# single-interface plasmon; as it thins, the long-range plasmon's loss falls
# towards zero (its field leaves the metal) and the short-range plasmon's
# rises.

thicknesses = np.linspace(0.008, 0.15, 30)
# One sweep of the lossy stacks (complex128, each point the modes neffs lists
# there): (thicknesses, wavelengths, modes).
modes = vk.sweep(film, [WAVELENGTH], "TM", params=thicknesses)[:, 0, :]  # (thickness, 2)
loss_db_per_cm = 20 * np.log10(np.e) * 2 * np.pi / WAVELENGTH * modes.imag * 1e4

fig, (ax_n, ax_l) = plt.subplots(1, 2, figsize=(11, 4))
for m, name in ((0, "short-range"), (1, "long-range")):
    ax_n.plot(thicknesses * 1e3, modes[:, m].real, label=name)
    ax_l.semilogy(thicknesses * 1e3, loss_db_per_cm[:, m], label=name)
ax_n.axhline(single_interface.real, color="0.4", linestyle=":", label="one interface")
ax_l.axhline(20 * np.log10(np.e) * 2 * np.pi / WAVELENGTH * single_interface.imag * 1e4,
             color="0.4", linestyle=":", label="one interface")
ax_n.set(xlabel="gold thickness (nm)", ylabel="Re neff", title="Plasmons of a gold film in silica")
ax_l.set(xlabel="gold thickness (nm)", ylabel="loss (dB/cm)", title="Their loss")
ax_n.legend()
ax_l.legend()
fig.tight_layout()

print(f"at 150 nm: {modes[-1, 0]:.5f} and {modes[-1, 1]:.5f}; one interface {single_interface:.5f}")
