"""The Stack value and the Field result of one mode."""

from __future__ import annotations

import cmath
import math
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

import varnel

from . import _complex, _complex_mode, _native
from ._checks import (
    TWO_PI,
    FloatArray,
    PolarizationLike,
    index_number,
    mode_index,
    omega_of,
    polarization_code,
    positive_finite,
    real_number,
)
from ._complex_mode import ComplexMode
from ._mode import Mode
from ._native import ModeNotFound
from .materials import Material

ComplexArray = npt.NDArray[np.complex128]
Index = float | complex | Material
Layers = tuple[tuple[Index, float], ...]

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
DEFAULT_STEP = 0.001  # the grid spacing of varnel.MultiLayer.plot_step's default


def checked_layers(layers: Iterable[Iterable[Index]]) -> Layers:
    """The layers as (n, d) float pairs: at least three, every index positive
    and finite, every thickness finite and not negative.

    The solver works on lossless dielectric stacks: guided modes lie between
    the claddings' and the largest index, and the exact mode count is formed
    only for positive finite indices. A zero thickness is a layer that is not
    there, which changes nothing."""
    if isinstance(layers, Stack):
        return layers.layers
    pairs: list[tuple[Index, float]] = []
    for i, layer in enumerate(layers):
        try:
            pair = tuple(layer)
        except TypeError:
            raise TypeError(f"layer {i} must be an (n, d) pair, got {layer!r}") from None
        if len(pair) != 2:
            raise ValueError(f"layer {i} must be an (n, d) pair, got {layer!r}")
        d = real_number(pair[1], f"layer {i}: thickness d")
        n: Index
        if isinstance(pair[0], Material):
            n = pair[0]
        else:
            n = index_number(pair[0], f"layer {i}: index n")
            if isinstance(n, complex):
                if not (cmath.isfinite(n) and n.real >= 0.0 and n != 0.0):
                    raise ValueError(
                        f"layer {i}: a complex index n must be finite and not zero, with a real "
                        f"part >= 0, got {n!r}"
                    )
            elif not (math.isfinite(n) and n > 0.0):
                raise ValueError(f"layer {i}: index n must be positive and finite, got {n!r}")
        if not (math.isfinite(d) and d >= 0.0):
            raise ValueError(f"layer {i}: thickness d must be finite and not negative, got {d!r}")
        pairs.append((n, d))
    if len(pairs) < 3:
        raise ValueError(
            f"a stack needs at least 3 layers (two claddings around a core), got {len(pairs)}"
        )
    return tuple(pairs)


def read_only(values: npt.NDArray[np.generic]) -> None:
    values.flags.writeable = False


