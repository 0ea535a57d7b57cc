"""Independent reference physics for the validation tests of varnel.

The reference physics uses nothing of the module or of its matrix
formulation. The three-layer slab is solved from its closed-form dispersion
relation in phase form; general stacks from a real characteristic function
built with a different convention (a real 2x2 transfer of the pair (F, F'/p)
with cos/sin or cosh/sinh per layer). Roots are bracketed and refined by
bisection written here. Everything is pure Python (math only), in micrometres
by default: omega = 2*pi / wavelength. The last section drives the solver
under test the same way for every test file.

Polarization is a flag `tm`: False for TE (F = Ey, p = 1), True for TM
(F = Hy, p = n^2), so that F and F'/p are continuous at every interface.
"""

import math

import varnel

Z0 = 376.73031346177066


def omega_of(wavelength):
    """Free-space wavenumber for a wavelength in the length unit of the stack."""
    return 2.0 * math.pi / wavelength


def bisect_root(f, lo, hi):
    """Root of f in [lo, hi], where f(lo) and f(hi) have opposite signs.

    Halves the bracket until its midpoint equals one of its ends, so the
    result is the root to the last representable bit of the bracket.
    """
    f_lo = f(lo)
    f_hi = f(hi)
    if f_lo == 0.0:
        return lo
    if f_hi == 0.0:
        return hi
    if (f_lo > 0.0) == (f_hi > 0.0):
        raise ValueError("root is not bracketed")
    while True:
        mid = 0.5 * (lo + hi)
        if mid <= lo or mid >= hi:
            return mid
        f_mid = f(mid)
        if f_mid == 0.0:
            return mid
        if (f_mid > 0.0) == (f_lo > 0.0):
            lo, f_lo = mid, f_mid
        else:
            hi = mid


def transverse(n, neff, omega):
    """omega * sqrt(|n^2 - neff^2|), formed as a product of a sum and a
    difference so that it keeps its relative accuracy near n = neff."""
    return omega * math.sqrt(abs((n - neff) * (n + neff)))


# --- three-layer slab: cover n_c | film n_f, thickness d | substrate n_s ---


def slab_phase(n_c, n_f, n_s, d, omega, tm, m, neff):
    """Phase form of the slab dispersion relation for mode m:

        kappa d - m pi - atan(r_c gamma_c / kappa) - atan(r_s gamma_s / kappa),

    with r = 1 for TE and (n_f / n_cladding)^2 for TM. It decreases strictly
    with neff over the guided range max(n_c, n_s) < neff < n_f and vanishes at
    the mode.
    """
    kappa = transverse(n_f, neff, omega)
    gamma_c = transverse(n_c, neff, omega)
    gamma_s = transverse(n_s, neff, omega)
    r_c = (n_f / n_c) ** 2 if tm else 1.0
    r_s = (n_f / n_s) ** 2 if tm else 1.0
    return (kappa * d - m * math.pi
            - math.atan2(r_c * gamma_c, kappa) - math.atan2(r_s * gamma_s, kappa))


def slab_modes(n_c, n_f, n_s, d, omega, tm):
    """Effective indices of every guided mode of the slab, largest first.

    Mode m exists when its phase function is positive at the cutoff
    neff = max(n_c, n_s); at neff = n_f it is -(m + 1) pi, so each existing
    mode is bracketed by the whole guided range.
    """
    lo = max(n_c, n_s)
    modes = []
    m = 0
    while True:
        def phase(neff, m=m):
            return slab_phase(n_c, n_f, n_s, d, omega, tm, m, neff)
        if not phase(lo) > 0.0:
            return modes
        modes.append(bisect_root(phase, lo, n_f))
        m += 1


# --- general stacks: real characteristic function ---


def local_solution(n, neff, omega, a, b, t):
    """F and F' at local coordinate t of the layer solution with F(0) = a,
    F'(0) = b: a cos(kt) + b sin(kt)/k where the mode oscillates,
    a cosh(gt) + b sinh(gt)/g where it is evanescent."""
    k = transverse(n, neff, omega)
    if k == 0.0:
        return a + b * t, b
    if n > neff:
        c, s = math.cos(k * t), math.sin(k * t)
        return a * c + b * s / k, -a * k * s + b * c
    c, s = math.cosh(k * t), math.sinh(k * t)
    return a * c + b * s / k, a * k * s + b * c


def weight(n, tm):
    """p of the pair (F, F'/p): 1 for TE, n^2 for TM."""
    return n * n if tm else 1.0


def characteristic(layers, neff, omega, tm):
    """Real function of neff whose zeros in the guided range are the modes.

    layers: (n, d) pairs, the first and last being the half-space claddings
    (their thicknesses are ignored). Starts with the field that decays towards
    -x in the first cladding, F = exp(gamma_0 x), carries (F, F'/p) through the
    inner layers and returns F'/p + (gamma_N / p_N) F at the last interface,
    which vanishes when the field also decays towards +x. The pair is rescaled
    by a positive factor after each layer, which keeps the sign.
    """
    n0 = layers[0][0]
    f, g = 1.0, transverse(n0, neff, omega) / weight(n0, tm)
    for n, d in layers[1:-1]:
        p = weight(n, tm)
        f, slope = local_solution(n, neff, omega, f, p * g, d)
        g = slope / p
        scale = max(abs(f), abs(g))
        f, g = f / scale, g / scale
    n_last = layers[-1][0]
    return g + transverse(n_last, neff, omega) / weight(n_last, tm) * f


