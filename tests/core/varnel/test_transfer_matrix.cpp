// Transfer-matrix method: wavenumber branches, the interface and propagation
// matrices, the stack product, and the fast m11 evaluator of the mode search
// compared bit for bit with the literal product.
#include "varnel/transfer_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

#include "bit_patterns.hpp"
#include "failure.hpp"
#include "varnel/sampled_search.hpp"
#include "reference/literal.hpp"

namespace varnel {
namespace {

using namespace test_values;

using bit_patterns::bits;

TEST(TransverseWavenumber, BranchesOfBothForms) {
    const double root3 = std::sqrt(3.0);
    struct Case {
        double n, omega, beta;
        Complex interface, propagation;
    };
    const Case cases[] = {
        // Evanescent, positive n and omega: +i kappa (decays towards +x).
        {1, 1, 2, {0, root3}, {0, root3}},
        // Negative omega: -i kappa in both forms.
        {1, -1, 2, {0, -root3}, {0, -root3}},
        // Negative n: the forms disagree.
        {-1, 1, 2, {0, -root3}, {0, root3}},
        // A negative beta always gives +0.
        {-1, 1, -2, {0, root3}, {0, root3}},
        {1, -1, -2, {0, root3}, {0, root3}},
        // Propagating: a real root, the imaginary zero carrying the sign.
        {2, 1, 1, {root3, 0.0}, {root3, 0.0}},
        {2, -1, 1, {root3, -0.0}, {root3, -0.0}},
        {-2, 1, 1, {root3, -0.0}, {root3, 0.0}},
        // beta = n omega: k is exactly 0.
        {1, 1, 1, {0.0, 0.0}, {0.0, 0.0}},
        {1, -1, 1, {0.0, -0.0}, {0.0, -0.0}},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        what << "n " << c.n << " omega " << c.omega << " beta " << c.beta;
        EXPECT_EQ(bits(transverse_wavenumber(c.n, c.omega, c.beta, BranchRule::Interface)),
                  bits(c.interface))
            << what.str();
        EXPECT_EQ(
            bits(transverse_wavenumber(c.n, c.omega, c.beta, BranchRule::Propagation)),
            bits(c.propagation))
            << what.str();
    }
}

TEST(TransferInterface, ExamplesBothPolarizations) {
    // n_a = 1, n_b = 2, omega = 1, beta = 1.5: k_a = 1.1180340 i, k_b = 1.3228757.
    const TransferMatrix te = matrix_interface(TE, 1, 2, 1, 1.5);
    expect_near(te.m00, {0.5, 0.4225771}, 5e-8, "TE m00");
    expect_near(te.m01, {0.5, -0.4225771}, 5e-8, "TE m01");
    EXPECT_EQ(bits(te.m11), bits(te.m00));
    EXPECT_EQ(bits(te.m10), bits(te.m01));
    const TransferMatrix tm = matrix_interface(TM, 1, 2, 1, 1.5);
    expect_near(tm.m00, {0.5, -0.1479020}, 5e-8, "TM m00");
    expect_near(tm.m01, {0.5, 0.1479020}, 5e-8, "TM m01");
    EXPECT_EQ(bits(tm.m11), bits(tm.m00));
    EXPECT_EQ(bits(tm.m10), bits(tm.m01));
    // Only bit 0 of the polarization is read.
    EXPECT_EQ(bits(matrix_interface(static_cast<Polarization>(3), 1, 2, 1, 1.5)), bits(tm));
    EXPECT_EQ(bits(matrix_interface(static_cast<Polarization>(2), 1, 2, 1, 1.5)), bits(te));
}

TEST(TransferInterface, EqualIndicesGiveTheIdentity) {
    const Matrix2 identity{{1, 0}, {0, 0}, {0, 0}, {1, 0}};
    for (const Polarization p : {TE, TM}) {
        for (const double beta : {0.5, 1.0, 3.0}) {  // propagating and evanescent
            EXPECT_EQ(matrix_interface(p, 1.5, 1.5, 1, beta), identity) << beta;
        }
    }
}

TEST(TransferInterface, ZeroWavenumberGivesNonFiniteEntries) {
    // beta = n omega of layer 2: its k is 0. TE divides by k_b, TM by n_b^2 k_a.
    const auto finite = [](const Matrix2& m) {
        return std::isfinite(m.m00.re) && std::isfinite(m.m00.im) && std::isfinite(m.m01.re) &&
               std::isfinite(m.m01.im);
    };
    EXPECT_FALSE(finite(matrix_interface(TE, 1, 2, 1, 2)));  // into the k = 0 layer
    EXPECT_FALSE(finite(matrix_interface(TM, 2, 1, 1, 2)));  // out of it
    EXPECT_TRUE(finite(matrix_interface(TE, 2, 1, 1, 2)));
    EXPECT_TRUE(finite(matrix_interface(TM, 1, 2, 1, 2)));
    // n_b = 0 makes u = 0 for TM.
    EXPECT_FALSE(finite(matrix_interface(TM, 1, 0, 1, 0.5)));
}

TEST(TransferPropagation, EvanescentLayerAndNegativeOmega) {
    // n = 1, d = 1, omega = 1, beta = 2: k = sqrt(3) i.
    const TransferMatrix p = matrix_propagation(1, 1, 1, 2);
    expect_near(p.m00, {0.1769212, 0}, 5e-8, "m00 = e^-sqrt3");
    expect_near(p.m11, {5.6522337, 0}, 5e-8, "m11 = e^sqrt3");
    EXPECT_EQ(bits(p.m01), bits(Complex{0.0, 0.0}));
    EXPECT_EQ(bits(p.m10), bits(Complex{0.0, 0.0}));
    // omega = -1: k = -sqrt(3) i, the diagonal entries swap (in value: the
    // imaginary zero of the new m11 is -0, from (-sqrt3) * 0 + (-0) * 1).
    const TransferMatrix q = matrix_propagation(1, 1, -1, 2);
    EXPECT_EQ(q.m00, p.m11);
    EXPECT_EQ(q.m11, p.m00);
    EXPECT_TRUE(std::signbit(q.m11.im));
}

TEST(TransferPropagation, PropagatingLayerIsAPhase) {
    // n = 2, omega = 1, beta = 1, d = 0.5: k d = sqrt(3)/2.
    const double phase = std::sqrt(3.0) * 0.5;
    const TransferMatrix p = matrix_propagation(2, 0.5, 1, 1);
    expect_near(p.m00, {std::cos(phase), std::sin(phase)}, 1e-15, "m00");
    expect_near(p.m11, {std::cos(phase), -std::sin(phase)}, 1e-15, "m11");
}

TEST(TransferM11, FewerThanTwoLayersFail) {
    for (const MultiLayer& stack : {stack_of({}), stack_of({{1.5, 1}})}) {
        const TransferM11 fast(stack, TE, 1);
        EXPECT_THROW(fast(1), InternalFailure);
    }
}

// The fast evaluator must reproduce reference::calculate_t_matrix(...).m11 to the last bit
// for any input, non-finite and signed-zero ones included: stacks are drawn
// with a share of special values in every parameter.
class RandomStacks {
public:
    explicit RandomStacks(std::uint64_t seed) : engine_(seed) {}

