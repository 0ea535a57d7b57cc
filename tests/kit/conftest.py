"""Fixtures of the varnelkit tests (the shared stacks and helpers are in kit_cases.py)."""

import pytest

import varnelkit as vk


@pytest.fixture
def soi():
    return vk.Stack([(1.444, 1.0), (3.473, 0.22), (1.444, 1.0)])


@pytest.fixture
def slab():
    """Film 1.5 of thickness 1 between claddings 1.0 and 1.2: two TE and two TM
    modes at wavelength 1."""
    return vk.Stack([(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)])
