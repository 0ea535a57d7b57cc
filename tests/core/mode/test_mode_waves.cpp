// Closed-form integrals of a guided mode: the exponential integral itself,
// the textbook slab, and the invariants a wrong integral breaks (a split
// layer, orthogonality, continuity, a barrier too thick to walk through).
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "physics/complex.hpp"
#include "mode/mode_waves.hpp"
#include "mode/start_series.hpp"
#include "physics/stack.hpp"

namespace {

using varnel::Complex;
using varnel::Exponential;
using varnel::ModeProfile;
using varnel::MultiLayer;
using varnel::Polarization;

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();

MultiLayer stack_of(std::vector<varnel::Layer> layers) {
    MultiLayer stack;
    stack.layers = std::move(layers);
    return stack;
}

ModeProfile mode_of(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t m) {
    const auto found = varnel::guided_mode(stack, omega, polarization, m);
    EXPECT_TRUE(found.mode.has_value());
    return found.mode.value_or(ModeProfile{});
}

double sum(const std::vector<double>& values) {
    double total = 0.0;
    for (double v : values) total += v;
    return total;
}

double modulus(Complex z) { return std::hypot(z.re, z.im); }

TEST(ModeIntegrals, ExponentialIntegralAgainstItsFormula) {
    // (sigma, lo, hi, expected): the plain formula where it is accurate, the
    // limits where it is not.
    struct Case {
        Complex sigma;
        double lo, hi;
        Complex expected;
    };
    const Case cases[] = {
        {{0.0, 0.0}, 0.5, 2.0, {1.5, 0.0}},                                          // S = 0: the length
        {{-2.0, 0.0}, 0.0, 1.0, {(1.0 - std::exp(-2.0)) / 2.0, 0.0}},                // decaying
        {{2.0, 0.0}, 0.0, 1.0, {(std::exp(2.0) - 1.0) / 2.0, 0.0}},                  // growing
        {{0.0, 3.0}, 0.0, 1.0, {std::sin(3.0) / 3.0, (1.0 - std::cos(3.0)) / 3.0}},  // oscillating
        {{-1e-12, 0.0}, 0.0, 2.0, {2.0 - 2e-12, 0.0}},                               // tiny exponent
        {{-3.0, 0.0}, 1.0, inf, {1.0 / 3.0 * std::exp(-3.0), 0.0}},                  // to +infinity
        {{3.0, 0.0}, -inf, 0.0, {1.0 / 3.0, 0.0}},                                   // from -infinity
    };
    for (const Case& c : cases) {
        const Exponential factor[] = {{c.sigma, 0.0}};
        const Complex value = varnel::integrate_exponentials(factor, c.lo, c.hi);
        EXPECT_NEAR(value.re, c.expected.re, 1e-15 * std::fmax(1.0, modulus(c.expected))) << c.sigma.re;
        EXPECT_NEAR(value.im, c.expected.im, 1e-15 * std::fmax(1.0, modulus(c.expected))) << c.sigma.im;
    }
    // Two factors that are each huge on their own but bounded together, as the
    // two waves of a thick barrier: e^{-800 x} e^{800 (x - 1)} = e^{-800}.
    const Exponential barrier[] = {{{-800.0, 0.0}, 0.0}, {{800.0, 0.0}, 1.0}};
    const Complex tiny = varnel::integrate_exponentials(barrier, 0.0, 1.0);
    EXPECT_EQ(tiny.re, 0.0);  // e^{-800} underflows: nothing overflows on the way
    const Exponential decaying[] = {{{-800.0, 0.0}, 0.0}, {{-800.0, 0.0}, 0.0}};
    EXPECT_NEAR(varnel::integrate_exponentials(decaying, 0.0, 1.0).re, 1.0 / 1600.0, 1e-18);
    // A product that does not decay towards an infinite end has no integral.
    const Exponential flat[] = {{{0.0, 1.0}, 0.0}};
    EXPECT_TRUE(std::isnan(varnel::integrate_exponentials(flat, 0.0, inf).re));
}

TEST(ModeIntegrals, StartSeriesAgainstCosAndSin) {
    // C = cos(kx t) and S = sin(kx t) / kx from the series in kx^2, as far as
    // its reach, oscillating, evanescent and lossy; S -> t where kx -> 0.
    // The polynomial in u = t / L integrates to the closed forms
    // int_0^L C = S(L) and int_0^L S = (1 - C(L)) / kx^2.
    const std::complex<double> ks[] = {{1.0, 0.0}, {0.0, 1.0}, {0.6, 0.8}, {-0.3, 0.2}, {1e-9, 0.0}, {0.0, 1e-9}};
    const double lengths[] = {1.0, 0.5, 1e-3, 1e3};
    for (const auto k : ks) {
        for (const double length : lengths) {
            const std::complex<double> kd = k * length;
            if (std::abs(kd) > varnel::start_series_reach) continue;
            const std::complex<double> k2 = k * k;
            const Complex k_squared = {k2.real(), k2.imag()};
            const varnel::StartBasis b = varnel::start_basis(k_squared, length);
            const std::complex<double> c = std::cos(kd);
            // sin(kx L) / kx as L sinc, exact where kx L is tiny.
            const std::complex<double> s = std::abs(kd) < 1e-6 ? length * (1.0 - kd * kd / 6.0) : std::sin(kd) / k;
            SCOPED_TRACE(testing::Message() << "kx " << k << " L " << length);
            EXPECT_LT(std::abs(std::complex<double>(b.c.re, b.c.im) - c), 1e-15);
            EXPECT_LT(std::abs(std::complex<double>(b.s.re, b.s.im) - s), 1e-15 * length);
            const auto q_c = varnel::start_polynomial({{1.0, 0.0}, {}}, k_squared, length);
            const auto q_s = varnel::start_polynomial({{}, {1.0, 0.0}}, k_squared, length);
            std::complex<double> int_c = 0.0, int_s = 0.0;
            for (std::size_t n = 0; n < q_c.size(); ++n) {
                int_c += std::complex<double>(q_c[n].re, q_c[n].im) * length / double(n + 1);
                int_s += std::complex<double>(q_s[n].re, q_s[n].im) * length / double(n + 1);
            }
            EXPECT_LT(std::abs(int_c - s), 1e-15 * length);
            if (std::abs(kd) > 0.3) {  // where 1 - C does not cancel
                EXPECT_LT(std::abs(int_s - (1.0 - c) / k2), 4e-15 * length * length);
            }
        }
    }
}

TEST(ModeIntegrals, SymmetricSlabTextbookForms) {
    // Symmetric slab of thickness 2a, TE: Ey = cos(k x) in the core and
    // cos(k a) e^{-gamma (|x| - a)} outside (even modes), so the core holds
    // (a + sin(2ka) / 2k) / (a + sin(2ka) / 2k + cos^2(ka) / gamma) of the
    // power (odd modes: sin for cos, a - sin(2ka) / 2k). For any TE mode
    // without dispersion, integrating |Ey'|^2 by parts gives
    // n_g neff = sum_j n_j^2 Gamma_j.
    const double n1 = 1.5, n2 = 1.0, a = 1.0, wavelength = 1.0;
    const double omega = two_pi / wavelength;
    const MultiLayer stack = stack_of({{n2, 1.0}, {n1, 2.0 * a}, {n2, 1.0}});
    for (std::uint64_t m = 0; m < 4; ++m) {
        const ModeProfile mode = mode_of(stack, omega, Polarization::TE, m);
        const double k = std::sqrt(n1 * n1 * omega * omega - mode.beta.re * mode.beta.re);
        const double gamma = std::sqrt(mode.beta.re * mode.beta.re - n2 * n2 * omega * omega);
        const bool even = m % 2 == 0;
        const double edge = even ? std::cos(k * a) : std::sin(k * a);
        const double core = a + (even ? 1.0 : -1.0) * std::sin(2.0 * k * a) / (2.0 * k);
        const double confinement = core / (core + edge * edge / gamma);

        const auto integrals = varnel::mode_integrals(mode);
        ASSERT_TRUE(integrals);
        const double total = sum(integrals->power);
        EXPECT_NEAR(integrals->power[1] / total, confinement, 2e-15) << m;
        EXPECT_NEAR(integrals->power[0], integrals->power[2], 1e-15 * total) << m;
        const std::array<double, 3> eps[] = {
            {n2 * n2, n2 * n2, n2 * n2}, {n1 * n1, n1 * n1, n1 * n1}, {n2 * n2, n2 * n2, n2 * n2}};
        const double neff = mode.beta.re / omega;
        const double expected = (n1 * n1 * confinement + n2 * n2 * (1.0 - confinement)) / neff;
        EXPECT_NEAR(varnel::group_index(*integrals, eps), expected, 4e-15) << m;
    }
}

TEST(ModeIntegrals, GroupIndexOfAnisotropicStacksIsTheSlopeOfTheRoots) {
    // c dbeta/domega of a stack of constant indices, from the roots at
    // omega +- h, against the energy over the power with each electric
    // component weighed by its own permittivity (x: n^2, z: nz^2 for TM).
    const MultiLayer stack = stack_of(
        {{1.0, 1.0, 1.2}, {2.1, 0.4, 1.9}, {1.6, 0.7, 1.75}, {2.3, 0.3, 2.6}, {1.45, 1.0, 1.5}});
    const double omega = two_pi / 1.0;
    const double h = 1e-5 * omega;
    std::vector<std::array<double, 3>> eps;
    for (const varnel::Layer& layer : stack.layers) eps.push_back({layer.n * layer.n, layer.n * layer.n, layer.nz * layer.nz});
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const auto count = varnel::guided_mode(stack, omega, polarization, 1000).available;
        ASSERT_GE(count, 2u);
        for (std::uint64_t m = 0; m < count; ++m) {
            const auto integrals = varnel::mode_integrals(mode_of(stack, omega, polarization, m));
            ASSERT_TRUE(integrals);
            const double slope =
                (mode_of(stack, omega + h, polarization, m).beta.re - mode_of(stack, omega - h, polarization, m).beta.re) /
                (2.0 * h);
            EXPECT_NEAR(varnel::group_index(*integrals, eps), slope, 1e-8) << static_cast<int>(polarization) << m;
        }
    }
}

