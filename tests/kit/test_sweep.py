"""sweep: every stack at every wavelength, NaN-padded, the same bits on threads,
process pools and a Dask cluster."""

import multiprocessing
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest

import varnelkit as vk
from kit_cases import CLASSIC, SOI, TWO_PI, UNDER_SANITIZER, bits, random_cases

not_under_sanitizer = pytest.mark.skipif(
    UNDER_SANITIZER, reason="worker interpreters would start under the AddressSanitizer runtime; "
    "the chunks they run are the native calls the rest of the suite checks")

WAVELENGTHS = np.array([0.8, 1.0, 1.31, 1.55, 2.0])


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def film(thickness):
    """A GaAs film between Al0.3Ga0.7As claddings: more modes as it thickens."""
    return vk.Stack([(3.35, 1.0), (3.55, thickness), (3.35, 1.0)])


# The classic stacks but the Bragg stack (slow, and covered by test_modes.py),
# then seeded random ones.
SWEPT = [(name, layers) for name, layers, _ in CLASSIC if name != "60-layer Bragg stack"] + [
    (f"random {i}", layers) for i, (layers, _) in enumerate(random_cases(seed=7, count=10))]


@pytest.fixture(scope="module")
def stacks():
    return [vk.Stack(layers) for _, layers in SWEPT]


@pytest.fixture(scope="module")
def local(stacks):
    return {pol: vk.sweep(stacks, WAVELENGTHS, pol) for pol in ("TE", "TM")}


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_every_point_is_neffs_padded_with_nan(stacks, local, polarization):
    result = local[polarization]
    counts = [[stack.count(wavelength, polarization) for wavelength in WAVELENGTHS]
              for stack in stacks]
    assert result.dtype == np.float64
    assert result.shape == (len(stacks), WAVELENGTHS.size, max(map(max, counts)))
    for s, stack in enumerate(stacks):
        for w, wavelength in enumerate(WAVELENGTHS):
            neffs = stack.neffs(wavelength, polarization)
            assert bits(result[s, w, :neffs.size].tolist()) == bits(neffs.tolist())
            assert np.isnan(result[s, w, neffs.size:]).all()
    no_mode = [name for name, _ in SWEPT].index("anti-guide, no mode")
    assert np.isnan(result[no_mode]).all()


def test_workers_and_omega_give_the_same_bits(stacks, local):
    assert same_bits(vk.sweep(stacks, WAVELENGTHS, workers=1), local["TE"])
    assert same_bits(vk.sweep(stacks, WAVELENGTHS, workers=2), local["TE"])
    assert same_bits(vk.sweep(stacks, omega=TWO_PI / WAVELENGTHS, polarization="TM"), local["TM"])


def test_empty_sweeps_keep_their_shape():
    assert vk.sweep([SOI], []).shape == (1, 0, 0)
    assert vk.sweep([], WAVELENGTHS).shape == (0, 5, 0)
    assert vk.sweep([SOI], 1.55).shape == (1, 1, 1)  # one wavelength as a scalar
    no_mode = vk.Stack([(1.5, 1.0), (1.2, 1.0), (1.5, 1.0)])
    assert vk.sweep([no_mode], WAVELENGTHS).shape == (1, 5, 0)


def test_a_function_of_a_parameter_builds_the_stacks():
    thicknesses = np.linspace(0.1, 2.0, 12)
    result = vk.sweep(film, WAVELENGTHS, "TM", params=thicknesses)
    assert same_bits(result, vk.sweep([film(d) for d in thicknesses.tolist()], WAVELENGTHS, "TM"))
    periods = vk.sweep(lambda k: vk.Stack([(1.0, 1.0)] + [(2.0, 0.1), (1.5, 0.1)] * k + [(1.0, 1.0)]),
                       [1.0], params=np.arange(1, 4))
    assert periods.shape[:2] == (3, 1)


def test_thread_pool_executor_and_chunks(stacks, local):
    with ThreadPoolExecutor(2) as executor:
        for chunk_size in (None, 1, 4, len(stacks) + 3):
            result = vk.sweep(stacks, WAVELENGTHS, "TM", executor=executor, chunk_size=chunk_size)
            assert same_bits(result, local["TM"]), chunk_size


