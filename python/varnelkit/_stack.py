"""The Stack value: a planar multilayer waveguide and what it is asked."""

from __future__ import annotations

import cmath
import dataclasses
import functools
import math
import numbers
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

import varnel

from . import _complex, _native
from ._checks import (
    TWO_PI,
    FloatArray,
    PolarizationLike,
    mode_index,
    polarization_code,
    positive_finite,
    wavelength_and_omega,
    wavelength_array,
    workers_of,
)
from . import _dispersion, materials
from ._dispersion import Dispersion
from ._field import Field, field_of
from ._mode import LEAKY_FIRST, LEAKY_LAST, Mode
from .materials import Anisotropic, Cauchy, DrudeLorentz, LiSilicon, Material, Sellmeier, Tabulated

ComplexArray = npt.NDArray[np.complex128]
Index = float | complex | Material | Anisotropic
Layers = tuple[tuple[Index, float], ...]

DEFAULT_STEP = 0.001  # the grid spacing of varnel.MultiLayer.plot_step's default
INF = math.inf
POLARIZATION_CODES = {"TE": 0, "TM": 1}

# What the native check of the layers reports of each layer's index.
REAL, COMPLEX, MATERIAL, ANISOTROPIC = 0, 1, 2, 3
# numpy.frombuffer with a dtype object made once: the keyword form costs
# twice the call itself.
frombuffer = np.frombuffer
FLOAT64 = np.dtype(np.float64)


def read_only(values: npt.NDArray[np.generic]) -> None:
    values.flags.writeable = False


def restore(layers: Layers, unit: str | None) -> Stack:
    """A Stack rebuilt from its layers by the constructor (unpickling), so
    that every check runs again."""
    return Stack(layers, unit=unit)


