"""index() and field(), and the read-only snapshot classes they return."""

import cmath
import math

import pytest

from conftest import FIELD_NAMES, TWO_PI, raises_internal_failure
from varnel import FieldData, IndexData, Layer, MultiLayer, Polarization

def test_index_of_the_three_layer_stack(coarse_stack):
    profile = coarse_stack.index()
    assert type(profile) is IndexData
    assert profile.x == [-1.0, -0.5, 0.0, 0.5, 1.0]
    # 0.0 lies on the first interface and takes the film's index, 0.5 on the
    # second and takes the cladding's.
    assert profile.n == [1.0, 1.0, 1.5, 1.0, 1.0]
    assert all(type(v) is float for v in profile.x + profile.n)


def test_results_are_fresh_lists_every_read(coarse_stack):
    profile = coarse_stack.index()
    mode = coarse_stack.field(TWO_PI)
    for obj, name in [(profile, "x"), (profile, "n")] + [(mode, n) for n in FIELD_NAMES]:
        first = getattr(obj, name)
        second = getattr(obj, name)
        assert first is not second
        assert first == second
        length = len(first)
        first.append(0)
        first[0] = "changed"
        assert len(getattr(obj, name)) == length
        assert getattr(obj, name) == second


def test_results_are_read_only(coarse_stack):
    profile = coarse_stack.index()
    mode = coarse_stack.field(TWO_PI)
    for obj, names in [(profile, ["x", "n"]), (mode, FIELD_NAMES)]:
        for name in names:
            with pytest.raises(AttributeError):
                setattr(obj, name, [])
            with pytest.raises(AttributeError):
                delattr(obj, name)
        with pytest.raises(AttributeError):
            obj.other = 1


def test_results_are_snapshots(coarse_stack):
    before = coarse_stack.index()
    mode_before = coarse_stack.field(TWO_PI)
    coarse_stack.plot_step = 0.25
    after = coarse_stack.index()
    assert len(before.x) == 5 and len(before.n) == 5
    assert len(after.x) == 10
    assert len(mode_before.x) == 5
    del coarse_stack
    assert before.x == [-1.0, -0.5, 0.0, 0.5, 1.0]


def test_field_lies_on_the_index_grid(coarse_stack):
    mode = coarse_stack.field(TWO_PI)
    assert type(mode) is FieldData
    assert mode.x == coarse_stack.index().x
    for name in FIELD_NAMES:
        assert len(getattr(mode, name)) == len(mode.x)
    for name in FIELD_NAMES[1:]:
        assert all(type(v) is complex for v in getattr(mode, name))


def field_lists(mode):
    return [getattr(mode, name) for name in FIELD_NAMES]


def same_values(a, b):
    """Equal element by element, NaNs included."""
    return len(a) == len(b) and all(
        x == y or (cmath.isnan(x) and cmath.isnan(y)) for x, y in zip(a, b)
    )


def test_field_defaults_match_te_mode_zero(slab):
    slab.plot_step = 0.01
    reference = field_lists(slab.field(TWO_PI, Polarization.TE, 0))
    for mode in (slab.field(TWO_PI), slab.field(TWO_PI, None, None),
                 slab.field(omega=TWO_PI, mode=0)):
        assert all(same_values(a, b) for a, b in zip(field_lists(mode), reference))


def test_te_and_tm_field_components(slab):
    slab.plot_step = 0.01
    te = slab.field(TWO_PI, Polarization.TE, 1)
    tm = slab.field(TWO_PI, Polarization.TM)
    for component in (te.Ex, te.Ez, te.Hy, tm.Ey, tm.Hx, tm.Hz):
        assert all(value == 0j for value in component)
    for component in (te.Ey, te.Hx, te.Hz, tm.Ex, tm.Ez, tm.Hy):
        assert any(abs(value) > 0 for value in component)
        assert all(cmath.isfinite(value) for value in component)


def test_field_arguments_match_neff(slab):
    with pytest.raises(TypeError) as info:
        slab.field(TWO_PI, 1)
    assert str(info.value) == "argument 'polarization': 'int' object cannot be converted to 'Polarization'"
    with pytest.raises(OverflowError) as info:
        slab.field(TWO_PI, mode=-1)
    assert not str(info.value).startswith("argument")
    with pytest.raises(TypeError) as info:
        slab.field()
    assert str(info.value) == "MultiLayer.field() missing 1 required positional argument: 'omega'"


def test_field_mode_not_found(slab):
    slab.plot_step = 0.1
    with pytest.raises(Exception) as info:
        slab.field(TWO_PI, Polarization.TE, 99)
    assert type(info.value) is Exception
    assert str(info.value) == "Mode 99 not found. Only 2 modes (0->1) available."


@pytest.mark.parametrize("plot_step", [0.0, float("nan"), -0.5])
@pytest.mark.parametrize("method", ["index", "field"])
def test_no_grid_is_an_internal_failure(coarse_stack, plot_step, method):
    coarse_stack.plot_step = plot_step
    with raises_internal_failure():
        if method == "index":
            coarse_stack.index()
        else:
            coarse_stack.field(TWO_PI)
    coarse_stack.plot_step = 0.5  # unborrowed after the failure


def test_field_needs_two_grid_points(coarse_stack):
    coarse_stack.plot_step = 10.0
    assert coarse_stack.index().x == [-1.0]
    with raises_internal_failure():
        coarse_stack.field(TWO_PI)


def test_index_when_the_grid_ends_before_the_last_interfaces():
    # The grid stops at x = 1.0, short of the interface at 1.0001: the third
    # layer owns the last point and the fourth owns none.
    stack = MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 0.0001), Layer(1.0, 0.0001)])
    profile = stack.index()
    assert len(profile.x) == 2001
    assert profile.x[-1] == 1.0
    assert profile.n == [1.0] * 1000 + [1.5] * 1000 + [1.2]
    mode = stack.field(TWO_PI)
    assert mode.x == profile.x
    assert all(len(component) == 2001 for component in field_lists(mode))
    assert all(cmath.isfinite(value) for value in mode.Ey)


def test_empty_grid_gives_empty_lists(coarse_stack):
    coarse_stack.plot_step = math.inf
    profile = coarse_stack.index()
    assert profile.x == [] and profile.n == []
