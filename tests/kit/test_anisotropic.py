"""Layers with diagonal permittivity: every mode against an independent
30-digit reference, the isotropic limit to the bit, the fields' continuity,
the group index, lithium niobate's cuts, and the stack's other doors."""

from __future__ import annotations

import json
import math
import pickle
import random

import numpy as np
import pytest

import varnelkit as vk
from varnelkit import materials

import anisotropic_reference as ar

LN_Z = vk.Anisotropic(nx=2.1376, ny=2.2111, nz=2.2111)  # z-cut lithium niobate near 1.55 um


def kit_layers(layers: list) -> list:
    """The reference's ((nx, ny, nz), d) layers as a Stack's."""
    return [(vk.Anisotropic(*n) if isinstance(n, tuple) else n, d) for n, d in layers]


@pytest.mark.parametrize("seed", range(24))
def test_every_mode_of_random_biaxial_stacks_against_the_reference(seed: int) -> None:
    # Mixed biaxial stacks, two cores behind thin and thick barriers, and
    # lithium niobate films of three orientations: the same modes, none
    # missing, none extra, each within a few ulp of the 40-digit root.
    drawn = ar.random_biaxial_stack(random.Random(seed))
    stack = vk.Stack(kit_layers(drawn.layers))
    for polarization in ("TE", "TM"):
        expected = [float(n) for n in ar.guided_neffs(drawn.layers, drawn.wavelength, polarization)]
        found = stack.neffs(drawn.wavelength, polarization)
        assert found.size == len(expected) == stack.count(drawn.wavelength, polarization), \
            (drawn.kind, polarization)
        np.testing.assert_allclose(found, expected, rtol=4e-15, atol=0.0,
                                   err_msg=f"{drawn.kind} {polarization}")


@pytest.mark.parametrize("core, cladding", [
    ((2.138, 2.211, 2.211), (1.444, 1.444, 1.444)),  # z-cut film in silica
    ((2.211, 2.211, 2.138), (1.444, 1.444, 1.444)),  # optic axis along the guide
    ((1.52, 1.6, 1.71), (1.45, 1.46, 1.5)),          # biaxial core, uniaxial cladding
    ((1.8, 1.8, 5.0), (1.2, 1.2, 1.0)),              # eps_z / eps_x far from 1
])
def test_symmetric_slabs_match_their_closed_forms(core: tuple, cladding: tuple) -> None:
    layers = [(cladding, 1.0), (core, 2.0), (cladding, 1.0)]
    stack = vk.Stack(kit_layers(layers))
    tm = [float(n) for n in ar.symmetric_uniaxial_tm(core, cladding, 2.0, 1.0)]
    te = [float(n) for n in ar.symmetric_uniaxial_te(core, cladding, 2.0, 1.0)]
    np.testing.assert_allclose(stack.neffs(1.0, "TM"), tm, rtol=4e-15, atol=0.0)
    np.testing.assert_allclose(stack.neffs(1.0, "TE"), te, rtol=4e-15, atol=0.0)
    # Cut-off of TM1: kx d = pi on the cladding's line, kx^2 =
    # (eps_z / eps_x)(eps_x - eps_x,clad) (2 pi / wavelength)^2.
    ratio = core[2] ** 2 / core[0] ** 2
    expected = 2.0 * 2.0 * math.sqrt(ratio * (core[0] ** 2 - cladding[0] ** 2))  # 2 d sqrt(.) / m
    assert stack.cutoff_wavelength("TM", 1) == pytest.approx(expected, rel=1e-12)


