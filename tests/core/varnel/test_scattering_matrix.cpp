// Scattering-matrix method: interface and layer matrices, the star product,
// agreement with the transfer matrix, and thick evanescent layers.
#include "varnel/scattering_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include "bit_patterns.hpp"
#include "failure.hpp"
#include "varnel/sampled_search.hpp"
#include "varnel/transfer_matrix.hpp"
#include "reference/literal.hpp"

namespace varnel {
namespace {

using namespace test_values;

using bit_patterns::bits;

TEST(ScatteringInterface, ExamplesBothPolarizations) {
    // n_a = 1, n_b = 2, omega = 1, beta = 1.5: k_a = 1.1180340 i, k_b = 1.3228757.
    struct Case {
        Polarization polarization;
        Complex m00, m01, m10, m11;
    };
    const Case cases[] = {
        // clang-format off
        {TE, {1.1666667, -0.9860133}, {0.1666667, -0.9860133}, {-0.1666667, 0.9860133},
         {0.8333333, 0.9860133}},
        {TM, {0.1609195, -0.5440073}, {-0.8390805, -0.5440073}, {0.8390805, 0.5440073},
         {1.8390805, 0.5440073}},
        // clang-format on
    };
    for (const Case& c : cases) {
        const ScatteringMatrix s = scattering::matrix_interface(c.polarization, 1, 2, 1, 1.5);
        const std::string name = c.polarization == TE ? "TE " : "TM ";
        expect_near(s.m00, c.m00, 5e-8, name + "m00");
        expect_near(s.m01, c.m01, 5e-8, name + "m01");
        expect_near(s.m10, c.m10, 5e-8, name + "m10");
        expect_near(s.m11, c.m11, 5e-8, name + "m11");
    }
}

TEST(ScatteringInterface, EqualIndicesGiveTheNeutralElement) {
    const Matrix2 identity{{1, 0}, {0, 0}, {0, 0}, {1, 0}};
    const ScatteringMatrix some = scattering::matrix_interface(TM, 1, 2, 1, 1.5);
    for (const Polarization p : {TE, TM}) {
        for (const double beta : {0.5, 1.0, 3.0}) {
            const ScatteringMatrix neutral = scattering::matrix_interface(p, 1.5, 1.5, 1, beta);
            EXPECT_EQ(neutral, identity) << beta;
            EXPECT_EQ(scattering::star_product(some, neutral), some) << beta;
            EXPECT_EQ(scattering::star_product(neutral, some), some) << beta;
        }
    }
}

TEST(ScatteringLayer, DiagonalPhaseOrDecay) {
    // n = 1, d = 1, omega = 1, beta = 2: both transmissions e^{-sqrt3} <= 1.
    const ScatteringMatrix l = scattering::matrix_layer(1, 1, 1, 2);
    expect_near(l.m00, {0.1769212, 0}, 5e-8, "m00");
    EXPECT_EQ(bits(l.m11), bits(l.m00));
    EXPECT_EQ(bits(l.m01), bits(Complex{}));
    EXPECT_EQ(bits(l.m10), bits(Complex{}));
    // The exponent is that of m00 of the transfer propagation matrix.
    EXPECT_EQ(bits(scattering::matrix_layer(2, 0.5, 1, 1)), bits([] {
                  const TransferMatrix p = matrix_propagation(2, 0.5, 1, 1);
                  return Matrix2{p.m00, {}, {}, p.m00};
              }()));
}

TEST(ScatteringStack, EqualIndicesOnlyPropagate) {
    const MultiLayer uniform = stack_of({{1.5, 0}, {1.5, 0.3}, {1.5, 0.7}, {1.5, 0}});
    for (const Polarization p : {TE, TM}) {
        for (const double beta : {5.0, 12.0}) {  // propagating, evanescent
            const ScatteringMatrix s = calculate_s_matrix(uniform, p, two_pi, beta);
            const Complex k = transverse_wavenumber(1.5, two_pi, beta, BranchRule::Propagation);
            const Complex expected = complex_exp(Complex{-k.im, k.re} * real(1.0));
            EXPECT_EQ(s.m01, Complex{});
            EXPECT_EQ(s.m10, Complex{});
            expect_near(s.m00, expected, 1e-15, "m00");
            expect_near(s.m11, expected, 1e-15, "m11");
        }
    }
}

TEST(ScatteringStack, AgreesWithTheTransferMatrixForTE) {
    // With M = T^T carrying (A, B) from layer 0 to the last layer and the same
    // TE amplitudes in both methods: S.m00 = 1/M11, S.m01 = M01/M11,
    // S.m10 = -M10/M11, S.m11 = det M / M11 (T.m01 and T.m10 exchanged).
    const MultiLayer stack =
        stack_of({{1.45, 0}, {2.0, 0.12}, {1.45, 0.2}, {2.1, 0.3}, {1.0, 0.05}, {1.6, 0}});
    for (const double beta : {5.0, 8.0, 10.0, 12.5}) {
        const TransferMatrix t = reference::calculate_t_matrix(stack, TE, two_pi, beta);
        const ScatteringMatrix s = calculate_s_matrix(stack, TE, two_pi, beta);
        const Complex det = t.m00 * t.m11 - t.m01 * t.m10;
        const Complex expected[] = {real(1.0) / t.m11, t.m10 / t.m11, -(t.m01 / t.m11),
                                    det / t.m11};
        const Complex actual[] = {s.m00, s.m01, s.m10, s.m11};
        for (int e = 0; e < 4; ++e) {
            const double scale = std::fmax(1.0, modulus(expected[e]));
            expect_near(actual[e], expected[e], 1e-12 * scale,
                        "beta " + std::to_string(beta) + " entry " + std::to_string(e));
        }
    }
}

TEST(ScatteringStack, ThickEvanescentLayerStaysFinite) {
    // kappa d is about 1231 in the middle layer at beta = 1.4 omega.
    const double omega = two_pi;
    const double beta = 1.4 * omega;
    const MultiLayer thick = stack_of({{1.5, 0}, {1.0, 200}, {1.5, 0}});
    const ScatteringMatrix s = calculate_s_matrix(thick, TE, omega, beta);
    EXPECT_EQ(s.m00, Complex{});
    EXPECT_EQ(s.m11, Complex{});
    expect_near(s.m01, {-0.536, -0.844}, 5e-4, "m01");
    expect_near(s.m10, {-0.536, -0.844}, 5e-4, "m10");
    const TransferMatrix t = reference::calculate_t_matrix(thick, TE, omega, beta);
    for (const Complex entry : {t.m00, t.m01, t.m10, t.m11}) {
        EXPECT_TRUE(std::isnan(entry.re) && std::isnan(entry.im));
    }
    // Half the thickness: e^{kappa d} no longer overflows, and both are finite.
    const MultiLayer thinner = stack_of({{1.5, 0}, {1.0, 100}, {1.5, 0}});
    const ScatteringMatrix s100 = calculate_s_matrix(thinner, TE, omega, beta);
    const TransferMatrix t100 = reference::calculate_t_matrix(thinner, TE, omega, beta);
    for (const Complex entry :
         {s100.m00, s100.m01, s100.m10, s100.m11, t100.m00, t100.m01, t100.m10, t100.m11}) {
        EXPECT_TRUE(std::isfinite(entry.re) && std::isfinite(entry.im));
    }
}

TEST(ScatteringSample, Determinant) {
    // det = m00 m11 - m01 m10 = (1+i)(2) - (i)(i) = 3 + 2i.
    const ScatteringMatrix s{{1, 1}, {0, 1}, {0, 1}, {2, 0}};
    EXPECT_NEAR(scattering_sample(s), std::log10(std::hypot(3.0, 2.0)), 1e-15);
    EXPECT_EQ(scattering_sample(ScatteringMatrix{}), -inf);
}

}  // namespace
}  // namespace varnel
