"""sweep: every stack at every wavelength, NaN-padded, the same bits on threads,
process pools and a Dask cluster."""

import multiprocessing
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest

import varnelkit as vk
from kit_cases import CLASSIC, SOI, TWO_PI, UNDER_SANITIZER, bits, ctrl_c_latencies, random_cases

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
def test_process_pool_executor(stacks, local, complex_local):
    spawn = multiprocessing.get_context("spawn")  # no fork of a threaded test process
    with ProcessPoolExecutor(2, mp_context=spawn) as executor:
        assert same_bits(vk.sweep(stacks, WAVELENGTHS, executor=executor), local["TE"])
        assert same_bits(vk.sweep(stacks, WAVELENGTHS, "TM", executor=executor, chunk_size=5,
                                  workers=2), local["TM"])
        # Stacks with lossy materials travel as complex indices at every wavelength.
        assert same_bits(vk.sweep(COMPLEX_SWEPT, COMPLEX_WAVELENGTHS, "TM", executor=executor,
                                  chunk_size=2), complex_local["TM"])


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


# ---------------------------------------------------------------------------
# Stacks with complex indices and lossy materials

GOLD = vk.materials.gold
SILICA = vk.materials.silica
LOSSY_SOI = vk.Stack([(1.444, 1.0), (complex(3.476, 1e-3), 0.22), (1.444, 1.0)])
# A sweep of complex stacks (thin gold films, TM: their two plasmons) with a
# stack of real indices and one of lossless materials among them.
COMPLEX_SWEPT = [
    vk.Stack([(SILICA, 1.0), (GOLD, 0.02), (SILICA, 1.0)]),
    LOSSY_SOI,
    SOI,
    vk.Stack([(SILICA, 1.0), (GOLD, 0.05), (1.0, 1.0)]),
    vk.Stack([(SILICA, 1.0), (vk.materials.silicon_nitride, 0.4), (1.0, 1.0)]),
]
COMPLEX_WAVELENGTHS = np.array([0.8, 1.0, 1.31, 1.55])


def neffs_loop(stacks, wavelengths, polarization, **options):
    """Stack.neffs at every point, as a user's loop makes them."""
    return [[stack.neffs(float(wavelength), polarization, **options) for wavelength in wavelengths]
            for stack in stacks]


@pytest.fixture(scope="module")
def complex_local():
    return {pol: vk.sweep(COMPLEX_SWEPT, COMPLEX_WAVELENGTHS, pol) for pol in ("TE", "TM")}


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_a_sweep_with_complex_stacks_is_complex_and_each_point_has_the_bits_of_neffs(
        complex_local, polarization):
    result = complex_local[polarization]
    assert result.dtype == np.complex128
    loop = neffs_loop(COMPLEX_SWEPT, COMPLEX_WAVELENGTHS, polarization)
    assert result.shape == (len(COMPLEX_SWEPT), COMPLEX_WAVELENGTHS.size,
                            max(neffs.size for row in loop for neffs in row))
    for s, row in enumerate(loop):
        for w, neffs in enumerate(row):
            # A stack of real indices keeps its float64 bits, imaginary part 0.
            assert bits(result[s, w, :neffs.size].tolist()) == bits(neffs.astype(complex).tolist())
            assert np.isnan(result[s, w, neffs.size:].real).all()
            assert np.isnan(result[s, w, neffs.size:].imag).all()
    if polarization == "TM":  # the two plasmons of the 20 nm film from 1 um on
        assert np.isfinite(result[0, 1:, :2]).all()


def test_complex_sweeps_give_the_same_bits_on_threads_chunks_and_by_omega(complex_local):
    expected = complex_local["TM"]
    assert same_bits(vk.sweep(COMPLEX_SWEPT, COMPLEX_WAVELENGTHS, "TM", workers=1), expected)
    with ThreadPoolExecutor(2) as executor:
        for chunk_size in (None, 2):
            assert same_bits(vk.sweep(COMPLEX_SWEPT, COMPLEX_WAVELENGTHS, "TM", executor=executor,
                                      chunk_size=chunk_size), expected)
    # omega= evaluates the materials at 2 pi / omega, which here rounds to the
    # wavelengths' own bits at three of the four.
    by_omega = vk.sweep(COMPLEX_SWEPT, omega=TWO_PI / COMPLEX_WAVELENGTHS, polarization="TM")
    loop = neffs_loop(COMPLEX_SWEPT, (TWO_PI / (TWO_PI / COMPLEX_WAVELENGTHS)).tolist(), "TM")
    for s, row in enumerate(loop):
        for w, neffs in enumerate(row):
            assert bits(by_omega[s, w, :neffs.size].tolist()) == bits(neffs.astype(complex).tolist())


