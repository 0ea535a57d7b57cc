"""A long computation stays interruptible by Ctrl-C (or any signal whose handler raises)."""

import signal
import sys
import time

import pytest

from conftest import TWO_PI
from varnel import Layer, MultiLayer, Polarization

pytestmark = pytest.mark.skipif(
    sys.platform == "win32" or not hasattr(signal, "setitimer"), reason="needs POSIX interval timers"
)

# At omega = 1e9 the search over the slab's index window would take hours.
LONG_OMEGA = 1e9


def raise_keyboard_interrupt(signum, frame):
    raise KeyboardInterrupt


def send_sigint(signum, frame):
    # The interpreter's own SIGINT handler turns this into KeyboardInterrupt,
    # exactly as a Ctrl-C at the terminal would.
    signal.raise_signal(signal.SIGINT)


@pytest.fixture
def alarm():
    """Arms SIGALRM with a handler after a delay; restores everything afterwards."""
    previous_alarm = signal.getsignal(signal.SIGALRM)
    previous_int = signal.getsignal(signal.SIGINT)

    def arm(handler, delay=0.2):
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, delay)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous_alarm)
    signal.signal(signal.SIGINT, previous_int)


@pytest.mark.parametrize("handler", [raise_keyboard_interrupt, send_sigint])
@pytest.mark.parametrize("method", ["neff", "field"])
def test_long_call_is_interrupted_and_the_stack_still_works(slab, alarm, handler, method):
    expected = slab.neff(TWO_PI)
    alarm(handler)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        getattr(slab, method)(LONG_OMEGA)
    elapsed = time.monotonic() - start
    assert elapsed < 30  # stopped by the signal, not by finishing
    # Unborrowed (the setter would say "Already borrowed") and unchanged.
    assert slab.plot_step == 0.001
    slab.plot_step = 0.01
    assert slab.plot_step == 0.01
    assert slab.neff(TWO_PI) == expected
    assert len(slab.field(TWO_PI).x) == 300


def test_a_handler_searching_the_same_stack_midway_leaves_both_answers_exact(slab, alarm):
    # The handler runs inside the outer search (at one of its signal checks)
    # and searches the same stack for another omega and polarization; each
    # call must still answer for its own arguments, and the stack remembers
    # the search that finished last.
    def fresh():
        return MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)])

    inner = []
    alarm(lambda signum, frame: inner.append(slab.neff(TWO_PI, Polarization.TM, 1)), delay=0.02)
    outer = slab.neff(3000.0, Polarization.TE, 3)  # some 0.1 s of search
    assert inner == [fresh().neff(TWO_PI, Polarization.TM, 1)]
    assert outer == fresh().neff(3000.0, Polarization.TE, 3)
    assert slab.neff(3000.0, Polarization.TE, 5) == fresh().neff(3000.0, Polarization.TE, 5)
    assert slab.neff(TWO_PI, Polarization.TM, 0) == fresh().neff(TWO_PI, Polarization.TM, 0)


def test_bisection_of_many_modes_is_interrupted(alarm):
    # A film 1e7 thick at omega = 1 has 3.6e6 guided modes, too close together
    # for any sampling: each is located by bisection of the mode count, a
    # minute of work in all.
    stack = MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1e7), Layer(1.0, 1.0)])
    alarm(raise_keyboard_interrupt)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        stack.neff(1.0)
    assert time.monotonic() - start < 10
    stack.plot_step = 0.01
    assert stack.plot_step == 0.01
