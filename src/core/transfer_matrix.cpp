#include "transfer_matrix.hpp"

#include "failure.hpp"

namespace varnel {

namespace {

/// n^2 as the complex square of (n, 0): (n*n - 0*0, n*0 + 0*n).
Complex complex_square(double n) { return real(n) * real(n); }

/// The exponent i*k*d: i*k = (-Im k, Re k), then the complex product with (d, 0).
Complex i_k_d(Complex k, double d) { return Complex{-k.im, k.re} * real(d); }
/// The exponent -i*k*d: -i*k = (Im k, -Re k), then the complex product with (d, 0).
Complex minus_i_k_d(Complex k, double d) { return Complex{k.im, -k.re} * real(d); }

}  // namespace

TransferMatrix matrix_propagation(double n, double d, double omega, double beta) {
    const Complex k = transverse_wavenumber(n, omega, beta, WavenumberForm::Propagation);
    return {complex_exp(i_k_d(k, d)), Complex{}, Complex{}, complex_exp(minus_i_k_d(k, d))};
}

TransferMatrix matrix_interface(Polarization polarization, double n_a, double n_b, double omega,
                                double beta) {
    const Complex k_a = transverse_wavenumber(n_a, omega, beta, WavenumberForm::Interface);
    const Complex k_b = transverse_wavenumber(n_b, omega, beta, WavenumberForm::Interface);
    if (!is_tm(polarization)) {
        const Complex a = scale(k_a + k_b, 0.5);
        const Complex c = scale(k_b - k_a, 0.5);
        const Complex diagonal = a / k_b;
        const Complex off_diagonal = c / k_b;
        return {diagonal, off_diagonal, off_diagonal, diagonal};
    }
    const Complex u = complex_square(n_b) * k_a;
    const Complex w = complex_square(n_a) * k_b;
    const Complex a = scale(u + w, 0.5);
    const Complex c = scale(u - w, 0.5);
    const Complex diagonal = a / u;
    const Complex off_diagonal = c / u;
    return {diagonal, off_diagonal, off_diagonal, diagonal};
}

TransferMatrix calculate_t_matrix(const MultiLayer& stack, Polarization polarization, double omega,
                                  double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 2) fail_out_of_range(count, count);
    TransferMatrix t = matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const TransferMatrix p = matrix_propagation(layers[i].n, layers[i].d, omega, beta);
        const TransferMatrix interface =
            matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega, beta);
        t = (t * p) * interface;
    }
    return t;
}

namespace {

/// Both forms of a layer's transverse wavenumber from one square root: they
/// share the radicand and differ only in the sign of its imaginary zero, which
/// complex_sqrt copies onto a real root or onto an imaginary one.
struct WavenumberPair {
    Complex interface;
    Complex propagation;
};

WavenumberPair wavenumbers(double radicand, bool interface_minus_zero,
                           bool propagation_minus_zero) {
    if (!std::signbit(radicand)) {
        const double root = std::sqrt(radicand);
        return {{root, interface_minus_zero ? -0.0 : 0.0},
                {root, propagation_minus_zero ? -0.0 : 0.0}};
    }
    const double root = std::sqrt(-radicand);
    return {{0.0, interface_minus_zero ? -root : root},
            {0.0, propagation_minus_zero ? -root : root}};
}

/// The quotients a / b and c / b, sharing the denominator |b|^2 (the same
/// rounded value that each quotient would form on its own).
inline void divide_both(Complex a, Complex c, Complex b, Complex& a_over_b, Complex& c_over_b) {
    const double denominator = b.re * b.re + b.im * b.im;
    a_over_b = {(a.re * b.re + a.im * b.im) / denominator,
                (a.im * b.re - a.re * b.im) / denominator};
    c_over_b = {(c.re * b.re + c.im * b.im) / denominator,
                (c.im * b.re - c.re * b.im) / denominator};
}

}  // namespace

TransferM11::TransferM11(const MultiLayer& stack, Polarization polarization, double omega)
    : tm_(is_tm(polarization)), omega_negative_(std::signbit(omega)) {
    layers_.reserve(stack.layers.size());
    for (const Layer& layer : stack.layers) {
        const double n_omega = layer.n * omega;
        layers_.push_back({n_omega * n_omega, complex_square(layer.n), layer.d,
                           std::signbit(layer.n) || omega_negative_});
    }
}

Complex TransferM11::operator()(double beta) const {
    const std::size_t count = layers_.size();
    if (count < 2) fail_out_of_range(count, count);
    const double beta_squared = beta * beta;
    const bool beta_negative = std::signbit(beta);
    const bool propagation_minus_zero = omega_negative_ && !beta_negative;
    auto layer_wavenumbers = [&](const LayerTerms& layer) {
        return wavenumbers(layer.n_omega_squared - beta_squared,
                           layer.interface_negative && !beta_negative, propagation_minus_zero);
    };
    // The interface matrices are symmetric: `diagonal` is m00 = m11, `off`
    // is m01 = m10. The TE divisor is k_b, the TM divisor u = n_b^2 k_a.
    auto interface = [&](const LayerTerms& a, const LayerTerms& b, Complex k_a, Complex k_b,
                         Complex& diagonal, Complex& off) {
        if (!tm_) {
            divide_both(scale(k_a + k_b, 0.5), scale(k_b - k_a, 0.5), k_b, diagonal, off);
        } else {
            const Complex u = b.n_squared * k_a;
            const Complex w = a.n_squared * k_b;
            divide_both(scale(u + w, 0.5), scale(u - w, 0.5), u, diagonal, off);
        }
    };
    constexpr Complex zero{};

    Complex k_left = layer_wavenumbers(layers_[0]).interface;
    WavenumberPair k_right = layer_wavenumbers(layers_[1]);
    Complex diagonal, off;
    interface(layers_[0], layers_[1], k_left, k_right.interface, diagonal, off);
    // Second row (t10, t11) of T = I(0,1).
    Complex t10 = off;
    Complex t11 = diagonal;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const LayerTerms& layer = layers_[i];
        const Complex k = k_right.propagation;
        // P = diag(e^{ikd}, e^{-ikd}) with the exponents i*k*d and -i*k*d formed
        // as complex products with (d, 0); its zero entries are (+0, +0) and
        // their products are still formed, since they carry signed zeros and
        // NaN into the sums.
        const auto [p00, p11] =
            complex_exp_opposites(Complex{-k.im, k.re} * real(layer.d), Complex{k.im, -k.re} * real(layer.d));
        const Complex a10 = t10 * p00 + t11 * zero;
        const Complex a11 = t10 * zero + t11 * p11;
        k_left = k_right.interface;
        k_right = layer_wavenumbers(layers_[i + 1]);
        interface(layer, layers_[i + 1], k_left, k_right.interface, diagonal, off);
        t10 = a10 * diagonal + a11 * off;
        t11 = a10 * off + a11 * diagonal;
    }
    return t11;
}

std::vector<AmplitudePair> get_propagation_coefficients_transfer(const MultiLayer& stack,
                                                                 Polarization polarization,
                                                                 double omega, double beta,
                                                                 Complex a0, Complex b0) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    std::vector<AmplitudePair> pairs;
    pairs.reserve(count == 0 ? 1 : count);
    pairs.push_back({a0, b0});
    if (count < 2) fail_out_of_range(count, count);
    pairs.push_back(matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta) * pairs[0]);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const TransferMatrix p = matrix_propagation(layers[i].n, layers[i].d, omega, beta);
        const TransferMatrix interface =
            matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega, beta);
        pairs.push_back(interface * (p * pairs[i]));
    }
    return pairs;
}

}  // namespace varnel
