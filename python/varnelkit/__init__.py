"""varnelkit: guided modes of planar multilayer waveguides, with NumPy in and out.

The same C++ solver as the `varnel` module, for everyday work: wavelengths
instead of wavenumbers, every mode at once as an array, and sweeps over many
stacks and wavelengths that run on every core (the interpreter lock released)
or, through any concurrent.futures.Executor, on a Dask cluster.

    import varnelkit as vk
    stack = vk.Stack([(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)])  # (n, d), um
    stack.neffs(1.55)                        # every guided TE mode, descending
    stack.count(1.55, "TM")                  # the number of guided TM modes
    stack.field(1.55, "TE", 0, step=0.005)   # x and Ex..Hz as NumPy arrays
    stack.mode(1.55, "TE", 0).group_index    # exact properties of one mode (Mode)
    stack.neffs([1.3, 1.55])                 # (wavelengths, modes), NaN-padded
    stack.dispersion([1.5, 1.55, 1.6])       # neff, group index, beta2, D
    stack.cutoff_wavelength("TE", 1)         # where TE1 stops being guided
    vk.sweep([stack], [1.3, 1.55])           # (stacks, wavelengths, modes), NaN-padded
    vk.Stack([(vk.materials.silica, 2.0), (vk.materials.silicon, 0.22),
              (vk.materials.air, 1.0)])      # materials, at the speed of numbers
    vk.Stack([(vk.materials.silica, 2.0), (vk.materials.lithium_niobate("z"), 0.6),
              (vk.materials.air, 1.0)])      # anisotropic layers (vk.Anisotropic)

Effective indices are refined to machine precision by default (every mode
bracketed by the exact count, then converged on its continuous phase);
refine=False gives the bits varnel.MultiLayer.neff gives for
omega = 2 pi / wavelength.
"""

from . import materials
from ._checks import PolarizationLike
from ._complex import LeakyModes
from ._coupling import coupling_length
from ._dispersion import Dispersion
from ._field import Field
from ._mode import ComplexMode, Mode
from ._native import CertificationError, ModeNotFound, PointError
from ._plot import ModePlot, plot_modes
from ._stack import Stack
from ._sweep import sweep
from .materials import Anisotropic

__all__ = [
    "Stack",
    "Field",
    "Mode",
    "ComplexMode",
    "sweep",
    "plot_modes",
    "ModePlot",
    "PointError",
    "ModeNotFound",
    "CertificationError",
    "LeakyModes",
    "PolarizationLike",
    "materials",
    "coupling_length",
    "Dispersion",
    "Anisotropic",
]
