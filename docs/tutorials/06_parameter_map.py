"""
A parameter map on every core, and on Dask
==========================================

Design work often needs a map: the modes of a stack over two parameters at
once, here the film thickness and the wavelength of a GaAs slab between
Al0.3Ga0.7As claddings. ``vk.sweep`` solves every point in C++ on a thread
per core with the interpreter lock released; the same call spreads over a
Dask cluster (or worker processes) through any
``concurrent.futures.Executor``, with the same bits. This tutorial times the
ways, checks that they agree, and reads the single-mode region off the map.

Lengths in micrometres.
"""

import os
import time

import distributed
import matplotlib.pyplot as plt
import numpy as np

import varnelkit as vk

N_FILM, N_CLADDING = 3.55, 3.35  # GaAs and Al0.3Ga0.7As near 1.3 um, held constant
thicknesses = np.linspace(0.1, 2.0, 200)
wavelengths = np.linspace(0.9, 1.6, 120)


def film(thickness):
    return vk.Stack([(N_CLADDING, 1.0), (N_FILM, thickness), (N_CLADDING, 1.0)])


# %%
# The same sweep four ways
# ------------------------
#
# One call maps every thickness (a function builds each stack from its
# parameter) at every wavelength: an array of shape
# (thicknesses, wavelengths, modes), NaN where a mode is not guided.

timings = {}


def timed(name, **how):
    start = time.perf_counter()
    result = vk.sweep(film, wavelengths, "TE", params=thicknesses, **how)
    timings[name] = time.perf_counter() - start
    return result


one = timed("one thread", workers=1)
every = timed(f"{os.cpu_count()} threads")  # workers=None: a thread per core

# %%
# On Dask, the stacks are cut into chunks, one native call per chunk on the
# cluster's workers, through the client's executor. The cluster here is a
# local one, its two workers threads of this process (each native call
# releases the interpreter lock, so they run side by side); on a real cluster
# give ``distributed.Client`` the scheduler's address instead, and the call
# is the same (see :doc:`/how-to/cluster-sweeps`, which also covers worker
# processes on one machine).

with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                              dashboard_address=None) as cluster, \
        distributed.Client(cluster) as client:
    dask = timed("Dask, 2 workers", executor=client.get_executor())

points = thicknesses.size * wavelengths.size
for name, seconds in timings.items():
    print(f"{name:16s} {seconds:6.3f} s  {points / seconds:9.0f} points per second")
print("the same bits every way:",
      all(np.array_equal(one, other, equal_nan=True) and one.tobytes() == other.tobytes()
          for other in (every, dask)))

# %%
# On a map this small the scheduling of the chunks weighs as much as the
# solves: an executor pays off where one machine's cores are not enough. The
# bits never depend on the way: each point is the same refined search on the
# same numbers.
#
# The map
# -------

counts = np.count_nonzero(~np.isnan(one), axis=2)  # guided TE modes at each point
fig, ax = plt.subplots(figsize=(7.5, 5))
mesh = ax.pcolormesh(wavelengths, thicknesses, counts, shading="nearest", cmap="Blues")
fig.colorbar(mesh, ax=ax, label="guided TE modes")
lines = ax.contour(wavelengths, thicknesses, one[:, :, 0], levels=8, colors="k", linewidths=0.7)
ax.clabel(lines, fmt="%.3f", fontsize=7)

# The second mode appears where the film holds one half-wave across:
# d = lambda / (2 sqrt(n_film^2 - n_cladding^2)).
cutoff = wavelengths / (2 * np.sqrt(N_FILM ** 2 - N_CLADDING ** 2))
ax.plot(wavelengths, cutoff, "r--", label="cut-off of TE1, closed form")
ax.set(xlabel="wavelength (um)", ylabel="film thickness (um)",
       title="GaAs in Al0.3Ga0.7As: TE mode count, contours of TE0's neff")
ax.legend(loc="upper left")

# %%
# The boundary of the single-mode region in the map lies on the closed-form
# cut-off: below the dashed line the film guides one TE mode.

single_mode = counts == 1
edge = np.array([thicknesses[single_mode[:, j]].max() for j in range(wavelengths.size)])
step = thicknesses[1] - thicknesses[0]
print(f"largest single-mode thickness against the closed form: within "
      f"{np.max(np.abs(edge - cutoff)) / step:.2f} grid steps at every wavelength")
