"""varnelkit._native against the varnel module it must agree with bit for bit:
effective indices, mode counts and fields; failures that name their point;
Ctrl-C during a long batch; buffers of every wrong kind refused cleanly."""

import array
import math
import os
import pickle
import random
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import varnel
from varnel import Layer, MultiLayer, Polarization
from varnelkit import _native

from kit_cases import TWO_PI, UNDER_SANITIZER, ctrl_c_latencies, varnel_neffs

POLARIZATIONS = [(0, Polarization.TE), (1, Polarization.TM)]


def classic_and_random_stacks(count=12, seed=20261217):
    """The SOI slab and three classic slabs, then seeded random stacks of 3 to 7
    layers (indices 1 to 3.5, inner thicknesses 0.05 to 1.5)."""
    stacks = [
        [(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)],
        [(1.0, 0.5), (1.5, 1.0), (1.2, 0.5)],
        [(1.0, 0.5), (2.0, 3.0), (1.0, 0.5)],
        [(1.45, 1.0), (1.7, 0.4), (1.6, 0.4), (1.45, 1.0)],
    ]
    rng = random.Random(seed)
    for _ in range(count):
        inner = [(rng.uniform(1.0, 3.5), rng.uniform(0.05, 1.5)) for _ in range(rng.randint(1, 5))]
        stacks.append([(rng.uniform(1.0, 3.5), 1.0), *inner, (rng.uniform(1.0, 3.5), 1.0)])
    return stacks


STACKS = classic_and_random_stacks()
OMEGAS = [TWO_PI / 1.55, TWO_PI, 7.0]


def flat(stacks):
    n = np.array([layer[0] for stack in stacks for layer in stack], dtype=np.float64)
    d = np.array([layer[1] for stack in stacks for layer in stack], dtype=np.float64)
    offsets = np.cumsum([0] + [len(stack) for stack in stacks], dtype=np.int64)
    return n, d, offsets


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def neffs_batch(stacks, omegas, polarization=0, workers=1):
    counts, values = _native.neffs_batch(*flat(stacks), np.asarray(omegas, dtype=np.float64),
                                         polarization, workers)
    return np.frombuffer(counts, dtype=np.int64), np.frombuffer(values, dtype=np.float64)


@pytest.mark.parametrize("polarization, varnel_polarization", POLARIZATIONS)
def test_neffs_batch_gives_the_bits_of_varnel_neff_for_every_mode(polarization, varnel_polarization):
    expected = [varnel_neffs(stack, omega, varnel_polarization) for stack in STACKS for omega in OMEGAS]
    for workers in (1, 2):
        counts, values = neffs_batch(STACKS, OMEGAS, polarization, workers)
        assert counts.tolist() == [len(point) for point in expected]
        assert bits(values).tolist() == bits([v for point in expected for v in point]).tolist()
    assert sum(len(point) > 1 for point in expected) > 10  # the table has multimode points


@pytest.mark.parametrize("polarization, varnel_polarization", POLARIZATIONS)
def test_count_batch_counts_the_modes_varnel_finds(polarization, varnel_polarization):
    counts = np.frombuffer(
        _native.count_batch(*flat(STACKS), np.array(OMEGAS), polarization, 2), dtype=np.int64
    )
    expected = [len(varnel_neffs(stack, omega, varnel_polarization)) for stack in STACKS for omega in OMEGAS]
    assert counts.tolist() == expected


def test_count_batch_is_minus_one_where_no_count_can_be_formed():
    stacks = [[], [(1.0, 1.0), (1.5, 1.0)], [(1.0, 1.0), (math.nan, 1.0), (1.0, 1.0)],
              [(1.0, 1.0), (1.5, -1.0), (1.0, 1.0)], [(1.0, 1.0), (1.5, 1.0), (1.0, 1.0)]]
    counts = np.frombuffer(_native.count_batch(*flat(stacks), np.array([TWO_PI, -1.0]), 0, 2), dtype=np.int64)
    assert counts.tolist() == [-1, -1, -1, -1, -1, -1, -1, -1, 3, -1]


