"""Effective indices over many stacks and wavelengths, on every core or on an executor."""

from __future__ import annotations

import math
import numbers
from collections.abc import Callable, Sequence
from concurrent.futures import Executor, Future
from typing import Any, Literal, TypeAlias, overload

import numpy as np
import numpy.typing as npt

from . import _native
from ._checks import (
    TWO_PI,
    FloatArray,
    PolarizationLike,
    omegas_of,
    polarization_code,
    workers_of,
)
from ._complex import KINDS, LeakyModes
from ._stack import Stack, checked_max_modes, flag, material_index
from .materials import Material

IntArray: TypeAlias = npt.NDArray[np.int64]
ComplexArray: TypeAlias = npt.NDArray[np.complex128]
# The native counts, values and (for a classified sweep) kind codes of a
# chunk, the bytes of each put together in stack order.
Parts: TypeAlias = tuple[bytearray, bytearray, bytearray]
# What a chunk sends back: its Parts, or the failing point as (local stack,
# omega index, omega, message, whether it is a CertificationError) so that the
# caller can name it by its place in the whole sweep.
ChunkResult: TypeAlias = Parts | tuple[int, int, float, str, bool]
# The layers' indices of a sweep of real stacks (one per layer, or one per
# layer and wavelength), or those and every layer's index along the guide in
# the same layout, where TM meets a layer whose nz differs from its nx.
Indices: TypeAlias = npt.NDArray[Any] | tuple[npt.NDArray[Any], npt.NDArray[Any]]


def flat(n: Indices) -> npt.NDArray[Any] | tuple[npt.NDArray[Any], npt.NDArray[Any]]:
    """The indices as the native batches take them: flat, and a tuple (n,
    nz) where they carry nz."""
    if isinstance(n, tuple):
        return n[0].reshape(-1), n[1].reshape(-1)
    return n.reshape(-1)


def layer_rows(n: Indices, first: int, last: int) -> Indices:
    """Layers first to last of the indices."""
    if isinstance(n, tuple):
        return n[0][first:last], n[1][first:last]
    return n[first:last]

# How complex_neffs_batch searches each stack: a stack of real indices by
# varnel's sampled search or the refined roots (the search Stack.neffs makes
# with refine=False / True), a stack with complex indices by the complex
# search's default regions, every stack by its classified search for
# leaky=True.
SAMPLED, REFINED, COMPLEX, CLASSIFIED = 0, 1, 2, 3

# The largest result a sweep makes without max_modes=: 2 GiB of float64.
OUTPUT_LIMIT = 2**31

# Without chunk_size=, the stacks are cut into at most this many chunks of
# equal size: enough to keep the workers of a cluster busy, few enough that
# scheduling (milliseconds per task on Dask) costs little beside the solves.
MAX_CHUNKS = 64


@overload
def sweep(
    stacks: Sequence[Stack] | Callable[[Any], Stack],
    wavelengths: npt.ArrayLike | None = ...,
    polarization: PolarizationLike = ...,
    *,
    params: npt.ArrayLike | None = ...,
    workers: int | None = ...,
    executor: Executor | None = ...,
    chunk_size: int | None = ...,
    omega: npt.ArrayLike | None = ...,
    refine: bool = ...,
    max_modes: int | None = ...,
    leaky: Literal[False] = ...,
    track: bool = ...,
) -> FloatArray | ComplexArray: ...


@overload
def sweep(
    stacks: Sequence[Stack] | Callable[[Any], Stack],
    wavelengths: npt.ArrayLike | None = ...,
    polarization: PolarizationLike = ...,
    *,
    params: npt.ArrayLike | None = ...,
    workers: int | None = ...,
    executor: Executor | None = ...,
    chunk_size: int | None = ...,
    omega: npt.ArrayLike | None = ...,
    refine: bool = ...,
    max_modes: int | None = ...,
    leaky: Literal[True],
    track: bool = ...,
) -> LeakyModes: ...


