// Field profile: the per-component evaluation, the trapezoidal rule, the fused
// evaluation of all six components and the power-normalised field of a mode.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <variant>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "bit_patterns.hpp"
#include "physics/complex.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "varnel/field.hpp"
#include "varnel/grid.hpp"
#include "varnel/matrix.hpp"
#include "mode/mode_profile.hpp"
#include "varnel/sampled_search.hpp"
#include "roots/real_roots.hpp"
#include "physics/stack.hpp"
#include "varnel/transfer_matrix.hpp"
#include "bindings/messages.hpp"
#include "reference/literal.hpp"

namespace {

using varnel::AmplitudePair;
using varnel::Complex;
using varnel::FieldData;
using varnel::GridData;
using varnel::Layer;
using varnel::MultiLayer;
using varnel::Polarization;

using varnel::test_values::inf;
using varnel::test_values::stack_of;
using varnel::test_values::two_pi;
const double nan = std::nan("");

/// Equal bit patterns, where a NaN matches any NaN: signed zeros count, but a
/// NaN's sign and payload follow the order in which the compiler happens to
/// place the operands of a commutative operation.
bool same_bits(Complex x, Complex y) { return varnel::bit_patterns::bits(x) == varnel::bit_patterns::bits(y); }

/// Index of the first element whose bits differ, or -1.
long first_difference(const std::vector<Complex>& x, const std::vector<Complex>& y) {
    if (x.size() != y.size()) return 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_bits(x[i], y[i])) return static_cast<long>(i);
    }
    return -1;
}

double modulus(Complex z) { return std::hypot(z.re, z.im); }

// ---------------------------------------------------------------------------
// Trapezoidal rule.

struct TrapezoidCase {
    const char* name;
    std::vector<Complex> y;
    std::vector<double> x;
    Complex expected;
};

void PrintTo(const TrapezoidCase& c, std::ostream* os) { *os << c.name; }

const TrapezoidCase trapezoid_cases[] = {
    // S = 6, minus half of the end samples: 4, times the step 0.5.
    {"three_samples", {{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}}, {0.0, 0.5, 1.0}, {2.0, 0.0}},
    {"two_samples", {{1.0, 1.0}, {3.0, -1.0}}, {0.0, 2.0}, {4.0, 0.0}},
    // The step comes from the first two positions alone.
    {"step_from_first_positions", {{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}}, {0.0, 0.25, 7.0}, {0.5, 1.0}},
    // A negative step integrates from right to left; the step enters as the
    // complex (-1, +0), whose product with (0, 1) has the real part -0.
    {"decreasing_grid", {{0.0, 1.0}, {0.0, 1.0}}, {1.0, 0.0}, {-0.0, -1.0}},
};

class Trapezoid : public testing::TestWithParam<TrapezoidCase> {};

TEST_P(Trapezoid, Integral) {
    const TrapezoidCase& c = GetParam();
    EXPECT_TRUE(same_bits(varnel::trapezoidal_integral(c.y, c.x), c.expected));
}

INSTANTIATE_TEST_SUITE_P(Field, Trapezoid, testing::ValuesIn(trapezoid_cases),
                         [](const testing::TestParamInfo<TrapezoidCase>& info) { return info.param.name; });

TEST(Trapezoid, LinearProfileIsExact) {
    // The trapezoidal rule is exact for a linear integrand: y = 3 x + 1 on [0, 2].
    std::vector<double> x;
    std::vector<Complex> y;
    for (int i = 0; i <= 8; ++i) {
        x.push_back(0.25 * i);
        y.push_back({3.0 * x.back() + 1.0, -x.back()});
    }
    const Complex integral = varnel::trapezoidal_integral(y, x);
    EXPECT_DOUBLE_EQ(integral.re, 8.0);
    EXPECT_DOUBLE_EQ(integral.im, -2.0);
}

