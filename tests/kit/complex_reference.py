"""Modes of stacks with complex indices at high precision (mpmath), written
from the physics alone: the count of modes in a region by the argument
principle, their roots, and what each mode does in each cladding.

Fields exp(i(beta z - omega t)), beta = omega neff; an index n + ik with
k > 0 absorbs. The principal field u (Ey for TE, Hy for TM) obeys
(p u')' + p k^2 u = 0 with k^2 = omega^2 (n^2 - neff^2), p = 1 (TE) or 1/n^2
(TM); u and p u' are continuous at interfaces. A layer given as (n, d, nz)
has a diagonal permittivity that TM sees as eps_x = n^2 and eps_z = nz^2:
from curl H = -i omega eps0 eps E, Ex = beta Hy / (omega eps0 eps_x) and
Ez = -(1 / (i omega eps0 eps_z)) dHy/dx, and from curl E = i omega mu0 H,
(Hy' / eps_z)' + (omega^2 - beta^2 / eps_x) Hy = 0 (omega in units of
1/length with c = 1): p = 1/eps_z and k^2 = omega^2 (eps_z / eps_x)
(eps_x - neff^2). In a cladding the field is exp(-w |x - x_c|) away from
the stack, w^2 = -k^2 = omega^2 r (neff^2 - n^2) with r = eps_z / eps_x
(1 where isotropic, and a positive real number here): decaying (Re w > 0)
on the bound sheet; on the leaky sheet of a dielectric cladding
(Re n^2 > 0) w = -i omega sqrt(r (n^2 - neff^2)), principal root (a wave
that travels out of the stack and grows away from it), and on that of a
metal cladding minus the bound root. The relation is the state (u, p u') shot
from the first cladding through every inner layer, matched to the last
cladding's field: G + p_last w_last F = 0.

The shot runs at a working precision chosen at each point from the largest
amplification the inner layers can give it (exp of the sum of |Im k| d),
plus DIGITS: the phase of the relation is then exact wherever the contour
samples it. Sampling never aliases: neighbouring samples differ in every
layer's phase k d by less than a fixed step, in each cladding's w by a
fraction of itself, and in the relation's phase by less than pi/4, each
interval checked at its midpoint.
"""

from __future__ import annotations

import cmath
import math

import mpmath as mp

DIGITS = 40
BOUND, LEAKY_FIRST, LEAKY_LAST, LEAKY_BOTH = 0, 1, 2, 3