def test_equal_indices_are_the_isotropic_layer_to_the_bit() -> None:
    plain = vk.Stack([(1.444, 2.0), (2.0, 0.4), (1.6, 0.7), (3.476, 0.22), (1.0, 1.0)])
    same = vk.Stack([(vk.Anisotropic(n, n, n), d) for n, d in plain.layers])
    x = np.linspace(-1.0, 2.5, 301)
    for polarization in ("TE", "TM"):
        assert same.count(1.55, polarization) == plain.count(1.55, polarization)
        np.testing.assert_array_equal(same.neffs(1.55, polarization), plain.neffs(1.55, polarization))
        np.testing.assert_array_equal(same.neffs(1.55, polarization, refine=False),
                                      plain.neffs(1.55, polarization, refine=False))
        for m in range(plain.count(1.55, polarization)):
            a, b = same.mode(1.55, polarization, m), plain.mode(1.55, polarization, m)
            assert (a.neff, a.group_index, a.effective_width) == (b.neff, b.group_index, b.effective_width)
            assert a.stack is same
            for name in ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
                np.testing.assert_array_equal(a.field(x).component(name), b.field(x).component(name))


def test_te_sees_ny_and_tm_with_nx_equal_to_nz_is_isotropic() -> None:
    # An x-cut film along crystal y, (no, ne, no): TE sees ne, TM no alone.
    film = materials.lithium_niobate("x", "y")
    stack = vk.Stack([(materials.silica, 2.0), (film, 0.6), (materials.air, 1.0)])
    for polarization, component in (("TE", materials.lithium_niobate_e),
                                    ("TM", materials.lithium_niobate_o)):
        plain = vk.Stack([(materials.silica, 2.0), (component, 0.6), (materials.air, 1.0)])
        np.testing.assert_array_equal(stack.neffs(1.55, polarization), plain.neffs(1.55, polarization))
        assert stack.mode(1.55, polarization, 0).nz is None


def test_tm_fields_are_continuous_where_maxwell_says() -> None:
    # Hy and Ez (tangential) and the normal D, eps_x Ex, across every
    # interface of a z-cut film on a buffer, and the mode orthogonal to its
    # neighbours.
    layers = [(1.444, 2.0), (LN_Z, 0.8), (vk.Anisotropic(1.5, 1.55, 1.7), 0.3), (1.0, 1.0)]
    stack = vk.Stack(layers)
    nx = [1.444, 2.1376, 1.5, 1.0]
    edges = np.cumsum([0.0, 0.8, 0.3])
    left, right = np.nextafter(edges, -np.inf), edges
    modes = [stack.mode(1.0, "TM", m) for m in range(stack.count(1.0, "TM"))]
    assert len(modes) >= 2
    for mode in modes:
        a, b = mode.field(left), mode.field(right)
        scale = np.max(np.abs(mode.field(np.linspace(-1, 2, 400)).Hy))
        np.testing.assert_allclose(a.Hy, b.Hy, atol=1e-12 * scale)
        np.testing.assert_allclose(a.Ez, b.Ez, atol=1e-11 * scale)
        np.testing.assert_allclose(a.Ex * np.square(nx[:3]), b.Ex * np.square(nx[1:]), atol=1e-11 * scale)
        for other in modes:
            if other is not mode:
                assert mode.overlap(other) < 1e-20
        assert math.fsum(mode.power_fractions) == pytest.approx(1.0, abs=1e-14)


@pytest.mark.parametrize("polarization", ["TE", "TM"])
def test_group_index_is_the_slope_of_the_reference_roots(polarization: str) -> None:
    layers = [((1.0, 1.0, 1.2), 1.0), ((2.1, 2.0, 1.9), 0.4), ((1.6, 1.7, 1.75), 0.7),
              ((2.3, 2.4, 2.6), 0.3), ((1.45, 1.45, 1.5), 1.0)]
    stack = vk.Stack(kit_layers(layers))
    for m in range(stack.count(1.0, polarization)):
        expected = float(ar.group_index(layers, 1.0, polarization, m, dps=30))
        assert stack.mode(1.0, polarization, m).group_index == pytest.approx(expected, rel=1e-13)


def test_dispersion_and_plot_take_anisotropic_material_stacks() -> None:
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    stack = vk.Stack([(materials.silica, 2.0), (materials.lithium_niobate("z"), 0.6),
                      (materials.air, 1.0)])
    found = stack.dispersion([1.5, 1.55, 1.6], "TM")
    for i, wavelength in enumerate(found.wavelength):
        mode = stack.mode(float(wavelength), "TM", 0)
        assert (found.neff[i], found.group_index[i]) == (mode.neff, mode.group_index)
    assert np.all(np.isfinite(found.D))
    figure = plt.figure()
    drawn = vk.plot_modes(stack, 1.55, "TM", modes=[0])
    assert drawn.index_ax.get_ylabel().endswith("(nx)")
    plt.close(figure)