TEST(Trapezoid, Failures) {
    const std::string mismatch = "The length of the input vectors must be the same";
    const struct {
        std::vector<Complex> y;
        std::vector<double> x;
        bool is_mismatch;
    } cases[] = {
        {{{1.0, 0.0}, {2.0, 0.0}}, {0.0, 1.0, 2.0}, true},
        {{{1.0, 0.0}}, {0.0, 1.0}, true},
        {{}, {0.0}, true},
        {{}, {}, false},
        {{{1.0, 0.0}}, {0.0}, false},
    };
    for (const auto& c : cases) {
        try {
            (void)varnel::trapezoidal_integral(c.y, c.x);
            ADD_FAILURE() << "no failure for " << c.y.size() << " samples at " << c.x.size() << " positions";
        } catch (const varnel::InternalFailure& failure) {
            EXPECT_EQ(failure.what() == mismatch, c.is_mismatch) << failure.what();
        }
    }
}

// ---------------------------------------------------------------------------
// One component on the grid.

TEST(FieldComponent, DecayingAndOscillatingWaves) {
    // Layers n = 1 and 1.5 at omega = 1, beta = 1.2: kx_0 = i sqrt(0.44) and
    // kx_1 = sqrt(0.81) = 0.9. Layer 0 carries (0, 1): e^{sqrt(0.44) x}, which
    // decays towards -x; layer 1 carries (1, 1): 2 cos(0.9 x).
    const std::vector<Layer> layers = {{1.0, 1.0}, {1.5, 1.0}};
    const std::vector<AmplitudePair> pairs = {{{0.0, 0.0}, {1.0, 0.0}}, {{1.0, 0.0}, {1.0, 0.0}}};
    const GridData grid = varnel::get_grid_data(stack_of(layers, 0.5));
    ASSERT_EQ(grid.bounds, (std::vector<std::uint64_t>{0, 2, 4}));
    const auto values = varnel::reference::get_field_component(layers, pairs, grid, 1.0, 1.2);
    ASSERT_EQ(values.size(), 4u);
    const double kappa = std::sqrt(0.44);
    const double expected[] = {std::exp(-kappa), std::exp(-0.5 * kappa), 2.0, 2.0 * std::cos(0.45)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(values[i].re, expected[i], 1e-15) << i;
        EXPECT_NEAR(values[i].im, 0.0, 1e-15) << i;
    }
}

TEST(FieldComponent, OnlyTheRunsOfTheBoundsAreEvaluated) {
    // Fewer bounds than layers plus one: the layers beyond them are not read
    // (here the last layer has no pair), and an empty run adds nothing.
    const std::vector<Layer> layers = {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}, {1.0, 1.0}};
    const std::vector<AmplitudePair> pairs = {
        {{0.0, 0.0}, {1.0, 0.0}}, {{1.0, 0.0}, {1.0, 0.0}}, {{0.5, 0.0}, {0.0, 0.0}}};
    GridData grid = {{-1.0, -0.5, 0.0, 0.5}, {0.0, 0.0, 1.0, 2.0, 3.0}, {0, 2, 2, 4}};
    EXPECT_EQ(varnel::reference::get_field_component(layers, pairs, grid, 1.0, 1.2).size(), 4u);
    grid.bounds = {0, 0, 4};
    EXPECT_EQ(varnel::reference::get_field_component(layers, pairs, grid, 1.0, 1.2).size(), 4u);
    grid.bounds = {0, 3};
    EXPECT_EQ(varnel::reference::get_field_component(layers, pairs, grid, 1.0, 1.2).size(), 3u);
}

TEST(FieldComponent, BrokenGridsFail) {
    const std::vector<Layer> layers = {{1.0, 1.0}, {1.5, 1.0}};
    const std::vector<AmplitudePair> pairs = {{{0.0, 0.0}, {1.0, 0.0}}, {{1.0, 0.0}, {1.0, 0.0}}};
    const std::vector<double> x = {-1.0, -0.5, 0.0, 0.5};
    const struct {
        const char* name;
        std::vector<double> origins;
        std::vector<std::uint64_t> bounds;
    } cases[] = {
        {"bounds_out_of_order", {0.0, 0.0, 1.0}, {0, 3, 2, 4}},
        {"bound_beyond_points", {0.0, 0.0, 1.0}, {0, 2, 5}},
        {"more_runs_than_layers", {0.0, 0.0, 1.0, 2.0}, {0, 1, 2, 4}},
        {"more_runs_than_origins", {0.0}, {0, 2, 4}},
    };
    for (const auto& c : cases) {
        const GridData grid = {x, c.origins, c.bounds};
        EXPECT_THROW((void)varnel::reference::get_field_component(layers, pairs, grid, 1.0, 1.2), varnel::InternalFailure)
            << c.name;
    }
}

