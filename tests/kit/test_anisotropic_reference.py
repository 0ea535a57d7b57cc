"""The anisotropic mpmath reference (anisotropic_reference.py) against closed
forms: the symmetric slab, the three-layer slab, the isotropic textbook TM
relation, the group index of a symmetric slab from its fields, the splitting
of two cores behind a thick barrier; and, on random stacks, against a plain
transfer-matrix characteristic function for every root and every missing or
extra one. It needs neither varnel nor varnelkit."""

import random

import pytest
from mpmath import mp

import anisotropic_reference as ar

WL = 1.55
SILICA = (1.444, 1.444, 1.444)
AIR = (1.0, 1.0, 1.0)
LN_Z = (ar.LN_NE, ar.LN_NO, ar.LN_NO)  # z-cut: optic axis along x
LN_XY = (ar.LN_NO, ar.LN_NE, ar.LN_NO)  # x-cut, propagating along y: axis along y
LN_XZ = (ar.LN_NO, ar.LN_NO, ar.LN_NE)  # x-cut, propagating along z: axis along z


@pytest.fixture(autouse=True)
def precision():
    """The tests' own arithmetic at 60 digits (the reference sets its own)."""
    with mp.workdps(60):
        yield


def eps(n):
    """(eps_x, eps_y, eps_z) at 60 digits of an (nx, ny, nz) or scalar index."""
    t = n if isinstance(n, tuple) else (n, n, n)
    return tuple(mp.mpf(c) ** 2 for c in t)


def coefficients(n, pol):
    """(p, q, r) of (p u')' + k0^2 (q - neff^2 r) u = 0."""
    ex, ey, ez = eps(n)
    return (mp.one, ey, mp.one) if pol == "TE" else (1 / ez, mp.one, 1 / ex)


def bisect(f, a, b):
    fa = f(a)
    for _ in range(400):
        m = (a + b) / 2
        fm = f(m)
        if (fm > 0) == (fa > 0):
            a, fa = m, fm
        else:
            b = m
        if b - a < mp.eps * abs(m):
            break
    return (a + b) / 2


# Symmetric slabs: (core, cladding, d, wavelength). TM must see only nx, nz and
# TE only ny, so the cores are strongly anisotropic in every direction.
SYMMETRIC = {
    "ln-z-cut-in-silica": (LN_Z, SILICA, 0.7, WL),
    "biaxial-in-uniaxial": ((2.0, 2.3, 1.8), (1.5, 1.45, 1.6), 1.2, 1.0),
    "nz-far-above-nx": ((1.8, 2.0, 3.0), (1.5, 1.5, 1.5), 0.9, 0.8),
    "weak-single-mode": ((1.46, 1.45, 1.47), SILICA, 0.3, WL),
    "anisotropic-cladding": (2.0, (1.6, 1.2, 1.0), 0.5, 1.3),
    "thick-multimode": ((3.4, 3.5, 3.2), AIR, 1.5, 0.5),
}


def mode_count(core, clad, d, wl, pol):
    """ceil(2U/pi): the kx d/2 branches that start below U."""
    k0 = 2 * mp.pi / wl
    cx, cy, cz = eps(core)
    lx, ly, _ = eps(clad)
    if pol == "TE":
        U2 = cy - ly
    else:
        U2 = cz / cx * (cx - lx)
    if U2 <= 0:
        return 0
    return int(mp.ceil(k0 * d / 2 * mp.sqrt(U2) / (mp.pi / 2)))


@pytest.mark.parametrize("pol", ["TE", "TM"])
@pytest.mark.parametrize("case", SYMMETRIC.values(), ids=SYMMETRIC.keys())
def test_symmetric_slab_matches_closed_form(case, pol):
    core, clad, d, wl = case
    closed = (ar.symmetric_uniaxial_te if pol == "TE" else ar.symmetric_uniaxial_tm)(core, clad, d, wl)
    got = ar.guided_neffs([(clad, 1.0), (core, d), (clad, 1.0)], wl, pol)
    assert len(got) == len(closed) == mode_count(core, clad, d, wl, pol) > 0
    assert max(abs(a - b) for a, b in zip(got, closed)) < mp.mpf("1e-25")
    assert all(a > b for a, b in zip(got, got[1:]))


