"""varnel's mode search and field profile written by hand in NumPy.

The speed reference of benchmarks/python_benchmark.py and benchmarks/compare.py:
the same algorithm as varnel (the same beta samples, levels, thresholds,
windows and peak rule, and no completeness check), written the way a careful
NumPy user would write it, vectorised over every sample of every window of a
level at once.

    stack = NumpyStack([(1.0, 1.0), (1.5, 1.0), (1.2, 1.0)])   # (n, d) per layer
    stack.modes(2 * math.pi, tm=False)   # every effective index, largest first
    stack.neff(2 * math.pi, False, 1)    # one of them, or IndexError

What makes it fast without changing the samples or the rule:
- the scan samples |m11|^2 and keeps its minima with |m11|^2 <= 10^(-2 h):
  the same samples as log10 |1/m11| >= h, without a square root, a reciprocal
  and a logarithm per sample;
- layers of equal index share their transverse wavenumber, and inner layers
  of equal (index, thickness, next index) share their propagation phase and
  the interface that follows them: a periodic mirror costs a few exponentials
  per sample, whatever its number of periods;
- only the second row of the transfer matrix is carried through the stack,
  four complex products per inner layer, in preallocated buffers.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray

Z0 = 376.73031346177066
FIRST_LEVEL, LAST_LEVEL = 2, 9  # steps 1e-2 .. 1e-9 in beta
# Height threshold of each level on log10 |1/m11|.
THRESHOLDS = {2: -2.0, 3: 0.0, 4: 0.0, 5: 0.0, 6: 3.0, 7: 3.0, 8: 3.0, 9: 6.0}

Complex = NDArray[np.complex128]
Real = NDArray[np.float64]


class NumpyStack:
    """A layer stack, first cladding first, as (n, d) pairs."""

    def __init__(self, layers: Sequence[tuple[float, float]], share: bool = True) -> None:
        """`share=False` gives every layer its own wavenumber and phase (to measure what sharing saves)."""
        if len(layers) < 2:
            raise ValueError("a stack needs two claddings")
        self.indices = [float(n) for n, _ in layers]
        self.thicknesses = [float(d) for _, d in layers]
        count = len(self.indices)
        # Wavenumber slots, one per distinct index (each gets one transverse
        # wavenumber per sample), and the slot of every layer.
        keys: list[object] = list(self.indices) if share else list(range(count))
        distinct = list(dict.fromkeys(keys))
        self.slot_index = [self.indices[keys.index(key)] for key in distinct]
        self.slot = [distinct.index(key) for key in keys]
        # Distinct inner segments: propagation through inner layer i and the
        # interface behind it, one 2x2 factor each.
        segments = [(self.slot[i], self.thicknesses[i], self.slot[i + 1]) for i in range(1, count - 1)]
        self.segments = list(dict.fromkeys(segments)) if share else segments
        self.chain = [self.segments.index(segment) for segment in segments]
        # The last factor only has to give m11: its first column is never used
        # unless the same segment also comes earlier.
        self.whole = set(self.chain[:-1])

    # -- the characteristic function -------------------------------------

    def _interface(self, k: list[Complex], tm: bool, a: int, b: int) -> tuple[Complex, Complex]:
        """Diagonal and off-diagonal entry of the interface from wavenumber slot a to slot b.

        TE: (k_a + k_b) / (2 k_b) and (k_b - k_a) / (2 k_b); TM: the same with
        u = n_b^2 k_a, w = n_a^2 k_b in place of k_b and k_a, so with the ratio
        g = k_a / k_b (TE) or w / u (TM) they are (1 + g) / 2 and (1 - g) / 2.
        """
        if tm:
            g = k[b] / k[a]
            g *= 0.5 * (self.slot_index[a] / self.slot_index[b]) ** 2
        else:
            g = k[a] / k[b]
            g *= 0.5
        return 0.5 + g, 0.5 - g

    def m11_squared(self, omega: float, tm: bool, beta: Real) -> Real:
        """|m11|^2 of the stack's transfer matrix at every beta (one flat array).

        Call it with NumPy's division and overflow warnings silenced: a sample
        on a layer's light line divides by zero, as in the scalar formulas.
        """
        minus_beta2 = (beta * beta).astype(np.complex128)
        np.negative(minus_beta2, out=minus_beta2)
        # Transverse wavenumbers sqrt((n omega)^2 - beta^2). The imaginary part
        # of the argument is +0 (0 + -0), so below the light line of a layer k
        # is +i sqrt(beta^2 - (n omega)^2): the wave that decays towards +x.
        k = [np.sqrt(minus_beta2 + (n * omega) ** 2) for n in self.slot_index]
        # Row 1 of the first interface: (off, diagonal).
        diagonal, off = self._interface(k, tm, self.slot[0], self.slot[1])
        t10, t11 = off, diagonal
        # Row times P I: (t10 e d + t11 e^-1 o, t10 e o + t11 e^-1 d), with e the
        # propagation phase and d, o the entries of the interface behind it.
        factors = []
        for number, (layer, d, following) in enumerate(self.segments):
            phase = k[layer] * (1j * d)
            np.exp(phase, out=phase)
            inverse = 1.0 / phase
            diagonal, off = self._interface(k, tm, layer, following)
            if number in self.whole:
                factors.append((phase * diagonal, phase * off, inverse * off, np.multiply(inverse, diagonal, out=inverse)))
            else:
                factors.append((None, np.multiply(phase, off, out=phase), None, np.multiply(inverse, diagonal, out=inverse)))
        if self.chain:
            a = np.empty_like(t10)
            b = np.empty_like(t10)
            for segment in self.chain[:-1]:
                pd, po, qo, qd = factors[segment]
                np.multiply(t10, pd, out=a)
                np.multiply(t11, qo, out=b)
                np.add(a, b, out=a)  # the new t10
                np.multiply(t10, po, out=b)
                np.multiply(t11, qd, out=t11)
                np.add(t11, b, out=t11)
                t10, a = a, t10
            _, po, _, qd = factors[self.chain[-1]]
            np.multiply(t10, po, out=t10)
            np.multiply(t11, qd, out=t11)
            np.add(t11, t10, out=t11)
        return t11.real * t11.real + t11.imag * t11.imag

    # -- the search ------------------------------------------------------

    def modes(self, omega: float, tm: bool) -> list[float]:
        """Every effective index the sampled search finds, largest first."""
        lo = np.array([omega * min(self.indices) + 1e-9])
        hi = np.array([omega * max(self.indices) - 1e-9])
        found = np.empty(0)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            for e in range(FIRST_LEVEL, LAST_LEVEL + 1):
                step = 1.0 / 10.0**e
                counts = np.ceil((hi - lo) / step)
                if len(counts) == 0:
                    break
                # One row of samples per window. A window one sample shorter than
                # the longest gets a NaN there, which never takes part in a peak.
                width = int(counts.max())
                if width < 3:
                    found = np.empty(0)
                    break
                beta = lo[:, None] + step * np.arange(width)
                f = self.m11_squared(omega, tm, beta.ravel()).reshape(beta.shape)
                if counts.min() < width:
                    f[np.arange(width) >= counts[:, None]] = np.nan
                # A peak of log10 |1/m11| is a minimum of |m11|^2: not above the
                # sample before it, strictly below the one after it, and high enough.
                middle = f[:, 1:-1]
                inner = middle <= f[:, :-2]
                inner &= middle < f[:, 2:]
                inner &= middle <= 10.0 ** (-2.0 * THRESHOLDS[e])
                rows, columns = np.nonzero(inner)
                found = beta[rows, columns + 1]
                lo, hi = found - step, found + step
        return sorted((float(b) / omega for b in found), reverse=True)

    def neff(self, omega: float, tm: bool, mode: int) -> float:
        """Effective index of mode `mode` (0 the largest); IndexError when it is not found."""
        return self.modes(omega, tm)[mode]

    # -- the field -------------------------------------------------------

    def field(self, omega: float, tm: bool, mode: int, plot_step: float) -> tuple[Real, Complex]:
        """Grid and power-normalised principal component (Ey for TE, Ez for TM) of a mode."""
        indices, thicknesses = self.indices, self.thicknesses
        beta = omega * self.neff(omega, tm, mode)
        k = [complex(np.sqrt((n * omega) ** 2 - beta**2 + 0j)) for n in indices]
        origins = np.concatenate(([0.0], np.cumsum(thicknesses) - thicknesses[0]))
        origins[0] = 0.0
        x = -thicknesses[0] + plot_step * np.arange(math.ceil(sum(thicknesses) / plot_step))
        layer = np.clip(np.searchsorted(origins[1:-1], x, side="right"), 0, len(indices) - 1)
        a, b = [0j], [1 + 0j]
        for j in range(len(indices) - 1):
            # Across layer j (none for the first), then through the interface j -> j + 1.
            at, bt = a[j], b[j]
            if j > 0:
                at, bt = at * np.exp(1j * k[j] * thicknesses[j]), bt * np.exp(-1j * k[j] * thicknesses[j])
            if tm:
                u, w = indices[j + 1] ** 2 * k[j], indices[j] ** 2 * k[j + 1]
                d, o = (u + w) / (2 * u), (u - w) / (2 * u)
            else:
                d, o = (k[j] + k[j + 1]) / (2 * k[j + 1]), (k[j + 1] - k[j]) / (2 * k[j + 1])
            a.append(d * at + o * bt)
            b.append(o * at + d * bt)
        b[-1] = 0j
        kx, amp_a, amp_b = np.array(k)[layer], np.array(a)[layer], np.array(b)[layer]
        t = x - origins[layer]
        plus, minus = np.exp(1j * kx * t), np.exp(-1j * kx * t)
        principal = amp_a * plus + amp_b * minus
        odd = amp_a * plus - amp_b * minus
        if tm:
            ex = -(beta / kx) * odd
            hy = -(omega * np.array(indices)[layer] ** 2 / (kx * Z0)) * odd
            density = ex * np.conj(hy)
        else:
            hx = -(beta / (omega * Z0)) * principal
            density = -principal * np.conj(hx)
        power = np.trapezoid(density, x)
        return x, principal / np.sqrt(power)
