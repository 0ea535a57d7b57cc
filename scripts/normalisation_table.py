"""How the unit-power normalisation of a mode depends on the cladding drawn.

`MultiLayer.field` divides the six components by the square root of the
trapezoidal integral of (E x H*).z over the drawn grid, so a mode whose field
reaches into the claddings beyond the grid comes out slightly too large. This
script prints, for the TE0 and TM0 modes of a 220 nm silicon-on-insulator slab
at 1.55 um, the ratio of that grid integral to the integral over the whole
line for several cladding thicknesses drawn on each side, and the cladding
needed for a given accuracy. It is the table of the README's "Units and
conventions".

The whole-line integral is formed two ways that must agree:
  * closed form: beyond the grid each cladding carries one decaying
    exponential exp(-gamma |x|), gamma = omega sqrt(neff^2 - n_clad^2), so the
    integrand falls as exp(-2 gamma |x|) and the part beyond an edge is the
    integrand at that edge divided by 2 gamma;
  * wide grid: with 8 um of cladding per side the tails are below 1e-30, and
    the field values scale as 1/sqrt(integral), so the ratio of the grid
    integrals is the squared ratio of the peak amplitudes.

Run with varnel installed:  python scripts/normalisation_table.py
"""

import math

from varnel import Layer, MultiLayer, Polarization

OMEGA = 2 * math.pi / 1.55
N_CLAD, N_CORE, CORE = 1.444, 3.476, 0.22
STEP = 0.001
WIDE = 8.0
CLADDINGS = (0.25, 0.5, 1.0, 2.0, 4.0)


def mode_field(polarization, cladding):
    stack = MultiLayer([Layer(N_CLAD, cladding), Layer(N_CORE, CORE), Layer(N_CLAD, cladding)])
    stack.plot_step = STEP
    neff = stack.neff(OMEGA, polarization, 0)
    return neff, stack.field(OMEGA, polarization, 0)


def power_density(field):
    """(E x H*).z at each grid point: Ex conj(Hy) - Ey conj(Hx), real for a guided mode."""
    return [
        (ex * hy.conjugate() - ey * hx.conjugate()).real
        for ex, ey, hx, hy in zip(field.Ex, field.Ey, field.Hx, field.Hy)
    ]


def trapezoid(x, y):
    return sum((x[i + 1] - x[i]) * (y[i] + y[i + 1]) / 2 for i in range(len(x) - 1))


def peak(field, polarization):
    component = field.Ey if polarization == Polarization.TE else field.Hy
    return max(abs(value) for value in component)


def main():
    print(f"silica {N_CLAD} / silicon {N_CORE}, {CORE} um / silica {N_CLAD}; "
          f"wavelength 1.55 um, plot_step {STEP} um")
    for polarization, name in ((Polarization.TE, "TE0"), (Polarization.TM, "TM0")):
        neff, wide = mode_field(polarization, WIDE)
        gamma = OMEGA * math.sqrt(neff * neff - N_CLAD * N_CLAD)
        print(f"\n{name}: neff {neff:.9f}, cladding decay gamma {gamma:.4f} /um "
              f"(1/e depth of the power {1 / (2 * gamma):.4f} um)")
        print(f"{'cladding':>9} {'grid/whole (tails)':>20} {'grid/whole (wide)':>19} "
              f"{'missing':>10} {'fields too large by':>20}")
        fraction_at_edge = None
        for cladding in CLADDINGS:
            _, field = mode_field(polarization, cladding)
            density = power_density(field)
            grid = trapezoid(field.x, density)
            assert abs(grid - 1) < 1e-12, grid  # the normalisation itself
            tails = (density[0] + density[-1]) / (2 * gamma)
            whole = grid + tails
            by_tails = grid / whole
            by_wide = (peak(wide, polarization) / peak(field, polarization)) ** 2
            # The fraction beyond the grid, formed without cancellation.
            missing = tails / whole
            print(f"{cladding:>6.2f} um {by_tails:>20.12f} {by_wide:>19.12f} "
                  f"{missing:>10.1e} {1 / math.sqrt(by_tails) - 1:>20.1e}")
            if fraction_at_edge is None:
                # The tail beyond a cladding t is c exp(-2 gamma t) of the whole.
                fraction_at_edge = missing * math.exp(2 * gamma * cladding)
        for accuracy in (1e-3, 1e-6, 1e-9, 1e-12):
            needed = math.log(fraction_at_edge / accuracy) / (2 * gamma)
            print(f"  integral within {accuracy:.0e} of the whole line: "
                  f"{max(needed, 0):.2f} um of cladding per side")


if __name__ == "__main__":
    main()