# Isotropic slabs: (core, cladding, d, wavelength); "uniaxial-nx-eq-nz" has
# eps_z = eps_x, so its TM modes are those of the isotropic index nx whatever
# ny is.
ISOTROPIC_TM = {
    "glass": (1.5, 1.444, 1.0, WL),
    "silicon-in-silica": (3.476, 1.444, 0.22, WL),
    "high-contrast-multimode": (3.5, 1.0, 1.5, 0.9),
    "uniaxial-nx-eq-nz": ((2.3, 1.7, 2.3), (1.5, 2.9, 1.5), 0.8, 1.1),
}


@pytest.mark.parametrize("case", ISOTROPIC_TM.values(), ids=ISOTROPIC_TM.keys())
def test_isotropic_tm_is_the_textbook_relation(case):
    """tan(kx d/2) = (n_core^2/n_clad^2) gamma/kx (even modes) and
    -cot(kx d/2) = (n_core^2/n_clad^2) gamma/kx (odd), with kx = k0 sqrt(n_core^2
    - neff^2) and gamma = k0 sqrt(neff^2 - n_clad^2), alternating from the top."""
    core, clad, d, wl = case
    got = ar.guided_neffs([(clad, 1.0), (core, d), (clad, 1.0)], wl, "TM")
    assert len(got) == mode_count(core, clad, d, wl, "TM") > 0
    nc2, nl2 = eps(core)[0], eps(clad)[0]
    k0 = 2 * mp.pi / wl
    for m, neff in enumerate(got):
        kx = k0 * mp.sqrt(nc2 - neff**2)
        right = nc2 / nl2 * k0 * mp.sqrt(neff**2 - nl2) / kx
        phase = kx * d / 2
        # The relation times cos (even) or sin (odd): no poles, scale ~ 1.
        residual = mp.sin(phase) - right * mp.cos(phase) if m % 2 == 0 else mp.cos(phase) + right * mp.sin(phase)
        assert abs(residual) < mp.mpf("1e-30") * (1 + abs(right))


def three_layer_closed_form(lower, core, upper, d, wl, pol):
    """Modes of a core between two different claddings: with u = cos(kx x + phi)
    in the core and p u' continuous,
    kx d = m pi + atan((p_lower/p_core) gamma_lower/kx) + atan((p_upper/p_core) gamma_upper/kx),
    m = 0, 1, ...; the left side minus the atans falls from its value at the
    higher cladding light line to -pi at the core's."""
    k0 = 2 * mp.pi / wl
    pc, qc, rc = coefficients(core, pol)
    clads = [coefficients(n, pol) for n in (lower, upper)]
    low = max(q / r for _, q, r in clads)
    top = qc / rc
    if top <= low:
        return []

    def phase(lam):
        kx = k0 * mp.sqrt((qc - lam * rc) / pc)
        total = kx * d
        for p, q, r in clads:
            total -= mp.atan(p / pc * k0 * mp.sqrt((lam * r - q) / p) / kx)
        return total

    with mp.workdps(60):
        count = int(mp.ceil(phase(low) / mp.pi)) if phase(low) > 0 else 0
        lams = [bisect(lambda lam, m=m: phase(lam) - m * mp.pi, low, top) for m in range(count)]
        return [mp.sqrt(lam) for lam in lams]