    double pick(std::initializer_list<double> specials, double lo, double hi) {
        if (std::uniform_int_distribution<int>(0, 9)(engine_) < 2) {
            const auto index = std::uniform_int_distribution<std::size_t>(0, specials.size() - 1)(
                engine_);
            return specials.begin()[index];
        }
        return std::uniform_real_distribution<double>(lo, hi)(engine_);
    }

    MultiLayer stack() {
        MultiLayer s;
        const int count = std::uniform_int_distribution<int>(2, 9)(engine_);
        for (int i = 0; i < count; ++i) {
            Layer layer{pick({0.0, -0.0, 1.0, 1.5, -1.5, inf, -inf, nan}, -1.0, 3.5),
                        pick({0.0, -0.0, -1.0, 250.0, 1e6, inf, -inf, nan}, 0.0, 3.0)};
            // Repeated indices and whole repeated layers, as in periodic
            // stacks, where the evaluator shares work between layers.
            const int repeat = std::uniform_int_distribution<int>(0, 5)(engine_);
            if (i > 0 && repeat < 2) {
                const Layer& earlier =
                    s.layers[std::uniform_int_distribution<std::size_t>(0, s.layers.size() - 1)(engine_)];
                layer.n = earlier.n;
                if (repeat == 0) layer.d = earlier.d;
            }
            s.layers.push_back(layer);
        }
        return s;
    }

    double omega() { return pick({0.0, -0.0, -1.0, -two_pi, 1e-300, 1e300, inf, -inf, nan}, 0.1, 8.0); }

    /// Mostly inside the index range of the stack; sometimes exactly n omega of
    /// a layer (k = 0 there), or a special value.
    double beta(const MultiLayer& s, double omega) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(engine_);
        if (kind == 0) {
            const auto j = std::uniform_int_distribution<std::size_t>(0, s.layers.size() - 1)(engine_);
            return s.layers[j].n * omega;
        }
        if (kind == 1) return pick({0.0, -0.0, inf, -inf, nan, -2.0}, -1.0, 1.0);
        return std::fabs(omega) * std::uniform_real_distribution<double>(-0.5, 3.5)(engine_) *
               (kind == 2 ? -1.0 : 1.0);
    }

private:
    std::mt19937_64 engine_;
};

TEST(TransferM11, MatchesTheLiteralProductBitForBit) {
    RandomStacks random(20240611);
    int compared = 0;
    int finite = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const MultiLayer s = random.stack();
        const double omega = random.omega();
        for (const Polarization p : {TE, TM}) {
            const TransferM11 fast(s, p, omega);
            MultiLayer transfer = s;
            transfer.search.backend = BackEnd::Transfer;
            const Characteristic sample(transfer, p, omega);
            for (int k = 0; k < 12; ++k) {
                const double beta = random.beta(s, omega);
                const Complex literal = reference::calculate_t_matrix(s, p, omega, beta).m11;
                const Complex quick = fast(beta);
                ASSERT_EQ(bits(quick), bits(literal))
                    << "trial " << trial << " polarization " << static_cast<int>(p) << " omega "
                    << omega << " beta " << beta << " literal (" << literal.re << ", "
                    << literal.im << ") fast (" << quick.re << ", " << quick.im << ")";
                ASSERT_EQ(bits(sample(beta)), bits(transfer_sample(literal)));
                ++compared;
                if (std::isfinite(literal.re) && std::isfinite(literal.im)) ++finite;
            }
        }
    }
    // Both finite and non-finite results were among the cases compared.
    EXPECT_GT(finite, compared / 4);
    EXPECT_LT(finite, compared);
}