def sweep(
    stacks: Sequence[Stack] | Callable[[Any], Stack],
    wavelengths: npt.ArrayLike | None = None,
    polarization: PolarizationLike = "TE",
    *,
    params: npt.ArrayLike | None = None,
    workers: int | None = None,
    executor: Executor | None = None,
    chunk_size: int | None = None,
    omega: npt.ArrayLike | None = None,
    refine: bool = True,
    max_modes: int | None = None,
    leaky: bool = False,
    track: bool = False,
) -> FloatArray | ComplexArray | LeakyModes:
    """The effective indices of every guided mode of every stack at every
    wavelength, as an array of shape (stacks, wavelengths, modes):
    result[s, w, m] is mode m of stack s at wavelength w, NaN where that mode
    is not guided (modes is the largest number of modes at any point, 0 if
    none). The values are the bits of Stack.neffs(..., refine=refine) at
    each point: refined to machine precision by default, varnel's sampled
    search with refine=False.

    The result is float64 where every stack has real indices. Where a stack
    has a complex index or a lossy material (see Stack.neffs), the result is
    complex128 for every stack of the sweep: the modes of a stack with
    complex indices are those of the complex search's default regions, each
    point the bits of Stack.neffs at that point (real part descending,
    NaN + NaNj where a mode is absent; the complex search refines every
    mode, whatever refine= says), and a stack of real indices in the same
    sweep has its Stack.neffs values with imaginary part 0. A point
    whose complex search cannot certify its list raises CertificationError
    (a RuntimeError) naming the stack, omega and wavelength, as Stack.neffs
    raises it for that point.

    Anisotropic layers: TE sees each layer's ny, TM its nx and nz (a z-cut
    lithium niobate film's TM modes), with the bits of Stack.neffs at every
    point. TM through lossless layers whose nz differs from nx is the
    refined search's alone (refine=False raises, as Stack.neffs does); where
    such a stack is also lossy, or leaky=True, Stack.neffs lists its modes
    one stack at a time and sweep raises ValueError naming the stack.

    stacks: a sequence of Stack, or a function of one parameter that builds a
        Stack, called for every value of params= (result[i] belongs to params[i]).
    wavelengths: a 1-D array; or give omega= (free-space wavenumbers) instead.
    workers: threads of the native pool, None for every core. The solves run in
        C++ with the interpreter lock released; Ctrl-C stops them promptly.
    executor: any concurrent.futures.Executor (a ProcessPoolExecutor, a Dask
        cluster's `Client(...).get_executor()`): the stacks are cut into chunks
        of chunk_size stacks (by default at most 64 chunks), each solved by
        one native call on the executor, with `workers` threads per chunk
        (default 1 there). The result is the same, bit for bit.

    A stack may have material layers (wavelengths in um): each distinct
    material of the whole sweep is evaluated once, over all the wavelengths
    in one array call, and every point takes its layers' indices at its own
    wavelength in the same native call as plain stacks (on an executor, each
    chunk carries its stacks' indices at every wavelength): a sweep of
    material stacks runs at the speed of one of numbers, with the bits of
    Stack.neffs at each point.

    max_modes: None for every mode of every point; the modes of a sweep whose
        result would take more than 2 GiB (a thick film among thin ones pads
        every point to its own mode count) are counted first and the sweep
        refused before any search, naming the stack: max_modes=k keeps the
        first k modes of every point (the largest effective indices, or real
        parts), and refines only those. The modes of a stack with complex
        indices are not counted before their search: a sweep of such stacks
        is refused after the search and before its result is laid out.

    leaky=True: every stack's modes as Stack.neffs(..., leaky=True) lists
        them at each point (bound, leaky and improper, real part
        descending; a stack of real indices is searched in the complex plane
        too), returned as a LeakyModes whose four arrays have the
        shape (stacks, wavelengths, modes): neff complex128 (NaN + NaNj where
        absent), kind ("" where absent), leaky_first and leaky_last (False
        where absent).

    track=True: each stack's modes are ordered by continuity along the
        wavelengths (or omegas) as given, not by their effective index, so
        that result[s, :, m] is one mode's curve even where two modes' real
        parts cross. Column m starts as mode m of the first wavelength. At
        each later wavelength every curve is predicted by the straight line
        through its two last points (in omega; a curve of one point moves as
        its nearest neighbour with two does, or stays), and curves and modes
        are paired one to one so that the sum of |neff - prediction|**2,
        measured in the complex plane, is least (so modes that keep their
        order keep their columns; beyond 128 modes at a point, each curve
        among its 16 nearest modes, the closest pair first). A curve is
        joined only to a mode within four times its predicted step of its
        prediction, so a mode that vanishes is not joined to another that
        appears elsewhere in the same step. A mode that appears (or
        returns) takes a new column, and a curve whose mode vanishes keeps
        NaN from there on: there may be more columns than modes at any
        point. Every point holds the same values as without tracking, in
        other columns. The limits: two modes that come closer than their
        curves bend over one step (a crossing, or an anticrossing narrower
        than the step, which tracking follows straight through) may be
        exchanged, and so may modes that move by more than half their
        spacing between the first two wavelengths, before any curve can be
        extrapolated; sample more finely there.

    A point that cannot be solved raises PointError (a ValueError) naming the
    stack and omega; bad arguments raise before any work."""
    omegas = omegas_of(wavelengths, omega)
    refine = flag(refine, "refine")
    leaky = flag(leaky, "leaky")
    track = flag(track, "track")
    max_modes = checked_max_modes(max_modes)
    code = polarization_code(polarization)
    threads = workers_of(workers, default=1 if executor is not None else None)
    if executor is not None and not isinstance(executor, Executor):
        raise TypeError(
            f"executor must be a concurrent.futures.Executor, not {type(executor).__name__}"
        )
    if chunk_size is not None:
        if isinstance(chunk_size, bool) or not isinstance(chunk_size, numbers.Integral) \
                or chunk_size < 1:
            raise ValueError(f"chunk_size must be a positive integer or None, got {chunk_size!r}")
        chunk_size = int(chunk_size)
    # A stack of Anisotropic layers as the polarization sees it: layers of
    # its light-line index, and where TM meets a layer whose nz differs from
    # its nx, the stack of every layer's nz beside it.
    all_stacks: list[Stack] = []
    along_stacks: list[Stack] = []
    for i, stack in enumerate(stack_list(stacks, params)):
        view, along = stack._polarized(code)
        all_stacks.append(view)
        if along is None:
            along_stacks.append(view)
            continue
        if not refine:
            raise ValueError(f"stack {i}: refine=False is varnel's sampled search, which draws "
                             f"isotropic layers: TM through layers whose nz differs from nx is "
                             f"found by the refined search (refine=True)")
        if leaky or view.complex_indices or any(isinstance(z, complex) for z in along) \
                or any(isinstance(z, Material) and z.lossy for z in along):
            raise ValueError(f"stack {i}: sweep solves lossy or leaky TM through layers whose nz "
                             f"differs from nx one stack at a time: use Stack.neffs")
        along_stacks.append(Stack([(z, d) for z, (_, d) in zip(along, view.layers)],
                                  unit=view.unit))
    # Each material at the wavelength given (at 2 pi / omega for omega=).
    at = TWO_PI / omegas if wavelengths is None else np.array(wavelengths, dtype=np.float64, ndmin=1)
    plan = Sweep(at, omegas, code, threads, executor, chunk_size, refine, max_modes,
                 wavelengths is None, track)
    if leaky or any(stack.complex_indices for stack in all_stacks):
        return solve_complex_stacks(all_stacks, plan, leaky)
    anisotropic = any(a is not v for a, v in zip(along_stacks, all_stacks))
    return solve_real_stacks(all_stacks, plan, along_stacks if anisotropic else None)