@dataclass(frozen=True, slots=True, init=False)
class Stack:
    """A planar multilayer waveguide: layers of index n and thickness d along
    x, the first and the last being the claddings.

    An immutable value: equal layers make equal (and equally hashed) stacks,
    and a Stack pickles, so it can be sent to worker processes as it is. An
    index given as a complex number stays one (the stack is searched in the
    complex plane, even for 1.5 + 0j), so a stack with 1.5 + 0j is not equal
    to the one with 1.5. Lengths are in one unit of your choice (micrometres
    suit optical wavelengths); wavelengths are in the same unit and omega,
    the free-space wavenumber 2 pi / wavelength, in its inverse. The
    claddings are half-spaces for the solver: their thicknesses only set how
    much of them `field` draws.

    A layer's index may be a material of `varnelkit.materials` (such as
    `materials.silica`, or a lossy one such as `materials.gold`, which makes
    the stack complex) instead of a number: it is evaluated at each
    wavelength asked for, and its analytic dn/dwavelength enters
    `Mode.group_index` and `dispersion`. The catalogue's models are
    evaluated in C++ from their coefficients (a sweep evaluates each
    distinct material once, over all its wavelengths), so a stack of
    materials costs about what the same stack of numbers costs. Materials take vacuum wavelengths in micrometres, so
    a stack with a material layer has every length in micrometres (and
    omega= in 1/um); `unit=` other than "um" is refused for such a stack.

        stack = Stack([(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)])  # SOI slab, um
        stack.neffs(1.55)          # TE effective indices at 1.55 um
        stack.neffs(1.55, "TM")
    """

    layers: Layers
    """The layers as (n, d) pairs, first cladding first: n a float, a complex
    or a material, d a float."""
    unit: str | None = field(default=None, repr=False)
    """The length unit when one was given (a label: only a stack with
    material layers depends on it, and it must be "um" there)."""
    _kinds: bytes = field(default=b"", repr=False)
    """One byte per layer: 0 a real index, 1 a complex one, 2 a material."""
    _packed: memoryview | None = field(default=None, repr=False, compare=False)
    """The (n, d) float64 pairs the native functions take, where every index
    is a real number."""
    _program: memoryview | None = field(default=None, repr=False, compare=False)
    """The layers as a float64 program the native functions evaluate at any
    wavelength (numbers, and the formulas of the materials), where a layer is
    a material and every material has a formula the native module knows."""

    def __init__(self, layers: Iterable[Iterable[Index]], *, unit: str | None = None) -> None:
        """Builds a stack from (n, d) pairs, first cladding first: a list of
        tuples, or an array of shape (layers, 2); n may be a material. Two
        layers are a single interface: lossless, it guides nothing (neffs
        gives an empty array, count 0); a metal on a dielectric guides a
        surface plasmon (TM), found by the complex search. Raises
        TypeError for an entry that is not a number (or a material), and
        ValueError for fewer than 2 layers, a real index that is not positive
        and finite, a complex one that is not finite or has a negative real
        part, a thickness that is negative or not finite, or material layers
        with a unit other than "um"."""
        _native.init_stack(self, layers, unit)

    def __reduce__(self) -> tuple[Any, ...]:
        return restore, (self.layers, self.unit)

    def __setstate__(self, state: object) -> None:
        """Pickles of this class rebuild through the constructor; any other
        state (a crafted pickle) is refused rather than trusted."""
        raise TypeError("a Stack is rebuilt from its layers by its constructor, not from a state")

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
        for a stack with complex indices; of shape (layers, 3), the rows
        (nx, ny, nz), where a layer is Anisotropic). A stack with material
        layers has indices only at a wavelength: see `indices`."""
        if self._has_materials():
            raise ValueError("the stack has material layers: use stack.indices(wavelength)")
        values: npt.NDArray[Any] = np.array(
            [principal_indices(n) if ANISOTROPIC in self._kinds else n for n, _ in self.layers],
            dtype=np.complex128 if self.complex_indices else np.float64)
        read_only(values)
        return values

    def indices(self, wavelength: float | None = None, *,
                omega: float | None = None) -> FloatArray | ComplexArray:
        """The refractive index of every layer at a vacuum wavelength (or at
        omega=), materials evaluated there: a read-only array, complex128
        where an index is complex or a material is lossy, of shape (layers, 3)
        with rows (nx, ny, nz) where a layer is Anisotropic. Raises
        ValueError, naming the range, outside a material's valid range."""
        at, _ = wavelength_and_omega(wavelength, omega)
        values = self._indices_at(at)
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
        return COMPLEX in self._kinds or any(
            isinstance(n, (Material, Anisotropic)) and n.lossy for n, _ in self.layers)

    def __len__(self) -> int:
        """The number of layers, the two claddings included."""
        return len(self.layers)

    def to_multilayer(self) -> varnel.MultiLayer:
        """The same stack as a varnel.MultiLayer (real numbers only: a stack
        with material layers, complex indices or Anisotropic layers raises
        ValueError)."""
        if self.complex_indices or self._has_materials() or ANISOTROPIC in self._kinds:
            raise ValueError("varnel.MultiLayer takes real indices only, of isotropic layers")
        return varnel.MultiLayer([varnel.Layer(float(n), float(d)) for n, d in zip(self.n, self.d)])

    @overload
    def neffs(
        self,
        wavelength: float | npt.ArrayLike | None = ...,
        polarization: PolarizationLike = ...,
        *,
        omega: float | npt.ArrayLike | None = ...,
        refine: bool = ...,
        leaky: Literal[False] = ...,
        region: _complex.Region | None = ...,
        max_modes: int | None = ...,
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
        max_modes: int | None = ...,
    ) -> _complex.LeakyModes: ...

    @overload
    def neffs(
        self,
        wavelength: float | npt.ArrayLike | None = ...,
        polarization: PolarizationLike = ...,
        *,
        omega: float | npt.ArrayLike | None = ...,
        refine: bool = ...,
        leaky: bool = ...,
        region: _complex.Region | None = ...,
        max_modes: int | None = ...,
    ) -> FloatArray | ComplexArray | _complex.LeakyModes: ...

    def neffs(
        self,
        wavelength: float | npt.ArrayLike | None = None,
        polarization: PolarizationLike = "TE",
        *,
        omega: float | npt.ArrayLike | None = None,
        refine: bool = True,
        leaky: bool = False,
        region: _complex.Region | None = None,
        max_modes: int | None = None,
    ) -> FloatArray | ComplexArray | _complex.LeakyModes:
        """The effective indices of every guided mode, mode 0 (the largest)
        first; an empty array when the stack guides no mode (a single
        interface of lossless media never does).

        Give the wavelength, or omega= instead (never both). An array (or a
        list) of wavelengths, or of omegas, gives a 2-D array of shape
        (wavelengths, modes): row i the modes at wavelength i, NaN-padded to
        the largest number of modes of any row (the bits of the calls made
        one wavelength at a time; see also `sweep`).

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
        leaky=True (any stack, one wavelength) adds the leaky modes, whose
        field grows into one or both claddings, and returns a LeakyModes
        (neff, kind, ...).

        Materials are evaluated at the wavelength given (at 2 pi / omega for
        omega=); those of the catalogue's models (Sellmeier, Cauchy,
        LiSilicon) in C++ from their coefficients, with the bits of the
        material's own call, so that a material stack costs what a stack of
        numbers does.

        The modes of a stack of real indices are counted first: where they
        cannot be (a phase of 2^62 half-turns across a layer) PointError (a
        ValueError) says so before any search, as it does where there are
        more than 2^24 of them (a film some thousands of wavelengths thick
        at a short wavelength, whose search would take gigabytes):
        max_modes=k then lists the first k (the largest effective indices)
        at the cost of those alone."""
        packed = self._packed
        if (omega is None and leaky is False and region is None and type(wavelength) is float
                and 0.0 < wavelength < INF and type(polarization) is str
                and polarization in POLARIZATION_CODES):
            # One stack at one wavelength, the common call: straight to the
            # native search, a material stack's layers formed there too.
            if packed is not None:
                return frombuffer(_native.neffs(packed, TWO_PI / wavelength,
                                                POLARIZATION_CODES[polarization], refine,
                                                max_modes), FLOAT64)
            program = self._program
            if program is not None and (refine is True or refine is False):
                found = _native.neffs_at(program, wavelength, POLARIZATION_CODES[polarization],
                                         refine, max_modes)
                if found is not None:
                    return frombuffer(found, FLOAT64)
        if ANISOTROPIC in self._kinds:
            view, along = self._polarized(polarization_code(polarization))
            if along is None:  # the polarization sees isotropic layers
                return view.neffs(wavelength, polarization, omega=omega, refine=refine, leaky=leaky,
                                  region=region, max_modes=max_modes)
            return view._neffs_along(along, wavelength, polarization, omega, refine, leaky, region,
                                     max_modes)
        many = wavelength_array(wavelength, omega)
        if many is not None:
            return self._neffs_many(many, polarization, refine, leaky, region, max_modes)
        at, omega = wavelength_and_omega(wavelength, omega)  # type: ignore[arg-type]
        code = polarization_code(polarization)
        refine = flag(refine, "refine")
        leaky = flag(leaky, "leaky")
        region = _complex.checked_region(region)
        max_modes = checked_max_modes(max_modes)
        if leaky:
            return _complex.leaky_search(self._layers_at(at), omega, code, region)
        if region is not None or self.complex_indices:
            return _complex.search(self._layers_at(at), omega, code, _complex.BOUND, region)
        return frombuffer(_native.neffs(self._packed_at(at), omega, code, refine, max_modes),
                          FLOAT64)

    def _neffs_many(self, many: tuple[FloatArray, FloatArray, bool], polarization: PolarizationLike,
                    refine: bool, leaky: bool, region: _complex.Region | None,
                    max_modes: int | None) -> FloatArray | ComplexArray:
        """neffs at every wavelength of an array, NaN-padded rows."""
        at, omegas, _ = many
        code = polarization_code(polarization)
        refine = flag(refine, "refine")
        if flag(leaky, "leaky"):
            raise ValueError("leaky=True lists the modes of one wavelength at a time (a LeakyModes "
                             "each); give a single wavelength")
        region = _complex.checked_region(region)
        max_modes = checked_max_modes(max_modes)
        if region is not None or self.complex_indices:
            rows = [_complex.search(self._layers_at(float(a)), float(w), code, _complex.BOUND,
                                    region)
                    for a, w in zip(at.tolist(), omegas.tolist())]
            width = max((row.size for row in rows), default=0)
            result = np.full((len(rows), width), complex(math.nan, math.nan), dtype=np.complex128)
            for i, row in enumerate(rows):
                result[i, :row.size] = row
            return result
        from ._sweep import solve_stacks

        swept: FloatArray = solve_stacks([self], at, omegas, code, None, None, None, refine,
                                         max_modes, many[2])[0]
        return swept

    def _neffs_along(self, along: tuple[Index, ...], wavelength: float | npt.ArrayLike | None,
                     polarization: PolarizationLike, omega: float | npt.ArrayLike | None,
                     refine: bool, leaky: bool, region: _complex.Region | None,
                     max_modes: int | None) -> FloatArray | ComplexArray | _complex.LeakyModes:
        """neffs of TM through layers whose nz differs from nx: this stack is
        the layers' nx (the polarized view), `along` their nz."""
        code = polarization_code(polarization)
        refine = flag(refine, "refine")
        leaky = flag(leaky, "leaky")
        region = _complex.checked_region(region)
        max_modes = checked_max_modes(max_modes)
        many = wavelength_array(wavelength, omega)
        if many is not None:
            if leaky:
                raise ValueError("leaky=True lists the modes of one wavelength at a time (a "
                                 "LeakyModes each); give a single wavelength")
            rows = [self._neffs_along(along, None, polarization, float(w), refine, False, region,
                                      max_modes) for w in many[1].tolist()]
            return padded_rows(rows)  # type: ignore[arg-type]
        at, omega = wavelength_and_omega(wavelength, omega)  # type: ignore[arg-type]
        layers = self._layers_at(at)
        nz = along_at(along, at)
        if leaky:
            return _complex.leaky_search(layers, omega, code, region, nz)
        if region is not None or self.complex_indices or any(isinstance(z, complex) for z in nz):
            return _complex.search(layers, omega, code, _complex.BOUND, region, nz)
        if not refine:
            raise ValueError("refine=False is varnel's sampled search, which draws isotropic "
                             "layers: TM through layers whose nz differs from nx is found by the "
                             "refined search (refine=True)")
        if len(layers) == 2:
            return np.empty(0, dtype=np.float64)
        return frombuffer(_native.neffs((self._packed_at(at), np.array(nz, dtype=np.float64)),
                                        omega, code, True, max_modes), FLOAT64)

    def count(
        self,
        wavelength: float | npt.ArrayLike | None = None,
        polarization: PolarizationLike = "TE",
        *,
        omega: float | npt.ArrayLike | None = None,
    ) -> Any:
        """The number of guided modes, counted exactly (no search, no sampling);
        for a stack with complex indices, the number of bound modes in the
        default region of neffs, counted by the argument principle. 0 for a
        single interface of lossless media.

        An int for one wavelength; an int64 array of one count per wavelength
        for an array (or a list) of wavelengths or omegas."""
        program = self._program
        if (program is not None and omega is None and type(wavelength) is float
                and 0.0 < wavelength < INF and type(polarization) is str
                and polarization in POLARIZATION_CODES and len(self.layers) > 2):
            found = _native.count_at(program, wavelength, POLARIZATION_CODES[polarization])
            if found is not None and found >= 0:
                return int(found)
        if ANISOTROPIC in self._kinds:
            view, along = self._polarized(polarization_code(polarization))
            if along is None:
                return view.count(wavelength, polarization, omega=omega)
            return view._count_along(along, wavelength, polarization, omega)
        many = wavelength_array(wavelength, omega)
        if many is not None:
            return self._count_many(many, polarization)
        at, omega = wavelength_and_omega(wavelength, omega)  # type: ignore[arg-type]
        code = polarization_code(polarization)
        if self.complex_indices:  # counted by the argument principle
            return int(_complex.search(self._layers_at(at), omega, code, _complex.BOUND,
                                       None).size)
        if len(self.layers) == 2:
            self._layers_at(at)  # its materials are checked all the same
            return 0
        count = int(_native.count(self._packed_at(at), omega, code))
        if count < 0:
            raise ValueError(
                f"the modes of {self!r} cannot be counted at omega {omega!r}: a phase across the "
                f"stack has more half-turns than 2^62")
        return count

    def _count_along(self, along: tuple[Index, ...], wavelength: float | npt.ArrayLike | None,
                     polarization: PolarizationLike, omega: float | npt.ArrayLike | None) -> Any:
        """count of TM through layers whose nz differs from nx (see
        _neffs_along)."""
        code = polarization_code(polarization)
        many = wavelength_array(wavelength, omega)
        if many is not None:
            return np.array([self._count_along(along, None, polarization, float(w))
                             for w in many[1].tolist()], dtype=np.int64)
        at, omega = wavelength_and_omega(wavelength, omega)  # type: ignore[arg-type]
        layers = self._layers_at(at)
        nz = along_at(along, at)
        if self.complex_indices or any(isinstance(z, complex) for z in nz):
            return int(_complex.search(layers, omega, code, _complex.BOUND, None, nz).size)
        if len(layers) == 2:
            return 0
        count = int(_native.count((self._packed_at(at), np.array(nz, dtype=np.float64)), omega,
                                  code))
        if count < 0:
            raise ValueError(
                f"the modes of {self!r} cannot be counted at omega {omega!r}: a phase across the "
                f"stack has more half-turns than 2^62")
        return count

    def _count_many(self, many: tuple[FloatArray, FloatArray, bool],
                    polarization: PolarizationLike) -> npt.NDArray[np.int64]:
        at, omegas, _ = many
        code = polarization_code(polarization)
        if self.complex_indices:
            found = [int(_complex.search(self._layers_at(float(a)), float(w), code,
                                         _complex.BOUND, None).size)
                     for a, w in zip(at.tolist(), omegas.tolist())]
            return np.array(found, dtype=np.int64)
        from ._sweep import layer_table

        if omegas.size == 0:
            return np.zeros(0, dtype=np.int64)
        n, d, offsets = layer_table([self], at)
        if len(self.layers) == 2:
            return np.zeros(omegas.size, dtype=np.int64)
        counts = np.frombuffer(_native.count_batch(n.reshape(-1), d, offsets, omegas, code,
                                                   workers_of(None)), dtype=np.int64)
        bad = np.flatnonzero(counts < 0)
        if bad.size:
            raise ValueError(
                f"the modes of {self!r} cannot be counted at omega {float(omegas[bad[0]])!r}: a "
                f"phase across the stack has more half-turns than 2^62")
        return counts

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
        `step` across the stack as drawn (the first cladding's d below x = 0,
        the last's beyond the last interface): exactly `Mode.field` at those
        points, so at unit time-averaged power per unit width, with H in the
        unit of E over ohms (see Mode), one normalisation for the whole
        toolkit, whatever the claddings drawn.

        The grid is varnel's: x_i = -d_0 + step * i for i < ceil(width /
        step). varnel.MultiLayer.field keeps its own normalisation (its field
        over the drawn grid), which differs from this one by a real factor
        near 1/sqrt(2); before this release Stack.field gave varnel's.

        Works on real indices (materials at the wavelength given); a stack
        with complex indices draws its modes with `mode(...).field(x)`.
        Raises ModeNotFound (an IndexError) when the mode is not guided."""
        at, omega = wavelength_and_omega(wavelength, omega)
        code = polarization_code(polarization)
        mode = mode_index(mode)
        step = positive_finite(step, "step")
        self._grid(step, 0)  # the width checked before any search
        if ANISOTROPIC in self._kinds:
            view, along = self._polarized(code)
            view._real_indices_at(at)
            if along is not None and any(isinstance(z, complex) for z in along_at(along, at)):
                raise ValueError("this works on real indices only; a stack with complex indices "
                                 "gives its modes through neffs, count and mode")
        else:
            self._real_indices_at(at)
        found = self.mode(at if wavelength is not None else None, polarization, mode,
                          omega=omega if wavelength is None else None)
        return found.field(self._grid(step))

    def _grid(self, step: float, limit: int = 2**28) -> FloatArray:
        """varnel's sampling grid of the drawn stack: -d_0 + step * i, each
        product rounded and then the sum, for i < ceil(width / step), width
        summed layer by layer in order; with limit=0 only the width checked."""
        width = math.fsum(d for _, d in self.layers)
        if step >= width:
            raise ValueError(
                f"step must be smaller than the width of the stack drawn ({width!r}), got {step!r}")
        total = 0.0
        for _, d in self.layers:
            total = total + d
        first = float(self.layers[0][1])
        start, end = -first, total - first
        count = math.ceil((end - start) / step)
        if limit == 0:
            return np.empty(0)
        if count > limit:
            raise ValueError(
                f"the field cannot be sampled with step {step!r}: {count} points across the "
                f"stack drawn, more than the 2^28 a grid holds")
        x: FloatArray = start + step * np.arange(count, dtype=np.float64)
        return x

    def mode(
        self,
        wavelength: float | None = None,
        polarization: PolarizationLike = "TE",
        mode: int = 0,
        *,
        omega: float | None = None,
        leaky: bool = False,
        region: _complex.Region | None = None,
    ) -> Mode[Stack]:
        """Mode `mode` with its exact properties: power fractions, group index,
        effective width, the field at any positions and overlaps with other
        modes (see Mode).

        For a stack of real indices, guided mode `mode` (0 has the largest
        effective index): its propagation constant is refined to machine
        precision, alone with its neighbours (not the whole spectrum), so
        `mode.neff` equals `neffs(...)[mode]` to a few ulp. Two supermodes
        of guides coupled through a thick barrier may differ in propagation
        constant by less than double precision resolves. In a stack that is
        its own mirror image (as a medium: adjacent layers of one index count
        as one) mode m is then still drawn exactly, even or odd as (-1)^m. In
        any other stack the share of each guide in such a mode's field would
        be lost in rounding (about 2^-52 beta / splitting of it), and where
        that exceeds 1e-6 a ValueError says so instead of drawing a wrong
        field; neffs and coupling_length are unaffected.

        A stack with a complex index gives mode `mode` of
        `neffs(wavelength, polarization, region=region)` (real part
        descending), with its complex neff, field, power fractions, loss in
        dB per unit length and propagation length. leaky=True (any stack)
        numbers the modes as `neffs(..., leaky=True)` does and also gives
        leaky modes, whose field is available but whose power fractions are
        not (they diverge).

        Raises ModeNotFound (an IndexError) when there is no such mode."""
        given, omega = wavelength_and_omega(wavelength, omega)
        code = polarization_code(polarization)
        mode = mode_index(mode)
        leaky = flag(leaky, "leaky")
        region = _complex.checked_region(region)
        pol = "TE" if code == 0 else "TM"
        if ANISOTROPIC in self._kinds:
            view, along = self._polarized(code)
            if along is None:
                found = view.mode(given, pol, mode, leaky=leaky, region=region)
                return dataclasses.replace(found, stack=self)
            nz = along_at(along, given)
            if (leaky or region is not None or view.complex_indices
                    or any(isinstance(z, complex) for z in nz)):
                return dataclasses.replace(
                    view._complex_mode(given, omega, code, mode, leaky, region, along), stack=self)
            n = view._real_indices_at(given)
            slopes = view._slopes_at(given)
            along_slopes = slopes_at(along, given)
            neff, beta, amplitudes, fractions, group, width = _native.mode(
                (view._packed_at(given), np.array(nz, dtype=np.float64)), omega, code, mode,
                (slopes, along_slopes))
            return self._mode_of(given, omega, pol, mode, neff, beta, "bound", 0, n, amplitudes,
                                 fractions, group, width, np.array(nz, dtype=np.float64))
        if leaky or region is not None or self.complex_indices:
            return self._complex_mode(given, omega, code, mode, leaky, region)
        n = self._real_indices_at(given)
        slopes = self._slopes_at(given)
        layers = self._packed if self._packed is not None else np.column_stack([n, self.d]).reshape(-1)
        neff, beta, amplitudes, fractions, group, width = _native.mode(layers, omega, code, mode, slopes)
        return self._mode_of(given, omega, pol, mode, neff, beta, "bound", 0, n, amplitudes,
                             fractions, group, width)

    def dispersion(self, wavelengths: npt.ArrayLike, polarization: PolarizationLike = "TE",
                   m: int = 0) -> Dispersion:
        """The dispersion of guided mode m at every wavelength: a Dispersion
        record of read-only arrays wavelength, neff, group_index, beta2
        (ps^2/km) and D (ps/(nm km)), material dispersion included, NaN where
        the mode is not guided. Lengths in micrometres (or the stack's unit:
        "nm", "mm", "m"); a lossless stack.

        neff is the refined root; the group index c / v_g comes from energy
        over power (Mode.group_index, the materials' analytic dn/dwavelength
        in the energy), exact to rounding: no difference is taken. D =
        (1/c) d n_g / d wavelength and beta2 = -wavelength^2 D / (2 pi c)
        come from a five-point difference of those exact group indices at
        wavelength +- h and +- 2h, h = wavelength / 512 (one-sided, at 0 to
        4h back or forward, where the mode or a material's range ends within
        2h: near a cut-off or the end of a model). Its error is below
            h^4 / 30 max |n_g^(5)| + 3 delta / (2 h)
        (one-sided: h^4 / 5 max |n_g^(5)| + 32 delta / (3 h)), delta the
        rounding of the group index (some 1e-15 relative). Against a
        40-digit reference of slab guides of silicon, nitride and thin-film
        lithium niobate (1.0 to 3.7 um) the group index agrees to 2e-15 and
        D to 1e-10 - 7e-9 of itself; only near a cut-off, where n_g varies
        over a few h, does the error grow.

        Raises ValueError for a wavelength outside a material's range (naming
        it) or a stack with complex indices."""
        return _dispersion.dispersion(self, wavelengths, polarization, m)

    def cutoff_wavelength(self, polarization: PolarizationLike = "TE", m: int = 0, *,
                          between: tuple[float, float] | None = None) -> float:
        """The vacuum wavelength beyond which mode m is no longer guided (its
        effective index reaches the larger cladding index), material
        dispersion included, any stack (no closed form). The exact count
        brackets the step from m + 1 to m modes; the step is then the root
        of the continuous Pruefer phase the count reads, formed on the
        cladding's line exactly (every k^2 as omega^2 (n - n_c)(n + n_c), not
        from a rounded beta = omega n_c: near a cut-off neff - n_c falls as
        the square of the distance to it, below the rounding of beta within
        some 1e-8), bisected to adjacent doubles: within a few 1e-16 of the
        closed forms of the slabs, and within 1e-10 of the cut-off for any
        stack whose phase is formed to 1e-10.

        between=(short, long): where to look (mode m guided at short and not
        at long). By default: across the common valid range of the stack's
        materials (ValueError where the cut-off lies outside it), or, for a
        stack of numbers, from its optical thickness down and up; math.inf
        where the mode is still guided at 1e7 optical thicknesses (the
        fundamental TE and TM modes of a stack whose claddings are equal are
        never cut off). With material dispersion the count need not fall
        monotonically with the wavelength; the step found is then one inside
        `between`. A lossless stack; ValueError where the mode is never
        guided."""
        return _dispersion.cutoff_wavelength(self, polarization, m, between)

    def to_dict(self) -> dict[str, Any]:
        """The stack as JSON-ready data: {"layers": [[n, d], ...], "unit":
        unit}, n a float, {"re": x, "im": y} for a complex index,
        {"nx": ..., "ny": ..., "nz": ...} for an Anisotropic one, or a
        material: its catalogue name ("silica") where it is a catalogue
        entry, else its model and parameters ({"model": "Sellmeier", "B":
        [...], ...}). Floats round-trip exactly through json; Stack.from_dict
        rebuilds an equal stack."""
        return {"layers": [[index_data(n), d] for n, d in self.layers], "unit": self.unit}

    @classmethod
    def from_dict(cls, data: Any) -> Stack:
        """The stack that to_dict wrote (after json.loads too), checked as
        the constructor checks any stack; ValueError for a material name
        that is not in the catalogue or a model the toolkit does not know."""
        if not isinstance(data, dict) or "layers" not in data:
            raise TypeError(f"a stack's data must be a dict with 'layers', got "
                            f"{type(data).__name__}")
        unknown = set(data) - {"layers", "unit"}
        if unknown:
            raise ValueError(f"unknown keys in a stack's data: {sorted(unknown)!r}")
        layers = data["layers"]
        if not isinstance(layers, list):
            raise TypeError(f"'layers' must be a list of [n, d], not {type(layers).__name__}")
        pairs = []
        for i, layer in enumerate(layers):
            if not isinstance(layer, (list, tuple)) or len(layer) != 2:
                raise ValueError(f"layer {i} must be [n, d], got {layer!r}")
            pairs.append((index_of(layer[0], i), layer[1]))
        return cls(pairs, unit=data.get("unit"))

    def _complex_mode(self, wavelength: float, omega: float, code: int, m: int, leaky: bool,
                      region: _complex.Region | None,
                      along: tuple[Index, ...] | None = None) -> Mode[Stack]:
        """Mode m of the complex search, in the order neffs gives (this stack
        the layers' nx and `along` their nz, for TM through layers whose nz
        differs from nx)."""
        layers = self._layers_at(wavelength)
        nz = None if along is None else along_at(along, wavelength)
        if leaky:
            found = _complex.leaky_search(layers, omega, code, region, nz)
            neffs = found.neff
            codes = ((found.leaky_first * LEAKY_FIRST) | (found.leaky_last * LEAKY_LAST)).astype(int)
        else:
            neffs = _complex.search(layers, omega, code, _complex.BOUND, region, nz)
            codes = np.zeros(neffs.size, dtype=int)
        sheets = int(codes[m]) if m < codes.size else 0
        n = np.array([complex(index) for index, _ in layers], dtype=np.complex128)
        along_n = None if nz is None else np.array([complex(z) for z in nz], dtype=np.complex128)
        listed = np.ascontiguousarray(neffs, dtype=np.complex128)
        indices: Any = n.view(np.float64) if along_n is None else (n.view(np.float64),
                                                                    along_n.view(np.float64))
        slopes: Any = self._slopes_at(wavelength, np.complex128).view(np.float64)
        if along is not None:
            slopes = (slopes, slopes_at(along, wavelength, np.complex128).view(np.float64))
        neff, beta, amplitudes, fractions, group, width = _native.listed_mode(
            indices, self.d, omega, code, sheets, listed.view(np.float64), m, slopes)
        return self._mode_of(wavelength, omega, "TE" if code == 0 else "TM", m, neff, beta,
                             "bound" if sheets == 0 else "leaky", sheets, n, amplitudes, fractions,
                             group, width, along_n)

    def _mode_of(self, wavelength: float, omega: float, polarization: str, m: int,
                 neff: float | complex, beta: float | complex, kind: str, sheets: int,
                 n: npt.NDArray[Any], amplitudes: bytes, fractions: bytes | None,
                 group: float | complex | None, width: float | None,
                 nz: npt.NDArray[Any] | None = None) -> Mode[Stack]:
        read_only(n)
        if nz is not None:
            read_only(nz)
        # Per layer A, B and the principal component's start state (value, slope).
        waves = np.frombuffer(amplitudes, dtype=np.complex128).reshape(len(self.layers), 4)
        values = np.ascontiguousarray(waves[:, :2])
        read_only(values)
        power = None if fractions is None else np.frombuffer(fractions, dtype=np.float64)
        return Mode(self, wavelength, omega, polarization, m, neff, beta, kind,
                    bool(sheets & LEAKY_FIRST), bool(sheets & LEAKY_LAST), n, values, power, group,
                    width, nz, waves)

    def _has_materials(self) -> bool:
        return MATERIAL in self._kinds or any(
            isinstance(n, Anisotropic) and any(isinstance(c, Material) for c in (n.nx, n.ny, n.nz))
            for n, _ in self.layers)

    def _polarized(self, code: int) -> tuple[Stack, tuple[Index, ...] | None]:
        """The stack as polarization `code` sees it (see polarized): itself
        where no layer is Anisotropic."""
        if ANISOTROPIC not in self._kinds:
            return self, None
        return polarized(self, code == 1)

    def _slopes_at(self, wavelength: float, dtype: Any = np.float64) -> Any:
        """Each layer's analytic dn/dwavelength at a wavelength (0 for a
        number), as the group index weighs the energy with it (complex128
        for a complex search: a lossy material's slope is complex)."""
        return slopes_at([index for index, _ in self.layers], wavelength, dtype)

    def _layers_at(self, wavelength: float) -> list[tuple[float | complex, float]]:
        """The layers with numbers for indices, each material at the vacuum
        wavelength (um) and checked as a number given for the index would be."""
        if not self._has_materials():
            return list(self.layers)  # type: ignore[arg-type]
        layers: list[tuple[Any, float]] = []
        for i, (n, d) in enumerate(self.layers):
            if isinstance(n, Material):
                n = material_index(n, wavelength, i)
            layers.append((n, d))
        return layers

    def _indices_at(self, wavelength: float) -> FloatArray | ComplexArray:
        """The layers' indices at a vacuum wavelength (materials in um):
        complex128 where one is complex."""
        if ANISOTROPIC in self._kinds:
            rows = [principal_indices_at(n, wavelength, i) for i, (n, _) in enumerate(self.layers)]
            lossy = any(isinstance(v, complex) for row in rows for v in row)
            if lossy:
                return np.array(rows, dtype=np.complex128)
            return np.array(rows, dtype=np.float64)
        values = [n for n, _ in self._layers_at(wavelength)]
        if any(isinstance(n, complex) for n in values):
            return np.array(values, dtype=np.complex128)
        return np.array(values, dtype=np.float64)

    def _real_indices_at(self, wavelength: float) -> FloatArray:
        """The layers' real indices at a vacuum wavelength, for the functions
        that work on real indices only."""
        if self.complex_indices:
            raise ValueError("this works on real indices only; a stack with complex indices "
                             "gives its modes through neffs, count and mode")
        return np.array([n for n, _ in self._layers_at(wavelength)], dtype=np.float64)

    def _packed_at(self, wavelength: float) -> memoryview | npt.NDArray[np.float64]:
        """The (n, d) float64 pairs of a stack of real indices at a vacuum
        wavelength."""
        if self._packed is not None:
            return self._packed
        return np.column_stack([self._real_indices_at(wavelength), self.d]).reshape(-1)


def material_index(material: Material, wavelength: float, i: int) -> float | complex:
    """The index of `material` at `wavelength`, which must be one a layer
    could be given: real, positive and finite, or complex, finite, not zero,
    with a real part >= 0."""
    value = material(wavelength)
    if isinstance(value, complex):
        if cmath.isfinite(value) and value.real >= 0.0 and value != 0.0:
            return value
    elif math.isfinite(value) and value > 0.0:
        return float(value)
    raise ValueError(f"layer {i}: {material!r} gives the index {value!r} at {wavelength!r} um, "
                     f"which no layer can have")


def principal_indices(index: Any) -> tuple[Any, Any, Any]:
    """(nx, ny, nz) of a layer's index: its components, or the index thrice."""
    if isinstance(index, Anisotropic):
        return index.nx, index.ny, index.nz
    return index, index, index


def principal_indices_at(index: Index, wavelength: float, i: int) -> tuple[Any, Any, Any]:
    """(nx, ny, nz) of layer i at a wavelength, materials evaluated and checked."""
    return tuple(material_index(c, wavelength, i) if isinstance(c, Material) else c  # type: ignore[return-value]
                 for c in principal_indices(index))


def slopes_at(indices: list[Index] | tuple[Index, ...], wavelength: float, dtype: Any = np.float64) -> Any:
    """dn/dwavelength of every index at a wavelength (0 for a number)."""
    return np.array([index.dn_dwavelength(wavelength) if isinstance(index, Material) else 0.0
                     for index in indices], dtype=dtype)


def along_at(along: tuple[Index, ...], wavelength: float) -> list[float | complex]:
    """The nz of every layer at a wavelength, materials evaluated and checked."""
    return [material_index(z, wavelength, i) if isinstance(z, Material) else z  # type: ignore[misc]
            for i, z in enumerate(along)]


@functools.lru_cache(maxsize=256)
def polarized(stack: Stack, tm: bool) -> tuple[Stack, tuple[Index, ...] | None]:
    """The stack as one polarization sees it: every Anisotropic layer's
    index replaced by that of its light line (ny for TE, nx for TM), an
    isotropic stack; and for TM, where some layer's nz differs from its nx,
    every layer's nz (its index where it is isotropic), else None."""
    seen: list[tuple[Any, float]] = []
    along: list[Any] = []
    differs = False
    for n, d in stack.layers:
        light, z = n.seen_by(tm) if isinstance(n, Anisotropic) else (n, n)
        differs = differs or z != light
        seen.append((light, d))
        along.append(z)
    return Stack(seen, unit=stack.unit), (tuple(along) if differs else None)


def padded_rows(rows: list[npt.NDArray[Any]]) -> FloatArray | ComplexArray:
    """Rows of modes as one (rows, modes) array, NaN-padded, complex128 where
    a row is."""
    width = max((row.size for row in rows), default=0)
    lossy = any(row.dtype.kind == "c" for row in rows)
    result: npt.NDArray[Any] = np.full((len(rows), width), complex(math.nan, math.nan) if lossy
                                       else math.nan, dtype=np.complex128 if lossy else np.float64)
    for i, row in enumerate(rows):
        result[i, :row.size] = row
    return result


_native.set_stack_classes(Stack, Material, numbers.Real, numbers.Complex, Anisotropic)


MODELS = {"Sellmeier": Sellmeier, "Cauchy": Cauchy, "Tabulated": Tabulated,
          "DrudeLorentz": DrudeLorentz, "LiSilicon": LiSilicon}


def index_data(index: Index) -> Any:
    """A layer's index as JSON-ready data (see Stack.to_dict)."""
    if isinstance(index, Anisotropic):
        return {axis: index_data(getattr(index, axis)) for axis in ("nx", "ny", "nz")}
    if isinstance(index, Material):
        named = materials.catalogue.get(getattr(index, "name", ""))
        if named is not None and named == index and type(named) is type(index):
            return index.name
        model = type(index).__name__
        if MODELS.get(model) is not type(index):
            raise ValueError(f"{index!r} is a model the toolkit cannot write: give it as one of "
                             f"{', '.join(MODELS)}")
        values = {f.name: getattr(index, f.name) for f in dataclasses.fields(index)  # type: ignore[arg-type]
                  if f.init and not (f.default is not dataclasses.MISSING
                                     and getattr(index, f.name) == f.default)}
        return {"model": model, **json_ready(values)}
    if isinstance(index, complex):
        return {"re": index.real, "im": index.imag}
    return index


def json_ready(value: Any) -> Any:
    """Tuples as lists, all the way down."""
    if isinstance(value, (tuple, list)):
        return [json_ready(v) for v in value]
    if isinstance(value, dict):
        return {k: json_ready(v) for k, v in value.items()}
    return value


def index_of(data: Any, i: int) -> Index:
    """A layer's index from to_dict's data."""
    if isinstance(data, str):
        if data not in materials.catalogue:
            raise ValueError(f"layer {i}: {data!r} is not a material of the catalogue "
                             f"({', '.join(materials.catalogue)})")
        return materials.catalogue[data]
    if isinstance(data, dict):
        if set(data) == {"re", "im"}:
            return complex(data["re"], data["im"])
        if set(data) == {"nx", "ny", "nz"}:
            return Anisotropic(*(index_of(data[axis], i) for axis in ("nx", "ny", "nz")))  # type: ignore[arg-type]
        model = MODELS.get(data.get("model", ""))
        if model is None:
            raise ValueError(f"layer {i}: {data!r} is neither a complex index {{'re', 'im'}} nor "
                             f"a model of {', '.join(MODELS)}")
        parameters = {k: tuple_ready(v) for k, v in data.items() if k != "model"}
        try:
            return model(**parameters)  # type: ignore[no-any-return]
        except TypeError as error:
            raise ValueError(f"layer {i}: {error}") from None
    return data  # type: ignore[no-any-return]


def tuple_ready(value: Any) -> Any:
    """Lists as tuples, all the way down (a model's parameters)."""
    if isinstance(value, list):
        return tuple(tuple_ready(v) for v in value)
    return value


def checked_max_modes(value: object) -> int | None:
    """max_modes: None, or a whole number of modes, 0 or more."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"max_modes must be an integer or None, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"max_modes must be 0 or more, got {value!r}")
    return int(value)


def flag(value: object, name: str) -> bool:
    """A bool argument: True or False, not any truthy object."""
    if value is True or value is False:
        return value
    raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