def test_a_batch_of_no_point_is_empty():
    n, d, offsets = flat(STACKS[:2])
    counts, values = _native.neffs_batch(n, d, offsets, np.array([]), 0, 2)
    assert (len(counts), len(values)) == (0, 0)
    counts, values = _native.neffs_batch(np.array([]), np.array([]), np.array([0]), np.array([1.0]), 0, 2)
    assert (len(counts), len(values)) == (0, 0)


@pytest.mark.parametrize("stack", [STACKS[0], STACKS[2], STACKS[10]])
@pytest.mark.parametrize("polarization, varnel_polarization", POLARIZATIONS)
def test_field_gives_the_bits_of_varnel_field_data(stack, polarization, varnel_polarization):
    multilayer = MultiLayer([Layer(n, d) for n, d in stack])
    multilayer.plot_step = 0.01
    n, d, _ = flat([stack])
    modes = len(varnel_neffs(stack, TWO_PI, varnel_polarization))
    assert modes >= 1
    for mode in range(modes):
        expected = multilayer.field(TWO_PI, varnel_polarization, mode)
        x, components = _native.field(n, d, TWO_PI, polarization, mode, 0.01)
        x = np.frombuffer(x, dtype=np.float64)
        components = np.frombuffer(components, dtype=np.complex128).reshape(6, -1)
        assert bits(x).tolist() == bits(expected.x).tolist()
        for got, name in zip(components, ["Ex", "Ey", "Ez", "Hx", "Hy", "Hz"]):
            want = np.array(getattr(expected, name), dtype=np.complex128)
            assert got.view(np.uint64).tolist() == want.view(np.uint64).tolist(), name


def test_a_missing_mode_raises_mode_not_found_with_varnel_message():
    stack = STACKS[1]
    n, d, _ = flat([stack])
    with pytest.raises(Exception) as varnel_error:
        MultiLayer([Layer(*layer) for layer in stack]).field(TWO_PI, Polarization.TE, 5)
    with pytest.raises(_native.ModeNotFound) as error:
        _native.field(n, d, TWO_PI, 0, 5, 0.01)
    assert str(error.value) == str(varnel_error.value) == "Mode 5 not found. Only 2 modes (0->1) available."
    assert (error.value.mode, error.value.available) == (5, 2)
    assert isinstance(error.value, IndexError)
    copy = pickle.loads(pickle.dumps(error.value))
    assert (type(copy), str(copy), copy.mode, copy.available) == (
        _native.ModeNotFound, str(error.value), 5, 2)


@pytest.mark.parametrize("step", [0.0, -0.01, math.nan, 1e9])
def test_a_grid_that_cannot_be_sampled_raises_value_error(step):
    n, d, _ = flat([STACKS[1]])
    with pytest.raises(ValueError, match=r"^the field cannot be sampled with step "):
        _native.field(n, d, TWO_PI, 0, 0, step)


def test_point_error_names_the_first_failing_point_in_point_order():
    # Stack 1 at the NaN omega and stack 2 (no layers) at every omega fail;
    # a NaN omega has no range to scan, an empty stack no index range.
    stacks = [STACKS[1], STACKS[0], []]
    omegas = np.array([TWO_PI, 3.0, math.nan])
    bad = stacks[:1] + [[(1.0, 1.0), (math.inf, 1.0), (1.0, 1.0)]] + stacks[2:]
    for workers in (1, 2, 3):
        with pytest.raises(_native.PointError) as error:
            neffs_batch(stacks, omegas, 0, workers)
        assert str(error.value) == ("stack 0, omega nan: cannot form an evenly spaced sequence "
                                    "from nan to nan with step 0.01")
        assert (error.value.stack, error.value.omega_index) == (0, 2)
        assert math.isnan(error.value.omega)
        with pytest.raises(_native.PointError) as error:
            neffs_batch(bad, omegas[:2], 0, workers)
        assert str(error.value).startswith("stack 1, omega 6.283185307179586: cannot form")
        assert (error.value.stack, error.value.omega_index, error.value.omega) == (1, 0, TWO_PI)
    assert issubclass(_native.PointError, ValueError)
    # A failure in a worker process of an executor comes back pickled.
    copy = pickle.loads(pickle.dumps(error.value))
    assert type(copy) is _native.PointError
    assert (str(copy), copy.stack, copy.omega_index, copy.omega) == (
        str(error.value), 1, 0, TWO_PI)