# (lower cladding, film, upper cladding, d, (TE, TM) mode counts): the counts
# show the table reaches cutoffs (nothing guided in a polarization) as well
# as multimode films.
THREE_LAYER = {
    "ln-z-cut-under-air": (SILICA, LN_Z, AIR, 0.6, (2, 1)),
    "ln-x-cut-y-under-air": (SILICA, LN_XY, AIR, 0.6, (2, 1)),
    "ln-x-cut-z-under-air": (SILICA, LN_XZ, AIR, 0.6, (2, 1)),
    "ln-z-cut-under-silica": (SILICA, LN_Z, SILICA, 0.3, (1, 1)),
    "ln-x-cut-z-thick-under-air": (SILICA, LN_XZ, AIR, 2.5, (6, 5)),
    "thin-ln-below-tm-cutoff": (SILICA, LN_XY, AIR, 0.12, (1, 0)),
    "biaxial-on-uniaxial": ((1.6, 1.5, 1.7), (2.2, 2.0, 2.4), (1.3, 1.2, 1.0), 0.8, (2, 2)),
    "cladding-above-core": ((2.5, 2.5, 2.5), (2.2, 2.0, 2.4), AIR, 0.8, (0, 0)),
}


@pytest.mark.parametrize("pol", ["TE", "TM"])
@pytest.mark.parametrize("case", THREE_LAYER.values(), ids=THREE_LAYER.keys())
def test_three_layer_matches_closed_form_in_both_orders(case, pol):
    lower, film, upper, d, counts = case
    closed = three_layer_closed_form(lower, film, upper, d, WL, pol)
    assert len(closed) == counts[0 if pol == "TE" else 1]
    for layers in ([(lower, 1.0), (film, d), (upper, 1.0)], [(upper, 1.0), (film, d), (lower, 1.0)]):
        got = ar.guided_neffs(layers, WL, pol)
        assert len(got) == len(closed)
        assert all(abs(a - b) < mp.mpf("1e-25") for a, b in zip(got, closed))


def slab_group_index(core, clad, d, wl, pol, m):
    """ng = d(neff k0)/dk0 of mode m of a symmetric slab, from its closed-form
    field. The equation is the Euler-Lagrange equation of
    F = int(-p u'^2 + k0^2 (q - neff^2 r) u^2) (in the TE/TM units of
    coefficients()), zero on a mode and stationary in u, so
    dF/dk0 = 0 gives ng = int(q u^2) / (neff int(r u^2)); with u = cos(kx x)
    (m even) or sin(kx x) (m odd) in the core, decaying outside."""
    closed = (ar.symmetric_uniaxial_te if pol == "TE" else ar.symmetric_uniaxial_tm)(core, clad, d, wl, dps=60)
    neff = closed[m]
    k0 = 2 * mp.pi / wl
    (pc, qc, rc), (pl, ql, rl) = coefficients(core, pol), coefficients(clad, pol)
    kx = k0 * mp.sqrt((qc - neff**2 * rc) / pc)
    gamma = k0 * mp.sqrt((neff**2 * rl - ql) / pl)
    sign = 1 if m % 2 == 0 else -1
    inside = d / 2 + sign * mp.sin(kx * d) / (2 * kx)
    outside = (mp.cos(kx * d / 2) if m % 2 == 0 else mp.sin(kx * d / 2)) ** 2 / gamma
    return (qc * inside + ql * outside) / (neff * (rc * inside + rl * outside))


@pytest.mark.parametrize("pol", ["TE", "TM"])
@pytest.mark.parametrize(
    "case", [SYMMETRIC["ln-z-cut-in-silica"], SYMMETRIC["nz-far-above-nx"]], ids=["ln-z-cut", "nz-far-above-nx"]
)
def test_group_index_matches_field_integrals(case, pol):
    core, clad, d, wl = case
    layers = [(clad, 1.0), (core, d), (clad, 1.0)]
    for m in (0, 1):
        ng = ar.group_index(layers, wl, pol, m)
        assert abs(ng - slab_group_index(core, clad, d, wl, pol, m)) < mp.mpf("1e-25")


TWIN_CORE = (2.14, 2.21, 2.25)  # biaxial cores 0.5 um thick in silica


def twin_cores(barrier):
    return [(SILICA, 1.0), (TWIN_CORE, 0.5), (SILICA, barrier), (TWIN_CORE, 0.5), (SILICA, 1.0)]


