// Layer amplitudes: the forward and backward amplitude pair of every layer,
// carried from layer 0 through the stack by the transfer-matrix factors.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "bit_patterns.hpp"
#include "physics/complex.hpp"
#include "failure.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"
#include "varnel/transfer_matrix.hpp"
#include "reference/literal.hpp"

namespace {

using varnel::AmplitudePair;
using varnel::Complex;
using varnel::MultiLayer;
using varnel::Polarization;

using varnel::test_values::stack_of;
using varnel::test_values::two_pi;

bool same_bits(const AmplitudePair& x, const AmplitudePair& y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool same_bits(const std::vector<AmplitudePair>& x, const std::vector<AmplitudePair>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
}

double modulus(Complex z) { return std::hypot(z.re, z.im); }

TEST(Amplitudes, TwoLayers) {
    // The second pair is I(0,1) (0, 1): the second column of the interface matrix.
    const auto pairs = varnel::get_propagation_coefficients_transfer(
        stack_of({{1.0, 1.0}, {2.0, 1.0}}), Polarization::TE, 1.0, 1.5, {0.0, 0.0}, {1.0, 0.0});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(same_bits(pairs[0], AmplitudePair{{0.0, 0.0}, {1.0, 0.0}}));
    EXPECT_NEAR(pairs[1].a.re, 0.5, 1e-15);
    EXPECT_NEAR(pairs[1].a.im, -0.4225771, 1e-7);
    EXPECT_NEAR(pairs[1].b.re, 0.5, 1e-15);
    EXPECT_NEAR(pairs[1].b.im, 0.4225771, 1e-7);
    const auto interface = varnel::matrix_interface(Polarization::TE, 1.0, 2.0, 1.0, 1.5);
    EXPECT_TRUE(same_bits(pairs[1], interface * pairs[0]));
}

struct StackCase {
    const char* name;
    std::vector<varnel::Layer> layers;
    double omega;
    double beta;
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

// Stacks with oscillating and evanescent inner layers.
const StackCase stack_cases[] = {
    {"two_layers", {{1.0, 0.0}, {1.5, 0.0}}, 1.0, 1.2},
    {"slab_guided", {{1.0, 0.0}, {1.5, 1.0}, {1.2, 0.0}}, two_pi, 1.3080582 * two_pi},
    {"slab_radiating", {{1.0, 0.0}, {1.5, 1.0}, {1.2, 0.0}}, two_pi, 1.1 * two_pi},
    {"coupled_films", {{1.4, 2.0}, {2.0, 0.6}, {1.0, 0.3}, {1.8, 0.8}, {1.45, 5.0}}, two_pi, 1.6 * two_pi},
    {"barrier_above_line", {{1.0, 1.0}, {1.5, 0.5}, {1.1, 0.2}, {1.5, 0.5}, {1.0, 1.0}}, 4.0, 5.4},
};

class AmplitudeStacks : public testing::TestWithParam<StackCase> {};

TEST_P(AmplitudeStacks, OnePairPerLayerAndTheFirstIsTheInput) {
    const StackCase& c = GetParam();
    const Complex nan = {std::nan(""), -0.0};
    const AmplitudePair inputs[] = {{{0.0, 0.0}, {1.0, 0.0}}, {{-0.0, 0.25}, {-1.5, -0.0}}, {nan, {0.0, -0.0}}};
    for (Polarization polarization : {Polarization::TE, Polarization::TM}) {
        for (const AmplitudePair& input : inputs) {
            const auto pairs = varnel::get_propagation_coefficients_transfer(
                stack_of(c.layers), polarization, c.omega, c.beta, input.a, input.b);
            ASSERT_EQ(pairs.size(), c.layers.size());
            EXPECT_TRUE(same_bits(pairs[0], input));
        }
    }
}

TEST_P(AmplitudeStacks, OuterThicknessesAreNeverRead) {
    const StackCase& c = GetParam();
    auto changed = c.layers;
    changed.front().d = std::nan("");
    changed.back().d = -std::numeric_limits<double>::infinity();
    for (Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const auto pairs = varnel::get_propagation_coefficients_transfer(
            stack_of(c.layers), polarization, c.omega, c.beta, {0.0, 0.0}, {1.0, 0.0});
        const auto same = varnel::get_propagation_coefficients_transfer(
            stack_of(changed), polarization, c.omega, c.beta, {0.0, 0.0}, {1.0, 0.0});
        EXPECT_TRUE(same_bits(pairs, same));
    }
}

// Across every interface F = A + B is continuous, and so is k (A - B) for TE
// (dF/dx up to the factor i) and (n^2 / k) (A - B) for TM ((n^2 / k^2) dF/dx,
// the quantity Hy is built from). The pair of layer j is moved across the
// layer to its far interface first; layer 0 is referred to the first interface.
TEST_P(AmplitudeStacks, ContinuityAtEveryInterface) {
    const StackCase& c = GetParam();
    for (Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const auto pairs = varnel::get_propagation_coefficients_transfer(
            stack_of(c.layers), polarization, c.omega, c.beta, {0.0, 0.0}, {1.0, 0.0});
        auto derivative_factor = [&](std::size_t j) {
            const double n = c.layers[j].n;
            const Complex k = varnel::transverse_wavenumber(n, c.omega, c.beta,
                                                            varnel::BranchRule::Interface);
            return varnel::is_tm(polarization) ? varnel::real(n * n) / k : k;
        };
        for (std::size_t j = 0; j + 1 < pairs.size(); ++j) {
            AmplitudePair left = pairs[j];
            if (j > 0) {
                left = varnel::matrix_propagation(c.layers[j].n, c.layers[j].d, c.omega, c.beta) * left;
            }
            const AmplitudePair& right = pairs[j + 1];
            const Complex f_left = left.a + left.b;
            const Complex f_right = right.a + right.b;
            const Complex g_left = derivative_factor(j) * (left.a - left.b);
            const Complex g_right = derivative_factor(j + 1) * (right.a - right.b);
            const double f_scale = std::max(modulus(f_left), modulus(f_right)) + modulus(left.a);
            const double g_scale = std::max(modulus(g_left), modulus(g_right)) +
                                   modulus(derivative_factor(j) * left.a);
            EXPECT_LE(modulus(f_left - f_right), 1e-13 * f_scale)
                << "interface " << j << " TM " << varnel::is_tm(polarization);
            EXPECT_LE(modulus(g_left - g_right), 1e-13 * g_scale)
                << "interface " << j << " TM " << varnel::is_tm(polarization);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, AmplitudeStacks, testing::ValuesIn(stack_cases),
                         [](const testing::TestParamInfo<StackCase>& info) { return info.param.name; });

TEST(Amplitudes, EqualIndexNeighboursOnlyPropagate) {
    // Between two layers of equal index the interface is the identity, so the
    // next pair is the previous one moved across the layer: (A e^{ikd}, B e^{-ikd}).
    // Oscillating film (beta below 1.5 omega) and evanescent barrier (above 1.0 omega).
    const std::vector<varnel::Layer> oscillating = {{1.0, 0.0}, {1.5, 0.7}, {1.5, 0.4}, {1.5, 0.3}, {1.0, 0.0}};
    const std::vector<varnel::Layer> evanescent = {{1.5, 0.0}, {1.0, 0.3}, {1.0, 0.2}, {1.5, 0.0}};
    for (const auto& [layers, beta] : {std::pair{oscillating, 1.3 * two_pi}, std::pair{evanescent, 1.2 * two_pi}}) {
        for (Polarization polarization : {Polarization::TE, Polarization::TM}) {
            const auto pairs = varnel::get_propagation_coefficients_transfer(
                stack_of(layers), polarization, two_pi, beta, {0.0, 0.0}, {1.0, 0.0});
            for (std::size_t j = 1; j + 1 < layers.size(); ++j) {
                if (layers[j].n != layers[j + 1].n) continue;
                const auto p = varnel::matrix_propagation(layers[j].n, layers[j].d, two_pi, beta);
                const AmplitudePair moved = {p.m00 * pairs[j].a, p.m11 * pairs[j].b};
                EXPECT_EQ(pairs[j + 1], moved) << "layer " << j;
            }
        }
    }
}

TEST(Amplitudes, BackwardWaveOfTheLastLayerVanishesAtAMode) {
    // Effective indices of the guided modes of this slab (to 7 decimals).
    // The backward amplitude of the last layer, which grows away from the
    // stack, is m11 of the total transfer matrix, and it is small at a mode.
    const MultiLayer stack = stack_of({{1.0, 0.0}, {1.5, 1.0}, {1.2, 0.0}});
    const std::pair<Polarization, double> modes[] = {{Polarization::TE, 1.3080582},
                                                     {Polarization::TE, 1.4519531},
                                                     {Polarization::TM, 1.2727986},
                                                     {Polarization::TM, 1.4400477}};
    for (const auto& [polarization, neff] : modes) {
        const double beta = neff * two_pi;
        const auto pairs = varnel::get_propagation_coefficients_transfer(
            stack, polarization, two_pi, beta, {0.0, 0.0}, {1.0, 0.0});
        double largest = 0.0;
        for (const auto& pair : pairs) largest = std::max({largest, modulus(pair.a), modulus(pair.b)});
        const Complex last = pairs.back().b;
        EXPECT_LT(modulus(last), 1e-5 * largest) << neff;
        const Complex m11 = varnel::reference::calculate_t_matrix(stack, polarization, two_pi, beta).m11;
        EXPECT_LE(modulus(last - m11), 1e-12 * largest) << neff;
        // Away from a mode it is not small.
        const auto off = varnel::get_propagation_coefficients_transfer(
            stack, polarization, two_pi, beta + 0.05, {0.0, 0.0}, {1.0, 0.0});
        EXPECT_GT(modulus(off.back().b), 1e-2) << neff;
    }
}

TEST(Amplitudes, FewerThanTwoLayersFail) {
    const std::pair<std::vector<varnel::Layer>, const char*> cases[] = {
        {{}, "a stack needs at least two layers, this one has 0"},
        {{{1.5, 1.0}}, "a stack needs at least two layers, this one has 1"},
    };
    for (const auto& [layers, message] : cases) {
        try {
            (void)varnel::get_propagation_coefficients_transfer(stack_of(layers), Polarization::TE, 1.0,
                                                                1.2, {0.0, 0.0}, {1.0, 0.0});
            ADD_FAILURE() << "no failure for " << layers.size() << " layers";
        } catch (const varnel::InternalFailure& failure) {
            EXPECT_STREQ(failure.what(), message);
        }
    }
}

}  // namespace
