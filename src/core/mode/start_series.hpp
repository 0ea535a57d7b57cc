// A layer's field from its state at its first interface, for a layer close
// to its light line. Near kx = 0 the two waves A e^{i kx t} + B e^{-i kx t}
// of such a layer have amplitudes of order |P'| / |kx| that cancel in the
// field: with kx d at 1e-8 each is 1e8 times the field, and the field and
// every integral over the layer lose eight digits. The same field is
//   P(t) = P(0) C(t) + P'(0) S(t),  C = cos(kx t),  S = sin(kx t) / kx,
// both entire in kx^2 (S -> t as kx -> 0), with nothing to cancel. Over a
// layer with |kx| d < start_series_reach their Taylor series in kx^2 t^2
// converge to rounding within start_series_terms terms of each parity, so
// the field, and every integral of a product of such fields (a polynomial),
// is formed from the series alone.
#pragma once

#include <array>
#include <cstddef>

#include "physics/complex.hpp"

namespace varnel {

/// |kx| d below which a layer's field is drawn from its start state.
inline constexpr double start_series_reach = 1.0;
/// Terms of each parity: the first one left out is below
/// (kx d)^20 / 20! < 4.2e-19 of the field.
inline constexpr std::size_t start_series_terms = 10;
/// Coefficients of a layer's field as a polynomial in u = t / L over [0, L].
inline constexpr std::size_t start_series_degree = 2 * start_series_terms - 1;
using StartPolynomial = std::array<Complex, start_series_degree + 1>;

/// A field in a layer as P(0) C(t) + P'(0) S(t): the value and the slope
/// (d/dx) at the layer's start of its principal component, or the
/// coefficients of C and S of any component derived from it.
struct LayerStart {
    Complex value, slope;
};

/// C(t) and S(t) for |kx t| <= start_series_reach, from kx^2.
struct StartBasis {
    Complex c, s;
};

inline StartBasis start_basis(Complex k_squared, double t) {
    // Horner in z = -kx^2 t^2: C = sum z^n / (2n)!, S = t sum z^n / (2n + 1)!.
    const Complex z = scale(k_squared, -t * t);
    Complex c = real(1.0), s = real(1.0);
    for (std::size_t n = start_series_terms - 1; n > 0; --n) {
        const auto even = static_cast<double>((2 * n - 1) * (2 * n));
        const auto odd = static_cast<double>((2 * n) * (2 * n + 1));
        c = real(1.0) + scale(z * c, 1.0 / even);
        s = real(1.0) + scale(z * s, 1.0 / odd);
    }
    return {c, scale(s, t)};
}

/// A field's start state moved on by t in the layer: P(t) and P'(t), with
/// C' = -kx^2 S and S' = C.
inline LayerStart advance(const LayerStart& start, Complex k_squared, double t) {
    const StartBasis b = start_basis(k_squared, t);
    return {start.value * b.c + start.slope * b.s, start.slope * b.c - (k_squared * start.value) * b.s};
}

/// The field P(0) C(t) + P'(0) S(t) over [0, L] as sum_n q_n u^n, u = t / L:
/// q_2n = P(0) w^n / (2n)! and q_2n+1 = P'(0) L w^n / (2n + 1)!, w = -kx^2 L^2.
inline StartPolynomial start_polynomial(const LayerStart& start, Complex k_squared, double length) {
    const Complex w = scale(k_squared, -length * length);
    StartPolynomial q{};
    Complex even = start.value, odd = scale(start.slope, length);
    for (std::size_t n = 0; n < start_series_terms; ++n) {
        q[2 * n] = even;
        q[2 * n + 1] = odd;
        const auto after_even = static_cast<double>((2 * n + 1) * (2 * n + 2));
        const auto after_odd = static_cast<double>((2 * n + 2) * (2 * n + 3));
        even = scale(even * w, 1.0 / after_even);
        odd = scale(odd * w, 1.0 / after_odd);
    }
    return q;
}

}  // namespace varnel
