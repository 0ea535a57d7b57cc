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