class Sweep:
    """The checked arguments of a sweep, all but its stacks: `at` are the
    wavelengths the materials are evaluated at."""

    __slots__ = ("at", "omegas", "code", "threads", "executor", "chunk_size", "refine",
                 "max_modes", "by_omega", "track")

    def __init__(self, at: FloatArray, omegas: FloatArray, code: int, threads: int | None,
                 executor: Executor | None, chunk_size: int | None, refine: bool,
                 max_modes: int | None, by_omega: bool, track: bool = False) -> None:
        self.at, self.omegas, self.code = at, omegas, code
        self.threads = workers_of(threads)
        self.executor, self.chunk_size = executor, chunk_size
        self.refine, self.max_modes, self.by_omega, self.track = refine, max_modes, by_omega, track

    def point(self, w: int) -> str:
        """Point w as a message names it: by its wavelength, or its omega
        where omega= was given."""
        if self.by_omega:
            return f"omega[{w}] = {float(self.omegas[w])!r}"
        return f"wavelengths[{w}] = {float(self.at[w])!r}"


def solve_stacks(stacks: Sequence[Stack], at: FloatArray, omegas: FloatArray, code: int,
                 threads: int | None, executor: Executor | None, chunk_size: int | None,
                 refine: bool, max_modes: int | None, by_omega: bool,
                 track: bool = False) -> FloatArray:
    """The sweep of checked arguments of stacks of real indices: (stacks,
    wavelengths, modes), NaN-padded."""
    return solve_real_stacks(stacks, Sweep(at, omegas, code, threads, executor, chunk_size,
                                           refine, max_modes, by_omega, track))


