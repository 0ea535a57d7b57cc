"""Effective indices over many stacks and wavelengths, on every core or on an executor."""

from __future__ import annotations

import math
import numbers
from collections.abc import Callable, Sequence
from concurrent.futures import Executor, Future
from typing import Any, TypeAlias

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
from ._stack import Stack, checked_max_modes, flag, material_index
from .materials import Material

IntArray: TypeAlias = npt.NDArray[np.int64]
# What a chunk sends back: the native counts and values, or the failing point
# as (local stack, omega index, omega, message) so that the caller can name it
# by its place in the whole sweep.
ChunkResult: TypeAlias = tuple[bytearray, bytearray] | tuple[int, int, float, str]

# The largest result a sweep makes without max_modes=: 2 GiB of float64.
OUTPUT_LIMIT = 2**31

# Without chunk_size=, the stacks are cut into at most this many chunks of
# equal size: enough to keep the workers of a cluster busy, few enough that
# scheduling (milliseconds per task on Dask) costs little beside the solves.
MAX_CHUNKS = 64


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
) -> FloatArray:
    """The effective indices of every guided mode of every stack at every
    wavelength, as a float64 array of shape (stacks, wavelengths, modes):
    result[s, w, m] is mode m of stack s at wavelength w, NaN where that mode
    is not guided (modes is the largest number of modes at any point, 0 if
    none). The values are the bits of Stack.neffs(..., refine=refine) at
    each point: refined to machine precision by default, varnel's sampled
    search with refine=False.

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
        first k modes of every point (the largest effective indices), and
        refines only those.

    A point that cannot be solved raises PointError (a ValueError) naming the
    stack and omega; bad arguments raise before any work."""
    omegas = omegas_of(wavelengths, omega)
    refine = flag(refine, "refine")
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
    # A stack of Anisotropic layers as the polarization sees it: isotropic
    # layers of its light-line index, unless TM meets a layer whose nz
    # differs from its nx.
    all_stacks = []
    for i, stack in enumerate(stack_list(stacks, params)):
        view, along = stack._polarized(code)
        if along is not None:
            raise ValueError(f"stack {i}: sweep solves isotropic layers for TM; TM through layers "
                             f"whose nz differs from nx gives its modes through Stack.neffs")
        all_stacks.append(view)
    if any(stack.complex_indices for stack in all_stacks):
        raise ValueError("sweep solves stacks of real indices; a stack with complex indices "
                         "(or a lossy material) gives its modes through Stack.neffs")
    # Each material at the wavelength given (at 2 pi / omega for omega=).
    at = TWO_PI / omegas if wavelengths is None else np.array(wavelengths, dtype=np.float64, ndmin=1)
    return solve_stacks(all_stacks, at, omegas, code, threads, executor, chunk_size, refine,
                        max_modes, wavelengths is None)


def solve_stacks(stacks: Sequence[Stack], at: FloatArray, omegas: FloatArray, code: int,
                 threads: int | None, executor: Executor | None, chunk_size: int | None,
                 refine: bool, max_modes: int | None, by_omega: bool) -> FloatArray:
    """The sweep of checked arguments: (stacks, wavelengths, modes), NaN-padded.
    `at` are the wavelengths the materials are evaluated at."""
    threads = workers_of(threads)
    if at.size == 0 and any(stack._has_materials() for stack in stacks):
        return np.empty((len(stacks), 0, 0), dtype=np.float64)
    n, d, offsets = layer_table(stacks, at)
    if max_modes is None:
        check_output_size(n, d, offsets, omegas, code, threads, by_omega)
    if executor is None:
        result = solve_chunk(n, d, offsets, omegas, code, threads, refine, max_modes)
        counts, values = raise_point_error(result, 0)
    else:
        counts, values = solve_on(executor, n, d, offsets, omegas, code, threads, chunk_size,
                                  refine, max_modes)
    return padded(counts, values, len(stacks), omegas.size)