// ---------------------------------------------------------------------------
// The fused evaluation of field_profile against get_field_component applied to
// each component, then the power normalisation written out: same bits.

struct ProfileCase {
    const char* name;
    std::vector<Layer> layers;
    double plot_step;
    double omega;
    double beta;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

const ProfileCase profile_cases[] = {
    // Evanescent claddings, oscillating film.
    {"symmetric_slab", {{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}, 0.001, two_pi, 1.9938256 * two_pi},
    {"asymmetric_slab", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.01, two_pi, 1.3080582 * two_pi},
    // An evanescent barrier between two oscillating films.
    {"coupled_films", {{1.45, 1.0}, {1.8, 0.8}, {1.0, 0.3}, {2.0, 0.6}, {1.4, 1.2}}, 0.003, two_pi, 1.6 * two_pi},
    // Oscillating claddings (a radiating beta).
    {"radiating", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.01, two_pi, 1.1 * two_pi},
    // The grid ends before the last interfaces; the first layer owns no point.
    {"short_bounds", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 0.0001}, {1.0, 0.0001}}, 0.001, two_pi, 1.4 * two_pi},
    {"empty_first_layer", {{1.0, 0.0}, {1.5, 1.0}, {1.0, 0.5}}, 0.05, two_pi, 1.3 * two_pi},
    // A negative index: the interface and propagation forms of kx disagree.
    {"negative_index", {{1.0, 0.5}, {-1.5, 1.0}, {1.2, 0.5}}, 0.05, two_pi, 1.3 * two_pi},
    // beta on the film's light line: kx = 0 there, and the TM pairs divide by it.
    {"film_light_line", {{1.0, 0.5}, {1.5, 1.0}, {1.2, 0.5}}, 0.05, 2.0, 1.5 * 2.0},
};

/// The field written out component by component from the plain routines.
FieldData reference_profile(const MultiLayer& stack, double omega, Polarization polarization, double beta) {
    const auto& layers = stack.layers;
    auto pairs = varnel::get_propagation_coefficients_transfer(stack, polarization, omega, beta,
                                                               {0.0, 0.0}, {1.0, 0.0});
    const GridData grid = varnel::get_grid_data(stack);
    pairs.back().b = {0.0, 0.0};
    const Complex minus_beta = {-beta, -0.0};
    const Complex minus_omega = {-omega, -0.0};
    std::vector<AmplitudePair> first, second;
    for (std::size_t j = 0; j < layers.size(); ++j) {
        const Complex kx =
            varnel::transverse_wavenumber(layers[j].n, omega, beta, varnel::BranchRule::Propagation);
        const Complex a = pairs[j].a;
        const Complex b = pairs[j].b;
        const Complex w = varnel::real(omega);
        const Complex n2 = varnel::real(layers[j].n) * varnel::real(layers[j].n);
        if (varnel::is_tm(polarization)) {
            first.push_back({(minus_beta * a) / kx, (varnel::real(beta) * b) / kx});
            second.push_back({(n2 * (minus_omega * a)) / kx, (n2 * (w * b)) / kx});
        } else {
            first.push_back({(minus_beta * a) / w, (minus_beta * b) / w});
            second.push_back({(a * kx) / w, ((-b) * kx) / w});
        }
    }
    const auto principal = varnel::reference::get_field_component(layers, pairs, grid, omega, beta);
    auto derived_first = varnel::reference::get_field_component(layers, first, grid, omega, beta);
    auto derived_second = varnel::reference::get_field_component(layers, second, grid, omega, beta);
    for (Complex& v : derived_second) v = v / varnel::real(varnel::Z0);
    const std::vector<Complex> zero(grid.x.size(), Complex{0.0, 0.0});
    FieldData f;
    f.x = grid.x;
    if (varnel::is_tm(polarization)) {
        f.Ex = derived_first, f.Ey = zero, f.Ez = principal, f.Hx = zero, f.Hy = derived_second, f.Hz = zero;
    } else {
        for (Complex& v : derived_first) v = v / varnel::real(varnel::Z0);
        f.Ex = zero, f.Ey = principal, f.Ez = zero, f.Hx = derived_first, f.Hy = zero, f.Hz = derived_second;
    }
    std::vector<Complex> density;
    for (std::size_t i = 0; i < f.x.size(); ++i) {
        density.push_back(f.Ex[i] * varnel::conj(f.Hy[i]) - f.Ey[i] * varnel::conj(f.Hx[i]));
    }
    const Complex root = varnel::complex_sqrt(varnel::trapezoidal_integral(density, f.x));
    for (auto* component : {&f.Ex, &f.Ey, &f.Ez, &f.Hx, &f.Hy, &f.Hz}) {
        for (Complex& v : *component) v = v / root;
    }
    return f;
}

