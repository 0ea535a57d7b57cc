"""Memory-flatness check of the binding: runs every kind of call, successes and
each error path, many times and compares the process's memory before and after.

    python tests/python/leak_check.py [iterations]      (default 100000)

Prints the resident set size (from /proc/self/statm) and the interpreter's
count of allocated memory blocks (sys.getallocatedblocks) after a warm-up and
after the loop. A leak of one object per call would show as growth in the
blocks by at least the number of iterations; a leak of C++ memory as RSS growth.
Not a pytest test (no test_ prefix): it takes about a minute and measures.
"""

import gc
import math
import os
import sys

import varnel
from varnel import BackEnd, FieldData, IndexData, Layer, MultiLayer, Polarization

TWO_PI = 2 * math.pi
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


class Floaty:
    def __init__(self, action, value):
        self.action, self.value = action, value

    def __float__(self):
        self.action()
        return self.value


class CausedTypeError:
    def __float__(self):
        error = TypeError("no float")
        error.__cause__ = ValueError("cause")
        raise error


def expect(kind, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except kind:
        return
    except BaseException as error:  # InternalFailure is a BaseException
        if kind is BaseException or isinstance(error, kind):
            return
        raise
    raise AssertionError(f"{call} did not raise {kind}")


def workload(stack):
    layers = [Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)]
    str(layers[0]), repr(Layer(2.5e-7, 1e21)), str(Layer(float("nan"), -0.0))
    fresh = MultiLayer(layers)
    MultiLayer(tuple(layers))
    MultiLayer([])

    # Construction errors.
    expect(TypeError, Layer)
    expect(TypeError, Layer, 1, 2, 3)
    expect(TypeError, Layer, 1, n=2)
    expect(TypeError, Layer, 1, 2, x=3)
    expect(TypeError, Layer, None, 1)
    expect(TypeError, Layer, CausedTypeError(), 1)
    expect(OverflowError, Layer, 10**400, 1)
    expect(TypeError, MultiLayer, "abc")
    expect(TypeError, MultiLayer, 3)
    expect(TypeError, MultiLayer, [layers[0], 1.5])
    expect(TypeError, MultiLayer, (x for x in layers))
    expect(TypeError, MultiLayer)
    for cls in (BackEnd, Polarization, IndexData, FieldData):
        expect(TypeError, cls)

    # Enumerations.
    repr(Polarization.TM), int(BackEnd.Transfer)
    Polarization.TE == 0, Polarization.TE == Polarization.TM, Polarization.TE != "x"
    expect(TypeError, hash, Polarization.TE)
    expect(TypeError, lambda: Polarization.TE < Polarization.TM)

    # neff: results and every error path.
    fresh.neff(TWO_PI)
    fresh.neff(TWO_PI, Polarization.TM, 1)
    expect(Exception, fresh.neff, TWO_PI, None, 99)
    expect(BaseException, MultiLayer([]).neff, 1.0)
    expect(BaseException, fresh.neff, -1.0)
    expect(TypeError, fresh.neff)
    expect(TypeError, fresh.neff, 1.0, None, None, None)
    expect(TypeError, fresh.neff, 1.0, omega=1.0)
    expect(TypeError, fresh.neff, "x")
    expect(TypeError, fresh.neff, TWO_PI, 1)
    expect(OverflowError, fresh.neff, TWO_PI, mode=-1)
    expect(TypeError, fresh.neff, TWO_PI, mode=1.0)

    # plot_step and the borrow rules.
    stack.plot_step = 0.05
    stack.plot_step
    expect(AttributeError, delattr, stack, "plot_step")
    expect(TypeError, setattr, stack, "plot_step", "x")
    expect(RuntimeError, stack.neff, Floaty(lambda: setattr(stack, "plot_step", 1.0), TWO_PI))
    stack.plot_step = Floaty(lambda: stack.neff(TWO_PI), 0.05)

    # index and field with every attribute.
    profile = stack.index()
    profile.x, profile.n
    mode = stack.field(TWO_PI, Polarization.TM)
    for name in ("x", "Ex", "Ey", "Ez", "Hx", "Hy", "Hz"):
        getattr(mode, name)
    expect(AttributeError, setattr, mode, "x", [])
    expect(Exception, stack.field, TWO_PI, None, 99)
    expect(BaseException, MultiLayer([]).index)
    stack.plot_step = 0.0
    expect(BaseException, stack.index)
    expect(BaseException, stack.field, TWO_PI)


def main():
    iterations = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    stack = MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)])
    for _ in range(max(iterations // 10, 100)):
        workload(stack)
    gc.collect()
    rss_before, blocks_before = rss_bytes(), sys.getallocatedblocks()
    for _ in range(iterations):
        workload(stack)
    gc.collect()
    rss_after, blocks_after = rss_bytes(), sys.getallocatedblocks()
    print(f"varnel {varnel.__file__}, Python {sys.version.split()[0]}, {iterations} iterations")
    print(f"RSS    before {rss_before / 2**20:.2f} MiB, after {rss_after / 2**20:.2f} MiB, "
          f"growth {(rss_after - rss_before) / 2**10:.0f} KiB")
    print(f"blocks before {blocks_before}, after {blocks_after}, "
          f"growth {blocks_after - blocks_before}")


if __name__ == "__main__":
    main()
