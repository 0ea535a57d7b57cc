"""An independent high-precision reference, in mpmath, for the guided modes of
planar stacks of layers with diagonal permittivity.

Written from the physics alone, and importing nothing from varnel or
varnelkit, so that the solver can be compared against it.

Axes: x normal to the layers, y across the guide, z along it. Fields go as
exp(i(beta z - omega t)), k0 = 2 pi / wavelength, neff = beta / k0. A layer is
``((nx, ny, nz), d)`` (or ``(n, d)`` for an isotropic one): permittivity
diag(nx^2, ny^2, nz^2) and thickness d, in the units of the wavelength. The
layers are listed in order along x; the first and the last are the
semi-infinite claddings, whose d is ignored. Floats are taken as the exact
binary numbers they are.

Both polarizations are one Sturm-Liouville problem in lam = neff^2,

    (p u')' + k0^2 (q - lam r) u = 0,   u and p u' continuous,

    TE: u = Ey, p = 1,        q = ny^2, r = 1
    TM: u = Hy, p = 1/eps_z,  q = 1,    r = 1/eps_x

so that in a layer kx^2 = k0^2 (q - lam r) / p, which is k0^2 (ny^2 - lam) for
TE and k0^2 (eps_z/eps_x)(eps_x - lam) for TM. The light line of a layer is
lam = q/r (ny^2 for TE, nx^2 = eps_x for TM). A guided mode decays in both
claddings, so lam lies strictly between the higher cladding light line and
the highest light line of all the layers.

How every mode is found, none missing and none extra
----------------------------------------------------
Pruefer angle: with v = p u' / k0, write u = rho sin(theta), v = rho cos(theta).
Then theta' = k0 (cos^2(theta)/p + (q - lam r) sin^2(theta)); theta is
continuous across interfaces (u and p u' are), and it crosses a multiple of pi
(a zero of u) only upwards, since there theta' = k0/p > 0.

Start from the solution that decays into the first cladding: u ~ exp(gamma x),
so theta_start = atan(1/kappa_L), kappa = p gamma / k0. The solution decaying
into the last cladding has theta = theta_R = pi - atan(1/kappa_R) (mod pi).
Let D(lam) = theta_end(lam) - theta_R(lam). Then

* D is continuous and strictly decreasing in lam: theta_start falls with lam,
  the right side of the angle equation falls with lam (strictly wherever
  sin(theta) != 0, which is almost everywhere), so by comparison
  theta_end falls, while theta_R rises.
* At lam_top (the highest light line) every layer is evanescent or flat, so
  theta can cross neither 0 downwards nor pi/2 upwards (at pi/2,
  theta' = k0 (q - lam r) <= 0): theta_end lies in (0, pi/2] while theta_R
  lies in (pi/2, pi), hence -pi < D(lam_top) < 0.
* lam is a mode exactly when D(lam) is a multiple of pi.

So the m-th mode (m = 0 the fundamental) is the unique lam with D(lam) = m pi,
and the number of guided modes with neff^2 above lam is the number of
integers m >= 0 with m pi < D(lam) (the oscillation theorem: m is the number
of zeros of the mode's field). The number of guided modes is that count at the
higher cladding light line; a mode exactly at cutoff is not guided. Each m is
then solved for on its own on a bracket where D - m pi changes sign (Brent's
method on a monotone function, with every evaluation kept to tighten the
brackets of the next modes), so a mode can be neither missed nor found twice.

The angle is carried through each layer in closed form, on the branch
theta = m pi + r, |r| <= pi/2, so that no rounding can move it by pi: in an
oscillatory layer psi = atan2(kappa u, v) advances by exactly kx d; in an
evanescent layer (kappa u, v) is mapped by the hyperbolic rotation of
gamma d, which keeps psi inside its invariant interval between the
repellers -pi/4 + m pi; in a thick layer the growing and decaying components
kappa u +- v are scaled apart by exp(-2 gamma d), kept exactly however small.
Only directions are carried, so nothing overflows however thick the layer is. The working precision is dps plus guard digits,
and it is raised (doubled) whenever two computed roots are not separated by
far more than the root tolerance (nearly degenerate supermodes of cores
behind a thick barrier) or the mode count at cutoff is ambiguous.
"""

from __future__ import annotations

import random
from typing import NamedTuple

from mpmath import mp

