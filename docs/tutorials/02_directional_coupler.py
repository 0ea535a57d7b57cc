"""
A directional coupler
=====================

Two identical waveguides side by side exchange their light: launched into
one, it crosses to the other over the coupling length and back. In the slab
picture, two silicon-nitride films 0.4 um thick in silica (the vertical cut
through two stacked nitride layers, or the lateral cut of two ridges in the
effective-index method) have two supermodes, even and odd, whose beating
moves the power. This tutorial finds them, computes the coupling length from
their splitting, checks how light launched into one film divides between
them, and designs a 3 dB coupler.

Lengths in micrometres.
"""

import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk

WAVELENGTH = 1.55
N_CORE, N_CLAD = 2.0, 1.444
WIDTH = 0.4


def pair(gap):
    """Two films with `gap` of silica between them; x = 0 at the lower face of
    the first film."""
    return vk.Stack([(N_CLAD, 1.5), (N_CORE, WIDTH), (N_CLAD, gap), (N_CORE, WIDTH),
                     (N_CLAD, 1.5)])


single = vk.Stack([(N_CLAD, 1.5), (N_CORE, WIDTH), (N_CLAD, 1.5)])

# %%
# Supermodes
# ----------
#
# Alone, each film guides one TE mode. Together, at a gap of 0.5 um, the
# stack guides two: the even supermode above the single film's index, the odd
# one below.

coupler = pair(0.5)
even, odd = coupler.neffs(WAVELENGTH)
print(f"single film     {single.neffs(WAVELENGTH)[0]:.9f}")
print(f"even supermode  {even:.9f}")
print(f"odd supermode   {odd:.9f}")

fig, ax = plt.subplots(figsize=(8, 3.8))
vk.plot_modes(coupler, WAVELENGTH, "TE", modes=[0, 1], ax=ax)
ax.set_title("TE supermodes of two nitride films 0.5 um apart")
ax.set_xlabel("x (um)")

# %%
# The coupling length
# -------------------
#
# Light launched into one film is the sum of the two supermodes with equal
# weight; they drift out of phase at the rate beta_even - beta_odd, and after
# L = pi / (beta_even - beta_odd) the light is in the other film.
# ``vk.coupling_length`` takes the two propagation constants from the refined
# roots and refuses a splitting too small for double precision to resolve to
# ``rtol``.

length = vk.coupling_length(coupler, WAVELENGTH, "TE")
print(f"coupling length at a gap of 0.5 um: {length:.2f} um")
print(f"the same from the indices: {WAVELENGTH / (2 * (even - odd)):.2f} um")

# %%
# How light launched into one film divides between the supermodes: the
# overlap of the single film's mode with each (the power coupled at a butt
# joint, reflections neglected). Both stacks put x = 0 at the lower face of
# the first film, so the offset is zero.

launched = single.mode(WAVELENGTH, "TE", 0)
for gap in (0.3, 0.5, 1.0, 1.5):
    shares = [launched.overlap(pair(gap).mode(WAVELENGTH, "TE", m)) for m in (0, 1)]
    print(f"gap {gap} um: into the even / odd supermode {shares[0]:.4f} / {shares[1]:.4f}, "
          f"sum {sum(shares):.5f}")

# %%
# The two supermodes take nearly all the power at every gap, but not in equal
# halves when the films are close: there the supermodes are not the plain sum
# and difference of the single films' modes, as the coupled-mode picture
# assumes, and part of the light never crosses. The imbalance falls with the
# gap; at 1 um it is 3 %, and the power in the second film follows
# sin^2(pi z / (2 L)) closely.
#
# Coupling length against the gap
# -------------------------------
#
# The supermodes' splitting falls exponentially with the gap, at the rate at
# which the single film's field decays in silica. One sweep gives both
# supermodes at every gap.

gaps = np.linspace(0.1, 2.0, 96)
supermodes = vk.sweep(pair, [WAVELENGTH], "TE", params=gaps)[:, 0, :2]
lengths = WAVELENGTH / (2 * (supermodes[:, 0] - supermodes[:, 1]))

kappa = 2 * np.pi / WAVELENGTH * np.sqrt(single.neffs(WAVELENGTH)[0] ** 2 - N_CLAD ** 2)
print(f"decay rate of the single film's field in silica: {kappa:.4f} /um")
print(f"slope of ln L against the gap beyond 1 um: {np.polyfit(gaps[gaps > 1], np.log(lengths[gaps > 1]), 1)[0]:.4f} /um")

fig, ax = plt.subplots(figsize=(6.5, 4))
ax.semilogy(gaps, lengths)
ax.set(xlabel="gap (um)", ylabel="coupling length (um)", title="Coupling length against gap")
ax.grid(True, which="both", linewidth=0.3)

# %%
# Beyond a gap of 1 um the coupling length grows as exp(kappa gap), kappa the
# decay rate of the single film's field in silica.
#
# A 3 dB coupler
# --------------
#
# Half the power crosses after half the coupling length. At a gap of 1 um:

length_1um = vk.coupling_length(pair(1.0), WAVELENGTH, "TE")
print(f"coupling length {length_1um:.1f} um: a 3 dB coupler is {length_1um / 2:.1f} um long")
z = np.linspace(0, 2 * length_1um, 400)
fig, ax_p = plt.subplots(figsize=(6.5, 4))
ax_p.plot(z, np.cos(np.pi * z / (2 * length_1um)) ** 2, label="first film")
ax_p.plot(z, np.sin(np.pi * z / (2 * length_1um)) ** 2, label="second film")
ax_p.axvline(length_1um / 2, color="0.5", linestyle=":", label=f"3 dB at {length_1um / 2:.1f} um")
ax_p.set(xlabel="propagation distance z (um)", ylabel="power", title="Power exchange, gap 1 um")
ax_p.legend(fontsize=8)

# %%
# The coupling length also changes with the wavelength, which sets the
# coupler's bandwidth: a longer wavelength reaches further into the gap and
# couples faster.

wavelengths = np.linspace(1.45, 1.65, 21)
per_wavelength = vk.sweep([pair(1.0)], wavelengths, "TE")[0, :, :2]
lengths_w = wavelengths / (2 * (per_wavelength[:, 0] - per_wavelength[:, 1]))
print(f"coupling length {lengths_w[0]:.1f} um at {wavelengths[0]} um, "
      f"{lengths_w[-1]:.1f} um at {wavelengths[-1]} um")