def stack_modes(layers, omega, tm, samples=4000):
    """Effective indices of the guided modes of a stack, largest first.

    Sign changes of the characteristic function on an even grid of `samples`
    cells over max(cladding) < neff < max(n), each refined by bisection. Roots
    closer together than a grid cell would be missed; the callers use stacks
    whose modes are far apart compared with the cell.
    """
    lo = max(layers[0][0], layers[-1][0])
    hi = max(n for n, _ in layers)
    span = hi - lo

    def func(neff):
        return characteristic(layers, neff, omega, tm)

    grid = [lo + span * i / samples for i in range(1, samples)]
    roots = []
    prev_x, prev_f = grid[0], func(grid[0])
    for x in grid[1:]:
        fx = func(x)
        if fx == 0.0 or (fx > 0.0) != (prev_f > 0.0):
            roots.append(bisect_root(func, prev_x, x))
        prev_x, prev_f = x, fx
    return sorted(set(roots), reverse=True)


# --- sampled fields ---


def trapezoid(values, xs):
    """Trapezoidal integral of complex samples over an evenly spaced grid."""
    h = xs[1] - xs[0]
    return h * (sum(values) - 0.5 * (values[0] + values[-1]))


def sign_changes(values):
    """Number of sign changes of a real sequence, zeros skipped."""
    signs = [v > 0.0 for v in values if v != 0.0]
    return sum(1 for a, b in zip(signs, signs[1:]) if a != b)


def layer_origins(layers):
    """Local origin of each layer: 0 for the first cladding (measured from the
    first interface, x = 0), the interface with the previous layer otherwise."""
    origins = [0.0]
    position = 0.0
    for _, d in layers[1:]:
        origins.append(position)
        position += d
    return origins


def layer_points(xs, layers, margin=1e-9):
    """Indices of the grid points strictly inside each layer (more than
    `margin` away from its interfaces)."""
    origins = layer_origins(layers)
    starts = [-math.inf] + origins[1:]
    ends = origins[1:] + [math.inf]
    return [[i for i, x in enumerate(xs) if lo + margin < x < hi - margin]
            for lo, hi in zip(starts, ends)]


def fit_profile(xs, values, layers, neff, omega):
    """Least-squares fit of a sampled principal component to the solution of
    each layer. Returns one (a, b, rms residual) per layer with a = F and
    b = F' at the layer's origin. The outer layers are fitted with the single
    decaying exponential a exp(+-gamma t) (so b = +-gamma a): a growing part
    there would show up in the residual.
    """
    fits = []
    last = len(layers) - 1
    origins = layer_origins(layers)
    for j, ((n, _), points) in enumerate(zip(layers, layer_points(xs, layers))):
        origin = origins[j]
        ts = [xs[i] - origin for i in points]
        vs = [values[i] for i in points]
        if j in (0, last):
            rate = transverse(n, neff, omega) * (1.0 if j == 0 else -1.0)
            basis = [math.exp(rate * t) for t in ts]
            a = sum(e * v for e, v in zip(basis, vs)) / sum(e * e for e in basis)
            b = rate * a
        else:
            rows = [local_solution(n, neff, omega, 1.0, 0.0, t)[0] for t in ts]
            cols = [local_solution(n, neff, omega, 0.0, 1.0, t)[0] for t in ts]
            s_cc = sum(c * c for c in rows)
            s_cs = sum(c * s for c, s in zip(rows, cols))
            s_ss = sum(s * s for s in cols)
            r_c = sum(c * v for c, v in zip(rows, vs))
            r_s = sum(s * v for s, v in zip(cols, vs))
            det = s_cc * s_ss - s_cs * s_cs
            a = (r_c * s_ss - r_s * s_cs) / det
            b = (r_s * s_cc - r_c * s_cs) / det
        model = [profile_at(layers, neff, omega, j, a, b, t)[0] for t in ts]
        residual = math.sqrt(sum(abs(v - f) ** 2 for v, f in zip(vs, model)) / len(vs))
        fits.append((a, b, residual))
    return fits


def profile_at(layers, neff, omega, j, a, b, t):
    """F and F' at local coordinate t of layer j fitted as (a, b); the outer
    layers are evaluated as pure exponentials, which keeps their accuracy far
    from the interface."""
    n = layers[j][0]
    if j in (0, len(layers) - 1):
        rate = transverse(n, neff, omega) * (1.0 if j == 0 else -1.0)
        value = a * math.exp(rate * t)
        return value, rate * value
    return local_solution(n, neff, omega, a, b, t)


# --- the solver under test ---


def build_stack(layers):
    """A varnel stack from (n, d) pairs."""
    return varnel.MultiLayer([varnel.Layer(n, d) for n, d in layers])


def polarization(tm):
    return varnel.Polarization.TM if tm else varnel.Polarization.TE


def solver_modes(layers, omega, tm):
    """Every effective index the solver reports, largest first: asks for mode
    0, 1, ... until the mode-not-found Exception, whose message must name the
    count it reached."""
    stack = build_stack(layers)
    pol = polarization(tm)
    modes = []
    while True:
        try:
            modes.append(stack.neff(omega, pol, len(modes)))
        except Exception as exc:  # the solver raises Exception itself
            assert type(exc) is Exception
            n = len(modes)
            if n:
                assert str(exc) == f"Mode {n} not found. Only {n} modes (0->{n - 1}) available."
            else:
                assert str(exc).startswith("Mode 0 not found. Only 0 modes"), str(exc)
            return modes
