"""High-precision reference for guided modes and their fields (mpmath).

Written from the physics alone, sharing nothing with the solver under test.
The principal field u (TE: u = Ey; TM: u = Hy) obeys the Sturm-Liouville
equation (p u')' + p k^2 u = 0 with p = 1 (TE) or 1/n^2 (TM) and
k^2 = (n omega)^2 - beta^2, and u and v = p u' are continuous at every
interface. In a homogeneous layer the state (u, v) moves in closed form
(cos/sin where the field oscillates, cosh/sinh where it is evanescent).

- The number of modes above beta is the number of zeros of the solution that
  decays into the first cladding (Sturm oscillation theorem), counted on the
  whole line layer by layer.
- Each mode is isolated by bisection of that count and refined on the
  mismatch v + p kappa u at the last interface (zero when the solution also
  decays into the last cladding) by an Illinois step.
- The field is shot from the first cladding at a working precision that
  covers every barrier, and checked against the shot from the last cladding.

The working precision grows with the evanescent attenuation of the stack, so
that 30 significant digits survive every barrier. Grid values are then formed
in double from the layer-end values with forms that never cancel (two-ended
sinh interpolation in evanescent layers). Lengths in micrometres by default.
"""

import math

import mpmath
import numpy as np

Z0 = 376.73031346177066
DIGITS = 30