_GUARD_DIGITS = 15
_MAX_DIGITS = 4000
_THIN = 0.35  # gamma d below which an evanescent layer is carried by tanh

LN_NO = 2.21  # lithium niobate, ordinary, at 1.55 um
LN_NE = 2.14  # lithium niobate, extraordinary, at 1.55 um
SILICA = 1.444


# --------------------------------------------------------------------------
# Input
# --------------------------------------------------------------------------


def _to_mpf(value, what):
    try:
        x = mp.mpf(value)
    except (TypeError, ValueError) as exc:
        raise ValueError(f"{what} must be a real number, got {value!r}") from exc
    if not mp.isfinite(x):
        raise ValueError(f"{what} must be finite, got {value!r}")
    return x


def _parse_layers(layers):
    """[(nx, ny, nz, d)] as mpf at the current precision (claddings' d = 0)."""
    layers = list(layers)
    if len(layers) < 2:
        raise ValueError("a stack needs at least the two claddings")
    parsed = []
    for i, layer in enumerate(layers):
        try:
            n, d = layer
        except (TypeError, ValueError) as exc:
            raise ValueError(f"layer {i} must be ((nx, ny, nz), d) or (n, d), got {layer!r}") from exc
        if isinstance(n, (list, tuple)):
            if len(n) != 3:
                raise ValueError(f"layer {i}: three indices (nx, ny, nz) expected, got {n!r}")
            indices = [_to_mpf(c, f"layer {i} index") for c in n]
        else:
            indices = [_to_mpf(n, f"layer {i} index")] * 3
        if any(c <= 0 for c in indices):
            raise ValueError(f"layer {i}: indices must be positive, got {n!r}")
        cladding = i == 0 or i == len(layers) - 1
        d = mp.zero if cladding else _to_mpf(d, f"layer {i} thickness")
        if d < 0:
            raise ValueError(f"layer {i}: thickness must not be negative, got {d}")
        parsed.append((*indices, d))
    return parsed


def _polarization(polarization):
    name = getattr(polarization, "name", polarization)
    if isinstance(name, str) and name.upper() in ("TE", "TM"):
        return name.upper()
    raise ValueError(f"polarization must be 'TE' or 'TM', got {polarization!r}")


def _wavelength(wavelength):
    wl = _to_mpf(wavelength, "wavelength")
    if wl <= 0:
        raise ValueError(f"wavelength must be positive, got {wavelength!r}")
    return wl


def _coefficients(parsed, pol):
    """Per layer (p, q/p, r/p, d); light line q/r."""
    out = []
    for nx, ny, nz, d in parsed:
        if pol == "TE":
            p, q, r = mp.one, ny**2, mp.one
        else:
            p, q, r = 1 / nz**2, mp.one, 1 / nx**2
        out.append((p, q / p, r / p, d))
    return out


def _light_line(coef):
    p, qp, rp, _ = coef
    return qp / rp


# --------------------------------------------------------------------------
# The Pruefer walk
# --------------------------------------------------------------------------


def _branch(theta):
    """theta = m pi + r with r in [-pi/2, pi/2]: (m pi, sin r, cos r >= 0).
    At r = +-pi/2 either branch may be taken; the maps below fix those points,
    so both give the same result."""
    m = mp.nint(theta / mp.pi)
    r = theta - m * mp.pi
    return m * mp.pi, mp.sin(r), max(mp.cos(r), mp.zero)


def _decay(coef, lam):
    """kappa = p gamma / k0 in a cladding (0 at its own light line, where the
    argument may round below 0)."""
    p, qp, rp, _ = coef
    return p * mp.sqrt(max(rp * lam - qp, mp.zero))