@dataclass(frozen=True, slots=True, init=False)
class Stack:
    """A planar multilayer waveguide: layers of real index n and thickness d
    along x, the first and the last being the claddings.

    An immutable value: equal layers make equal (and equally hashed) stacks,
    and a Stack pickles, so it can be sent to worker processes as it is.
    Lengths are in one unit of your choice (micrometres suit optical
    wavelengths, see the README); wavelengths are in the same unit and omega,
    the free-space wavenumber 2 pi / wavelength, in its inverse. The
    claddings are half-spaces for the solver: their thicknesses only set how
    much of them `field` draws.

    A layer's index may be a material of `varnelkit.materials` (such as
    `materials.silica`, or a lossy one such as `materials.gold`, which makes
    the stack complex) instead of a number: it is evaluated at each
    wavelength asked for, and its analytic dn/dwavelength enters
    `Mode.group_index`. Materials take vacuum wavelengths in micrometres, so
    a stack with a material layer has every length in micrometres (and
    omega= in 1/um); `unit=` other than "um" is refused for such a stack.

        stack = Stack([(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)])  # SOI slab, um
        stack.neffs(1.55)          # TE effective indices at 1.55 um
        stack.neffs(1.55, "TM")
    """

    layers: Layers
    """The layers as (n, d) pairs, first cladding first: n a float or a
    material, d a float."""
    unit: str | None = field(default=None, repr=False)
    """The length unit when one was given (a label: only a stack with
    material layers depends on it, and it must be "um" there)."""

    def __init__(self, layers: Iterable[Iterable[Index]], *, unit: str | None = None) -> None:
        """Builds a stack from (n, d) pairs, first cladding first: a list of
        tuples, or an array of shape (layers, 2); n may be a material. Raises
        ValueError for fewer than 3 layers, an index that is not positive and
        finite, a thickness that is negative or not finite,
        or material layers with a unit other than "um"."""
        object.__setattr__(self, "layers", checked_layers(layers))
        if unit is not None and not isinstance(unit, str):
            raise TypeError(f"unit must be a str or None, not {type(unit).__name__}")
        if unit not in (None, "um", "\u00b5m") and self._has_materials():
            raise ValueError(f"materials take wavelengths in micrometres: a stack with material "
                             f"layers must have unit 'um', got {unit!r}")
        object.__setattr__(self, "unit", unit)

    def __repr__(self) -> str:
        unit = "" if self.unit is None else f", unit={self.unit!r}"
        return f"Stack(layers={self.layers!r}{unit})"

    @classmethod
    def from_arrays(cls, n: npt.ArrayLike, d: npt.ArrayLike) -> Stack:
        """A stack from an array of indices and an array of thicknesses."""
        indices = np.asarray(n)
        thicknesses = np.asarray(d)
        if indices.ndim != 1 or indices.shape != thicknesses.shape:
            raise ValueError(
                "n and d must be 1-D arrays of the same length, "
                f"got shapes {indices.shape} and {thicknesses.shape}"
            )
        return cls(zip(indices.tolist(), thicknesses.tolist()))

    @property
    def n(self) -> FloatArray | ComplexArray:
        """The refractive indices, one per layer (a read-only array, complex128
        for a stack with complex indices). A stack with material layers has
        indices only at a wavelength: see `indices`."""
        if self._has_materials():
            raise ValueError("the stack has material layers: use stack.indices(wavelength)")
        values: npt.NDArray[Any] = np.array(
            [n for n, _ in self.layers], dtype=np.complex128 if self.complex_indices else np.float64)
        read_only(values)
        return values

    def indices(self, wavelength: float | None = None, *, omega: float | None = None) -> FloatArray:
        """The refractive index of every layer at a vacuum wavelength (or at
        omega=), materials evaluated there: a read-only float64 array. Raises
        ValueError, naming the range, outside a material's valid range."""
        values = self._indices_at(omega_of(wavelength, omega))
        read_only(values)
        return values

    @property
    def d(self) -> FloatArray:
        """The thicknesses, one per layer (a read-only array)."""
        values = np.array([d for _, d in self.layers], dtype=np.float64)
        read_only(values)
        return values

    @property
    def thickness(self) -> float:
        """The total thickness of the inner layers, between the two claddings
        (the claddings' own d only sets how much of them is drawn)."""
        return math.fsum(d for _, d in self.layers[1:-1])

    @property
    def complex_indices(self) -> bool:
        """Whether a layer's index was given as a complex number or is a lossy
        material (then neffs and count work in the complex neff plane)."""
        return any(isinstance(n, complex) or (isinstance(n, Material) and n.lossy)
                   for n, _ in self.layers)

    def __len__(self) -> int:
        """The number of layers, the two claddings included."""
        return len(self.layers)

    def to_multilayer(self) -> varnel.MultiLayer:
        """The same stack as a varnel.MultiLayer (real numbers only: a stack
        with material layers or complex indices raises ValueError)."""
        if self.complex_indices:
            raise ValueError("varnel.MultiLayer takes real indices only")
        return varnel.MultiLayer([varnel.Layer(float(n), float(d)) for n, d in zip(self.n, self.d)])
    @overload
    def neffs(
        self,
        wavelength: float | None = ...,
        polarization: PolarizationLike = ...,
        *,
        omega: float | None = ...,
        refine: bool = ...,
        leaky: Literal[False] = ...,
        region: _complex.Region | None = ...,
    ) -> FloatArray | ComplexArray: ...

    @overload
    def neffs(
        self,
        wavelength: float | None = ...,
        polarization: PolarizationLike = ...,
        *,
        omega: float | None = ...,
        refine: bool = ...,
        leaky: Literal[True],
        region: _complex.Region | None = ...,
    ) -> _complex.LeakyModes: ...

    def neffs(
        self,
        wavelength: float | None = None,
        polarization: PolarizationLike = "TE",
        *,
        omega: float | None = None,
        refine: bool = True,
        leaky: bool = False,
        region: _complex.Region | None = None,
    ) -> FloatArray | ComplexArray | _complex.LeakyModes:
        """The effective indices of every guided mode, mode 0 (the largest)
        first; an empty array when the stack guides no mode.

        Give the wavelength, or omega= instead (never both).

        refine=True (the default): every mode is bracketed by bisecting the
        exact mode count and its propagation constant refined to machine
        precision on the continuous Pruefer phase (no sampled search), so
        neff = beta / omega is within a few units in the last place of the
        true root, and nearly degenerate supermodes stay distinct and ordered.
        refine=False: the bits of varnel.MultiLayer.neff(omega, polarization,
        m) for m = 0, 1, ..., whose sampled search resolves beta to about 1e-9.
        omega = 2 pi / wavelength.

        A stack with a complex index (n + 1j*k, k > 0 for loss, even
        1.5 + 0j) gives complex128 indices, real part descending: every
        mode inside `region` (re_min, re_max, im_min, im_max) of the complex
        neff plane, or inside a default one, found by the argument principle
        and refined to machine precision (refine is then unused).
        leaky=True (any stack) adds the leaky modes, whose field grows into
        one or both claddings, and returns a LeakyModes (neff, kind, ...).
        See the README for the regions and the convention."""
        omega = omega_of(wavelength, omega)
        code = polarization_code(polarization)
        region = _complex.checked_region(region)
        if leaky:
            return _complex.leaky_search(self._layers_at(omega), omega, code, region)
        if region is not None or self.complex_indices:
            return _complex.search(self._layers_at(omega), omega, code, _complex.BOUND, region)
        n, d, offsets = self._flat(omega)
        search = _native.refined_neffs_batch if refine else _native.neffs_batch
        _, values = search(n, d, offsets, np.array([omega], dtype=np.float64), code, 1)
        return np.frombuffer(values, dtype=np.float64)

    def count(
        self,
        wavelength: float | None = None,
        polarization: PolarizationLike = "TE",
        *,
        omega: float | None = None,
    ) -> int:
        """The number of guided modes, counted exactly (no search, no sampling);
        for a stack with complex indices, the number of bound modes in the
        default region of neffs, counted by the argument principle."""
        omega = omega_of(wavelength, omega)
        code = polarization_code(polarization)
        if self.complex_indices:  # counted by the argument principle
            return int(_complex.search(self._layers_at(omega), omega, code, _complex.BOUND,
                                       None).size)
        n, d, offsets = self._flat(omega)
        counts = _native.count_batch(n, d, offsets, np.array([omega], dtype=np.float64), code, 1)
        count = int(np.frombuffer(counts, dtype=np.int64)[0])
        if count < 0:  # not reached: the layers and omega were checked above
            raise ValueError(f"the modes of {self!r} cannot be counted at omega {omega!r}")
        return count

    def field(
        self,
        wavelength: float | None = None,
        polarization: PolarizationLike = "TE",
        mode: int = 0,
        *,
        step: float = DEFAULT_STEP,
        omega: float | None = None,
    ) -> Field:
        """The six field components of a guided mode on a grid of spacing
        `step` across the stack, normalised to unit power, exactly as
        varnel.MultiLayer.field gives them with plot_step = step.

        Raises ModeNotFound (an IndexError) when the mode is not guided."""
        omega = omega_of(wavelength, omega)
        code = polarization_code(polarization)
        mode = mode_index(mode)
        step = positive_finite(step, "step")
        width = math.fsum(d for _, d in self.layers)
        if step >= width:
            raise ValueError(
                f"step must be smaller than the width of the stack drawn ({width!r}), got {step!r}"
            )
        n, d, _ = self._flat(omega)
        x_bytes, component_bytes = _native.field(n, d, omega, code, mode, step)
        x = np.frombuffer(x_bytes, dtype=np.float64)
        components = np.frombuffer(component_bytes, dtype=np.complex128).reshape(6, x.size)
        read_only(x)
        read_only(components)
        ex, ey, ez, hx, hy, hz = components
        return Field(x, ex, ey, ez, hx, hy, hz, omega=omega,
                     polarization="TE" if code == 0 else "TM", mode=mode)

    @overload
    def mode(
        self,
        wavelength: float | None = ...,
        polarization: PolarizationLike = ...,
        mode: int = ...,
        *,
        omega: float | None = ...,
        leaky: Literal[True],
        region: _complex.Region | None = ...,
    ) -> ComplexMode: ...

    @overload
    def mode(
        self,
        wavelength: float | None = ...,
        polarization: PolarizationLike = ...,
        mode: int = ...,
        *,
        omega: float | None = ...,
        leaky: bool = ...,
        region: _complex.Region | None = ...,
    ) -> Mode | ComplexMode: ...

    def mode(
        self,
        wavelength: float | None = None,
        polarization: PolarizationLike = "TE",
        mode: int = 0,
        *,
        omega: float | None = None,
        leaky: bool = False,
        region: _complex.Region | None = None,
    ) -> Mode | ComplexMode:
        """Guided mode `mode` (0 has the largest effective index) with its
        exact properties: power fractions, group index, effective width, the
        field at any positions and overlaps with other modes (see Mode).
        Its propagation constant is refined to machine precision, so
        `mode.neff` equals `neffs(...)[mode]` to a few ulp.

        Two supermodes of guides coupled through a thick barrier may differ
        in propagation constant by less than double precision resolves. In a
        stack that is its own mirror image (as a medium: adjacent layers of
        one index count as one) mode m is then still drawn exactly, even or
        odd as (-1)^m. In any other stack the share of each guide in such a
        mode's field would be lost in rounding (about 2^-52 beta / splitting
        of it), and where that exceeds 1e-6 a ValueError says so instead of
        drawing a wrong field; neffs and coupling_length are unaffected.

        A stack with a complex index gives a ComplexMode instead: mode
        `mode` of `neffs(wavelength, polarization, region=region)` (real
        part descending), with its complex neff, field, power fractions,
        loss in dB per unit length and propagation length. leaky=True (any
        stack) numbers the modes as `neffs(..., leaky=True)` does and also
        gives leaky modes, whose field is available but whose power
        fractions are not (they diverge).

        The result is typed Mode | ComplexMode (which one depends on the
        stack's indices, not on the arguments): narrow it with isinstance
        where only one is meant.

        Raises ModeNotFound (an IndexError) when the mode is not guided."""
        omega = omega_of(wavelength, omega)
        code = polarization_code(polarization)
        mode = mode_index(mode)
        region = _complex.checked_region(region)
        if leaky or region is not None or self.complex_indices:
            given = TWO_PI / omega if wavelength is None else positive_finite(wavelength, "wavelength")
            return _complex_mode.complex_mode(self, self._layers_at(omega), given, omega, code, mode,
                                              leaky, region)
        n, d, _ = self._flat(omega)
        # d(omega n^2)/d omega = n^2 - 2 n wavelength dn/dwavelength, with the
        # material's analytic derivative (zero for a number).
        wavelength_of = TWO_PI / omega
        slope = np.array([n.dn_dwavelength(wavelength_of) if isinstance(n, Material) else 0.0
                          for n, _ in self.layers], dtype=np.float64)
        energy_permittivity = n * n - 2.0 * n * wavelength_of * slope
        result = _native.mode(n.tobytes(), d.tobytes(), omega, code, mode,
                              energy_permittivity.tobytes())
        if len(result) == 2:
            message, available = result
            error = ModeNotFound(message)
            error.mode, error.available = mode, available
            raise error
        beta, amplitudes, fractions, group_index, effective_width = result
        read_only(n)
        given = wavelength_of if wavelength is None else positive_finite(wavelength, "wavelength")
        return Mode(self, given, omega, "TE" if code == 0 else "TM", mode, beta, n,
                    np.frombuffer(amplitudes, dtype=np.complex128).reshape(len(self.layers), 2),
                    np.frombuffer(fractions, dtype=np.float64), group_index, effective_width)

    def _has_materials(self) -> bool:
        return any(isinstance(n, Material) for n, _ in self.layers)

    def _layers_at(self, omega: float) -> list[tuple[float | complex, float]]:
        """The layers with numbers for indices, each material at 2 pi / omega (um)."""
        wavelength = TWO_PI / omega
        return [(n(wavelength) if isinstance(n, Material) else n, d) for n, d in self.layers]

    def _indices_at(self, omega: float) -> FloatArray:
        """The layers' real indices at omega, each material at 2 pi / omega (um)."""
        return np.array([n for n, _ in self._layers_at(omega)], dtype=np.float64)

    def _flat(self, omega: float) -> tuple[FloatArray, FloatArray, npt.NDArray[np.int64]]:
        """n, d and offsets as the native module takes them, for this stack
        alone at omega."""
        if self.complex_indices:
            raise ValueError("this works on real indices only; a stack with complex indices "
                             "gives its modes through neffs and count")
        n = self._indices_at(omega)
        d = np.array([d for _, d in self.layers], dtype=np.float64)
        return n, d, np.array([0, len(self.layers)], dtype=np.int64)


