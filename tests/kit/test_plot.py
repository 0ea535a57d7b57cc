"""plot_modes: axes in, artists out, nothing shown."""

import numpy as np
import pytest

import varnelkit as vk

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


@pytest.fixture
def figure(monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *args, **kwargs: pytest.fail("show() was called"))
    fig, ax = plt.subplots()
    yield fig, ax
    plt.close(fig)


def test_profile_and_fields_on_the_given_axes(figure):
    fig, ax = figure
    stack = vk.Stack([(1.444, 1.5), (2.0, 0.8), (1.0, 1.5)])
    drawn = vk.plot_modes(stack, 1.55, "TM", modes=(0, 1), ax=ax, step=0.01)
    assert drawn.ax is ax and drawn.index_ax in fig.axes and len(fig.axes) == 2
    neffs = stack.neffs(1.55, "TM")
    assert [line.get_label() for line in drawn.lines] == [
        f"TM0, neff = {neffs[0]:.5f}", f"TM1, neff = {neffs[1]:.5f}"]
    for line, field, mode in zip(drawn.lines, drawn.fields, (0, 1)):
        assert field.mode == mode and field.polarization == "TM"
        assert np.array_equal(line.get_xdata(), field.x)
        shape = np.asarray(line.get_ydata())
        # Hy up to its global phase, peak 1: the same magnitudes as the field
        assert np.max(np.abs(shape)) == pytest.approx(1.0)
        assert np.allclose(np.abs(shape), np.abs(field.Hy) / np.max(np.abs(field.Hy)))
    edges = drawn.index.get_data().edges
    assert np.allclose(edges, [-1.5, 0.0, 0.8, 2.3])
    assert drawn.index.get_data().values.tolist() == [1.444, 2.0, 1.0]


def test_component_choice_and_the_current_axes(figure):
    _, ax = figure
    stack = vk.Stack([(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)])
    drawn = vk.plot_modes(stack, omega=4.0, component="Hz")
    assert drawn.ax is ax
    assert drawn.ax.get_ylabel().startswith("Hz")


def test_nothing_is_drawn_for_a_mode_that_is_not_guided(figure):
    fig, ax = figure
    stack = vk.Stack([(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)])
    with pytest.raises(vk.ModeNotFound):
        vk.plot_modes(stack, 1.55, "TE", modes=(0, 1), ax=ax)
    with pytest.raises(ValueError, match="component must be one of Ex, Ey, Ez, Hx, Hy, Hz"):
        vk.plot_modes(stack, 1.55, component="E")
    assert fig.axes == [ax] and not ax.lines