@pytest.mark.parametrize("cut, propagation, expected", [
    ("z", None, ("e", "o", "o")),
    ("z", "y", ("e", "o", "o")),
    ("x", "y", ("o", "e", "o")),
    ("x", "z", ("o", "o", "e")),
    ("y", "x", ("o", "e", "o")),
    ("Y", "Z", ("o", "o", "e")),
])
def test_lithium_niobate_cuts(cut: str, propagation: str | None, expected: tuple) -> None:
    crystal = materials.lithium_niobate(cut, propagation)
    ordinary, extraordinary = materials.lithium_niobate_o, materials.lithium_niobate_e
    assert (crystal.nx, crystal.ny, crystal.nz) == tuple(
        extraordinary if axis == "e" else ordinary for axis in expected)
    assert crystal(1.55) == tuple(extraordinary(1.55) if axis == "e" else ordinary(1.55)
                                  for axis in expected)


@pytest.mark.parametrize("call, error, match", [
    (lambda: materials.lithium_niobate("x"), ValueError, "needs propagation"),
    (lambda: materials.lithium_niobate("x", "x"), ValueError, "propagation must be one of"),
    (lambda: materials.lithium_niobate("w"), ValueError, "cut must be"),
    (lambda: vk.Anisotropic(1.5, -1.0, 1.5), ValueError, "ny must be positive"),
    (lambda: vk.Anisotropic(1.5, 1.5, "2"), TypeError, "nz must be a number"),
    (lambda: vk.Anisotropic(1.5, True, 1.5), TypeError, "ny must be a number"),
    (lambda: vk.Anisotropic(complex(math.nan, 0), 1.5, 1.5), ValueError, "complex nx"),
    (lambda: vk.Stack([(1.444, 2), (LN_Z, 0.5), (1.0, 1)]).neffs(1.55, "TM", refine=False),
     ValueError, "refined search"),
    (lambda: vk.Stack([(1.444, 2), (LN_Z, 0.5), (1.0, 1)]).to_multilayer(), ValueError, "isotropic"),
])
def test_refusals(call, error: type, match: str) -> None:
    with pytest.raises(error, match=match):
        call()


def test_a_stack_of_anisotropic_layers_is_a_value() -> None:
    stack = vk.Stack([(materials.silica, 2.0), (materials.lithium_niobate("x", "z"), 0.6),
                      (vk.Anisotropic(1.0, 1.0, 1.0 + 1e-4j), 1.0)])
    assert pickle.loads(pickle.dumps(stack)) == stack
    again = vk.Stack.from_dict(json.loads(json.dumps(stack.to_dict())))
    assert again == stack and hash(again) == hash(stack)
    assert stack.complex_indices
    indices = stack.indices(1.55)
    assert indices.shape == (3, 3) and indices.dtype == np.complex128
    assert indices[1, 2] == materials.lithium_niobate_e(1.55)


def test_lists_of_wavelengths_are_the_calls_one_at_a_time() -> None:
    stack = vk.Stack([(1.444, 2.0), (LN_Z, 0.8), (1.0, 1.0)])
    wavelengths = [0.8, 1.3, 1.55]
    rows = stack.neffs(wavelengths, "TM")
    counts = stack.count(wavelengths, "TM")
    for i, wavelength in enumerate(wavelengths):
        single = stack.neffs(wavelength, "TM")
        np.testing.assert_array_equal(rows[i, :single.size], single)
        assert np.all(np.isnan(rows[i, single.size:]))
        assert counts[i] == single.size