@pytest.mark.parametrize("pol", ["TE", "TM"])
def test_two_cores_behind_thick_barrier_split_as_exp_minus_gamma_d(pol):
    """Two equal cores: each single-core mode splits into a pair straddling
    it, split by 4 C exp(-gamma d_barrier) (1 + O(exp(-2 gamma d_barrier))), so
    one more micrometre of barrier divides the splitting by exp(gamma). At 25
    um the TE splitting is about 1e-62, so the roots are found at 80 digits
    and the splittings formed at 120."""
    mp.dps = 120  # restored by the precision fixture
    closed = ar.symmetric_uniaxial_te if pol == "TE" else ar.symmetric_uniaxial_tm
    single = closed(TWIN_CORE, SILICA, 0.5, WL, dps=80)
    k0 = 2 * mp.pi / WL
    pl, ql, rl = coefficients(SILICA, pol)
    splits = {}
    for barrier in (6.0, 7.0, 25.0, 26.0):
        got = ar.guided_neffs(twin_cores(barrier), WL, pol, dps=80)
        assert len(got) == 2 * len(single)
        upper, lower = got[0::2], got[1::2]
        assert all(hi > s > lo for hi, s, lo in zip(upper, single, lower))
        splits[barrier] = upper[0] ** 2 - lower[0] ** 2
    gamma = k0 * mp.sqrt((single[0] ** 2 * rl - ql) / pl)
    assert splits[25.0] < mp.mpf("1e-45")
    for near, far in ((6.0, 7.0), (25.0, 26.0)):
        assert abs(splits[far] / splits[near] * mp.exp(gamma) - 1) < mp.mpf("1e-10")


def test_splitting_below_the_digits_asked_for_still_gives_two_modes():
    """At dps=40 the 1e-62 TE splitting behind 25 um is below the precision
    asked for: the reference must raise its own and return both modes,
    distinct and ordered, as found at 80 digits."""
    got = ar.guided_neffs(twin_cores(25.0), WL, "TE", dps=40)
    fine = ar.guided_neffs(twin_cores(25.0), WL, "TE", dps=80)
    assert len(got) == len(fine) == 4
    assert got[0] > got[1] > got[2] > got[3]
    assert got[0] - got[1] < mp.mpf("1e-60")
    assert all(abs(a - b) < mp.mpf("1e-40") for a, b in zip(got, fine))


def characteristic(layers, k0, lam, pol):
    """w + kappa_R u at the far cladding of the solution (u, w = p u'/k0) that
    decays into the first one, by 2x2 transfer matrices: zero exactly on the
    modes, changing sign at each."""
    p, q, r = coefficients(layers[0][0], pol)
    u, w = mp.one, p * mp.sqrt(max(lam * r - q, 0) / p)
    for n, d in layers[1:-1]:
        p, q, r = coefficients(n, pol)
        a = (q - lam * r) / p
        if a > 0:
            kappa, phi = p * mp.sqrt(a), k0 * mp.sqrt(a) * d
            u, w = u * mp.cos(phi) + w / kappa * mp.sin(phi), -kappa * u * mp.sin(phi) + w * mp.cos(phi)
        elif a < 0:
            kappa, phi = p * mp.sqrt(-a), k0 * mp.sqrt(-a) * d
            u, w = u * mp.cosh(phi) + w / kappa * mp.sinh(phi), kappa * u * mp.sinh(phi) + w * mp.cosh(phi)
        else:
            u = u + k0 * d / p * w
    p, q, r = coefficients(layers[-1][0], pol)
    return w + p * mp.sqrt(max(lam * r - q, 0) / p) * u