def layer_table(stacks: Sequence[Stack], at: FloatArray) -> tuple[FloatArray, FloatArray, IntArray]:
    """n, d and offsets of the stacks one after another. n holds one index
    per layer where no layer is a material; else one row per layer and one
    column per wavelength of `at`, each distinct material (by identity)
    evaluated once over all the wavelengths, as one array call."""
    if not any(stack._has_materials() for stack in stacks):
        return flatten(stacks)
    lengths = np.fromiter((len(stack.layers) for stack in stacks), dtype=np.int64,
                          count=len(stacks))
    offsets = np.zeros(len(stacks) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    d = np.fromiter((d for stack in stacks for _, d in stack.layers), dtype=np.float64, count=total)
    numbers = np.ones(total, dtype=np.float64)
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
                numbers[j] = index  # type: ignore[assignment]  # a real number: the stacks are views
            j += 1
    table = np.empty((len(materials), at.size), dtype=np.float64)
    for row, (material, layer) in enumerate(materials):
        table[row] = material_values(material, at, layer)
    n: FloatArray = np.where(rows[:, None] < 0, numbers[:, None], table[rows])
    return n, d, offsets


def material_values(material: Material, at: FloatArray, layer: int) -> FloatArray:
    """A material's indices at the wavelengths `at`, each one a layer could
    be given (real, positive and finite); else the error of the first that
    is not, as Stack names it."""
    values = np.asarray(material(at))
    good = values.dtype.kind == "f"
    if good:
        good_points = np.isfinite(values) & (values > 0.0)
        if bool(np.all(good_points)):
            return values
        first = int(np.flatnonzero(~good_points)[0])
    else:
        first = 0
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


def flatten(stacks: Sequence[Stack]) -> tuple[FloatArray, FloatArray, IntArray]:
    """The layers of all stacks one after another, and where each stack starts."""
    lengths = np.fromiter((len(stack.layers) for stack in stacks), dtype=np.int64,
                          count=len(stacks))
    offsets = np.zeros(len(stacks) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    n = np.fromiter((n for stack in stacks for n, _ in stack.layers), dtype=np.float64,
                    count=total)
    d = np.fromiter((d for stack in stacks for _, d in stack.layers), dtype=np.float64,
                    count=total)
    return n, d, offsets


def check_output_size(n: FloatArray, d: FloatArray, offsets: IntArray, omegas: FloatArray,
                      polarization: int, workers: int, by_omega: bool) -> None:
    """Refuses a sweep whose padded result would exceed OUTPUT_LIMIT, before
    any search. The modes of a stack are fewer than the phase its inner
    layers hold at the largest omega, in half-turns, plus one per layer: only
    where that bound allows too many are the points counted exactly."""
    stack_count, width = offsets.size - 1, omegas.size
    if stack_count == 0 or width == 0:
        return
    largest = n.max(axis=1) if n.ndim == 2 else n
    phase = np.add.reduceat(largest * d, offsets[:-1]) if d.size else np.zeros(stack_count)
    bound = float(np.max(phase)) * float(np.max(omegas)) / math.pi + float(np.max(np.diff(offsets)))
    if stack_count * width * bound * 8 <= OUTPUT_LIMIT:
        return
    counts = np.frombuffer(_native.count_batch(n.reshape(-1), d, offsets, omegas, polarization,
                                               workers),
                           dtype=np.int64)
    modes = int(counts.max())
    size = stack_count * width * modes * 8
    if size <= OUTPUT_LIMIT:
        return
    point = int(np.argmax(counts))
    stack, w = divmod(point, width)
    where = (f"omega[{w}] = {float(omegas[w])!r}" if by_omega
             else f"wavelengths[{w}] = {TWO_PI / float(omegas[w])!r}")
    raise ValueError(
        f"the sweep's result would take {size / 2**30:.3g} GiB ({stack_count} stacks x {width} "
        f"points x {modes} modes of float64): stack {stack} guides {modes} modes at {where}; "
        f"pass max_modes= to keep the first modes of every point")


def solve_chunk(n: FloatArray, d: FloatArray, offsets: IntArray, omegas: FloatArray,
                polarization: int, workers: int, refine: bool = True,
                max_modes: int | None = None) -> ChunkResult:
    """One native call over a chunk of stacks. A module-level function of
    plain arrays, so that any executor can pickle it by reference and run it
    in another process or on another machine."""
    try:
        search = _native.refined_neffs_batch if refine else _native.neffs_batch
        return search(n.reshape(-1), d, offsets, omegas, polarization, workers, max_modes)
    except _native.PointError as error:
        return error.stack, error.omega_index, error.omega, str(error)


def raise_point_error(result: ChunkResult, first_stack: int) -> tuple[bytearray, bytearray]:
    """The counts and values of a chunk, or its failure raised as a
    PointError that names the stack by its index in the whole sweep."""
    if isinstance(result[0], bytearray):
        counts, values = result
        assert isinstance(values, bytearray)
        return counts, values
    stack, omega_index, omega, message = result
    assert isinstance(stack, int) and isinstance(omega_index, int)
    assert isinstance(omega, float) and isinstance(message, str)
    prefix = f"stack {stack}, "
    if message.startswith(prefix):
        message = f"stack {first_stack + stack}, " + message[len(prefix):]
    error = _native.PointError(message)
    error.stack, error.omega_index, error.omega = first_stack + stack, omega_index, omega
    raise error


def solve_on(executor: Executor, n: FloatArray, d: FloatArray, offsets: IntArray,
             omegas: FloatArray, polarization: int, workers: int,
             chunk_size: int | None, refine: bool = True,
             max_modes: int | None = None) -> tuple[bytearray, bytearray]:
    """The sweep cut into chunks of stacks, one task per chunk on the executor,
    the results put back together in stack order."""
    stack_count = offsets.size - 1
    if chunk_size is None:
        chunk_size = max(1, math.ceil(stack_count / MAX_CHUNKS))
    starts = range(0, stack_count, chunk_size)
    futures: list[Future[ChunkResult]] = []
    try:
        for start in starts:
            stop = min(start + chunk_size, stack_count)
            first, last = int(offsets[start]), int(offsets[stop])
            futures.append(executor.submit(
                solve_chunk, n[first:last], d[first:last], offsets[start:stop + 1] - first,
                omegas, polarization, workers, refine, max_modes))
        parts = [raise_point_error(future.result(), start)
                 for start, future in zip(starts, futures)]
    except BaseException:
        for future in futures:  # Ctrl-C or a failed chunk: drop what has not started
            future.cancel()
        raise
    counts = bytearray().join(part[0] for part in parts)
    values = bytearray().join(part[1] for part in parts)
    return counts, values


def padded(counts_bytes: bytearray, values_bytes: bytearray, stack_count: int,
           omega_count: int) -> FloatArray:
    """The concatenated effective indices laid out as (stacks, omegas, modes), NaN-padded."""
    counts = np.frombuffer(counts_bytes, dtype=np.int64)
    values = np.frombuffer(values_bytes, dtype=np.float64)
    modes = int(counts.max()) if counts.size else 0
    result = np.full((stack_count * omega_count, modes), np.nan, dtype=np.float64)
    # Row-major boolean indexing visits each point's first counts[p] slots in
    # point order: the order in which the native call concatenated them.
    result[np.arange(modes) < counts[:, None]] = values
    return result.reshape(stack_count, omega_count, modes)