def solve_real_stacks(stacks: Sequence[Stack], sweep: Sweep,
                      along: Sequence[Stack] | None = None) -> FloatArray:
    """A sweep of stacks of real indices, float64; `along`, where TM meets a
    layer whose nz differs from its nx, the same stacks of every layer's nz."""
    if sweep.at.size == 0 and any(stack._has_materials() for stack in stacks):
        return np.empty((len(stacks), 0, 0), dtype=np.float64)
    nx, d, offsets = layer_table(stacks, sweep.at)
    n: Indices = nx
    if along is not None:
        nz = layer_table(along, sweep.at)[0]
        if nz.ndim != nx.ndim:  # a material on one side only: both one column per wavelength
            nx, nz = (np.repeat(a.reshape(-1, 1), sweep.at.size, axis=1) if a.ndim == 1 else a
                      for a in (nx, nz))
        n = (nx, nz)
    if sweep.max_modes is None:
        check_output_size(n, d, offsets, sweep.omegas, sweep.code, sweep.threads, sweep.by_omega)
    counts, values, _ = solve_all(n, d, offsets, sweep, None)
    if sweep.track:  # modes that vanish and others that appear add columns
        check_result_size(np.frombuffer(counts, dtype=np.int64), len(stacks), sweep, 8, "float64")
    return padded(counts, values, len(stacks), sweep.omegas.size, np.float64)


def solve_complex_stacks(stacks: Sequence[Stack], sweep: Sweep,
                         leaky: bool) -> ComplexArray | LeakyModes:
    """A sweep with a stack of complex indices, or with leaky=True: every
    stack in the complex plane (a stack of real indices by its own search,
    unless leaky), complex128."""
    if leaky:
        roots = np.full(len(stacks), CLASSIFIED, dtype=np.int64)
    else:
        real_roots = REFINED if sweep.refine else SAMPLED
        roots = np.fromiter((COMPLEX if stack.complex_indices else real_roots for stack in stacks),
                            dtype=np.int64, count=len(stacks))
    if sweep.at.size == 0 and any(stack._has_materials() for stack in stacks):
        counts, values, kinds = bytearray(), bytearray(), bytearray()
    else:
        n, d, offsets = layer_table(stacks, sweep.at, np.complex128)
        counts, values, kinds = solve_all(n, d, offsets, sweep, roots)
    check_result_size(np.frombuffer(counts, dtype=np.int64), len(stacks), sweep,
                      48 if leaky else 16)
    neff = padded(counts, values, len(stacks), sweep.omegas.size, np.complex128)
    if not leaky:
        return neff
    codes = padded(counts, kinds, len(stacks), sweep.omegas.size, np.uint8)
    present = ~np.isnan(neff.real)  # a tracked column's absent mode has code 0 too
    kind = np.where(present, np.array(KINDS, dtype="<U8")[codes >> 2], "")
    result = LeakyModes(neff, kind, present & ((codes & 1) != 0), present & ((codes & 2) != 0))
    return result