class Reference:
    """Modes of one stack, polarization and omega.

    layers: (n, d) pairs; the first and last are the half-space claddings
    (their d only matters to the grid of the solver).
    """

    def __init__(self, layers, omega, tm):
        self.layers = [(float(n), float(d)) for n, d in layers]
        self.omega_f = float(omega)
        self.tm = tm
        n_max = max(n for n, _ in self.layers)
        n_min = min(n for n, _ in self.layers)
        # Worst attenuation any inner layer can give a shot: kappa d at the top
        # of the guided range. Digits for it, plus the 30 that must survive.
        loss = sum(float(omega) * math.sqrt(max(n_max**2 - n**2, 0.0)) * d
                   for n, d in self.layers[1:-1]) / math.log(10.0)
        self.dps = DIGITS + 20 + int(loss)
        del n_min
        with self._mp():
            self.omega = mpmath.mpf(omega)
            self.ns = [mpmath.mpf(n) for n, _ in self.layers]
            self.ds = [mpmath.mpf(d) for _, d in self.layers]

    def _mp(self):
        return mpmath.workdps(self.dps)

    def weight(self, j):
        return 1 / self.ns[j] ** 2 if self.tm else mpmath.mpf(1)

    def k2(self, j, beta):
        no = self.ns[j] * self.omega
        return (no - beta) * (no + beta)

    def step(self, j, beta, u, v, t):
        """(u, v) moved across distance t of layer j."""
        p, k2 = self.weight(j), self.k2(j, beta)
        if k2 > 0:
            k = mpmath.sqrt(k2)
            c, s = mpmath.cos(k * t), mpmath.sin(k * t)
            return u * c + v * s / (p * k), -p * k * u * s + v * c
        if k2 < 0:
            g = mpmath.sqrt(-k2)
            c, s = mpmath.cosh(g * t), mpmath.sinh(g * t)
            return u * c + v * s / (p * g), p * g * u * s + v * c
        return u + v * t / p, v

    def decay(self, j, beta):
        """p kappa of cladding j."""
        return self.weight(j) * mpmath.sqrt(-self.k2(j, beta))

    def forward(self, beta):
        """States (u, v) at interfaces 0..N-2 of the solution decaying into
        the first cladding, u = 1 at x = 0."""
        u, v = mpmath.mpf(1), self.decay(0, beta)
        states = [(u, v)]
        for j in range(1, len(self.layers) - 1):
            u, v = self.step(j, beta, u, v, self.ds[j])
            states.append((u, v))
        return states

    def backward(self, beta):
        """States at interfaces 0..N-2 of the solution decaying into the last
        cladding, u = 1 at the last interface."""
        last = len(self.layers) - 1
        u, v = mpmath.mpf(1), -self.decay(last, beta)
        states = [(u, v)]
        for j in range(last - 1, 0, -1):
            u, v = self.step(j, beta, u, v, -self.ds[j])
            states.append((u, v))
        return states[::-1]

    def zeros(self, beta):
        """Zeros of the first-cladding-decaying solution on the whole line:
        the number of modes with a propagation constant above beta."""
        count = 0
        states = self.forward(beta)
        for j in range(1, len(self.layers) - 1):
            u, v = states[j - 1]
            p, k2, d = self.weight(j), self.k2(j, beta), self.ds[j]
            if k2 > 0:
                k = mpmath.sqrt(k2)
                # u = R sin(k t + phi): zeros where k t + phi is a multiple of pi
                phi = mpmath.atan2(p * k * u, v)
                count += int(mpmath.floor((k * d + phi) / mpmath.pi) - mpmath.floor(phi / mpmath.pi))
            elif k2 < 0:
                g = mpmath.sqrt(-k2)
                if v != 0:
                    r = -u * p * g / v
                    if 0 < r <= mpmath.tanh(g * d):
                        count += 1
            elif v != 0:
                t = -u * p / v
                if 0 < t <= d:
                    count += 1
        last = len(self.layers) - 1
        u, v = states[-1]
        g = self.decay(last, beta)
        if v != 0 and 0 < -u * g / v < 1:
            count += 1
        return count

    def mismatch(self, beta):
        u, v = self.forward(beta)[-1]
        return v + self.decay(len(self.layers) - 1, beta) * u

    def modes(self):
        """Propagation constants of every guided mode, largest first (mpf)."""
        with self._mp():
            cut = self.omega * max(self.ns[0], self.ns[-1])
            top = self.omega * max(self.ns)
            eps = mpmath.mpf(10) ** (-self.dps + 10)
            lo, hi = cut * (1 + eps), top
            total = self.zeros(lo)
            brackets = []
            self._isolate(lo, hi, total, 0, brackets)
            return [self._refine(a, b) for a, b in sorted(brackets, reverse=True)]

    def _isolate(self, lo, hi, n_lo, n_hi, out):
        if n_lo - n_hi == 0:
            return
        if n_lo - n_hi == 1:
            out.append((lo, hi))
            return
        mid = (lo + hi) / 2
        if mid <= lo or mid >= hi:
            raise ValueError("modes not separable at this precision")
        n_mid = self.zeros(mid)
        self._isolate(lo, mid, n_lo, n_mid, out)
        self._isolate(mid, hi, n_mid, n_hi, out)

    def _refine(self, lo, hi):
        """Illinois iteration on the mismatch, kept inside the bracket."""
        f_lo, f_hi = self.mismatch(lo), self.mismatch(hi)
        if f_lo == 0:
            return lo
        if f_hi == 0:
            return hi
        if (f_lo > 0) == (f_hi > 0):
            raise ValueError("mode bracket without a sign change")
        tol = abs(hi) * mpmath.mpf(10) ** (-(self.dps - 8))
        side = 0
        for _ in range(10000):
            if hi - lo <= tol:
                break
            x = (lo * f_hi - hi * f_lo) / (f_hi - f_lo)
            if not lo < x < hi:
                x = (lo + hi) / 2
            f = self.mismatch(x)
            if f == 0:
                return x
            if (f > 0) == (f_lo > 0):
                lo, f_lo = x, f
                if side == -1:
                    f_hi /= 2
                side = -1
            else:
                hi, f_hi = x, f
                if side == 1:
                    f_lo /= 2
                side = 1
        return (lo + hi) / 2

    def interface_states(self, beta):
        """(u, v) at every interface 0..N-2 of the mode, scaled to a largest
        |u| of 1. The working precision covers every barrier, so the shot from
        the first cladding is exact to 30 digits everywhere; the shot from the
        last cladding checks it: also returned is their largest disagreement
        relative to the peak, after both are scaled alike where both are large.
        """
        with self._mp():
            fwd, bwd = self.forward(beta), self.backward(beta)
            i = max(range(len(fwd)), key=lambda i: abs(fwd[i][0]) * abs(bwd[i][0]))
            ratio = fwd[i][0] / bwd[i][0]
            bwd = [(u * ratio, v * ratio) for u, v in bwd]
            peak = max(abs(u) for u, _ in fwd)
            states = [(u / peak, v / peak) for u, v in fwd]
            vpeak = max(abs(v) for _, v in fwd)
            spread = max(max(abs(f[0] - b[0]) / peak, abs(f[1] - b[1]) / vpeak)
                         for f, b in zip(fwd, bwd))
            return states, float(spread)

    def field(self, beta, xs, n_grid):
        """The six components at the positions xs (a list of floats), power
        normalised by the trapezoidal rule on xs as the solver normalises,
        with the principal component real. n_grid gives the index at each
        position (the solver's own assignment of grid points to layers), used
        only for the factor 1/n^2 of Ex (TM). Returns a dict of complex arrays
        and the spread of the shots."""
        states, spread = self.interface_states(beta)
        with self._mp():
            origins = [mpmath.mpf(0)]
            for d in self.ds[1:-1]:
                origins.append(origins[-1] + d)
            ks = [self.k2(j, beta) for j in range(len(self.layers))]
            kf = [float(mpmath.sqrt(abs(k))) for k in ks]
            sign = [1 if k > 0 else (-1 if k < 0 else 0) for k in ks]
            pf = [float(self.weight(j)) for j in range(len(self.layers))]
            sf = [(float(u), float(v)) for u, v in states]
            of = [float(o) for o in origins]
            beta_f = float(beta)
        x = np.asarray(xs, dtype=float)
        u = np.zeros_like(x)
        up = np.zeros_like(x)  # u'
        last = len(self.layers) - 1
        # Which layer each position lies in, by the reference's own interfaces.
        layer = np.searchsorted(np.asarray(of), x, side="right")
        for j in range(last + 1):
            mask = layer == j
            if not mask.any():
                continue
            if j == 0:
                g = kf[0]
                e = np.exp(g * x[mask])
                u[mask], up[mask] = sf[0][0] * e, sf[0][0] * g * e
                continue
            t = x[mask] - of[j - 1]
            u0, v0 = sf[j - 1]
            if j == last:
                g = kf[j]
                e = np.exp(-g * t)
                u[mask], up[mask] = u0 * e, -u0 * g * e
                continue
            d = float(self.ds[j])
            u1, _ = sf[j]
            k, p = kf[j], pf[j]
            if sign[j] > 0:
                c, s = np.cos(k * t), np.sin(k * t)
                u[mask] = u0 * c + v0 * s / (p * k)
                up[mask] = -u0 * k * s + v0 * c / p
            elif sign[j] < 0:
                g = k
                if g * d < 1.0:
                    sd = math.sinh(g * d)
                    a, b = np.sinh(g * (d - t)) / sd, np.sinh(g * t) / sd
                    ca, cb = np.cosh(g * (d - t)) / sd, np.cosh(g * t) / sd
                else:
                    q = 1.0 - math.exp(-2.0 * g * d)
                    ea, eb = np.exp(-g * t), np.exp(-g * (d - t))
                    a = ea * (1.0 - np.exp(-2.0 * g * (d - t))) / q
                    b = eb * (1.0 - np.exp(-2.0 * g * t)) / q
                    ca = ea * (1.0 + np.exp(-2.0 * g * (d - t))) / q
                    cb = eb * (1.0 + np.exp(-2.0 * g * t)) / q
                u[mask] = u0 * a + u1 * b
                up[mask] = g * (-u0 * ca + u1 * cb)
            else:
                u[mask] = u0 + v0 * t / p
                up[mask] = np.full_like(t, v0 / p)
        w = self.omega_f
        n2 = np.asarray(n_grid, dtype=float) ** 2
        zero = np.zeros_like(x, dtype=complex)
        if self.tm:
            hy = u.astype(complex)
            ex = (beta_f * Z0 / (w * n2)) * u + 0j
            ez = 1j * Z0 * up / (w * n2)
            comps = dict(Ex=ex, Ey=zero, Ez=ez, Hx=zero, Hy=hy, Hz=zero)
        else:
            ey = u.astype(complex)
            hx = -(beta_f / (w * Z0)) * u + 0j
            hz = -1j * up / (w * Z0)
            comps = dict(Ex=zero, Ey=ey, Ez=zero, Hx=hx, Hy=zero, Hz=hz)
        s = comps["Ex"] * np.conj(comps["Hy"]) - comps["Ey"] * np.conj(comps["Hx"])
        h = x[1] - x[0]
        power = h * (s.sum() - 0.5 * (s[0] + s[-1]))
        root = np.sqrt(power.real)
        return {key: val / root for key, val in comps.items()}, spread


def compare(solver_field, ref_field):
    """Largest difference of a component from the reference, relative to the
    largest value of that component, after the solver's field is turned by
    the one global phase that best matches the reference (a mode's phase is
    free). Components that vanish in the reference must vanish exactly."""
    keys = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
    got = {k: np.asarray(getattr(solver_field, k), dtype=complex) for k in keys}
    flat_got = np.concatenate([got[k] for k in keys])
    flat_ref = np.concatenate([ref_field[k] for k in keys])
    inner = np.vdot(flat_got, flat_ref)
    phase = inner / abs(inner) if inner != 0 else 1.0
    worst = 0.0
    for k in keys:
        peak = np.abs(ref_field[k]).max()
        diff = np.abs(got[k] * phase - ref_field[k]).max()
        worst = max(worst, float(diff / peak) if peak > 0 else float(diff))
    return worst