N, D, OFFSETS = flat(STACKS[:2])
GOOD = (N, D, OFFSETS, np.array([TWO_PI]), 0, 1)


def replaced(position, value):
    arguments = list(GOOD)
    arguments[position] = value
    return arguments


@pytest.mark.parametrize(
    "arguments, kind, message",
    [
        (replaced(0, list(N)), TypeError, "argument 'n': expected a buffer of float64 (format 'd'), not 'list'"),
        (replaced(1, b"12345678" * 6), TypeError,
         "argument 'd': expected a buffer of float64 (format 'd'), got format 'B' of 1 bytes"),
        (replaced(0, N.astype(np.float32)), TypeError,
         "argument 'n': expected a buffer of float64 (format 'd'), got format 'f' of 4 bytes"),
        (replaced(2, OFFSETS.astype(np.int32)), TypeError,
         "argument 'offsets': expected a buffer of int64 (format 'q'), got format 'i' of 4 bytes"),
        (replaced(2, OFFSETS.astype(np.uint64)), TypeError,
         "argument 'offsets': expected a buffer of int64 (format 'q'), got format 'L' of 8 bytes"),
        (replaced(3, np.array([TWO_PI], dtype=">f8")), TypeError,
         "argument 'omegas': expected a buffer of float64 (format 'd'), got format '>d' of 8 bytes"),
        (replaced(0, np.repeat(N, 2)[::2]), ValueError, "argument 'n': expected a C-contiguous buffer"),
        (replaced(1, D.reshape(2, 3)), ValueError,
         "argument 'd': expected a one-dimensional buffer, got 2 dimensions"),
        (replaced(3, np.float64(1.0)), ValueError,
         "argument 'omegas': expected a one-dimensional buffer, got 0 dimensions"),
        (replaced(0, N[:5]), ValueError, "n holds 5 layers but d holds 6"),
        (replaced(2, np.array([0, 4, 3, 6])), ValueError,
         "offsets must not decrease, but offsets[2] = 3 < offsets[1] = 4"),
        (replaced(2, np.array([0, 3, 7])), ValueError, "offsets must end at the number of layers, 6, not 7"),
        (replaced(2, np.array([1, 6])), ValueError, "offsets must start at 0, not 1"),
        (replaced(2, np.array([], dtype=np.int64)), ValueError, "offsets needs at least one entry (0)"),
        (replaced(4, 2), ValueError, "argument 'polarization': must be 0 (TE) or 1 (TM), not 2"),
        (replaced(4, -1), ValueError, "argument 'polarization': must be an int >= 0, not -1"),
        (replaced(4, "TE"), TypeError, "argument 'polarization': expected an int, not 'str'"),
        (replaced(5, 0), ValueError, "argument 'workers': must be an int >= 1, not 0"),
        (replaced(5, 1.0), TypeError, "argument 'workers': expected an int, not 'float'"),
        (GOOD[:5], TypeError, "neffs_batch() takes exactly 6 positional arguments (5 given)"),
    ],
)
def test_bad_arguments_raise_type_or_value_error(arguments, kind, message):
    for function in (_native.neffs_batch, _native.count_batch):
        with pytest.raises(kind) as error:
            function(*arguments)
        assert str(error.value) == message.replace("neffs_batch", function.__name__)