def _mismatch(coefs, lam, k0):
    """D(lam) = theta_end - theta_R (module docstring), lam >= both claddings'
    light lines."""
    pi = mp.pi
    kappa = _decay(coefs[0], lam)
    theta = pi / 2 if kappa == 0 else mp.atan(1 / kappa)
    for p, qp, rp, d in coefs[1:-1]:
        a = qp - rp * lam  # (kx / k0)^2
        base, sn, cs = _branch(theta)
        if a > 0:
            # psi = atan2(kappa u, v) advances by kx d.
            s = mp.sqrt(a)
            kappa = p * s
            base, sn, cs = _branch(base + mp.atan2(kappa * sn, cs) + k0 * s * d)
            theta = base + mp.atan2(sn / kappa, cs)
        elif a < 0:
            # (x, y) = (kappa u, v) -> (x cosh + y sinh, y cosh + x sinh) of
            # gamma d: psi = atan2(x, y) moves towards pi/4 from (-pi/4, pi/2]
            # and towards -3 pi/4 from [-pi/2, -pi/4), so atan2 needs no
            # branch. Up to a positive factor that is (x + T y, y + T x),
            # T = tanh(gamma d), which keeps a tiny kappa u exact in a thin
            # layer; in a thick one x + y and e (x - y), e = exp(-2 gamma d),
            # keep the decaying component that T, rounded to 1, would lose.
            s = mp.sqrt(-a)
            kappa = p * s
            g = k0 * s * d
            x, y = kappa * sn, cs
            if g < _THIN:
                t = mp.tanh(g)
                x, y = x + t * y, y + t * x
            else:
                grow, fall = x + y, mp.exp(-2 * g) * (x - y)
                x, y = grow + fall, grow - fall
            theta = base + mp.atan2(x / kappa, y)
        else:
            # u grows linearly by (k0 d / p) v, v is constant: theta stays on
            # its branch (theta' = k0 cos^2(theta) / p >= 0 stops at pi/2).
            theta = base + mp.atan2(sn + k0 * d / p * cs, cs)
    kappa = _decay(coefs[-1], lam)
    target = pi / 2 if kappa == 0 else pi - mp.atan(1 / kappa)
    return theta - target


# --------------------------------------------------------------------------
# Root finding
# --------------------------------------------------------------------------


def _brent(g, a, ga, b, gb, tol):
    """Zero of g between a and b, ga and gb of opposite signs (Brent's zeroin).
    The result is within about 2 (2 eps |x| + tol / 2) of the zero."""
    eps = mp.eps
    c, gc = a, ga
    d = e = b - a
    while True:
        if abs(gc) < abs(gb):
            a, b, c = b, c, b
            ga, gb, gc = gb, gc, gb
        tol1 = 2 * eps * abs(b) + tol / 2
        xm = (c - b) / 2
        if abs(xm) <= tol1 or gb == 0:
            return b
        if abs(e) >= tol1 and abs(ga) > abs(gb):
            s = gb / ga
            if a == c:
                p = 2 * xm * s
                q = 1 - s
            else:
                q = ga / gc
                r = gb / gc
                p = s * (2 * xm * q * (q - r) - (b - a) * (r - 1))
                q = (q - 1) * (r - 1) * (s - 1)
            if p > 0:
                q = -q
            p = abs(p)
            if 2 * p < 3 * xm * q - abs(tol1 * q) and p < abs(e * q / 2):
                e = d
                d = p / q
            else:
                d = e = xm
        else:
            d = e = xm
        a, ga = b, gb
        b = b + d if abs(d) > tol1 else b + (tol1 if xm > 0 else -tol1)
        gb = g(b)
        if (gb > 0) == (gc > 0):
            c, gc = a, ga
            d = e = b - a


class _Walk:
    """One stack at one k0 at the current precision, its D evaluations kept."""

    def __init__(self, layers, k0, pol):
        self.coefs = _coefficients(_parse_layers(layers), pol)
        self.k0 = k0
        self.lam_low = max(_light_line(self.coefs[0]), _light_line(self.coefs[-1]))
        self.lam_top = max(_light_line(c) for c in self.coefs)
        self.seen = []  # (lam, D)

    def D(self, lam):
        value = _mismatch(self.coefs, lam, self.k0)
        self.seen.append((lam, value))
        return value

    def count(self):
        """Number of guided modes, and whether it is unambiguous at this
        precision (D at cutoff not within roundoff of a multiple of pi)."""
        if self.lam_top <= self.lam_low:
            return 0, True
        self.D(self.lam_top)
        ratio = self.D(self.lam_low) / mp.pi
        clear = abs(ratio - mp.nint(ratio)) > mp.mpf(10) ** (-(mp.dps - 10))
        return (int(mp.ceil(ratio)) if ratio > 0 else 0), clear

    def tolerance(self):
        return 8 * mp.eps * self.lam_top

    def root(self, m):
        """The lam with D(lam) = m pi (m below count())."""
        target = m * mp.pi
        a, ga = max(((lam, v) for lam, v in self.seen if v > target), key=lambda t: t[0])
        b, gb = min(((lam, v) for lam, v in self.seen if v <= target), key=lambda t: t[0])
        if gb == target:
            return b
        return _brent(lambda lam: self.D(lam) - target, a, ga - target, b, gb - target, self.tolerance())