def layer_table(stacks: Sequence[Stack], at: FloatArray,
                dtype: type[np.float64] | type[np.complex128] = np.float64,
                ) -> tuple[npt.NDArray[Any], FloatArray, IntArray]:
    """n, d and offsets of the stacks one after another. n holds one index
    per layer where no layer is a material; else one row per layer and one
    column per wavelength of `at`, each distinct material (by identity)
    evaluated once over all the wavelengths, as one array call. n is of
    `dtype`: float64 for stacks of real indices, complex128 where a stack
    has a complex index or a lossy material."""
    if not any(stack._has_materials() for stack in stacks):
        return flatten(stacks, dtype)
    lengths = np.fromiter((len(stack.layers) for stack in stacks), dtype=np.int64,
                          count=len(stacks))
    offsets = np.zeros(len(stacks) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    d = np.fromiter((d for stack in stacks for _, d in stack.layers), dtype=np.float64, count=total)
    numbers = np.ones(total, dtype=dtype)
    rows = np.full(total, -1, dtype=np.int64)
    found: dict[int, int] = {}
    materials: list[tuple[Material, int]] = []
    j = 0
    for stack in stacks:
        for i, (index, _) in enumerate(stack.layers):
            if isinstance(index, Material):
                row = found.get(id(index))
                if row is None:
                    row = found[id(index)] = len(materials)
                    materials.append((index, i))
                rows[j] = row
            else:
                numbers[j] = index  # type: ignore[assignment]  # a number: the stacks are isotropic views
            j += 1
    table = np.empty((len(materials), at.size), dtype=dtype)
    for row, (material, layer) in enumerate(materials):
        table[row] = material_values(material, at, layer, dtype is np.complex128)
    n: npt.NDArray[Any] = np.where(rows[:, None] < 0, numbers[:, None], table[rows])
    return n, d, offsets


def material_values(material: Material, at: FloatArray, layer: int,
                    complex_values: bool = False) -> npt.NDArray[Any]:
    """A material's indices at the wavelengths `at`, each one a layer could
    be given: real, positive and finite; or, where `complex_values`, also
    complex, finite, not zero, with a real part >= 0. Else the error of the
    first that is not, as Stack names it."""
    values = np.asarray(material(at))
    if values.dtype.kind == "f":
        good_points = np.isfinite(values) & (values > 0.0)
    elif values.dtype.kind == "c" and complex_values:
        good_points = np.isfinite(values) & (values.real >= 0.0) & (values != 0.0)
    else:
        good_points = np.zeros(at.size, dtype=bool)
    if bool(np.all(good_points)):
        return values
    first = int(np.flatnonzero(~good_points)[0])
    material_index(material, float(at[first]), layer)  # raises, naming the value
    raise AssertionError("unreachable")  # pragma: no cover


def stack_list(stacks: object, params: npt.ArrayLike | None) -> list[Stack]:
    """The stacks of a sweep, built from params= when `stacks` is a function."""
    if isinstance(stacks, Stack):
        raise TypeError("stacks must be a sequence of Stack or a function; "
                        "for one stack, pass [stack]")
    if callable(stacks):
        if params is None:
            raise ValueError("a function that builds the stacks needs params=, "
                             "the values to call it with")
        values = np.asarray(params)
        if values.ndim != 1:
            raise ValueError(f"params must be a 1-D array, got shape {values.shape}")
        built: list[Stack] = []
        for i, value in enumerate(values.tolist()):
            stack = stacks(value)
            if not isinstance(stack, Stack):
                raise TypeError(f"the stack function returned {type(stack).__name__} "
                                f"for params[{i}] = {value!r}, not a Stack")
            built.append(stack)
        return built
    if params is not None:
        raise ValueError("params= is only for a function that builds the stacks")
    if not isinstance(stacks, Sequence):
        raise TypeError(f"stacks must be a sequence of Stack or a function, "
                        f"not {type(stacks).__name__}")
    for i, stack in enumerate(stacks):
        if not isinstance(stack, Stack):
            raise TypeError(f"stacks[{i}] must be a Stack, not {type(stack).__name__}")
    return list(stacks)


def flatten(stacks: Sequence[Stack], dtype: type[np.float64] | type[np.complex128] = np.float64,
            ) -> tuple[npt.NDArray[Any], FloatArray, IntArray]:
    """The layers of all stacks one after another, and where each stack starts."""
    lengths = np.fromiter((len(stack.layers) for stack in stacks), dtype=np.int64,
                          count=len(stacks))
    offsets = np.zeros(len(stacks) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    n = np.fromiter((n for stack in stacks for n, _ in stack.layers), dtype=dtype, count=total)
    d = np.fromiter((d for stack in stacks for _, d in stack.layers), dtype=np.float64,
                    count=total)
    return n, d, offsets


def check_output_size(n: Indices, d: FloatArray, offsets: IntArray, omegas: FloatArray,
                      polarization: int, workers: int, by_omega: bool) -> None:
    """Refuses a sweep whose padded result would exceed OUTPUT_LIMIT, before
    any search. The modes of a stack are fewer than the phase its inner
    layers hold at the largest omega, in half-turns, plus one per layer: only
    where that bound allows too many are the points counted exactly."""
    stack_count, width = offsets.size - 1, omegas.size
    if stack_count == 0 or width == 0:
        return
    # A layer's phase is at most omega d times the larger of its n and nz.
    indices = np.maximum(n[0], n[1]) if isinstance(n, tuple) else n
    largest = indices.max(axis=1) if indices.ndim == 2 else indices
    phase = np.add.reduceat(largest * d, offsets[:-1]) if d.size else np.zeros(stack_count)
    bound = float(np.max(phase)) * float(np.max(omegas)) / math.pi + float(np.max(np.diff(offsets)))
    if stack_count * width * bound * 8 <= OUTPUT_LIMIT:
        return
    counts = np.frombuffer(_native.count_batch(flat(n), d, offsets, omegas, polarization, workers),
                           dtype=np.int64)
    def where(w: int) -> str:
        if by_omega:
            return f"omega[{w}] = {float(omegas[w])!r}"
        return f"wavelengths[{w}] = {TWO_PI / float(omegas[w])!r}"

    refuse_large_result(counts, stack_count, width, 8, "float64", where)


def check_result_size(counts: IntArray, stack_count: int, sweep: Sweep, item_bytes: int,
                      dtype: str = "complex128") -> None:
    """Refuses a sweep whose modes, found, would take more than
    OUTPUT_LIMIT once laid out (stacks, wavelengths, modes) at item_bytes
    an entry."""
    refuse_large_result(counts, stack_count, sweep.omegas.size, item_bytes, dtype, sweep.point)


def refuse_large_result(counts: IntArray, stack_count: int, width: int, item_bytes: int,
                        dtype: str, point_name: Callable[[int], str]) -> None:
    """ValueError, naming the point with the most modes, where counts[p]
    modes at each point would take more than OUTPUT_LIMIT laid out."""
    modes = int(counts.max()) if counts.size else 0
    size = stack_count * width * modes * item_bytes
    if size <= OUTPUT_LIMIT:
        return
    stack, w = divmod(int(np.argmax(counts)), width)
    raise ValueError(
        f"the sweep's result would take {size / 2**30:.3g} GiB ({stack_count} stacks x {width} "
        f"points x {modes} modes of {dtype}): stack {stack} guides {modes} modes at "
        f"{point_name(w)}; pass max_modes= to keep the first modes of every point")


def solve_all(n: Indices, d: FloatArray, offsets: IntArray, sweep: Sweep,
              roots: IntArray | None) -> Parts:
    """The native parts of a whole sweep: one call here, or chunks on the
    sweep's executor; a failing point raised naming its stack in the whole
    sweep."""
    if sweep.executor is None:
        result = solve_chunk(n, d, offsets, sweep.omegas, sweep.code, sweep.threads, sweep.refine,
                             sweep.max_modes, sweep.track, roots)
        return raise_point_error(result, 0, sweep)
    return solve_on(sweep.executor, n, d, offsets, sweep, roots)


def solve_chunk(n: Indices, d: FloatArray, offsets: IntArray, omegas: FloatArray,
                polarization: int, workers: int, refine: bool = True,
                max_modes: int | None = None, track: bool = False,
                roots: IntArray | None = None) -> ChunkResult:
    """One native call over a chunk of stacks: the real batch, or, given
    `roots` (one per stack), the complex one with n complex128. A
    module-level function of plain arrays, so that any executor can pickle
    it by reference and run it in another process or on another machine."""
    try:
        if roots is None:
            search = _native.refined_neffs_batch if refine else _native.neffs_batch
            counts, values = search(flat(n), d, offsets, omegas, polarization, workers,
                                    max_modes, track)
            return counts, values, bytearray()
        assert not isinstance(n, tuple)
        found = _native.complex_neffs_batch(np.ascontiguousarray(n).reshape(-1).view(np.float64), d,
                                            offsets, omegas, polarization, workers, roots,
                                            max_modes, track)
        if len(found) == 2:
            return found[0], found[1], bytearray()
        return found
    except (_native.PointError, _native.CertificationError) as error:
        certification = isinstance(error, _native.CertificationError)
        return (error.stack, error.omega_index, error.omega,
                str(error), certification)


def raise_point_error(result: ChunkResult, first_stack: int, sweep: Sweep) -> Parts:
    """The parts of a chunk, or its failure raised as the chunk's native
    call raised it (PointError, or CertificationError named by its
    wavelength too) with the stack numbered in the whole sweep."""
    if isinstance(result[0], bytearray):
        return result
    stack, omega_index, omega, message, certification = result
    assert isinstance(stack, int) and isinstance(omega_index, int)
    assert isinstance(omega, float) and isinstance(message, str)
    prefix = f"stack {stack}, omega {omega!r}: "
    if message.startswith(prefix):
        message = message[len(prefix):]
        if certification and not sweep.by_omega:
            where = f"omega {omega!r} ({sweep.point(omega_index)})"
        else:
            where = f"omega {omega!r}"
        message = f"stack {first_stack + stack}, {where}: {message}"
    error = (_native.CertificationError if certification else _native.PointError)(message)
    error.stack, error.omega_index, error.omega = (
        first_stack + stack, omega_index, omega)
    raise error


def solve_on(executor: Executor, n: Indices, d: FloatArray, offsets: IntArray,
             sweep: Sweep, roots: IntArray | None) -> Parts:
    """The sweep cut into chunks of stacks, one task per chunk on the executor,
    the results put back together in stack order."""
    stack_count = offsets.size - 1
    chunk_size = sweep.chunk_size
    if chunk_size is None:
        chunk_size = max(1, math.ceil(stack_count / MAX_CHUNKS))
    starts = range(0, stack_count, chunk_size)
    futures: list[Future[ChunkResult]] = []
    try:
        for start in starts:
            stop = min(start + chunk_size, stack_count)
            first, last = int(offsets[start]), int(offsets[stop])
            futures.append(executor.submit(
                solve_chunk, layer_rows(n, first, last), d[first:last], offsets[start:stop + 1] - first,
                sweep.omegas, sweep.code, sweep.threads, sweep.refine, sweep.max_modes,
                sweep.track, None if roots is None else roots[start:stop]))
        parts = [raise_point_error(future.result(), start, sweep)
                 for start, future in zip(starts, futures)]
    except BaseException:
        for future in futures:  # Ctrl-C or a failed chunk: drop what has not started
            future.cancel()
        raise
    counts = bytearray().join(part[0] for part in parts)
    values = bytearray().join(part[1] for part in parts)
    kinds = bytearray().join(part[2] for part in parts)
    return counts, values, kinds


def padded(counts_bytes: bytearray, values_bytes: bytearray, stack_count: int,
           omega_count: int, dtype: type[np.generic] = np.float64) -> npt.NDArray[Any]:
    """The concatenated values laid out as (stacks, omegas, modes), padded
    with NaN (NaN + NaNj; 0 for integers)."""
    counts = np.frombuffer(counts_bytes, dtype=np.int64)
    values = np.frombuffer(values_bytes, dtype=dtype)
    modes = int(counts.max()) if counts.size else 0
    kind = np.dtype(dtype).kind
    fill: complex = 0 if kind in "iu" else complex(math.nan, math.nan) if kind == "c" else math.nan
    result = np.full((stack_count * omega_count, modes), fill, dtype=dtype)
    # Row-major boolean indexing visits each point's first counts[p] slots in
    # point order: the order in which the native call concatenated them.
    result[np.arange(modes) < counts[:, None]] = values
    return result.reshape(stack_count, omega_count, modes)