class Reference:
    """One stack (complex n, d pairs, the first and last the claddings), a
    wavelength, a polarization ("TE" or "TM") and a choice of sheets (bit 0
    the first cladding's leaky sheet, bit 1 the last's)."""

    def __init__(self, layers, wavelength, polarization, sheets=BOUND, digits=DIGITS):
        self.n = [complex(layer[0]) for layer in layers]
        self.d = [float(layer[1]) for layer in layers]
        self.tm = polarization == "TM"
        # TE sees n alone; TM sees nz too where a layer gives one.
        self.nz = [complex(layer[2]) if self.tm and len(layer) > 2 else complex(layer[0]) for layer in layers]
        self.eps = [n * n for n in self.n]
        self.ratio = [(nz * nz) / (n * n) for n, nz in zip(self.n, self.nz)]
        self.omega = 2.0 * math.pi / wavelength
        self.sheets = sheets
        self.digits = digits
        self.evaluations = 0
        with mp.workdps(digits + 20):
            self.mp_omega = 2 * mp.pi / mp.mpf(wavelength)
            self.mp_n = [mp.mpc(n) for n in self.n]
            self.mp_nz = [mp.mpc(nz) for nz in self.nz]
            self.mp_d = [mp.mpf(d) for d in self.d]

    def _mp_ratio(self, j):
        return (self.mp_nz[j] / self.mp_n[j]) ** 2

    def _weights(self):
        """p of every layer at the working precision: 1 (TE) or 1/eps_z (TM)."""
        return [1 / (nz * nz) if self.tm else mp.mpf(1) for nz in self.mp_nz]

    def _shot(self, z, to_centre=False):
        """(F, G) = (u, p u') shot from the first cladding to the last
        interface (or to the middle of the inner layers, to_centre) at the
        working precision."""
        u = z * z
        p = self._weights()
        f = mp.mpc(1)
        g = p[0] * self.decay_rate(0, z)
        left = sum(self.mp_d[1:-1]) / 2 if to_centre else None
        for j in range(1, len(self.n) - 1):
            n, d = self.mp_n[j], self.mp_d[j]
            if left is not None:
                d = min(d, left)
                left -= d
            k = self.mp_omega * mp.sqrt(self._mp_ratio(j) * (n * n - u))
            e = mp.exp(1j * k * d)
            inverse = 1 / e
            c = (e + inverse) / 2
            s = (e - inverse) / 2j
            sk = s / k if k != 0 else d
            f, g = c * f + g * sk / p[j], -p[j] * k * s * f + c * g
        return f, g, p

    # -- the relation -------------------------------------------------------

    def amplification(self, neff):
        """Digits a shot can lose at neff: log10 of exp(sum |Im k| d), twice."""
        u = complex(neff) ** 2
        total = 0.0
        for eps, d, r in zip(self.eps[1:-1], self.d[1:-1], self.ratio[1:-1]):
            total += abs((self.omega * cmath.sqrt(r * (eps - u))).imag) * d
        return 2.0 * total / math.log(10.0)

    def decay_rate(self, which, neff):
        """w of cladding `which` (0 first, -1 last) at an mp neff, on its sheet."""
        n = self.mp_n[which]
        eps = n * n
        r = self._mp_ratio(which)
        leaky = bool(self.sheets & (LEAKY_FIRST if which == 0 else LEAKY_LAST))
        if leaky and mp.re(eps) > 0:
            return -1j * self.mp_omega * mp.sqrt(r * (eps - neff * neff))
        w = self.mp_omega * mp.sqrt(r * (neff * neff - eps))
        return -w if leaky else w

    def relation(self, neff):
        """G + p_last w_last F at the last interface, at the working precision
        neff asks for; returned as a Python complex (its phase is exact)."""
        self.evaluations += 1
        dps = self.digits + int(self.amplification(neff)) + 10
        with mp.workdps(max(dps, mp.mp.dps)):
            z = mp.mpc(neff)
            f, g, p = self._shot(z)
            value = g + p[-1] * self.decay_rate(-1, z) * f
            scale = max(abs(f), abs(g), mp.mpf(10) ** (-dps))
            return complex(value / scale)

    # -- the count -----------------------------------------------------------

    def _phases(self, neff):
        """Each inner layer's k d and each cladding's w at a float neff."""
        u = neff * neff
        ks = [self.omega * cmath.sqrt(r * (eps - u)) * d
              for eps, d, r in zip(self.eps[1:-1], self.d[1:-1], self.ratio[1:-1])]
        ws = [cmath.sqrt(self.ratio[0] * (u - self.eps[0])), cmath.sqrt(self.ratio[-1] * (u - self.eps[-1]))]
        return ks, ws

    def _resolved(self, a, b):
        """Whether no layer's k d turns by more than 0.5 between a and b, and
        no cladding's w by more than a quarter of itself."""
        ka, wa = self._phases(a)
        kb, wb = self._phases(b)
        turn = sum(min(abs(x - y), abs(x + y)) for x, y in zip(ka, kb))
        if turn > 0.5:
            return False
        for x, y in zip(wa, wb):
            if min(abs(x - y), abs(x + y)) > 0.25 * max(min(abs(x), abs(y)), 1e-300):
                return False
        return True

    def winding(self, corners, to_neff=None):
        """The winding number of the relation along the closed polygon
        `corners` (counter-clockwise); to_neff maps the polygon's plane to
        neff (None: the polygon is in the neff plane). A float, close to
        an integer. The samples are placed at DIGITS + 20 digits, so that a
        zero 1e-25 from an edge is passed at its own scale."""
        mapping = to_neff or (lambda z: z)
        total = 0.0
        with mp.workdps(self.digits + 20):
            corners = [mp.mpc(c) for c in corners]
            for a, b in zip(corners, corners[1:] + corners[:1]):
                # Pieces short enough to start from.
                pieces = 16
                points = [a + (b - a) * i / pieces for i in range(pieces + 1)]
                values = [self.relation(mapping(p)) for p in points]
                for i in range(pieces):
                    total += self._turn_mapped(points[i], values[i], points[i + 1], values[i + 1], mapping, 0)
        return total / (2 * math.pi)

    def _turn_mapped(self, a, fa, b, fb, mapping, depth):
        if depth > 140 or abs(b - a) < 1e-45 * max(abs(a), 1):
            raise ZeroOnContour(complex(mapping(a)))
        m = (a + b) / 2
        fm = self.relation(mapping(m))
        whole = cmath.phase(fb / fa)
        first = cmath.phase(fm / fa)
        second = cmath.phase(fb / fm)
        limit = math.pi / 4
        if (abs(whole) < limit and abs(first) < limit and abs(second) < limit
                and self._resolved(complex(mapping(a)), complex(mapping(b)))):
            return first + second
        return (self._turn_mapped(a, fa, m, fm, mapping, depth + 1)
                + self._turn_mapped(m, fm, b, fb, mapping, depth + 1))

    def count(self, region, to_neff=None):
        """The number of zeros inside the rectangle (re_min, re_max, im_min,
        im_max) of the plane to_neff maps from (neff by default)."""
        r0, r1, i0, i1 = region
        corners = [complex(r0, i0), complex(r1, i0), complex(r1, i1), complex(r0, i1)]
        turns = self.winding(corners, to_neff)
        rounded = round(turns)
        if abs(turns - rounded) > 1e-3:
            raise ValueError(f"winding {turns} is not an integer: the relation is not analytic in {region}")
        return rounded

    # -- roots ----------------------------------------------------------------

    def root(self, guess, digits=None, parity=None):
        """The zero of the relation nearest to `guess`, at `digits` (default
        DIGITS) significant digits, as an mpc. For a stack that is its own
        mirror image (both claddings on one sheet) parity "even" or "odd"
        takes the zero of that parity's part instead: the solution that fits
        the last cladding is the mirror image of the one that fits the first,
        so a mode has G = 0 (even) or F = 0 (odd) at the centre, where two
        supermodes closer than any contour resolves are each alone."""
        digits = digits or self.digits
        dps = digits + int(self.amplification(guess)) + 10
        with mp.workdps(dps):
            z = mp.mpc(guess)
            h = mp.mpf(10) ** (-(dps // 2)) * abs(z)
            for _ in range(100):
                value = self._relation_mp(z, parity)
                if value == 0:
                    break
                slope = (self._relation_mp(z + h, parity) - self._relation_mp(z - h, parity)) / (2 * h)
                step = value / slope
                z -= step
                if abs(step) <= mp.mpf(10) ** (-digits - 3) * abs(z):
                    break
            else:
                raise ArithmeticError(f"Newton's method did not converge from {guess}")
            return z

    def group_index(self, guess, parity=None, step=mp.mpf("1e-12")):
        """c d beta / d omega of the mode nearest to `guess` (indices without
        dispersion): beta = omega neff at omega (1 +- step), each root at
        DIGITS, by a central difference (error of order step^2)."""
        omega = self.mp_omega
        betas = []
        with mp.workdps(self.digits + 20):
            try:
                for sign in (1, -1):
                    self.mp_omega = omega * (1 + sign * mp.mpf(step))
                    betas.append(self.mp_omega * self.root(guess, parity=parity))
            finally:
                self.mp_omega = omega
            return (betas[0] - betas[1]) / (2 * omega * mp.mpf(step))

    def _relation_mp(self, z, parity=None):
        """The relation (or its part of one parity, see root) at the current
        precision, as an mpc (for root finding)."""
        if parity is not None:
            f, g, _ = self._shot(z, to_centre=True)
            return g if parity == "even" else f
        f, g, p = self._shot(z)
        return g + p[-1] * self.decay_rate(-1, z) * f

    def locate(self, region, count=None, depth=0, floor=1e-11):
        """Every zero in `region` (neff plane) at DIGITS, by bisection of the
        winding count; raises Unresolved where zeros lie closer than
        `floor` (relative) to each other."""
        if count is None:
            count = self.count(region)
        if count == 0:
            return []
        r0, r1, i0, i1 = region
        size = max(r1 - r0, i1 - i0)
        if count == 1 and size < 1e-3 * max(abs(r1), 1.0):
            return [self.root(complex(0.5 * (r0 + r1), 0.5 * (i0 + i1)))]
        if size < floor * max(abs(r1), 1.0):
            raise Unresolved(count, region)
        for fraction in (0.5, 0.47, 0.53, 0.43):
            if r1 - r0 >= i1 - i0:
                line = r0 + fraction * (r1 - r0)
                halves = [(r0, line, i0, i1), (line, r1, i0, i1)]
            else:
                line = i0 + fraction * (i1 - i0)
                halves = [(r0, r1, i0, line), (r0, r1, line, i1)]
            try:
                counts = [self.count(h) for h in halves]
            except ZeroOnContour:
                continue
            if sum(counts) != count:
                raise ValueError(f"halves of {region} count {counts}, the whole {count}")
            return [z for h, c in zip(halves, counts) for z in self.locate(h, c, depth + 1, floor)]
        raise ZeroOnContour(complex(r0, i0))

    # -- what a mode does in each cladding -----------------------------------

    def behaviour(self, which, neff):
        """'decays', 'radiates' (grows away from the stack as a wave that
        travels out: the cladding's transverse wavenumber kx = i w is mainly
        real, |Re kx| > |Im kx|, so the growth is that of an outgoing wave
        whose source decays along z) or 'grows' (grows without such a wave:
        kx mainly imaginary) in cladding `which` at an mp neff."""
        with mp.workdps(self.digits):
            w = self.decay_rate(which, mp.mpc(neff))
            if mp.re(w) > 0:
                return "decays"
            kx = 1j * w
            return "radiates" if abs(mp.re(kx)) > abs(mp.im(kx)) else "grows"

    def kind(self, neff):
        """'bound', 'leaky' or 'improper' (see behaviour)."""
        sides = [self.behaviour(0, neff), self.behaviour(-1, neff)]
        if "grows" in sides:
            return "improper"
        return "leaky" if "radiates" in sides else "bound"


def default_regions(layers, polarization, sheets, stretch=1.0, margin=0.02):
    """The rectangles of the plane of u = neff^2 that the default search
    says it covers on `sheets` (its docstring, re-derived here): with S the
    largest |n^2|, Re u from -0.02 S to the largest Re(n^2) + margin * S
    (4 S for TM with a metal layer), Im u from the smallest Im(n^2) (or 0)
    - margin * S to the largest (or 0) + margin * S, 0.25 S higher on the
    leaky sheets; minus strips of half-width 1e-9 S along the claddings'
    cuts (horizontal rays in u: to the left of n^2 on the bound sheet, to
    the right on a dielectric's leaky sheet); on a dielectric cladding's
    leaky sheet only above its line Im u = Im(n^2)."""
    eps = [complex(n) ** 2 for n, _ in layers]
    size = max(abs(e) for e in eps)
    metal = any(e.real < 0 for e in eps)
    m = margin * size * stretch
    leaky = sheets != 0
    band = (-0.02 * size * stretch, 4 * size if polarization == "TM" and metal else max(e.real for e in eps) + m,
            min(0.0, min(e.imag for e in eps)) - m,
            max(0.0, max(e.imag for e in eps)) + m + (0.25 * size if leaky else 0.0))
    rays = [(eps[0], bool(sheets & 1) and eps[0].real > 0), (eps[-1], bool(sheets & 2) and eps[-1].real > 0)]
    gap = 1e-9 * size * stretch
    boxes = []

    def tile(r):
        r0, r1, i0, i1 = r
        if not (r0 < r1 and i0 < i1):
            return
        for start, to_right in rays:
            if not (i0 <= start.imag <= i1 and (start.real <= r1 if to_right else start.real >= r0)):
                continue
            end = start.real - gap if to_right else start.real + gap
            if r0 < end < r1:
                tile((r0, end, i0, i1))
                tile((end, r1, i0, i1))
                return
            tile((r0, r1, i0, start.imag - gap))
            tile((r0, r1, start.imag + gap, i1))
            return
        boxes.append(r)

    tile(band)
    # A zero on a dielectric cladding's leaky sheet counts only above its
    # line Im u = Im eps (below it that sheet is the bound one).
    for c, bit in ((0, 1), (-1, 2)):
        if sheets & bit and eps[c].real > 0:
            boxes = [(r0, r1, max(i0, eps[c].imag), i1) for r0, r1, i0, i1 in boxes if i1 > eps[c].imag]
    return boxes


class ZeroOnContour(ArithmeticError):
    """A zero lies on (or within 1e-30 of) the contour."""


class Unresolved(ArithmeticError):
    """Zeros closer to each other than the floor of locate."""

    def __init__(self, count, region):
        super().__init__(f"{count} zeros closer than the floor in {region}")
        self.count = count
        self.region = region