TEST(TransferM11, ThreeLayerStacksWithSharedLayersMatchTheLiteralProductBitForBit) {
    // Three layers take the one-pass path even where an index repeats (equal
    // claddings, a film of the claddings' index): the index terms are then
    // laid out per layer. Indices and thicknesses come from a pool of two
    // values, special ones included, so that every pattern of repeats occurs.
    RandomStacks random(20261217);
    const int patterns[][3] = {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    for (int trial = 0; trial < 2000; ++trial) {
        const double n[] = {random.pick({1.0, -1.5, 0.0, -0.0, inf, nan}, 0.5, 4.0),
                            random.pick({1.0, -1.5, 0.0, -0.0, inf, nan}, 0.5, 4.0)};
        const double d[] = {random.pick({0.0, -0.0, -1.0, inf, nan}, 0.0, 3.0),
                            random.pick({0.0, -0.0, -1.0, inf, nan}, 0.0, 3.0)};
        const double omega = random.omega();
        for (const auto& pattern : patterns) {
            const MultiLayer s = stack_of(
                {{n[pattern[0]], d[pattern[0]]}, {n[pattern[1]], d[pattern[1]]}, {n[pattern[2]], d[pattern[2]]}});
            for (const Polarization p : {TE, TM}) {
                const TransferM11 fast(s, p, omega);
                for (int k = 0; k < 6; ++k) {
                    const double beta = random.beta(s, omega);
                    ASSERT_EQ(bits(fast(beta)), bits(reference::calculate_t_matrix(s, p, omega, beta).m11))
                        << "trial " << trial << " n " << n[0] << ", " << n[1] << " omega " << omega << " beta "
                        << beta;
                }
            }
        }
    }
}

TEST(TransferM11, MatchesOnTheSlabsOfTheSearch) {
    // Dense beta sweeps over ordinary stacks, where the propagating and the
    // evanescent shortcuts of the exponential are taken in every layer.
    const MultiLayer stacks[] = {
        stack_of({{1.0, 0}, {1.5, 1.0}, {1.2, 0}}),
        stack_of({{1.0, 0}, {2.0, 3.0}, {1.0, 0}}),
        stack_of({{1.45, 0}, {2.0, 0.1}, {1.45, 0.2}, {2.0, 0.1}, {3.0, 0.5}, {1.45, 0}}),
        // A Bragg mirror on both sides of a core: four distinct layers in twenty.
        // clang-format off
        stack_of({{1.45, 0}, {2.0, 0.125}, {1.45, 0.172}, {2.0, 0.125}, {1.45, 0.172}, {2.0, 0.125},
                  {1.45, 0.172}, {2.0, 0.125}, {1.45, 0.172}, {1.7, 0.3}, {1.6, 0.3}, {1.45, 0.172},
                  {2.0, 0.125}, {1.45, 0.172}, {2.0, 0.125}, {1.45, 0.172}, {2.0, 0.125},
                  {1.45, 0.172}, {2.0, 0.125}, {1.45, 0}}),
        // clang-format on
    };
    for (const MultiLayer& s : stacks) {
        for (const double omega : {two_pi, -two_pi}) {
            for (const Polarization p : {TE, TM}) {
                const TransferM11 fast(s, p, omega);
                for (int i = -100; i < 4000; ++i) {
                    const double beta = std::fabs(omega) * i * 1e-3;
                    ASSERT_EQ(bits(fast(beta)), bits(reference::calculate_t_matrix(s, p, omega, beta).m11))
                        << "omega " << omega << " beta " << beta;
                }
            }
        }
    }
}

TEST(TransferSample, ReciprocalWithoutRescaling) {
    // log10 |1 / m11|: 1 / (3 + 4i) has modulus 1/5.
    EXPECT_NEAR(transfer_sample({3, 4}), std::log10(0.2), 1e-15);
    // An exact zero gives 0/0 = NaN; an overflowing |m11|^2 gives log10(0).
    EXPECT_TRUE(std::isnan(transfer_sample({0, 0})));
    EXPECT_EQ(transfer_sample({1e200, 0}), -inf);
}

}  // namespace
}  // namespace varnel