class FusedEvaluation : public testing::TestWithParam<ProfileCase> {};

TEST_P(FusedEvaluation, SameBitsAsOneComponentAtATime) {
    const ProfileCase& c = GetParam();
    const MultiLayer stack = stack_of(c.layers, c.plot_step);
    for (Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const FieldData fused = varnel::field_profile(stack, c.omega, polarization, c.beta);
        const FieldData plain = reference_profile(stack, c.omega, polarization, c.beta);
        const char* tm = varnel::is_tm(polarization) ? "TM" : "TE";
        ASSERT_EQ(fused.x.size(), plain.x.size());
        EXPECT_EQ(std::memcmp(fused.x.data(), plain.x.data(), fused.x.size() * sizeof(double)), 0);
        EXPECT_EQ(first_difference(fused.Ex, plain.Ex), -1) << tm << " Ex";
        EXPECT_EQ(first_difference(fused.Ey, plain.Ey), -1) << tm << " Ey";
        EXPECT_EQ(first_difference(fused.Ez, plain.Ez), -1) << tm << " Ez";
        EXPECT_EQ(first_difference(fused.Hx, plain.Hx), -1) << tm << " Hx";
        EXPECT_EQ(first_difference(fused.Hy, plain.Hy), -1) << tm << " Hy";
        EXPECT_EQ(first_difference(fused.Hz, plain.Hz), -1) << tm << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Field, FusedEvaluation, testing::ValuesIn(profile_cases),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The field of a guided mode.

struct ModeCase {
    const char* name;
    std::vector<Layer> layers;
    double plot_step;
    double omega;
    Polarization polarization;
    std::uint64_t mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase mode_cases[] = {
    {"asymmetric_te0", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.001, two_pi, Polarization::TE, 0},
    {"asymmetric_te1", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.001, two_pi, Polarization::TE, 1},
    {"asymmetric_tm0", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.001, two_pi, Polarization::TM, 0},
    {"asymmetric_tm1", {{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, 0.001, two_pi, Polarization::TM, 1},
    {"symmetric_te5", {{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}, 0.001, two_pi, Polarization::TE, 5},
    {"symmetric_tm3", {{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}, 0.001, two_pi, Polarization::TM, 3},
    {"coupled_films_tm0", {{1.45, 1.5}, {1.8, 0.8}, {1.0, 0.3}, {2.0, 0.6}, {1.4, 1.5}}, 0.001, two_pi, Polarization::TM, 0},
};

struct Mode {
    FieldData field;
    double beta;
    GridData grid;
};

Mode solve(const ModeCase& c) {
    const MultiLayer stack = stack_of(c.layers, c.plot_step);
    auto result = varnel::reference::field(stack, c.omega, c.polarization, c.mode);
    if (!std::holds_alternative<FieldData>(result)) {
        ADD_FAILURE() << varnel::python::messages::mode_not_found(std::get<varnel::ModeNotFound>(result));
        return {};
    }
    const auto neff = varnel::reference::neff(stack, c.omega, c.polarization, c.mode);
    return {std::get<FieldData>(std::move(result)), c.omega * std::get<double>(neff), varnel::get_grid_data(stack)};
}

double largest(const std::vector<Complex>& values) {
    double m = 0.0;
    for (Complex v : values) m = std::max(m, modulus(v));
    return m;
}

class GuidedMode : public testing::TestWithParam<ModeCase> {};

TEST_P(GuidedMode, ComponentsOnTheGrid) {
    const ModeCase& c = GetParam();
    const Mode m = solve(c);
    const FieldData& f = m.field;
    EXPECT_EQ(f.x, m.grid.x);
    for (const auto* component : {&f.Ex, &f.Ey, &f.Ez, &f.Hx, &f.Hy, &f.Hz}) {
        EXPECT_EQ(component->size(), f.x.size());
    }
    // The components a polarization does not carry are zero everywhere.
    const bool tm = varnel::is_tm(c.polarization);
    for (const auto* component : tm ? std::vector{&f.Ey, &f.Hx, &f.Hz} : std::vector{&f.Ex, &f.Ez, &f.Hy}) {
        for (Complex v : *component) ASSERT_TRUE(v.re == 0.0 && v.im == 0.0);
    }
    for (const auto* component : tm ? std::vector{&f.Ex, &f.Ez, &f.Hy} : std::vector{&f.Ey, &f.Hx, &f.Hz}) {
        EXPECT_GT(largest(*component), 0.0);
    }
}

TEST_P(GuidedMode, MagneticAndElectricComponentsAgree) {
    // TE: Hx = -(beta / (omega Z0)) Ey. TM: Hy Z0 beta = Ex omega n^2 in each layer.
    const ModeCase& c = GetParam();
    const Mode m = solve(c);
    const FieldData& f = m.field;
    if (!varnel::is_tm(c.polarization)) {
        const double factor = -m.beta / (c.omega * varnel::Z0);
        const double tolerance = 1e-14 * largest(f.Hx);
        for (std::size_t i = 0; i < f.x.size(); ++i) {
            ASSERT_NEAR(f.Hx[i].re, factor * f.Ey[i].re, tolerance) << i;
            ASSERT_NEAR(f.Hx[i].im, factor * f.Ey[i].im, tolerance) << i;
        }
        return;
    }
    const double tolerance = 1e-13 * largest(f.Hy) * varnel::Z0 * m.beta;
    for (std::size_t j = 0; j + 1 < m.grid.bounds.size(); ++j) {
        const double n = c.layers[j].n;
        for (std::uint64_t i = m.grid.bounds[j]; i < m.grid.bounds[j + 1]; ++i) {
            ASSERT_NEAR(f.Hy[i].re * varnel::Z0 * m.beta, f.Ex[i].re * c.omega * n * n, tolerance) << i;
            ASSERT_NEAR(f.Hy[i].im * varnel::Z0 * m.beta, f.Ex[i].im * c.omega * n * n, tolerance) << i;
        }
    }
}

TEST_P(GuidedMode, UnitPower) {
    const ModeCase& c = GetParam();
    const FieldData f = solve(c).field;
    std::vector<Complex> density;
    for (std::size_t i = 0; i < f.x.size(); ++i) {
        density.push_back(f.Ex[i] * varnel::conj(f.Hy[i]) - f.Ey[i] * varnel::conj(f.Hx[i]));
    }
    const Complex power = varnel::trapezoidal_integral(density, f.x);
    EXPECT_NEAR(power.re, 1.0, 1e-13);
    EXPECT_NEAR(power.im, 0.0, 1e-13);
}

TEST_P(GuidedMode, DecaysIntoTheCladdings) {
    // Layer 0 carries only e^{-i kx x}, the last layer only e^{i kx (x - o)}:
    // both evanescent, so the principal component grows monotonically towards
    // the stack and ends well below its peak.
    const ModeCase& c = GetParam();
    const Mode m = solve(c);
    const auto& f = varnel::is_tm(c.polarization) ? m.field.Ez : m.field.Ey;
    const auto& bounds = m.grid.bounds;
    ASSERT_EQ(bounds.size(), c.layers.size() + 1);
    const double peak = largest(f);
    for (std::uint64_t i = bounds[0] + 1; i < bounds[1]; ++i) {
        ASSERT_LT(modulus(f[i - 1]), modulus(f[i])) << i;
    }
    for (std::uint64_t i = bounds[bounds.size() - 2] + 1; i < bounds.back(); ++i) {
        ASSERT_GT(modulus(f[i - 1]), modulus(f[i])) << i;
    }
    EXPECT_LT(modulus(f.front()), 0.05 * peak);
    EXPECT_LT(modulus(f.back()), 0.05 * peak);
}

INSTANTIATE_TEST_SUITE_P(Field, GuidedMode, testing::ValuesIn(mode_cases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(Field, GridEndingBeforeTheLastInterfaces) {
    // The last layer owns no point; every position still gets a value.
    const MultiLayer stack = stack_of({{1.0, 1.0}, {1.5, 1.0}, {1.2, 0.0001}, {1.0, 0.0001}});
    ASSERT_EQ(varnel::get_grid_data(stack).bounds.size(), 4u);
    const auto result = varnel::reference::field(stack, two_pi, Polarization::TE, 0);
    ASSERT_TRUE(std::holds_alternative<FieldData>(result));
    const FieldData& f = std::get<FieldData>(result);
    EXPECT_EQ(f.x.size(), 2001u);
    EXPECT_EQ(f.Ey.size(), 2001u);
    EXPECT_EQ(f.Hz.size(), 2001u);
}

TEST(Field, MessagesOfTheModeSearchPassThrough) {
    MultiLayer stack = stack_of({{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}});
    const auto missing = varnel::reference::field(stack, two_pi, Polarization::TE, 3);
    ASSERT_TRUE(std::holds_alternative<varnel::ModeNotFound>(missing));
    EXPECT_EQ(varnel::python::messages::mode_not_found(std::get<varnel::ModeNotFound>(missing)),
              "Mode 3 not found. Only 2 modes (0->1) available.");

    // A scattering-matrix stack: its search runs and, when it succeeds, the
    // field stops, since the amplitudes exist only for the transfer matrix.
    stack.search.backend = varnel::BackEnd::Scattering;
    try {
        (void)varnel::reference::field(stack, two_pi, Polarization::TE, 0);
        ADD_FAILURE() << "no failure";
    } catch (const varnel::InternalFailure& failure) {
        EXPECT_STREQ(failure.what(),
                     "the field needs the transfer-matrix backend: the scattering backend has no layer amplitudes");
    }
    const auto not_found = varnel::reference::field(stack, two_pi, Polarization::TM, 2);
    ASSERT_TRUE(std::holds_alternative<varnel::ModeNotFound>(not_found));
    EXPECT_EQ(varnel::python::messages::mode_not_found(std::get<varnel::ModeNotFound>(not_found)),
              "Mode 2 not found. Only 2 modes (0->1) available.");
}

TEST(Field, Failures) {
    const std::vector<Layer> slab = {{1.0, 1.0}, {1.5, 1.0}, {1.0, 1.0}};
    const struct {
        const char* name;
        std::vector<Layer> layers;
        double plot_step;
    } cases[] = {
        {"empty_stack", {}, 0.001},
        {"zero_step", slab, 0.0},
        {"nan_step", slab, nan},
        {"negative_step", slab, -0.1},
        {"one_point", slab, 3.0},  // a step equal to the total thickness
        {"no_point", slab, inf},
        {"negative_step_longer_than_stack", slab, -4.0},
    };
    for (const auto& c : cases) {
        EXPECT_THROW((void)varnel::reference::field(stack_of(c.layers, c.plot_step), two_pi, Polarization::TE, 0),
                     varnel::InternalFailure)
            << c.name;
    }
}

TEST(Field, LongSearchStaysInterruptible) {
    // The search of this stack samples thousands of points on its first level;
    // the field hands its cancellation check to it.
    int polls = 0;
    const varnel::CancelCheck cancel = {[](void* context) {
                                            ++*static_cast<int*>(context);
                                            return true;
                                        },
                                        &polls};
    const MultiLayer stack = stack_of({{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}});
    EXPECT_THROW((void)varnel::reference::field(stack, 50.0, Polarization::TE, 0, cancel), varnel::Cancelled);
    EXPECT_EQ(polls, 1);
}

}  // namespace

// Where the varnel field keeps the one-sided amplitudes of the transfer
// matrices, and where it draws the mode's own profile instead.
namespace varnel {
namespace {

using test_values::stack_of;

/// The grid step of the fields drawn here.
constexpr double coarse_step = 0.01;
const double omega = 2 * std::numbers::pi / 1.55;

/// A 0.3 film of index 3.5 in air, the upper air written as a 4.0 air layer
/// and the half-space: its two modes live before a barrier of kappa d ~ 50.
MultiLayer film_behind_air() { return stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}, coarse_step); }

TEST(FieldOfMode, AgreementNeedsFiniteAmplitudesWithinTheBound) {
    const MultiLayer slab = stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}}, coarse_step);
    const double beta = omega * std::get<double>(reference::neff(slab, omega, Polarization::TE, 0));
    const auto nearest = nearest_guided_mode(slab, omega, Polarization::TE, beta, 1e-7);
    ASSERT_TRUE(nearest.has_value());
    const auto stable = guided_mode_profile(slab, omega, Polarization::TE, nearest->beta, nearest->number);
    ASSERT_TRUE(stable.has_value());
    std::vector<AmplitudePair> pairs =
        get_propagation_coefficients_transfer(slab, Polarization::TE, omega, beta, {0.0, 0.0}, {1.0, 0.0});
    pairs.back().b = {0.0, 0.0};
    EXPECT_TRUE(amplitudes_agree(slab, omega, Polarization::TE, *stable, pairs));
    // Scaled alike: a common complex factor changes nothing.
    std::vector<AmplitudePair> turned = pairs;
    for (AmplitudePair& p : turned) p = {p.a * Complex{0.0, -3.0}, p.b * Complex{0.0, -3.0}};
    EXPECT_TRUE(amplitudes_agree(slab, omega, Polarization::TE, *stable, turned));
    // A growing wave of 1e-6 of the peak left in the last cladding is too much.
    std::vector<AmplitudePair> growing = pairs;
    growing.back().b = scale(growing.back().a, 1e-6);
    EXPECT_FALSE(amplitudes_agree(slab, omega, Polarization::TE, *stable, growing));
    std::vector<AmplitudePair> broken = pairs;
    broken[1].a.re = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(amplitudes_agree(slab, omega, Polarization::TE, *stable, broken));
}

bool same_bits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i].re) != std::bit_cast<std::uint64_t>(b[i].re) ||
            std::bit_cast<std::uint64_t>(a[i].im) != std::bit_cast<std::uint64_t>(b[i].im)) {
            return false;
        }
    }
    return true;
}

TEST(FieldOfMode, KeepsTheOneSidedFieldWhereItIsRightAndReplacesItWhereNot) {
    struct Case {
        MultiLayer stack;
        bool one_sided_is_right;
    };
    const Case cases[] = {
        {stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}}, coarse_step), true},
        {stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}, {1.0, 1.0}}, coarse_step), true},
        {film_behind_air(), false},
    };
    for (const Case& c : cases) {
        const std::vector<double> found = find_effective_indices(c.stack, omega, Polarization::TE);
        ASSERT_FALSE(found.empty());
        const FieldData chosen = field_of_mode(c.stack, omega, Polarization::TE, found[0]);
        const FieldData one_sided = field_profile(c.stack, omega, Polarization::TE, omega * found[0]);
        EXPECT_EQ(same_bits(chosen.Ey, one_sided.Ey), c.one_sided_is_right)
            << c.stack.layers.size() << " layers";
    }
}

}  // namespace
}  // namespace varnel