@pytest.mark.parametrize("seed", range(8))
def test_random_stacks_against_transfer_matrices(seed):
    """Every root brackets a sign change of the transfer-matrix function within
    1e-22 (relative); on a grid over the guided range each cell holds an odd
    number of roots exactly where the function changes sign, so a missing or
    extra mode anywhere the grid resolves shows; no root lies outside."""
    case = ar.random_biaxial_stack(random.Random(seed))
    k0 = 2 * mp.pi / case.wavelength
    for pol in ("TE", "TM"):
        got = ar.guided_neffs(case.layers, case.wavelength, pol, dps=30)
        lines = [q / r for _, q, r in (coefficients(n, pol) for n, _ in case.layers)]
        low, top = max(lines[0], lines[-1]), max(lines)
        lams = [mp.mpf(n) ** 2 for n in got]
        assert all(low < lam < top for lam in lams)

        def f(lam):
            return characteristic(case.layers, k0, lam, pol)

        for i, lam in enumerate(lams):
            delta = lam * mp.mpf("1e-22")
            if any(abs(lam - other) < 2 * delta for j, other in enumerate(lams) if j != i):
                continue
            assert f(lam - delta) * f(lam + delta) < 0

        if top > low:
            grid = [low + (top - low) * i / 120 for i in range(121)]
            values = [f(lam) for lam in grid]
            for a, b, fa, fb in zip(grid, grid[1:], values, values[1:]):
                inside = sum(a < lam < b for lam in lams)
                assert inside % 2 == (1 if fa * fb < 0 else 0), (case, pol, a, b)


def test_random_stacks_are_what_users_build():
    draws = [ar.random_biaxial_stack(random.Random(seed)) for seed in range(400)]
    assert draws[7] == ar.random_biaxial_stack(random.Random(7))
    assert {c.kind for c in draws} == set(ar.KINDS)
    shapes = set()
    for c in draws:
        assert 3 <= len(c.layers) <= 8
        assert 0.4 <= c.wavelength <= 2.0
        for n, d in c.layers:
            assert len(n) == 3 and all(1.0 <= x <= 3.6 for x in n)
            shapes.add(len(set(n)))
        assert all(0.05 <= d <= 3.0 for _, d in c.layers[1:-1])
        if c.kind.startswith("ln-"):
            film = {"ln-z-cut": LN_Z, "ln-x-cut-y": LN_XY, "ln-x-cut-z": LN_XZ}[c.kind]
            assert c.wavelength == 1.55
            assert film in [n for n, _ in c.layers[1:-1]]
            assert SILICA in (c.layers[0][0], c.layers[-1][0])
            assert {c.layers[0][0], c.layers[-1][0]} <= {SILICA, AIR}
    assert shapes == {1, 2, 3}
    two_core = [c for c in draws if c.kind == "two-core"]
    assert any(c.layers[2][1] <= 0.3 for c in two_core) and any(c.layers[2][1] >= 1.0 for c in two_core)


@pytest.mark.parametrize(
    "call",
    [
        lambda: ar.guided_neffs([(1.5, 1.0)], WL, "TE"),
        lambda: ar.guided_neffs([(1.0, 1.0), (-2.0, 0.5), (1.0, 1.0)], WL, "TE"),
        lambda: ar.guided_neffs([(1.0, 1.0), ((2.0, 2.0), 0.5), (1.0, 1.0)], WL, "TE"),
        lambda: ar.guided_neffs([(1.0, 1.0), (2.0, -0.5), (1.0, 1.0)], WL, "TM"),
        lambda: ar.guided_neffs([(1.0, 1.0), (2.0, 0.5), (1.0, 1.0)], 0.0, "TM"),
        lambda: ar.guided_neffs([(1.0, 1.0), (2.0, 0.5), (1.0, 1.0)], WL, "TX"),
        lambda: ar.group_index([(1.0, 1.0), (2.0, 0.5), (1.0, 1.0)], WL, "TE", 5),
    ],
    ids=["one-layer", "negative-index", "two-indices", "negative-thickness", "zero-wavelength", "polarization", "mode-not-guided"],
)
def test_bad_input_is_refused(call):
    with pytest.raises(ValueError):
        call()
