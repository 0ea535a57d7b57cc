"""
Substrate leakage through a buried oxide
========================================

A silicon-on-insulator waveguide sits on a buried oxide (BOX) over a silicon
substrate. The substrate's index is higher than any mode's effective index,
so strictly no mode is guided: each leaks through the oxide into the
substrate, slowly if the oxide is thick. How thick must the oxide be for a
given loss? This tutorial finds the leaky modes in the complex plane and
follows their loss over the oxide thickness.

Lengths in micrometres.
"""

import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk

WAVELENGTH = 1.55
N_SI, N_SIO2, N_AIR = 3.476, 1.444, 1.0


def soi(box):
    """Silicon substrate, `box` um of oxide, 220 nm of silicon, air above."""
    return vk.Stack([(N_SI, 1.0), (N_SIO2, box), (N_SI, 0.22), (N_AIR, 1.0)])


# %%
# No bound mode, one leaky mode
# -----------------------------
#
# The search for bound modes (fields decaying into both claddings) finds
# nothing: the substrate's index is the largest in the stack. With
# ``leaky=True`` the search also takes the other root of the claddings' decay
# rates, the field growing into that cladding, and finds the mode that the
# film guides and the oxide only lets out slowly.

stack = soi(1.0)
print("bound TE modes:", stack.neffs(WAVELENGTH, "TE"))
found = stack.neffs(WAVELENGTH, "TE", leaky=True)
for neff, kind, first, last in zip(found.neff, found.kind, found.leaky_first, found.leaky_last):
    into = " and ".join(side for side, grows in (("substrate", first), ("air", last)) if grows)
    print(f"{neff.real:.8f} {neff.imag:+.3e}j  {kind}, grows into the {into}")

# %%
# The first is the film's mode, leaking into the substrate only; the others
# are modes of the oxide and the air, losing their power within microns.
# ``Stack.mode(..., leaky=True)`` numbers the modes in the same order and
# gives the field, which grows without bound into the substrate: a point
# deeper down receives light that left the film further back, when the mode
# still carried more power.

leaky = stack.mode(WAVELENGTH, "TE", 0, leaky=True)
print(f"loss {leaky.loss_db * 1e4:.3g} dB/cm, the power falls by 1/e over "
      f"{leaky.propagation_length / 1e4:.3g} cm")

x = np.linspace(-1.0, 1.7, 1500)
fig, ax = plt.subplots(figsize=(8, 3.8))
ax.semilogy(x, np.abs(leaky.field(x).Ey))
for edge in (0.0, 1.0, 1.22):
    ax.axvline(edge, color="0.6", linewidth=0.8)
ax.text(-0.9, 1e-4, "substrate", fontsize=9)
ax.text(0.35, 1e-4, "oxide", fontsize=9)
ax.text(1.3, 1e-4, "air", fontsize=9)
ax.set(xlabel="x (um)", ylabel="|Ey| (peak 1)", title="The leaky TE mode on 1 um of oxide")

# %%
# Loss against oxide thickness
# ----------------------------

boxes = np.linspace(0.5, 2.0, 16)
loss = {}
for pol in ("TE", "TM"):
    loss[pol] = np.array([soi(box).mode(WAVELENGTH, pol, 0, leaky=True).loss_db * 1e4
                          for box in boxes])
    print(f"{pol}: {loss[pol][0]:.3g} dB/cm at 0.5 um of oxide, {loss[pol][-1]:.3g} at 2 um")

# %%
# The field crosses the oxide as an evanescent wave, decaying at
# kappa = k0 sqrt(neff^2 - n_SiO2^2); the power that reaches the substrate,
# and so the loss, falls as exp(-2 kappa t) with the oxide thickness t.

fig, ax = plt.subplots(figsize=(7, 4.5))
for pol, color in (("TE", "C0"), ("TM", "C1")):
    neff = soi(2.0).mode(WAVELENGTH, pol, 0, leaky=True).neff.real
    kappa = 2 * np.pi / WAVELENGTH * np.sqrt(neff ** 2 - N_SIO2 ** 2)
    slope = np.polyfit(boxes, np.log(loss[pol]), 1)[0]
    print(f"{pol}: ln(loss) falls by {-slope:.4f} per um of oxide; 2 kappa = {2 * kappa:.4f}")
    ax.semilogy(boxes, loss[pol], "o", color=color, label=f"{pol}0")
    ax.semilogy(boxes, loss[pol][-1] * np.exp(-2 * kappa * (boxes - boxes[-1])), "-",
                color=color, linewidth=0.8, label=f"{pol}0: exp(-2 kappa t)")
ax.axhline(0.1, color="0.5", linestyle=":")
ax.set(xlabel="buried oxide thickness t (um)", ylabel="substrate leakage (dB/cm)",
       title="220 nm SOI under air, 1.55 um")
ax.legend()

# %%
# The TM mode, less confined, needs about twice the oxide for the same loss.
# The oxide that keeps each below 0.1 dB/cm:

for pol in ("TE", "TM"):
    needed = np.interp(np.log(0.1), np.log(loss[pol][::-1]), boxes[::-1])
    print(f"{pol}: {needed:.2f} um of oxide for 0.1 dB/cm")

# %%
# Each loss here is found without a flux integral or an absorbing boundary:
# it is the imaginary part of a root of the stack's characteristic function
# on the substrate's leaky sheet, refined to machine precision, so a loss of
# 1e-12 dB/cm is resolved as well as one of 1000 (see
# :doc:`/explanation/mode-search` and :doc:`/explanation/validation`).
