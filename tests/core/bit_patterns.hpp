// Bit patterns for exact comparisons in the tests of the numerical core.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "complex.hpp"
#include "matrix.hpp"

namespace varnel::bit_patterns {

/// The bit pattern, with every NaN mapped to one pattern: signed zeros count,
/// and so does where a NaN appears, but not a NaN's sign or payload, which C++
/// leaves open (the compiler may swap the operands of a commutative operation,
/// and the processor passes on the first of two NaN operands).
inline std::uint64_t bits(double x) {
    return std::isnan(x) ? 0x7ff8000000000000u : std::bit_cast<std::uint64_t>(x);
}

inline std::array<std::uint64_t, 2> bits(Complex z) { return {bits(z.re), bits(z.im)}; }

inline std::array<std::uint64_t, 8> bits(const Matrix2& m) {
    return {bits(m.m00.re), bits(m.m00.im), bits(m.m01.re), bits(m.m01.im),
            bits(m.m10.re), bits(m.m10.im), bits(m.m11.re), bits(m.m11.im)};
}

}  // namespace varnel::bit_patterns
