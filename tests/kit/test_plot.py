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


def test_a_material_stack_shows_its_indices_at_the_wavelength(figure):
    _, ax = figure
    stack = vk.Stack([(vk.materials.silica, 1.0), (vk.materials.silicon, 0.22), (vk.materials.air, 1.0)])
    drawn = vk.plot_modes(stack, 1.31, "TE", ax=ax)
    assert drawn.index.get_data().values.tolist() == stack.indices(1.31).tolist()
    assert drawn.modes[0].neff == stack.mode(1.31).neff
    assert np.array_equal(drawn.fields[0].Ey, stack.mode(1.31).field(drawn.fields[0].x).Ey)


def test_a_lossy_mode_is_drawn_as_its_magnitude_and_real_part(figure):
    _, ax = figure
    stack = vk.Stack([(vk.materials.silica, 1.0), (vk.materials.gold, 0.03), (vk.materials.silica, 1.0)])
    drawn = vk.plot_modes(stack, 1.55, "TM", ax=ax)
    magnitude, real = drawn.lines
    neff = drawn.modes[0].neff
    assert magnitude.get_label() == f"|Hy|: TM0, neff = {neff.real:.5f}{neff.imag:+.2e}j"
    assert real.get_label() == "Re Hy" and real.get_color() == magnitude.get_color()
    hy = drawn.fields[0].Hy
    assert np.allclose(magnitude.get_ydata(), np.abs(hy) / np.max(np.abs(hy)))
    assert np.all(np.abs(real.get_ydata()) <= magnitude.get_ydata() + 1e-12)
    assert drawn.index.get_data().values.tolist() == stack.indices(1.55).real.tolist()
    assert drawn.index_ax.get_ylabel() == "refractive index Re n"


def test_a_leaky_mode_is_marked_and_scaled_to_its_peak_in_the_window(figure):
    _, ax = figure
    # A film over a thin buffer on silicon: its mode leaks into the substrate.
    stack = vk.Stack([(1.0, 1.0), (1.7, 0.6), (1.45, 0.2), (3.5, 1.0)])
    assert stack.neffs(1.55, leaky=True).kind[0] == "leaky"
    drawn = vk.plot_modes(stack, 1.55, "TE", ax=ax, leaky=True)
    assert drawn.modes[0].kind == "leaky"
    assert all(line.get_linestyle() == ":" for line in drawn.lines[:1])
    assert drawn.lines[0].get_label().endswith(", leaky")
    assert np.max(drawn.lines[0].get_ydata()) == pytest.approx(1.0)


def test_a_surface_plasmon_on_a_single_interface(figure):
    _, ax = figure
    drawn = vk.plot_modes(vk.Stack([(vk.materials.silver, 0.2), (1.0, 1.0)]), 0.8, "TM", ax=ax)
    assert len(drawn.lines) == 2 and drawn.index.get_data().edges.tolist() == [-0.2, 0.0, 1.0]