def _digits(dps):
    dps = int(dps)
    if dps < 15:
        raise ValueError(f"dps must be at least 15, got {dps}")
    return dps + _GUARD_DIGITS


def _guided_neffs(layers, wavelength, pol, dps):
    digits = _digits(dps)
    while True:
        with mp.workdps(digits):
            walk = _Walk(layers, 2 * mp.pi / _wavelength(wavelength), pol)
            count, clear = walk.count()
            lams = [walk.root(m) for m in range(count)]
            gap = 64 * walk.tolerance()
            separated = all(hi - lo > gap for hi, lo in zip(lams, lams[1:]))
            # Between consecutive roots the count must step by exactly one.
            if separated:
                for m, (hi, lo) in enumerate(zip(lams, lams[1:])):
                    mid = walk.D((hi + lo) / 2) / mp.pi
                    if not m < mid < m + 1:
                        separated = False
                        break
            if (clear and separated) or digits * 2 > _MAX_DIGITS:
                if not separated:
                    raise RuntimeError("nearly degenerate modes not resolved at the maximal precision")
                return [mp.sqrt(lam) for lam in lams]
        digits *= 2


def guided_neffs(layers, wavelength, polarization, dps=40):
    """Every guided neff of the stack, in descending order, as mpf accurate to
    about dps significant digits (found at dps + 15 digits or more, see the
    module docstring for why none is missing or extra).

    layers: [((nx, ny, nz), d) or (n, d), ...], claddings first and last.
    polarization: 'TE' or 'TM' (or anything whose .name is one of them).
    """
    pol = _polarization(polarization)
    return _guided_neffs(layers, wavelength, pol, dps)


def group_index(layers, wavelength, polarization, mode, dps=40):
    """c dbeta/domega = d(neff k0)/dk0 of mode `mode` (0 = highest neff), for
    indices that do not depend on the wavelength.

    Central difference (beta(k0 + h) - beta(k0 - h)) / (2 h) with
    h = k0 10^-(dps+10), the two roots found at 2 dps + 30 digits. Its error is
    at most (h^2/6) max|beta'''| + max|delta beta| / h, where the roots'
    error |delta beta| <= beta 10^-(2 dps + 25): that is
    10^-(2 dps + 20) k0^2 max|beta'''| / 6 + (beta/k0) 10^-(dps + 15),
    below 10^-dps unless the mode is within about 10^-dps of its cutoff
    (where beta''' diverges). Raises ValueError if the mode is not guided at
    both k0 - h and k0 + h.
    """
    pol = _polarization(polarization)
    mode = int(mode)
    if mode < 0:
        raise ValueError(f"mode must be >= 0, got {mode}")
    digits = 2 * _digits(dps)
    with mp.workdps(digits):
        k0 = 2 * mp.pi / _wavelength(wavelength)
        h = k0 * mp.mpf(10) ** (-(int(dps) + 10))
        betas = []
        for k in (k0 + h, k0 - h):
            walk = _Walk(layers, k, pol)
            count, _ = walk.count()
            if mode >= count:
                raise ValueError(f"mode {mode} is not guided (the stack has {count} guided modes)")
            betas.append(k * mp.sqrt(walk.root(mode)))
        return (betas[0] - betas[1]) / (2 * h)


# --------------------------------------------------------------------------
# Closed forms of the symmetric slab
# --------------------------------------------------------------------------


def _bisect(f, a, b):
    """Zero of f between a and b (signs of f(a), f(b) opposite), to the last bit."""
    fa = f(a)
    while True:
        m = (a + b) / 2
        if m == a or m == b or b - a <= mp.eps * abs(m):
            return m
        fm = f(m)
        if fm == 0:
            return m
        if (fm > 0) == (fa > 0):
            a, fa = m, fm
        else:
            b = m


