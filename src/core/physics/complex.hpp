// Complex numbers as pairs of doubles, with the textbook formulas written out.
//
// std::complex is not used on purpose: its multiplication and division rescale
// and special-case non-finite values, so its results differ in the last bit
// (and in signed zeros) from the plain formulas that every sampled value of the
// solver is defined by. Each real product and sum below is rounded on its own;
// the build forbids contraction into fused multiply-adds.
#pragma once

#include <cmath>

namespace varnel {

struct Complex {
    double re = 0.0;
    double im = 0.0;

    friend constexpr bool operator==(Complex, Complex) = default;
};

/// A real number entering a complex operation: (value, +0).
constexpr Complex real(double value) { return {value, 0.0}; }

constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
/// Both parts negated.
constexpr Complex operator-(Complex a) { return {-a.re, -a.im}; }

/// (a + bi)(c + di) = (ac - bd) + (ad + bc)i, each of the four products rounded.
constexpr Complex operator*(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

/// The denominator of a complex division by b: c^2 + d^2, rounded as formed.
constexpr double division_denominator(Complex b) { return b.re * b.re + b.im * b.im; }

/// a / b given `denominator` = division_denominator(b).
constexpr Complex divide_with(Complex a, Complex b, double denominator) {
    return {(a.re * b.re + a.im * b.im) / denominator, (a.im * b.re - a.re * b.im) / denominator};
}

/// (a + bi)/(c + di) = ((ac + bd) + (bc - ad)i) / (c^2 + d^2), without any
/// rescaling against overflow or underflow.
constexpr Complex operator/(Complex a, Complex b) { return divide_with(a, b, division_denominator(b)); }

struct QuotientPair {
    Complex first, second;
};

/// a / b and c / b with the denominator formed once. Each quotient has the
/// bits of operator/: operator/ is divide_with at the same rounded
/// denominator, which depends on b alone.
constexpr QuotientPair divide_both(Complex a, Complex c, Complex b) {
    const double denominator = division_denominator(b);
    return {divide_with(a, b, denominator), divide_with(c, b, denominator)};
}

constexpr Complex conj(Complex a) { return {a.re, -a.im}; }

/// Both parts multiplied by a real factor (not a promoted complex product:
/// no products with a zero imaginary part are formed).
constexpr Complex scale(Complex a, double factor) { return {a.re * factor, a.im * factor}; }

/// |z|, without overflow or underflow in the squares.
inline double magnitude(Complex z) { return std::hypot(z.re, z.im); }

/// Principal square root.
///  - imaginary part +-0: a real root; a negative real part (or -0) gives
///    (+0, +-sqrt(-re)) with the sign of the imaginary zero, so that the sign of
///    that zero selects the branch of an evanescent wavenumber;
///  - real part +-0, imaginary part not zero: (h, +-h) with h = sqrt(|im| / 2);
///  - otherwise sqrt(r) (cos(theta/2), sin(theta/2)) from hypot and atan2.
inline Complex complex_sqrt(Complex z) {
    if (z.im == 0.0) {
        if (!std::signbit(z.re)) return {std::sqrt(z.re), z.im};
        const double root = std::sqrt(-z.re);
        return {0.0, std::signbit(z.im) ? -root : root};
    }
    if (z.re == 0.0) {
        const double h = std::sqrt(std::fabs(z.im) * 0.5);
        return {h, std::signbit(z.im) ? -h : h};
    }
    const double r = std::hypot(z.re, z.im);
    const double half_theta = std::atan2(z.im, z.re) * 0.5;
    const double root = std::sqrt(r);
    return {root * std::cos(half_theta), root * std::sin(half_theta)};
}

/// e^(x + iy) = (e^x cos y, e^x sin y). Non-finite real parts first:
///  - x = -inf, y not finite: (0, 0);
///  - x = +inf, y zero or not finite: (+inf, y), an infinite y becoming NaN;
///  - x NaN, y zero: (NaN, y).
inline Complex complex_exp(Complex z) {
    if (std::isinf(z.re)) {
        if (z.re < 0.0) {
            if (!std::isfinite(z.im)) return {0.0, 0.0};
        } else if (z.im == 0.0 || !std::isfinite(z.im)) {
            return {z.re, std::isinf(z.im) ? std::nan("") : z.im};
        }
    } else if (std::isnan(z.re) && z.im == 0.0) {
        return z;
    }
    const double magnitude = std::exp(z.re);
    return {magnitude * std::cos(z.im), magnitude * std::sin(z.im)};
}

/// (cos y, sin y). With the GNU C library one call computes both from a single
/// argument reduction, with the bits of the two separate calls (the same
/// routines underneath; a test checks it).
inline Complex cos_sin(double y) {
#if defined(__GLIBC__)
    Complex result;
    ::sincos(y, &result.im, &result.re);
    return result;
#else
    return {std::cos(y), std::sin(y)};
#endif
}

/// complex_exp(z) for an exponent on an axis of the complex plane, as every
/// exponent i t kx of a real-index layer is: a finite real part that is +-0
/// (an oscillating layer) needs no exp, since e^{+-0} = 1 exactly, and an
/// imaginary part that is +-0 (an evanescent layer) needs no cos or sin, since
/// cos(+-0) = 1 and sin(+-0) = +-0 exactly. The result has the bits of
/// complex_exp(z) for every z; off the axes it is complex_exp itself.
inline Complex complex_exp_on_axis(Complex z) {
    if (std::isfinite(z.re)) {
        if (z.re == 0.0) return cos_sin(z.im);
        if (z.im == 0.0) {
            const double magnitude = std::exp(z.re);
            return {magnitude, magnitude * z.im};
        }
    }
    return complex_exp(z);
}

/// e^z and e^w for a pair of exponents that are usually opposite, such as
/// i k t and -i k t. Where both lie on the imaginary axis with opposite finite
/// imaginary parts, (0, y) and (0, -y), the second is the first conjugated:
/// cos(-y) = cos(y) and sin(-y) = -sin(y) hold bit for bit for the C library's
/// cosine and sine (they reduce |y| and restore the sign; a test checks it),
/// so one cosine and one sine serve both. Otherwise each is
/// complex_exp_on_axis on its own. Always the bits of (complex_exp(z),
/// complex_exp(w)).
struct ExpPair {
    Complex first;
    Complex second;
};

inline ExpPair complex_exp_opposites(Complex z, Complex w) {
    const Complex first = complex_exp_on_axis(z);
    if (z.re == 0.0 && w.re == 0.0 && std::isfinite(z.im) && w.im == -z.im &&
        std::signbit(w.im) != std::signbit(z.im)) {
        return {first, {first.re, -first.im}};
    }
    return {first, complex_exp_on_axis(w)};
}

}  // namespace varnel