def test_complex_sweep_options():
    stacks = COMPLEX_SWEPT[:2]
    full = vk.sweep(stacks, COMPLEX_WAVELENGTHS, "TM")
    first = vk.sweep(stacks, COMPLEX_WAVELENGTHS, "TM", max_modes=1)
    assert same_bits(first, np.ascontiguousarray(full[:, :, :1]))
    # refine= reaches the stacks of real indices among complex ones.
    sampled = vk.sweep([LOSSY_SOI, SOI], [1.55], refine=False)
    assert bits(sampled[1, 0].tolist()) == bits(SOI.neffs(1.55, refine=False).astype(complex).tolist())
    # Empty sweeps keep their shape and type.
    assert vk.sweep(stacks, []).shape == (2, 0, 0) and vk.sweep(stacks, []).dtype == np.complex128
    assert vk.sweep([LOSSY_SOI], [1.55]).shape == (1, 1, 1)
    # Materials are checked over the whole sweep, as for real stacks.
    with pytest.raises(ValueError, match=r"is valid from .* um; got 20.0 um"):
        vk.sweep(stacks, [1.55, 20.0])


def test_a_complex_sweep_too_large_to_lay_out_is_refused_naming_its_point(monkeypatch):
    from varnelkit import _sweep

    monkeypatch.setattr(_sweep, "OUTPUT_LIMIT", 100)
    with pytest.raises(ValueError, match=r"^the sweep's result would take .* \(2 stacks x 4 points x "
                       r"2 modes of complex128\): stack 0 guides 2 modes at wavelengths\[0\] = 0.8; "
                       r"pass max_modes="):
        vk.sweep(COMPLEX_SWEPT[:2], COMPLEX_WAVELENGTHS, "TM")


# 1 um of gold: the plasmons of its two faces are closer than a double
# resolves, so its complex search cannot certify its list.
# 1 um of gold between claddings one ulp apart: no mirror image (whose even
# and odd plasmons are searched apart), so its two faces' plasmons, closer
# than a double resolves, cannot be listed one by one.
THICK_GOLD = vk.Stack([(1.444, 1.0), (complex(np.sqrt(complex(-95.0, 11.0))), 1.0), (np.nextafter(1.444, 2.0), 1.0)])


def test_a_point_that_cannot_be_certified_raises_certification_error_naming_it():
    stacks = [LOSSY_SOI, SOI, LOSSY_SOI, THICK_GOLD, LOSSY_SOI]
    with pytest.raises(vk.CertificationError) as single:
        THICK_GOLD.neffs(1.31, "TM")
    with pytest.raises(vk.CertificationError) as local:
        vk.sweep(stacks, [1.31, 1.55], "TM")
    omega = TWO_PI / 1.31
    assert (local.value.stack, local.value.omega_index, local.value.omega) == (3, 0, omega)
    reason = str(single.value)
    assert "two faces of a thick metal film" in reason
    assert str(local.value) == f"stack 3, omega {omega!r} (wavelengths[0] = 1.31): {reason}"
    with ThreadPoolExecutor(2) as executor:
        with pytest.raises(vk.CertificationError) as chunked:
            vk.sweep(stacks, [1.31, 1.55], "TM", executor=executor, chunk_size=2)
    assert str(chunked.value) == str(local.value) and chunked.value.stack == 3
    with pytest.raises(vk.CertificationError, match=rf"^stack 3, omega {omega!r}: "):
        vk.sweep(stacks, omega=[omega], polarization="TM")


def test_a_leaky_sweep_lists_each_point_as_neffs_leaky_does():
    stacks = [COMPLEX_SWEPT[0], SOI]
    swept = vk.sweep(stacks, COMPLEX_WAVELENGTHS[1:], "TM", leaky=True)
    assert isinstance(swept, vk.LeakyModes)
    assert swept.neff.shape == swept.kind.shape == swept.leaky_first.shape == swept.leaky_last.shape
    assert set(swept.kind.ravel().tolist()) == {"bound", "improper", ""}
    for s, row in enumerate(neffs_loop(stacks, COMPLEX_WAVELENGTHS[1:], "TM", leaky=True)):
        for w, modes in enumerate(row):
            size = modes.neff.size
            assert bits(swept.neff[s, w, :size].tolist()) == bits(modes.neff.tolist())
            assert swept.kind[s, w, :size].tolist() == modes.kind.tolist()
            assert swept.leaky_first[s, w, :size].tolist() == modes.leaky_first.tolist()
            assert swept.leaky_last[s, w, :size].tolist() == modes.leaky_last.tolist()
            assert (swept.kind[s, w, size:] == "").all() and not swept.leaky_first[s, w, size:].any()