TEST(ModeIntegrals, InvariantsOnMultilayers) {
    // Each stack, and the same stack with its core layer split in two: every
    // integral summed over the split layer is unchanged, the mode overlaps
    // itself fully, modes of one stack are orthogonal, and the tangential
    // components are continuous at every interface.
    struct Case {
        std::vector<varnel::Layer> layers;
        std::size_t split;
        double wavelength;
    };
    const Case cases[] = {
        {{{1.444, 1.0}, {3.476, 0.22}, {1.444, 1.0}}, 1, 1.55},
        {{{1.0, 1.0}, {2.1, 0.4}, {1.6, 0.7}, {2.3, 0.3}, {1.45, 1.0}}, 2, 1.0},
        {{{1.444, 1.0}, {2.0, 0.4}, {1.444, 0.6}, {2.0, 0.4}, {1.444, 1.0}}, 2, 1.55},
        // TM sees nx and nz apart (TE the first index alone): a z-cut
        // lithium niobate film on silica under an anisotropic cover, and a
        // biaxial stack.
        {{{1.0, 1.0, 1.2}, {2.138, 0.6, 2.211}, {1.444, 1.0}}, 1, 1.55},
        {{{1.0, 1.0}, {2.1, 0.4, 1.9}, {1.6, 0.7, 1.75}, {2.3, 0.3, 2.6}, {1.45, 1.0, 1.5}}, 3, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<varnel::Layer> split = c.layers;
        const varnel::Layer whole = split[c.split];
        split[c.split].d = 0.3 * whole.d;
        split.insert(split.begin() + static_cast<std::ptrdiff_t>(c.split) + 1, {whole.n, 0.7 * whole.d, whole.nz});
        const double omega = two_pi / c.wavelength;
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            const MultiLayer stack = stack_of(c.layers);
            const auto count = varnel::guided_mode(stack, omega, polarization, 1000).available;
            ASSERT_GE(count, 1u);
            std::vector<ModeProfile> modes;
            for (std::uint64_t m = 0; m < count; ++m) modes.push_back(mode_of(stack, omega, polarization, m));
            for (std::uint64_t m = 0; m < count; ++m) {
                const ModeProfile& mode = modes[m];
                const ModeProfile other = mode_of(stack_of(split), omega, polarization, m);
                const auto a = varnel::mode_integrals(mode);
                const auto b = varnel::mode_integrals(other);
                ASSERT_TRUE(a && b);
                // The two are normalised to their largest interface value, which
                // the extra interface may change: compare what scale leaves alone.
                const double power = sum(a->power);
                const double power_b = sum(b->power);
                EXPECT_NEAR((b->power[c.split] + b->power[c.split + 1]) / power_b, a->power[c.split] / power,
                            1e-13);
                EXPECT_NEAR(varnel::effective_width(*b), varnel::effective_width(*a),
                            1e-13 * varnel::effective_width(*a));

                const auto self = varnel::cross_power(mode, mode, 0.0);
                const auto across = varnel::cross_power(mode, other, 0.0);
                const auto back = varnel::cross_power(other, mode, 0.0);
                ASSERT_TRUE(self && across && back);
                EXPECT_NEAR(self->re, 2.0 * power, 1e-13 * power);
                EXPECT_NEAR(self->im, 0.0, 1e-13 * power);
                const Complex product = *across * *back;
                EXPECT_NEAR(product.re / (4.0 * power * power_b), 1.0, 1e-13);
                for (std::uint64_t g = 0; g < count; ++g) {
                    if (g == m) continue;
                    const auto cross = varnel::cross_power(mode, modes[g], 0.0);
                    ASSERT_TRUE(cross);
                    const double scale = std::sqrt(power * sum(varnel::mode_integrals(modes[g])->power));
                    EXPECT_LT(modulus(*cross), 1e-12 * scale) << m << " " << g;
                }

                // Continuity of Ey, Hz (TE) / Ez, Hy (TM) across each interface.
                double x = 0.0;
                std::vector<double> points;
                for (std::size_t j = 1; j + 1 < c.layers.size(); ++j) {
                    points.push_back(std::nextafter(x, -inf));
                    points.push_back(x);
                    x += c.layers[j].d;
                }
                points.push_back(std::nextafter(x, -inf));
                points.push_back(x);
                const auto field = varnel::mode_field_at(mode, points, 1.0);
                const bool tm = polarization == Polarization::TM;
                for (const std::size_t component : {tm ? 2u : 1u, tm ? 4u : 5u}) {
                    for (std::size_t i = 0; i < points.size(); i += 2) {
                        const Complex left = field[component][i], right = field[component][i + 1];
                        EXPECT_NEAR(left.re, right.re, 1e-12) << component << " at " << points[i + 1];
                        EXPECT_NEAR(left.im, right.im, 1e-12) << component << " at " << points[i + 1];
                    }
                }
                // TM: the normal D, eps_x Ex, is continuous too (Gauss's law),
                // eps_x that of each side's light line.
                for (std::size_t i = 0; tm && i < points.size(); i += 2) {
                    const double left_n = c.layers[i / 2].n, right_n = c.layers[i / 2 + 1].n;
                    const Complex left = scale(field[0][i], left_n * left_n);
                    const Complex right = scale(field[0][i + 1], right_n * right_n);
                    EXPECT_NEAR(left.re, right.re, 1e-11) << "Dx at " << points[i + 1];
                    EXPECT_NEAR(left.im, right.im, 1e-11) << "Dx at " << points[i + 1];
                }
            }
        }
    }
}