def test_sweep_of_tm_through_anisotropic_layers_is_the_calls_one_at_a_time() -> None:
    # z-cut and x-cut films of the lithium niobate materials (nz a material
    # where nx is one, and the reverse), numbers, and an isotropic stack in
    # one sweep: every row the bits of Stack.neffs, in one native call and
    # in chunks of one stack on an executor.
    from concurrent.futures import ThreadPoolExecutor

    stacks = [
        vk.Stack([(materials.silica, 2.0), (materials.lithium_niobate("z"), 0.6), (1.0, 2.0)]),
        vk.Stack([(materials.silica, 2.0), (materials.lithium_niobate("x", "z"), 0.6), (1.0, 2.0)]),
        vk.Stack([(1.444, 2.0), (vk.Anisotropic(1.9, 1.9, 2.2), 0.6), (1.0, 2.0)]),
        vk.Stack([(1.444, 2.0), (LN_Z, 0.8), (1.0, 1.0)]),
        vk.Stack([(1.444, 2.0), (2.0, 0.6), (1.0, 2.0)]),
    ]
    wavelengths = np.linspace(1.3, 1.7, 5)
    for polarization in ("TM", "TE"):
        swept = vk.sweep(stacks, wavelengths, polarization)
        with ThreadPoolExecutor(2) as executor:
            chunked = vk.sweep(stacks, wavelengths, polarization, executor=executor, chunk_size=1)
        np.testing.assert_array_equal(chunked, swept)
        for s, stack in enumerate(stacks):
            rows = stack.neffs(wavelengths, polarization)
            np.testing.assert_array_equal(swept[s, :, :rows.shape[1]], rows)
            assert np.all(np.isnan(swept[s, :, rows.shape[1]:]))


def test_sweep_counts_anisotropic_stacks_through_nz_before_a_large_result(monkeypatch) -> None:
    # Where the phase bound allows a result too large, the sweep counts the
    # points exactly, and the count must see nz: a core whose nz guides far
    # more modes than its nx would.
    from varnelkit import _sweep

    stack = vk.Stack([(1.0, 1.0), (vk.Anisotropic(1.2, 1.2, 3.0), 30.0), (1.0, 1.0)])
    modes = stack.neffs(1.0, "TM").size
    assert modes > stack.neffs(1.0, "TE").size
    monkeypatch.setattr(_sweep, "OUTPUT_LIMIT", 8 * modes - 1)
    with pytest.raises(ValueError, match=f"stack 0 guides {modes} modes"):
        vk.sweep([stack], [1.0], "TM")


@pytest.mark.parametrize("stack, keywords, match", [
    (vk.Stack([(1.444, 2), (LN_Z, 0.5), (1.0, 1)]), {"refine": False}, "refined search"),
    (vk.Stack([(1.444, 2), (vk.Anisotropic(2.2 + 1e-4j, 2.2, 2.1), 0.5), (1.0, 1)]), {}, "Stack.neffs"),
    (vk.Stack([(1.444, 2), (LN_Z, 0.5), (1.0, 1)]), {"leaky": True}, "Stack.neffs"),
])
def test_sweep_refuses_what_its_batches_do_not_solve(stack, keywords, match: str) -> None:
    with pytest.raises(ValueError, match=f"stack 0: .*{match}"):
        vk.sweep([stack], [1.55], "TM", **keywords)


def test_batch_refuses_nz_that_does_not_match_n() -> None:
    from varnelkit import _native

    n = np.array([1.444, 2.2, 1.0])
    d = np.array([1.0, 0.6, 1.0])
    offsets = np.array([0, 3], dtype=np.int64)
    with pytest.raises(ValueError, match="nz holds 2 indices"):
        _native.refined_neffs_batch((n, n[:2]), d, offsets, np.array([4.0]), 1, 1)
    counts, _ = _native.refined_neffs_batch((n, np.array([1.444, 2.1, 1.0])), d, offsets,
                                            np.array([4.0]), 1, 1)
    assert np.frombuffer(counts, dtype=np.int64).tolist() == [
        vk.Stack([(1.444, 1.0), (vk.Anisotropic(2.2, 2.2, 2.1), 0.6), (1.0, 1.0)]).count(omega=4.0, polarization="TM")]
