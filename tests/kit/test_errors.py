"""Bad arguments raise a TypeError or ValueError that names the value, before any work."""

import math

import pytest

import varnelkit as vk
from kit_cases import SLAB, SOI
from varnelkit import _native

NAN, INF = math.nan, math.inf


def soi_of(thickness):
    return vk.Stack([(1.444, 1.0), (3.473, thickness), (1.444, 1.0)])


@pytest.fixture
def no_native_calls(monkeypatch):
    """Every native entry point fails the test if it is reached."""
    def reached(*args):
        pytest.fail("the native module was called before the arguments were checked")
    for name in ("neffs", "count", "mode", "listed_mode", "neffs_batch", "refined_neffs_batch",
                 "count_batch", "field", "complex_neffs", "mode_field", "mode_overlap", "neffs_at",
                 "count_at"):
        monkeypatch.setattr(_native, name, reached)


CASES = [
    # Stack construction
    (lambda: vk.Stack([(1.0, 1.0)]), ValueError,
     "a stack needs at least 2 layers (two claddings, with or without layers between them), got 1"),
    (lambda: vk.Stack([]), ValueError,
     "a stack needs at least 2 layers (two claddings, with or without layers between them), got 0"),
    (lambda: vk.Stack([(1.0, 1.0), (NAN, 1.0), (1.0, 1.0)]), ValueError,
     "layer 1: index n must be positive and finite, got nan"),
    (lambda: vk.Stack([(1.0, 1.0), (1.5, 1.0), (INF, 1.0)]), ValueError,
     "layer 2: index n must be positive and finite, got inf"),
    (lambda: vk.Stack([(0.0, 1.0), (1.5, 1.0), (1.0, 1.0)]), ValueError,
     "layer 0: index n must be positive and finite, got 0.0"),
    (lambda: vk.Stack([(1.0, 1.0), (-1.5, 1.0), (1.0, 1.0)]), ValueError,
     "layer 1: index n must be positive and finite, got -1.5"),
    (lambda: vk.Stack([(1.0, 1.0), (1.5, -0.1), (1.0, 1.0)]), ValueError,
     "layer 1: thickness d must be finite and not negative, got -0.1"),
    (lambda: vk.Stack([(1.0, INF), (1.5, 0.1), (1.0, 1.0)]), ValueError,
     "layer 0: thickness d must be finite and not negative, got inf"),
    (lambda: vk.Stack([(1.0, 1.0), (1.5, 0.1, 2.0), (1.0, 1.0)]), ValueError,
     "layer 1 must be an (n, d) pair, got (1.5, 0.1, 2.0)"),
    (lambda: vk.Stack([(1.0, 1.0), 1.5, (1.0, 1.0)]), TypeError,
     "layer 1 must be an (n, d) pair, got 1.5"),
    (lambda: vk.Stack([(1.0, 1.0), ("1.5", 0.1), (1.0, 1.0)]), TypeError,
     "layer 1: index n must be a number, not str"),
    (lambda: vk.Stack([(1.0, 1.0), (-1.5 + 0.1j, 0.1), (1.0, 1.0)]), ValueError,
     "layer 1: a complex index n must be finite and not zero, with a real part >= 0, "
     "got (-1.5+0.1j)"),
    # wavelength, omega, polarization, mode, step
    (lambda: SOI.neffs(-1.55), ValueError, "wavelength must be positive and finite, got -1.55"),
    (lambda: SOI.neffs(0.0), ValueError, "wavelength must be positive and finite, got 0.0"),
    (lambda: SOI.count(NAN, "TM"), ValueError, "wavelength must be positive and finite, got nan"),
    (lambda: SOI.neffs(INF), ValueError, "wavelength must be positive and finite, got inf"),
    (lambda: SOI.neffs("1.55"), TypeError, "wavelength must be a real number, not str"),
    (lambda: SOI.neffs(omega=-4.0), ValueError, "omega must be positive and finite, got -4.0"),
    (lambda: SOI.neffs(1.55, omega=4.0), ValueError,
     "give the wavelength or omega=, not both (wavelength=1.55, omega=4.0)"),
    (lambda: SOI.count(), ValueError, "give the wavelength or omega=; got neither"),
    (lambda: SOI.neffs(1.55, "te"), ValueError,
     "polarization must be 'TE', 'TM' or a varnel.Polarization, got 'te'"),
    (lambda: SOI.neffs(1.55, 1), ValueError,
     "polarization must be 'TE', 'TM' or a varnel.Polarization, got 1"),
    (lambda: SOI.field(1.55, "TE", -1), ValueError, "mode must be 0 or more, got -1"),
    (lambda: SOI.field(1.55, "TE", 0.0), TypeError, "mode must be an integer, not float"),
    (lambda: SOI.field(1.55, "TE", 0, step=0.0), ValueError,
     "step must be positive and finite, got 0.0"),
    (lambda: SOI.field(1.55, "TE", 0, step=NAN), ValueError,
     "step must be positive and finite, got nan"),
    (lambda: SOI.field(1.55, "TE", 0, step=2.22), ValueError,
     "step must be smaller than the width of the stack drawn (2.22), got 2.22"),
    # sweep
    (lambda: vk.sweep([SOI], [1.3, -1.55]), ValueError,
     "wavelengths[1] must be positive and finite, got -1.55"),
    (lambda: vk.sweep([SOI], omega=[4.0, NAN]), ValueError,
     "omega[1] must be positive and finite, got nan"),
    (lambda: vk.sweep([SOI], [[1.3, 1.55]]), ValueError,
     "wavelengths must be a 1-D array, got shape (1, 2)"),
    (lambda: vk.sweep([SOI], ["1.55"]), TypeError,
     "wavelengths must be real numbers, not an array of <U4"),
    (lambda: vk.sweep([SOI], [1.55], omega=[4.0]), ValueError,
     "give the wavelengths or omega=, not both"),
    (lambda: vk.sweep([SOI], [1.55], "X"), ValueError,
     "polarization must be 'TE', 'TM' or a varnel.Polarization, got 'X'"),
    (lambda: vk.sweep([SOI], [1.55], workers=0), ValueError,
     "workers must be a positive integer or None, got 0"),
    (lambda: vk.sweep([SOI], [1.55], workers=1.5), ValueError,
     "workers must be a positive integer or None, got 1.5"),
    (lambda: vk.sweep([SOI], [1.55], executor=object()), TypeError,
     "executor must be a concurrent.futures.Executor, not object"),
    (lambda: vk.sweep([SOI], [1.55], chunk_size=0), ValueError,
     "chunk_size must be a positive integer or None, got 0"),
    (lambda: vk.sweep([SOI, [(1.0, 1.0)] * 3], [1.55]), TypeError,
     "stacks[1] must be a Stack, not list"),
    (lambda: vk.sweep(SOI, [1.55]), TypeError,
     "stacks must be a sequence of Stack or a function; for one stack, pass [stack]"),
    (lambda: vk.sweep([SOI], [1.55], params=[1.0]), ValueError,
     "params= is only for a function that builds the stacks"),
    (lambda: vk.sweep(soi_of, [1.55]), ValueError,
     "a function that builds the stacks needs params=, the values to call it with"),
    (lambda: vk.sweep(soi_of, [1.55], params=[[0.2]]), ValueError,
     "params must be a 1-D array, got shape (1, 1)"),
    (lambda: vk.sweep(lambda d: soi_of(d).layers, [1.55], params=[0.2]), TypeError,
     "the stack function returned tuple for params[0] = 0.2, not a Stack"),
    (lambda: vk.sweep(soi_of, [1.55], params=[0.2, -0.1]), ValueError,
     "layer 1: thickness d must be finite and not negative, got -0.1"),
]


@pytest.mark.parametrize(("call", "kind", "message"), CASES, ids=[case[2] for case in CASES])
def test_bad_arguments(call, kind, message, no_native_calls):
    with pytest.raises(kind) as error:
        call()
    assert type(error.value) is kind
    assert str(error.value) == message


def test_mode_not_found_says_how_many_modes_there_are():
    with pytest.raises(vk.ModeNotFound) as error:
        SLAB.field(1.0, "TE", 3)
    assert isinstance(error.value, IndexError)
    assert str(error.value) == "Mode 3 not found. Only 2 modes (0->1) available."
    assert (error.value.mode, error.value.available) == (3, 2)