@not_under_sanitizer
def test_process_pool_executor(stacks, local):
    spawn = multiprocessing.get_context("spawn")  # no fork of a threaded test process
    with ProcessPoolExecutor(2, mp_context=spawn) as executor:
        assert same_bits(vk.sweep(stacks, WAVELENGTHS, executor=executor), local["TE"])
        assert same_bits(vk.sweep(stacks, WAVELENGTHS, "TM", executor=executor, chunk_size=5,
                                  workers=2), local["TM"])


@pytest.mark.parametrize(("refine", "reason"), [
    (False, "the guided modes cannot be counted at omega "),
    (True, "the guided modes cannot be counted at omega "),
])
def test_a_failing_chunk_names_the_stack_in_the_whole_sweep(refine, reason):
    # At a wavelength of 1e-300 the phase across the film passes 2^62
    # half-turns, so its modes cannot be counted, and the point is refused
    # before any search, whichever roots are asked for; a stack of one
    # uniform index has no mode. So stack 5 fails first, in the third chunk
    # of two stacks.
    uniform = vk.Stack([(1.5, 1.0)] * 3)
    stacks = [uniform] * 5 + [SOI] + [uniform] * 3
    omega = TWO_PI / 1e-300
    with ThreadPoolExecutor(2) as executor:
        with pytest.raises(vk.PointError) as error:
            vk.sweep(stacks, [1.55, 1e-300], executor=executor, chunk_size=2, refine=refine)
    assert (error.value.stack, error.value.omega_index, error.value.omega) == (5, 1, omega)
    assert str(error.value).startswith(f"stack 5, omega {omega!r}: {reason}")
    with pytest.raises(vk.PointError) as local_error:
        vk.sweep(stacks, [1.55, 1e-300], refine=refine)
    assert str(local_error.value) == str(error.value)


@not_under_sanitizer
def test_dask_local_cluster_gives_the_local_bits(stacks, local):
    distributed = pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (pip install 'varnel[dask]')")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            executor = client.get_executor()
            result = vk.sweep(stacks, WAVELENGTHS, "TM", executor=executor, chunk_size=4)
    assert same_bits(result, local["TM"])


# ---------------------------------------------------------------------------
# Stacks of materials


class CountedTable(vk.materials.Tabulated):
    """A table (evaluated in Python) that counts the calls made of it."""

    calls = 0

    def __call__(self, wavelength):
        type(self).calls += 1
        return super().__call__(wavelength)


def test_a_material_sweep_evaluates_each_material_once_and_gives_the_bits_of_neffs():
    table = CountedTable((1.2, 1.5, 1.8), (3.6, 3.5, 3.45))
    stacks = ([vk.Stack([(vk.materials.silica, 1.0), (table, t), (vk.materials.air, 1.0)])
               for t in (0.2, 0.5, 0.9)]
              + [vk.Stack([(vk.materials.silica, 1.0), (vk.materials.silicon, 0.4), (1.0, 1.0)]),
                 SOI])
    wavelengths = np.linspace(1.25, 1.75, 7)
    CountedTable.calls = 0
    swept = vk.sweep(stacks, wavelengths, "TM")
    assert CountedTable.calls == 1  # all stacks, all wavelengths, one array call
    for s, stack in enumerate(stacks):
        for w, wavelength in enumerate(wavelengths.tolist()):
            expected = stack.neffs(wavelength, "TM")
            assert bits(swept[s, w, :expected.size].tolist()) == bits(expected.tolist())
            assert np.all(np.isnan(swept[s, w, expected.size:]))
    # Chunks of stacks on an executor carry every wavelength's indices.
    with ThreadPoolExecutor(2) as executor:
        for chunk_size in (1, 2):
            assert same_bits(vk.sweep(stacks, wavelengths, "TM", executor=executor,
                                      chunk_size=chunk_size), swept)
    assert same_bits(vk.sweep(stacks, omega=TWO_PI / wavelengths, polarization="TM"), swept)
    with pytest.raises(ValueError, match="silica is valid from 0.21 to 3.71 um; got 4.0 um"):
        vk.sweep(stacks, [1.5, 4.0])
    assert vk.sweep(stacks, []).shape == (len(stacks), 0, 0)
