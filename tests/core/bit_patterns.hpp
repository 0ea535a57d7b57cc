// Shared by the tests of the numerical core: bit patterns for exact
// comparisons, special values, stack records and a tolerance check for
// complex numbers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "physics/complex.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel::bit_patterns {

/// The bit pattern, with every NaN mapped to one pattern: signed zeros count,
/// and so does where a NaN appears, but not a NaN's sign or payload, which C++
/// leaves open (the compiler may swap the operands of a commutative operation,
/// and the processor passes on the first of two NaN operands).
inline std::uint64_t bits(double x) {
    return std::isnan(x) ? 0x7ff8000000000000u : std::bit_cast<std::uint64_t>(x);
}

inline std::array<std::uint64_t, 2> bits(Complex z) { return {bits(z.re), bits(z.im)}; }

inline std::vector<std::uint64_t> bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> result;
    for (const double x : values) result.push_back(bits(x));
    return result;
}

inline std::array<std::uint64_t, 8> bits(const Matrix2& m) {
    return {bits(m.m00.re), bits(m.m00.im), bits(m.m01.re), bits(m.m01.im),
            bits(m.m10.re), bits(m.m10.im), bits(m.m11.re), bits(m.m11.im)};
}

}  // namespace varnel::bit_patterns

namespace varnel::test_values {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double two_pi = 2 * std::numbers::pi;
constexpr auto TE = Polarization::TE;
constexpr auto TM = Polarization::TM;

/// A stack of `layers` with the default search settings and the given grid step.
inline MultiLayer stack_of(std::vector<Layer> layers, double plot_step = 0.001) {
    MultiLayer stack;
    stack.layers = std::move(layers);
    stack.plot_step = plot_step;
    return stack;
}

/// A stack of `layers` searched with `backend` and `precision`.
inline MultiLayer stack_of(std::vector<Layer> layers, BackEnd backend, std::int32_t precision = 10) {
    MultiLayer stack = stack_of(std::move(layers));
    stack.search = {precision, backend};
    return stack;
}

inline double modulus(Complex z) { return std::hypot(z.re, z.im); }

inline void expect_near(Complex actual, Complex expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.re, expected.re, tolerance) << what;
    EXPECT_NEAR(actual.im, expected.im, tolerance) << what;
}

}  // namespace varnel::test_values