def test_complex_neffs_arguments_are_checked():
    n = np.array([1.444, 0.0, 3.476, 0.01, 1.444, 0.0])
    d = np.array([1.0, 0.22, 1.0])
    region = np.array([], dtype=np.float64)
    cases = [
        ((n, d, TWO_PI, 0, 4, region), ValueError, "argument 'sheets': must be 0 to 3, not 4"),
        ((n, d, TWO_PI, 2, 0, region), ValueError,
         "argument 'polarization': must be 0 (TE) or 1 (TM), not 2"),
        ((n, d.astype(np.float32), TWO_PI, 0, 0, region), TypeError,
         "argument 'd': expected a buffer of float64 (format 'd'), got format 'f' of 4 bytes"),
        ((n, d, "1", 0, 0, region), TypeError, "argument 'omega': expected a float, not 'str'"),
        ((n, d, TWO_PI, 0, 0), TypeError, "complex_neffs() takes exactly 6 positional arguments (5 given)"),
    ]
    for arguments, kind, message in cases:
        with pytest.raises(kind) as error:
            _native.complex_neffs(*arguments)
        assert str(error.value) == message
    values, _ = _native.complex_neffs(n, d, TWO_PI / 1.55, 0, 0, region)
    assert np.frombuffer(values, dtype=np.complex128).size == 1


def test_complex_neffs_batch_arguments_are_checked():
    n = np.array([1.444, 0.0, 3.476, 0.01, 1.444, 0.0])
    d = np.array([1.0, 0.22, 1.0])
    offsets = np.array([0, 3])
    omegas = np.array([TWO_PI / 1.55])
    roots = np.array([2])
    good = (n, d, offsets, omegas, 0, 1, roots, None, False)

    def replaced(i, value):
        return good[:i] + (value,) + good[i + 1:]

    cases = [
        (replaced(6, np.array([2, 2])), ValueError, "argument 'roots': expected one entry per stack, 1, got 2"),
        (replaced(6, np.array([4])), ValueError, "argument 'roots': must hold 0 to 3, not 4"),
        (replaced(0, n[:5]), ValueError, "n holds 5 doubles, not a (re, im) pair for each of the 3 layers"),
        (replaced(8, 1), TypeError, "argument 'track': expected a bool, not 'int'"),
        (replaced(7, -1), ValueError, "max_modes must be 0 or more, got -1"),
        (good[:8], TypeError, "complex_neffs_batch() takes exactly 9 positional arguments (8 given)"),
    ]
    for arguments, kind, message in cases:
        with pytest.raises(kind) as error:
            _native.complex_neffs_batch(*arguments)
        assert str(error.value) == message
    counts, values = _native.complex_neffs_batch(*good)
    single, _ = _native.complex_neffs(n, d, TWO_PI / 1.55, 0, 0, np.array([], dtype=np.float64))
    assert np.frombuffer(counts, dtype=np.int64).tolist() == [1] and values == single
    # One (re, im) pair per layer and omega.
    per_omega = np.repeat(n.reshape(3, 1, 2), 2, axis=1).reshape(-1)
    counts, values = _native.complex_neffs_batch(per_omega, d, offsets, np.repeat(omegas, 2), 0, 1, roots,
                                                 None, False)
    assert values == single + single


def test_any_8_byte_native_buffer_of_the_right_type_is_accepted():
    expected = neffs_batch(STACKS[:2], [TWO_PI])
    counts, values = _native.neffs_batch(
        array.array("d", N), memoryview(D).toreadonly(), array.array("q", OFFSETS),
        np.array([TWO_PI]).astype("=f8"), 0, 10**30,  # more workers than points, even than 2**63
    )
    assert np.frombuffer(counts, dtype=np.int64).tolist() == expected[0].tolist()
    assert bits(np.frombuffer(values)).tolist() == bits(expected[1]).tolist()
    if array.array("l").itemsize == 8:
        counts, _ = _native.neffs_batch(N, D, array.array("l", OFFSETS), np.array([TWO_PI]), 0, 1)
        assert np.frombuffer(counts, dtype=np.int64).tolist() == expected[0].tolist()