def _symmetric_roots(U, c):
    """The roots u = kx d/2 in (0, U) of the even branches u tan u = c sqrt(U^2 - u^2)
    and of the odd ones -u cot u = c sqrt(U^2 - u^2), bracketed branch by
    branch: on [j pi, j pi + pi/2) the even left side rises from 0 to infinity
    and on (j pi + pi/2, (j+1) pi) the odd one does, while the right side falls
    to 0 at u = U, so each branch that starts below U holds exactly one root."""
    pi = mp.pi

    def even(u):  # u sin u - c s cos u: the even relation times cos u >= 0
        return u * mp.sin(u) - c * mp.sqrt(U**2 - u**2) * mp.cos(u)

    def odd(u):  # u cos u + c s sin u: the odd relation times -sin u
        return u * mp.cos(u) + c * mp.sqrt(U**2 - u**2) * mp.sin(u)

    roots = []
    j = 0
    while j * pi < U:
        roots.append(_bisect(even, j * pi, min(U, j * pi + pi / 2)))
        if j * pi + pi / 2 < U:
            roots.append(_bisect(odd, j * pi + pi / 2, min(U, (j + 1) * pi)))
        j += 1
    return roots


def _index_triple(n):
    if isinstance(n, (list, tuple)):
        nx, ny, nz = (_to_mpf(c, "index") for c in n)
    else:
        nx = ny = nz = _to_mpf(n, "index")
    return nx, ny, nz


def symmetric_uniaxial_tm(n_core, n_clad, d, wavelength, dps=40):
    """TM neffs (descending) of a core of thickness d between two equal
    claddings, from the closed forms. n_core, n_clad: (nx, ny, nz) or a scalar.

    With eps = n^2 per axis, kx = k0 sqrt((eps_z/eps_x)(eps_x - neff^2)) in the
    core and gamma = k0 sqrt((eps_z/eps_x)(neff^2 - eps_x)) in the claddings.
    Core centred on x = 0; the even mode has Hy = cos(kx x) inside and
    C exp(-gamma(|x| - d/2)) outside. Hy continuous: C = cos(kx d/2);
    Hy'/eps_z continuous: -kx sin(kx d/2)/eps_z,core = -gamma C/eps_z,clad, so

        even:  tan(kx d/2) = (eps_z,core/eps_z,clad) gamma/kx,

    and with Hy = sin(kx x) inside, kx cos(kx d/2)/eps_z,core = -gamma
    sin(kx d/2)/eps_z,clad, so

        odd:  -cot(kx d/2) = (eps_z,core/eps_z,clad) gamma/kx.

    In u = kx d/2, (gamma d/2)^2 = (eps_z,clad eps_x,core)/(eps_x,clad
    eps_z,core) (U^2 - u^2), U = (k0 d/2) sqrt((eps_z,core/eps_x,core)
    (eps_x,core - eps_x,clad)), so there are ceil(2U/pi) modes.
    """
    with mp.workdps(_digits(dps)):
        k0 = 2 * mp.pi / _wavelength(wavelength)
        d = _to_mpf(d, "d")
        cx, _, cz = (c**2 for c in _index_triple(n_core))
        lx, _, lz = (c**2 for c in _index_triple(n_clad))
        if cx <= lx:
            return []
        half = k0 * d / 2
        U = half * mp.sqrt(cz / cx * (cx - lx))
        c = cz / lz * mp.sqrt(lz * cx / (lx * cz))
        us = _symmetric_roots(U, c)
        lams = [cx - cx / cz * (u / half) ** 2 for u in us]
        return sorted((mp.sqrt(lam) for lam in lams), reverse=True)


def symmetric_uniaxial_te(n_core, n_clad, d, wavelength, dps=40):
    """TE neffs (descending) of the symmetric slab: only ny enters, and the
    closed forms are those of the isotropic slab of indices ny:
    tan(kx d/2) = gamma/kx (even) and -cot(kx d/2) = gamma/kx (odd), with
    kx = k0 sqrt(ny,core^2 - neff^2), gamma = k0 sqrt(neff^2 - ny,clad^2)."""
    with mp.workdps(_digits(dps)):
        k0 = 2 * mp.pi / _wavelength(wavelength)
        d = _to_mpf(d, "d")
        cy = _index_triple(n_core)[1] ** 2
        ly = _index_triple(n_clad)[1] ** 2
        if cy <= ly:
            return []
        half = k0 * d / 2
        us = _symmetric_roots(half * mp.sqrt(cy - ly), mp.one)
        return sorted((mp.sqrt(cy - (u / half) ** 2) for u in us), reverse=True)


# --------------------------------------------------------------------------
# Random stacks
# --------------------------------------------------------------------------