TEST(ModeIntegrals, ThickBarrierStaysFinite) {
    // Two identical guides behind a 60 um silica gap (kappa d near 600): the
    // waves referenced to the barrier's near ends keep every term bounded,
    // and the mirror-image supermodes put half their power in each guide.
    const MultiLayer stack =
        stack_of({{1.444, 1.0}, {3.476, 0.22}, {1.444, 60.0}, {3.476, 0.22}, {1.444, 1.0}});
    const double omega = two_pi / 1.55;
    // Their propagation constants coincide in double precision, yet mode 0
    // is even, mode 1 odd, and the two are orthogonal.
    const ModeProfile even = mode_of(stack, omega, Polarization::TE, 0);
    const ModeProfile odd = mode_of(stack, omega, Polarization::TE, 1);
    EXPECT_GT(even.pairs.back().a.re, 0.0);
    EXPECT_LT(odd.pairs.back().a.re, 0.0);
    EXPECT_LT(varnel::power_coupling(even, odd, 0.0).value(), 1e-20);
    for (std::uint64_t m = 0; m < 2; ++m) {
        const ModeProfile mode = mode_of(stack, omega, Polarization::TE, m);
        const auto integrals = varnel::mode_integrals(mode);
        ASSERT_TRUE(integrals);
        const double total = sum(integrals->power);
        EXPECT_NEAR(integrals->power[1] / total, integrals->power[3] / total, 1e-12);
        EXPECT_GT(integrals->power[1] / total, 0.4);
        EXPECT_TRUE(std::isfinite(integrals->electric_fourth));
    }
}

}  // namespace