def test_field_arguments_are_checked():
    n, d, _ = flat([STACKS[1]])
    with pytest.raises(ValueError, match=r"^n holds 3 layers but d holds 2$"):
        _native.field(n, d[:2], TWO_PI, 0, 0, 0.01)
    with pytest.raises(ValueError, match=r"^argument 'mode': must be an int >= 0, not -1$"):
        _native.field(n, d, TWO_PI, 0, -1, 0.01)
    # A mode number beyond any count is a mode that does not exist.
    with pytest.raises(_native.ModeNotFound, match=r"^Mode 9223372036854775807 not found. Only 2 modes"):
        _native.field(n, d, TWO_PI, 0, 2**100, 0.01)
    with pytest.raises(TypeError, match=r"^argument 'omega': expected a float, not 'str'$"):
        _native.field(n, d, "1", 0, 0, 0.01)
    with pytest.raises(_native.PointError, match=r"^stack 0, omega 1.0: the index range of a stack without"):
        _native.field(n[:0], d[:0], 1.0, 0, 0, 0.01)


def test_the_interpreter_lock_is_released_while_a_batch_computes():
    # Some 0.5 s of searches on one worker thread (a sampled search of this
    # stack takes about 0.1 ms); meanwhile this thread sleeps 20 ms. Were the
    # lock held, the sleep could only end with the batch.
    arguments = (*flat([STACKS[0]] * 5000), np.array([TWO_PI / 1.55]), 0, 1)
    entering = threading.Event()
    batch = []

    def run():
        entering.set()
        started = time.perf_counter()
        _native.neffs_batch(*arguments)
        batch.append(time.perf_counter() - started)

    thread = threading.Thread(target=run)
    thread.start()
    entering.wait()
    started = time.perf_counter()
    time.sleep(0.02)
    slept = time.perf_counter() - started
    thread.join()
    assert batch[0] > 0.1  # long enough to tell the two apart
    assert slept < batch[0] / 2, (slept, batch)


def test_batches_called_from_several_python_threads_at_once_keep_their_bits():
    expected = neffs_batch(STACKS, OMEGAS, 1, 2)
    results = [None] * 4

    def run(slot):
        results[slot] = neffs_batch(STACKS, OMEGAS, 1, 2)

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for counts, values in results:
        assert counts.tolist() == expected[0].tolist()
        assert bits(values).tolist() == bits(expected[1]).tolist()


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
def test_ctrl_c_stops_a_long_batch_within_100_ms():
    # At omega 1e4 each of these 2000 points takes a long search (tens of
    # seconds in all); a timer thread sends SIGINT after 0.2 s.
    n, d, offsets = flat([STACKS[2]] * 1000)
    omegas = np.array([1e4, 2e4])
    latencies = ctrl_c_latencies(lambda: _native.neffs_batch(n, d, offsets, omegas, 0, 2), KeyboardInterrupt)
    # The median, so that one scheduling hiccup of a loaded machine does not decide.
    assert sorted(latencies)[1] < 0.1, latencies
    # Nothing is left behind: the next batch runs normally.
    assert neffs_batch(STACKS[:1], [TWO_PI / 1.55])[0].tolist() == [1]