@dataclass(frozen=True, slots=True, eq=False)
class Field:
    """The field of one guided mode: grid positions `x` and the six components
    as read-only complex128 arrays, one value per position.

    x = 0 is the interface between the first and the second layer; the grid
    runs from -d of the first layer to the far end of the last. TE modes carry
    Ey, Hx, Hz (the others are zero), TM modes Ex, Ez, Hy; H is divided by the
    impedance of free space, and the mode carries unit power through the grid.
    """

    x: FloatArray
    Ex: ComplexArray
    Ey: ComplexArray
    Ez: ComplexArray
    Hx: ComplexArray
    Hy: ComplexArray
    Hz: ComplexArray
    omega: float
    polarization: str
    mode: int

    def component(self, name: str) -> ComplexArray:
        """One component by its name, "Ex" to "Hz"."""
        if name not in COMPONENTS:
            raise ValueError(f"component must be one of {', '.join(COMPONENTS)}, got {name!r}")
        values: ComplexArray = getattr(self, name)
        return values

    def __repr__(self) -> str:
        span = f" from x = {float(self.x[0])!r} to {float(self.x[-1])!r}" if self.x.size else ""
        return (
            f"<Field of {self.polarization} mode {self.mode} at omega {self.omega!r}: "
            f"{self.x.size} points{span}>"
        )
