// Complex arithmetic: the plain formulas (signed zeros, no rescaling) and the
// special values of complex_sqrt and complex_exp.
#include "physics/complex.hpp"

#include "bit_patterns.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

namespace varnel {
namespace {

using test_values::inf;
using test_values::nan;

/// Equal bits, except that any NaN matches an expected NaN (NaN signs and
/// payloads are not part of the contract of these routines).
::testing::AssertionResult same_value(double actual, double expected) {
    if (std::isnan(expected) ? std::isnan(actual)
                             : std::bit_cast<std::uint64_t>(actual) ==
                                   std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << actual << " (sign " << std::signbit(actual)
                                         << "), expected " << expected << " (sign "
                                         << std::signbit(expected) << ")";
}

struct SpecialCase {
    Complex argument;
    Complex expected;
};

std::string describe(Complex z) {
    std::ostringstream text;
    text << "(" << (std::signbit(z.re) ? "-" : "+") << std::fabs(z.re) << ", "
         << (std::signbit(z.im) ? "-" : "+") << std::fabs(z.im) << ")";
    return text.str();
}

TEST(ComplexArithmetic, ProductIsTheTextbookFormula) {
    EXPECT_EQ((Complex{1, 2} * Complex{3, 4}), (Complex{-5, 10}));
    // The products with a zero are still formed: (-1)*0 - 2*0 = -0 - +0 = -0,
    // (-1)*0 + 2*0 = -0 + +0 = +0.
    const Complex z = Complex{-1, 2} * Complex{0, 0};
    EXPECT_TRUE(same_value(z.re, -0.0));
    EXPECT_TRUE(same_value(z.im, 0.0));
    // inf * 0 inside the formula gives NaN even though the other part is finite.
    const Complex w = Complex{inf, 0} * Complex{0, 1};
    EXPECT_TRUE(same_value(w.re, nan));
    EXPECT_TRUE(same_value(w.im, inf));
}

TEST(ComplexArithmetic, QuotientIsNotRescaled) {
    EXPECT_EQ((Complex{-5, 10} / Complex{3, 4}), (Complex{1, 2}));
    // |b|^2 overflows to infinity: the true 5e-201 - 5e-201 i comes out as zeros.
    const Complex small = Complex{1, 0} / Complex{1e200, 1e200};
    EXPECT_TRUE(same_value(small.re, 0.0));
    EXPECT_TRUE(same_value(small.im, -0.0));
    // |b|^2 underflows to zero, and so do the numerator products: 0/0.
    const Complex lost = Complex{1e-200, 0} / Complex{1e-200, 0};
    EXPECT_TRUE(same_value(lost.re, nan));
    // Division by zero: (1*0 + 0*0) / 0 is 0/0.
    const Complex by_zero = Complex{1, 0} / Complex{0, 0};
    EXPECT_TRUE(same_value(by_zero.re, nan));
    EXPECT_TRUE(same_value(by_zero.im, nan));
    const Complex by_tiny = Complex{1, 0} / Complex{1e-200, 0};
    EXPECT_TRUE(same_value(by_tiny.re, inf));
}

TEST(ComplexArithmetic, PromotionScaleConjugate) {
    EXPECT_TRUE(same_value(real(-2.5).im, 0.0));
    EXPECT_EQ(scale({2, -4}, 0.5), (Complex{1, -2}));
    // scale forms no cross products: inf times a real keeps a zero part zero.
    const Complex scaled = scale({inf, 0}, 2.0);
    EXPECT_TRUE(same_value(scaled.im, 0.0));
    // The promoted product does form them: (inf, 0) * (2, +0) has 0*2 + inf*0 = NaN.
    EXPECT_TRUE(same_value((Complex{inf, 0} * real(2.0)).im, nan));
    const Complex c = conj({1, 0});
    EXPECT_TRUE(same_value(c.im, -0.0));
}

TEST(ComplexSqrt, SpecialValues) {
    const SpecialCase cases[] = {
        // Imaginary part zero: a real root, or an imaginary one carrying the
        // sign of the imaginary zero when the sign bit of the real part is set.
        {{0.0, 0.0}, {0.0, 0.0}},
        {{0.0, -0.0}, {0.0, -0.0}},
        {{-0.0, 0.0}, {0.0, 0.0}},
        {{-0.0, -0.0}, {0.0, -0.0}},
        {{4.0, 0.0}, {2.0, 0.0}},
        {{4.0, -0.0}, {2.0, -0.0}},
        {{-4.0, 0.0}, {0.0, 2.0}},
        {{-4.0, -0.0}, {0.0, -2.0}},
        {{inf, 0.0}, {inf, 0.0}},
        {{inf, -0.0}, {inf, -0.0}},
        {{-inf, 0.0}, {0.0, inf}},
        {{-inf, -0.0}, {0.0, -inf}},
        {{nan, 0.0}, {nan, 0.0}},
        // Real part zero: h = sqrt(|im| / 2).
        {{0.0, 8.0}, {2.0, 2.0}},
        {{-0.0, 8.0}, {2.0, 2.0}},
        {{0.0, -8.0}, {2.0, -2.0}},
        {{-0.0, -8.0}, {2.0, -2.0}},
        {{0.0, inf}, {inf, inf}},
        {{0.0, -inf}, {inf, -inf}},
        // General case through hypot and atan2: inf * sin(0) is NaN.
        {{inf, 1.0}, {inf, nan}},
        {{nan, 1.0}, {nan, nan}},
        {{1.0, nan}, {nan, nan}},
    };
    for (const SpecialCase& c : cases) {
        const Complex root = complex_sqrt(c.argument);
        EXPECT_TRUE(same_value(root.re, c.expected.re)) << describe(c.argument);
        EXPECT_TRUE(same_value(root.im, c.expected.im)) << describe(c.argument);
    }
}

TEST(ComplexSqrt, PrincipalBranchOffTheAxes) {
    const SpecialCase cases[] = {
        {{3.0, 4.0}, {2.0, 1.0}},
        {{-3.0, 4.0}, {1.0, 2.0}},
        {{-3.0, -4.0}, {1.0, -2.0}},
        {{3.0, -4.0}, {2.0, -1.0}},
    };
    for (const SpecialCase& c : cases) {
        const Complex root = complex_sqrt(c.argument);
        EXPECT_NEAR(root.re, c.expected.re, 1e-15) << describe(c.argument);
        EXPECT_NEAR(root.im, c.expected.im, 1e-15) << describe(c.argument);
    }
}

TEST(ComplexExp, SpecialValues) {
    const SpecialCase cases[] = {
        {{0.0, 0.0}, {1.0, 0.0}},
        {{-0.0, -0.0}, {1.0, -0.0}},
        // x = -inf: (0, 0) for a non-finite y, else +0 times cos and sin.
        {{-inf, inf}, {0.0, 0.0}},
        {{-inf, -inf}, {0.0, 0.0}},
        {{-inf, nan}, {0.0, 0.0}},
        {{-inf, 1.0}, {0.0, 0.0}},
        {{-inf, -1.0}, {0.0, -0.0}},
        // x = +inf: (+inf, y) for y zero or not finite, an infinite y turning into NaN.
        {{inf, 0.0}, {inf, 0.0}},
        {{inf, -0.0}, {inf, -0.0}},
        {{inf, inf}, {inf, nan}},
        {{inf, nan}, {inf, nan}},
        {{inf, 1.0}, {inf, inf}},
        {{inf, -1.0}, {inf, -inf}},
        // x NaN: (NaN, y) for a zero y, NaN otherwise.
        {{nan, 0.0}, {nan, 0.0}},
        {{nan, -0.0}, {nan, -0.0}},
        {{nan, 1.0}, {nan, nan}},
        // Finite x with a non-finite y: e^x times NaN.
        {{1.0, inf}, {nan, nan}},
        {{1.0, nan}, {nan, nan}},
        // Overflow and underflow of e^x; a finite x takes the general formula,
        // so an overflowing e^x times sin(0) = 0 is NaN.
        {{800.0, 0.0}, {inf, nan}},
        {{800.0, -0.0}, {inf, nan}},
        {{800.0, 1.0}, {inf, inf}},
        {{-800.0, 1.0}, {0.0, 0.0}},
    };
    for (const SpecialCase& c : cases) {
        const Complex e = complex_exp(c.argument);
        EXPECT_TRUE(same_value(e.re, c.expected.re)) << describe(c.argument);
        EXPECT_TRUE(same_value(e.im, c.expected.im)) << describe(c.argument);
    }
}

TEST(ComplexExp, FiniteValues) {
    const SpecialCase cases[] = {
        {{1.0, 0.0}, {std::numbers::e, 0.0}},
        {{0.0, std::numbers::pi}, {-1.0, 0.0}},
        {{std::numbers::ln2, std::numbers::pi / 2}, {0.0, 2.0}},
    };
    for (const SpecialCase& c : cases) {
        const Complex e = complex_exp(c.argument);
        EXPECT_NEAR(e.re, c.expected.re, 1e-15) << describe(c.argument);
        EXPECT_NEAR(e.im, c.expected.im, 1e-15) << describe(c.argument);
    }
}

::testing::AssertionResult same_value(Complex actual, Complex expected) {
    const auto re = same_value(actual.re, expected.re);
    const auto im = same_value(actual.im, expected.im);
    if (re && im) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << describe(actual) << ", expected " << describe(expected);
}

// Operands are read through volatile so that no call is folded at compile
// time, where the sign of a NaN result may come out differently.
const double axis_parts[] = {0.0, -0.0, 1e-310, 0.5, -2.5, 3.0, 700.0, 710.0, -745.5, 1e8, 1e300,
                             -1e300, inf, -inf, nan, -nan};

TEST(ComplexExpOnAxis, SameBitsAsComplexExp) {
    // Every exponent i t kx of a real-index layer has a zero real or imaginary
    // part; the sweep also covers the exponents that lie off the axes.
    for (const volatile double& re : axis_parts) {
        for (const volatile double& im : axis_parts) {
            const Complex z = {re, im};
            EXPECT_TRUE(same_value(complex_exp_on_axis(z), complex_exp(z))) << describe(z);
        }
    }
}

/// Both halves of complex_exp_opposites(z, w) against complex_exp of each.
::testing::AssertionResult same_as_two_exponentials(Complex z, Complex w) {
    const ExpPair pair = complex_exp_opposites(z, w);
    const auto first = same_value(pair.first, complex_exp(z));
    const auto second = same_value(pair.second, complex_exp(w));
    if (first && second) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "z = " << describe(z) << ", w = " << describe(w) << ": "
                                         << (first ? second.message() : first.message());
}

TEST(ComplexExpOpposites, SameBitsAsTwoExponentials) {
    // The exponents as the solver forms them: +-i t k for a position or
    // thickness t and a wavenumber k on either axis (signed zeros, non-finite
    // values and phases far beyond 2 pi among them), and unrelated pairs.
    for (const volatile double& t : axis_parts) {
        for (const volatile double& magnitude : axis_parts) {
            for (const Complex k : {Complex{magnitude, 0.0}, Complex{magnitude, -0.0},
                                    Complex{0.0, magnitude}, Complex{-0.0, magnitude}}) {
                const Complex i_t = {0.0, t};
                EXPECT_TRUE(same_as_two_exponentials(i_t * k, i_t * -k));
                EXPECT_TRUE(same_as_two_exponentials(Complex{-k.im, k.re} * real(t),
                                                     Complex{k.im, -k.re} * real(t)));
            }
            EXPECT_TRUE(same_as_two_exponentials({0.0, t}, {-0.0, magnitude}));
        }
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-40.0, 40.0);
    for (int i = 0; i < 200000; ++i) {
        const double t = std::ldexp(1.0 + exponent(random) / 80.0, static_cast<int>(exponent(random)));
        EXPECT_TRUE(same_as_two_exponentials({0.0, t}, {0.0, -t}));
    }
}

TEST(LibraryTrigonometry, CosineIsEvenAndSineOddBitForBit) {
    // complex_exp_opposites and cos_sin rely on this; a C library that broke it would
    // change the solver's bits, so it is checked across the whole range of
    // doubles: random bit patterns, and magnitudes spread over the decades.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> decades(-20.0, 25.0);
    int failures = 0;
    for (int i = 0; i < 400000 && failures < 5; ++i) {
        double y = i % 2 == 0 ? std::bit_cast<double>(random()) : std::pow(10.0, decades(random));
        if (!std::isfinite(y)) continue;
        y = std::fabs(y);
        const volatile double minus_y = -y;
        const bool even = std::bit_cast<std::uint64_t>(std::cos(minus_y)) ==
                          std::bit_cast<std::uint64_t>(std::cos(y));
        const bool odd = std::bit_cast<std::uint64_t>(std::sin(minus_y)) ==
                         std::bit_cast<std::uint64_t>(-std::sin(y));
        const Complex both = cos_sin(minus_y);
        const bool together = same_value(both, {std::cos(minus_y), std::sin(minus_y)});
        if (!even || !odd || !together) {
            ++failures;
            ADD_FAILURE() << "y = " << y << (even ? "" : ": cos(-y) != cos(y)")
                          << (odd ? "" : ": sin(-y) != -sin(y)")
                          << (together ? "" : ": cos_sin(-y) != (cos(-y), sin(-y))");
        }
    }
}

}  // namespace
}  // namespace varnel
