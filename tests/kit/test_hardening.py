"""What a careful adversary tries: inputs whose output cannot fit, roots that
the doubles cannot separate, materials that give impossible indices, crafted
pickles, loose argument types, equal values that must behave alike, and the
ends of a material's range. Each is refused with a TypeError or ValueError
that names what is wrong, before any work, or answered."""

import pickle

import numpy as np
import pytest

import varnelkit as vk
from kit_cases import SOI, TWO_PI
from varnelkit import materials

SILICA_FILM = [(1.444, 2.0), (1.6, 1.0), (1.444, 2.0)]


# ---------------------------------------------------------------------------
# One mode among many, and outputs that cannot fit


def test_one_mode_of_thousands_is_the_mode_the_list_gives():
    # 2,000 identical periods at a short wavelength: thousands of modes, some
    # bands narrower than a double resolves. Mode m alone is refined down its
    # own chain of brackets, and is the m-th of the full list to a few ulp,
    # or refused where its neighbour is bit-identical.
    stack = vk.Stack([(1.444, 1.0)] + [(2.0, 0.3), (1.444, 0.5)] * 1000 + [(1.444, 1.0)])
    listed = stack.neffs(omega=20.0)
    assert listed.size > 500
    for m in (0, 37, listed.size // 2, listed.size - 1):
        try:
            mode = stack.mode(omega=20.0, mode=m)
        except ValueError as error:
            assert "cannot be resolved" in str(error)
            continue
        assert abs(mode.neff - listed[m]) <= 4 * np.spacing(listed[m]), m


@pytest.mark.parametrize("layers", [
    [(1.0, 1.0), (1e8, 1.0), (1.0, 1.0)],      # an index of 1e8: 6e7 modes at 1.55
    [(1.444, 1.0), (1.6, 1e9), (1.444, 1.0)],  # a film 1e9 um thick: 1e9 modes
], ids=["index 1e8", "thickness 1e9"])
def test_more_modes_than_a_call_lists_are_refused_before_the_search(layers):
    stack = vk.Stack(layers)
    for refine in (True, False):
        with pytest.raises(vk.PointError, match=r"more than the 16777216 a call lists .* max_modes="):
            stack.neffs(1.55, refine=refine)
    first = stack.neffs(1.55, max_modes=3)
    # Descending; the first modes may lie closer than an ulp.
    assert first.size == 3 and np.all(np.diff(first) <= 0)
    assert stack.count(1.55) > 2**24


@pytest.mark.parametrize("thickness", [1e20, 1e50, 1e300])
def test_modes_that_cannot_be_counted_are_refused_by_every_search(thickness):
    stack = vk.Stack([(1.0, 1.0), (1.5, thickness), (1.0, 1.0)])
    for call in (lambda: stack.neffs(1.55), lambda: stack.neffs(1.55, refine=False),
                 lambda: stack.field(1.55, step=0.5), lambda: stack.mode(1.55)):
        with pytest.raises(ValueError, match="cannot be counted"):
            call()
    with pytest.raises(ValueError, match="cannot be counted"):
        stack.count(1.55)


def test_a_sweep_whose_result_cannot_fit_is_refused_naming_the_stack():
    # 999 SOI stacks and one 1000 um film at 1000 wavelengths: the film pads
    # every point to its thousands of modes. Counted first, refused before
    # any search; max_modes keeps the first modes of every point.
    film = vk.Stack([(1.444, 1.0), (1.6, 1000.0), (1.444, 1.0)])
    stacks = [SOI] * 999 + [film]
    wavelengths = np.linspace(1.3, 1.6, 1000)
    with pytest.raises(ValueError, match=r"GiB .* stack 999 guides \d+ modes at wavelengths\[0\] = 1\.3; "
                                         r"pass max_modes="):
        vk.sweep(stacks, wavelengths)
    few = vk.sweep(stacks[-2:], wavelengths[:3], max_modes=4)
    assert few.shape == (2, 3, 4)
    for w, wavelength in enumerate(wavelengths[:3]):
        for s, stack in enumerate(stacks[-2:]):
            expected = stack.neffs(float(wavelength))[:4]
            assert np.array_equal(few[s, w, :expected.size], expected)
            assert np.isnan(few[s, w, expected.size:]).all()


# ---------------------------------------------------------------------------
# Roots the doubles cannot separate


@pytest.mark.parametrize(("layers", "omega", "mode"), [
    # Three SOI films 6-8 um apart under a 1.3 cover: not its own mirror image.
    ([(1.444, 2.0), (3.476, 0.22), (1.444, 6.0), (3.476, 0.22), (1.444, 8.0), (3.476, 0.22),
      (1.3, 2.0)], TWO_PI / 1.55, 1),
    # 100 layers at omega 5000: bands far narrower than an ulp.
    ([(1.0, 1.0)] + [(2.0, 0.3), (1.5, 0.2)] * 49 + [(1.0, 1.0)], 5000.0, 0),
], ids=["three films", "Bragg stack"])
def test_a_mode_whose_neighbour_has_the_same_root_is_refused_as_unresolved(layers, omega, mode):
    stack = vk.Stack(layers)
    with pytest.raises(ValueError, match="cannot be resolved") as error:
        stack.mode(omega=omega, mode=mode)
    assert not isinstance(error.value, vk.ModeNotFound)


# ---------------------------------------------------------------------------
# Materials checked at every door


@pytest.mark.parametrize("material", [
    materials.Cauchy((-1.5,), name="negative"),
    materials.Tabulated((1.0, 2.0), (0.5, -2.0), name="crossing zero"),
], ids=["negative index", "a table through zero"])
def test_a_material_giving_an_impossible_index_is_refused_everywhere(material):
    stack = vk.Stack([(1.444, 1.0), (material, 0.5), (1.444, 1.0)])
    calls = {
        "neffs": lambda: stack.neffs(1.55),
        "neffs sampled": lambda: stack.neffs(1.55, refine=False),
        "count": lambda: stack.count(1.55),
        "field": lambda: stack.field(1.55),
        "mode": lambda: stack.mode(1.55),
        "indices": lambda: stack.indices(1.55),
        "sweep": lambda: vk.sweep([stack], [1.55]),
    }
    for name, call in calls.items():
        with pytest.raises(ValueError, match=r"layer 1: .* gives the index .* which no layer can have"):
            call()


# ---------------------------------------------------------------------------
# Pickles, copies and equal values


def crafted(stack, replace):
    """The pickle of `stack` with one of its values replaced in the stream."""
    data = pickle.dumps(stack, protocol=2)
    for old, new in replace:
        data = data.replace(pickle.dumps(old, protocol=2)[2:-1], pickle.dumps(new, protocol=2)[2:-1])
    return data


def test_unpickling_runs_every_check_of_the_constructor():
    assert pickle.loads(pickle.dumps(SOI)) == SOI
    # A thickness turned negative in the stream.
    with pytest.raises(ValueError, match="thickness d must be finite and not negative, got -0.22"):
        pickle.loads(crafted(SOI, [(0.22, -0.22)]))
    # A pickle that sets the state directly, as a hand-written one would.
    state = pickle.dumps(SOI, protocol=2).replace(b"varnelkit._stack\nrestore", b"copyreg\n_reconstructor")
    with pytest.raises((TypeError, pickle.UnpicklingError, AttributeError)):
        pickle.loads(state)
    shell = object.__new__(vk.Stack)
    with pytest.raises(TypeError, match="rebuilt from its layers by its constructor"):
        shell.__setstate__({"layers": ((1.0, -1.0),) * 3})


def test_a_stack_made_from_another_is_checked_again():
    broken = vk.Stack(SOI.layers)
    object.__setattr__(broken, "layers", ((1.444, 1.0), (3.476, -0.22), (1.444, 1.0)))
    with pytest.raises(ValueError, match="layer 1: thickness d must be finite and not negative"):
        vk.Stack(broken)


def test_a_complex_index_is_not_equal_to_the_real_one():
    # 3.476 and 3.476 + 0j are searched differently (the complex plane gives
    # complex128 and a complex Mode), so the stacks are different values.
    real = vk.Stack([(1.444, 1.0), (3.476, 0.22), (1.444, 1.0)])
    complex_ = vk.Stack([(1.444, 1.0), (3.476 + 0j, 0.22), (1.444, 1.0)])
    assert real != complex_ and real == vk.Stack(real.layers)
    assert real.neffs(1.55).dtype == np.float64 and complex_.neffs(1.55).dtype == np.complex128
    assert len({real, complex_}) == 2


# ---------------------------------------------------------------------------
# Loose arguments: booleans are booleans, numbers are numbers


LOOSE = [
    (lambda: vk.Stack([(1.0, 1.0), (10**400, 1.0), (1.0, 1.0)]), ValueError,
     "layer 1: index n must be positive and finite, got a number too large for a float"),
    (lambda: vk.Stack([(1.0, 1.0), (1.5, 10**400), (1.0, 1.0)]), ValueError,
     "layer 1: thickness d must be finite and not negative, got a number too large for a float"),
    (lambda: SOI.neffs(1.55, leaky="False"), TypeError, "leaky must be True or False, not str"),
    (lambda: SOI.neffs(1.55, refine=1), TypeError, "argument 'refine': expected a bool, not 'int'"),
    (lambda: SOI.neffs(omega=4.05, refine="yes"), TypeError, "refine must be True or False, not str"),
    (lambda: SOI.neffs(1.55, region="1234"), TypeError,
     "region must be (re_min, re_max, im_min, im_max), got '1234'"),
    (lambda: SOI.neffs(1.55, region=(1.0, 2.0, "a", 1.0)), TypeError,
     "region[2] must be a real number, not str"),
    (lambda: SOI.neffs(1.55, max_modes=-1), ValueError, "max_modes must be 0 or more, got -1"),
    (lambda: SOI.neffs(omega=4.05, max_modes=1.5), TypeError,
     "max_modes must be an integer or None, not float"),
    (lambda: SOI.mode(1.55).field(None), TypeError, "x must be real numbers, not NoneType of object"),
    (lambda: SOI.mode(1.55).field([1j]), TypeError, "x must be real numbers, not list of complex128"),
    (lambda: vk.coupling_length(SOI, 1.55, modes=(0.0, 1.0)), TypeError,
     "mode must be an integer, not float"),
    (lambda: vk.coupling_length("x", 1.55), TypeError, "stack must be a Stack, not str"),
    (lambda: vk.coupling_length(SOI, 1.55, modes=5), TypeError,
     "modes must be a pair of mode numbers, got 5"),
    (lambda: vk.sweep([SOI], [1.55], refine=None), TypeError, "refine must be True or False, not NoneType"),
]


@pytest.mark.parametrize(("call", "kind", "message"), LOOSE, ids=[case[2] for case in LOOSE])
def test_loose_arguments_are_refused_naming_them(call, kind, message):
    with pytest.raises(kind) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize("mode", [2**62 + 1, 2**63, 2**64, 10**30])
def test_a_mode_number_beyond_any_count_is_a_mode_not_found(mode):
    for call in (lambda: SOI.mode(1.55, "TE", mode), lambda: SOI.field(1.55, "TE", mode)):
        with pytest.raises(vk.ModeNotFound, match=r"Only 1 mode \(0\) available"):
            call()


# ---------------------------------------------------------------------------
# The ends of a material's range


def test_a_material_is_evaluated_at_the_wavelength_given():
    # 2 pi / (2 pi / w) differs from w in the last bit for some w: at the
    # end of the valid range that would be outside it.
    low, high = materials.silica.valid_range
    ends = [w for w in np.linspace(1.0, 3.0, 2001) if TWO_PI / (TWO_PI / w) != w][:5]
    assert ends
    for end in ends:
        material = materials.Cauchy((1.6,), valid_range=(0.5, end))
        stack = vk.Stack([(1.444, 1.0), (material, 1.0), (1.444, 1.0)])
        assert stack.count(end) >= 1 and stack.neffs(end).size >= 1
        assert stack.indices(end)[1] == 1.6
    assert (low, high) == materials.silica.valid_range


def test_indices_of_a_lossy_material_stack_are_complex():
    stack = vk.Stack([(1.444, 1.0), (materials.gold, 0.05), (1.444, 1.0)])
    indices = stack.indices(1.55)
    assert indices.dtype == np.complex128 and indices[1].imag > 1.0