@pytest.mark.skipif(sys.platform == "win32", reason="needs POSIX signals")
def test_ctrl_c_stops_a_long_complex_sweep_within_100_ms():
    # 200 lossy multilayers take tens of seconds; SIGINT comes after 0.2 s.
    stack = vk.Stack([(1.444, 1.0)] + [(complex(2.0, 1e-3), 0.2), (1.444, 0.3)] * 20 + [(1.444, 1.0)])
    latencies = ctrl_c_latencies(lambda: vk.sweep([stack] * 100, [1.0, 1.55], workers=2),
                                 KeyboardInterrupt)
    assert sorted(latencies)[1] < 0.1, latencies
    assert vk.sweep([LOSSY_SOI], [1.55]).shape == (1, 1, 1)  # nothing left behind


# ---------------------------------------------------------------------------
# Modes tracked along the wavelengths

# Two guides 5 um apart: a thin high-index film whose mode falls fast with
# the wavelength and a thick low-index one whose modes barely move. Their
# fundamental modes cross near 1.5 um (split by about 1e-7 there, far below
# a step), so the order by effective index swaps them.
TWO_GUIDES = [(1.444, 1.0), (2.2, 0.12), (1.444, 5.0), (1.6, 1.5), (1.444, 1.0)]
CROSSING_WAVELENGTHS = np.linspace(0.8, 2.0, 61)


def same_points(tracked, ordered):
    """Every point of `tracked` holds the values of the same point of
    `ordered`, bit for bit, in some order (NaN aside)."""
    for t_row, o_row in zip(tracked.reshape(-1, tracked.shape[-1]), ordered.reshape(-1, ordered.shape[-1])):
        t_values = sorted(bits(t_row[~np.isnan(t_row.real)].tolist()))
        o_values = sorted(bits(o_row[~np.isnan(o_row.real)].tolist()))
        if t_values != o_values:
            return False
    return True


@pytest.mark.parametrize("film", [2.2, complex(2.2, 2e-3)], ids=["real", "lossy"])
def test_tracking_keeps_each_curve_through_a_crossing(film):
    layers = list(TWO_GUIDES)
    layers[1] = (film, layers[1][1])
    stack = vk.Stack(layers)
    ordered = vk.sweep([stack], CROSSING_WAVELENGTHS)
    tracked = vk.sweep([stack], CROSSING_WAVELENGTHS, track=True)
    assert tracked.dtype == ordered.dtype and tracked.shape == ordered.shape
    assert same_points(tracked, ordered)
    # In effective-index order the first two columns turn a corner where the
    # modes cross; tracked, each bends no more than the thin film's own curve.
    corner = np.abs(np.diff(ordered[0, :, :2], 2, axis=0)).max()
    bend = np.abs(np.diff(tracked[0, :, :2], 2, axis=0)).max()
    assert corner > 1.5e-3 and bend < 3e-4, (corner, bend)
    # Column 0 is the thin film's mode throughout: below the other at 2 um.
    assert tracked[0, -1, 0].real < tracked[0, -1, 1].real
    # The same rows in a sweep of several stacks, on threads and in chunks.
    with ThreadPoolExecutor(2) as executor:
        several = vk.sweep([SOI, stack], CROSSING_WAVELENGTHS, track=True, executor=executor,
                           chunk_size=1)
    assert same_bits(np.ascontiguousarray(several[1, :, :tracked.shape[2]]), tracked[0])


def test_tracking_a_plasmon_through_a_dielectric_mode():
    # A 20 nm gold film's long-range plasmon (lossy) and the TM mode of a
    # guide 3 um away: their real parts cross near 0.75 um.
    stack = vk.Stack([(SILICA, 1.0), (GOLD, 0.02), (SILICA, 3.0), (1.47, 2.0), (SILICA, 1.0)])
    wavelengths = np.linspace(0.62, 1.0, 20)
    ordered = vk.sweep([stack], wavelengths, "TM")[0]
    tracked = vk.sweep([stack], wavelengths, "TM", track=True)[0]
    assert same_points(tracked[None], ordered[None])
    plasmon, guided = tracked[:, 0], tracked[:, 1]
    assert plasmon[0].real > guided[0].real and plasmon[-1].real < guided[-1].real
    assert (plasmon.imag > 1e-4).all() and (guided.imag < 5e-5).all()


def test_tracking_without_crossings_changes_nothing():
    # A film's modes never cross: tracked, its sweep is the same, whether the
    # modes vanish at their cut-offs (longer wavelengths) or appear.
    wavelengths = np.linspace(0.6, 3.0, 25)
    stacks = [film(0.6), film(1.5)]
    for given in (wavelengths, wavelengths[::-1]):
        assert same_bits(vk.sweep(stacks, given, "TM", track=True), vk.sweep(stacks, given, "TM"))
    assert vk.sweep([SOI], [], track=True).shape == (1, 0, 0)