@pytest.mark.skipif(not hasattr(os, "fork") or UNDER_SANITIZER, reason="needs os.fork (and no sanitizer runtime)")
def test_a_forked_child_runs_batches_on_a_pool_of_its_own():
    # The pool's threads live on after a batch; a forked child has none of
    # them, and its first batch starts its own.
    expected = neffs_batch(STACKS, OMEGAS, 0, 2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads
        pid = os.fork()
    if pid == 0:
        same = False
        try:
            counts, values = neffs_batch(STACKS, OMEGAS, 0, 2)
            same = counts.tolist() == expected[0].tolist() and bits(values).tolist() == bits(expected[1]).tolist()
        finally:
            os._exit(0 if same else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def long_calls():
    """Calls of every kind that run for a second or more, each built on
    demand (the large ones cost memory): name -> function making the call."""
    import varnelkit as vk

    bragg = [(1.0, 1.0)] + [(2.0, 0.3), (1.5, 0.2)] * 50 + [(1.0, 1.0)]
    mirror = [(1.0, 1.0)] + [(2.0, 0.3), (1.5, 0.2)] * 20 + [(1.0, 1.0)]

    def random_stack_mode():
        rng = np.random.default_rng(1)
        inner = [(float(n), 0.3) for n in 1.444 + 0.6 * rng.random(200_000)]
        stack = vk.Stack([(1.444, 1.0)] + inner + [(1.444, 1.0)])  # some 4 s per mode
        return lambda: stack.mode(1.55, "TE", 1000)

    def field_at_many_points():
        mode = vk.Stack([(1.444, 2.0), (3.476, 0.22), (1.444, 2.0)]).mode(1.55)
        x = np.linspace(-2.0, 2.0, 10_000_000)  # some 2 s
        return lambda: mode.field(x)

    return {
        "refined roots of 102 layers at omega 5e3": lambda: lambda: vk.Stack(bragg).neffs(omega=5e3),
        "sampled search of 42 layers at omega 2e3": lambda: lambda: vk.Stack(mirror).neffs(omega=2e3,
                                                                                      refine=False),
        "one mode of 200,000 layers": random_stack_mode,
        "a field at 10 million points": field_at_many_points,
        "a sweep on two threads": lambda: lambda: vk.sweep([vk.Stack(bragg)] * 4, omega=[5e3], workers=2),
    }


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
@pytest.mark.skipif(UNDER_SANITIZER, reason="gigabytes of fields and seconds of searches: the latency "
                    "of a poll is what matters, and the sanitizers' runtime measures it wrongly")
@pytest.mark.parametrize("name", list(long_calls()))
def test_ctrl_c_stops_every_long_call_within_100_ms(name):
    # Each runs on the calling thread with the interpreter lock released and
    # takes the lock back every few milliseconds to run the signal handlers.
    call = long_calls()[name]()
    latencies = ctrl_c_latencies(call, KeyboardInterrupt, delay=0.3)
    # The median, so that one scheduling hiccup of a loaded machine does not decide.
    assert sorted(latencies)[1] < 0.1, latencies


def test_module_surface():
    assert sorted(name for name in dir(_native) if not name.startswith("__")) == [
        "CertificationError", "ModeNotFound", "PointError", "complex_neffs", "complex_neffs_batch",
        "count", "count_at", "count_batch", "field", "init_stack", "light_line_mismatch",
        "listed_mode", "mode", "mode_field", "mode_overlap", "neffs",
        "neffs_at", "neffs_batch", "refined_neffs_batch", "set_stack_classes"]
    assert _native.PointError.__module__ == "varnelkit._native"
    assert _native.neffs_batch.__text_signature__ == \
        "(n, d, offsets, omegas, polarization, workers, max_modes=None, track=False, /)"
    assert _native.refined_neffs_batch.__text_signature__ == \
        "(n, d, offsets, omegas, polarization, workers, max_modes=None, track=False, /)"
    assert _native.complex_neffs_batch.__text_signature__ == \
        "(n, d, offsets, omegas, polarization, workers, roots, max_modes, track, /)"
    assert _native.field.__text_signature__ == "(n, d, omega, polarization, mode, step, /)"
    assert varnel.MultiLayer is MultiLayer  # both modules load side by side