class RandomStack(NamedTuple):
    kind: str
    layers: list  # [((nx, ny, nz), d), ...], claddings first and last
    wavelength: float


KINDS = ("mixed", "two-core", "ln-z-cut", "ln-x-cut-y", "ln-x-cut-z")
_KIND_WEIGHTS = (4, 3, 1, 1, 1)


def _round(x):
    return round(x, 4)


def _tensor(rng, lo, hi, shape=None):
    """(nx, ny, nz) in [lo, hi]: isotropic, uniaxial (two equal) or biaxial."""
    shape = shape or rng.choice(("isotropic", "uniaxial", "biaxial"))
    if shape == "isotropic":
        n = _round(rng.uniform(lo, hi))
        return (n, n, n)
    if shape == "uniaxial":
        while True:
            no, ne = _round(rng.uniform(lo, hi)), _round(rng.uniform(lo, hi))
            if no != ne:
                break
        axis = rng.randrange(3)
        return tuple(ne if i == axis else no for i in range(3))
    while True:
        t = tuple(_round(rng.uniform(lo, hi)) for _ in range(3))
        if len(set(t)) == 3:
            return t


def _thickness(rng, lo=0.05, hi=3.0):
    """Log-uniform, so that thin layers are as common as thick ones."""
    return max(lo, min(hi, _round(lo * (hi / lo) ** rng.random())))


def random_biaxial_stack(rng: random.Random) -> RandomStack:
    """A stack of the kind users build, drawn from `rng` (a random.Random):
    3 to 8 layers, indices 1.0-3.6 per component (isotropic, uniaxial or
    biaxial layers), thicknesses 0.05-3 um, wavelength 0.4-2 um.

    kinds: 'mixed' (claddings 1.0-2.0, inner layers anything), 'two-core'
    (two high-index cores, 2.0-3.6, split by a thin or thick barrier of
    1.0-1.9), and lithium-niobate-like films at 1.55 um on silica under air
    or silica, sometimes under a silica buffer, in either order along x:
    'ln-z-cut' (optic axis along x: (ne, no, no)), 'ln-x-cut-y' (along y:
    (no, ne, no)), 'ln-x-cut-z' (along z: (no, no, ne))."""
    kind = rng.choices(KINDS, _KIND_WEIGHTS)[0]
    if kind == "mixed":
        n = rng.randint(3, 8)
        layers = [(_tensor(rng, 1.0, 2.0), 1.0)]
        layers += [(_tensor(rng, 1.0, 3.6), _thickness(rng)) for _ in range(n - 2)]
        layers.append((_tensor(rng, 1.0, 2.0), 1.0))
        return RandomStack(kind, layers, _round(rng.uniform(0.4, 2.0)))
    if kind == "two-core":
        if rng.random() < 0.5:
            barrier = _thickness(rng, 0.05, 0.3)
        else:
            barrier = _thickness(rng, 1.0, 3.0)
        core = (_tensor(rng, 2.0, 3.6), _thickness(rng, 0.1, 1.0))
        twin = core if rng.random() < 0.5 else (_tensor(rng, 2.0, 3.6), _thickness(rng, 0.1, 1.0))
        layers = [(_tensor(rng, 1.0, 1.9), 1.0), core, (_tensor(rng, 1.0, 1.9), barrier), twin]
        if rng.random() < 0.3:  # a cover layer on top
            layers.append((_tensor(rng, 1.0, 1.9), _thickness(rng)))
        layers.append((_tensor(rng, 1.0, 1.9), 1.0))
        return RandomStack(kind, layers, _round(rng.uniform(0.4, 2.0)))
    film = {
        "ln-z-cut": (LN_NE, LN_NO, LN_NO),
        "ln-x-cut-y": (LN_NO, LN_NE, LN_NO),
        "ln-x-cut-z": (LN_NO, LN_NO, LN_NE),
    }[kind]
    silica = (SILICA, SILICA, SILICA)
    cover = rng.choice(((1.0, 1.0, 1.0), silica))
    layers = [(silica, 1.0), (film, _round(rng.uniform(0.2, 1.0)))]
    if rng.random() < 0.3:
        layers.append((silica, _thickness(rng, 0.05, 1.0)))
    layers.append((cover, 1.0))
    if rng.random() < 0.5:
        layers.reverse()
    return RandomStack(kind, layers, 1.55)
