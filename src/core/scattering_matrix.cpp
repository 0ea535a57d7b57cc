/*
 * Builds the scattering matrix of a whole stack by folding its elements left to right: the first
 * interface, then each inner layer followed by the interface on its right. Every element is a 2x2
 * complex matrix, and the star product joins the accumulated one to the next.
 */
#include "scattering_matrix.hpp"

#include "failure.hpp"
#include "transfer_matrix.hpp"

namespace varnel {

namespace scattering {

ScatteringMatrix matrix_interface(Polarization polarization, double n_a, double n_b, double omega,
                                  double beta) {
    const Complex k_a = transverse_wavenumber(n_a, omega, beta, WavenumberForm::Interface);
    const Complex k_b = transverse_wavenumber(n_b, omega, beta, WavenumberForm::Interface);
    Complex u = k_a;
    Complex w = k_b;
    if (is_tm(polarization)) {
        // n^2 as the complex square of (n, 0), then a full complex product.
        u = (real(n_b) * real(n_b)) * k_a;
        w = (real(n_a) * real(n_a)) * k_b;
    }
    // TE with k_a = 1 and k_b = 3 gives s = 4 and the entries 1.5, 0.5, -0.5, 0.5.
    const Complex s = u + w;
    return {(w + w) / s, (w - u) / s, (u - w) / s, (u + u) / s};
}

ScatteringMatrix matrix_layer(double n, double d, double omega, double beta) {
    const Complex k = transverse_wavenumber(n, omega, beta, WavenumberForm::Propagation);
    // i*k = (-Im k, Re k), then the complex product with (d, 0).
    const Complex e = complex_exp(Complex{-k.im, k.re} * real(d));
    // For k = i*kappa with kappa and d positive, e is exp(-kappa*d); the inverse exponential is
    // never formed.
    return {e, Complex{}, Complex{}, e};
}

// Order matters: s is the left part, r the right. When r is a layer, r.m10 = 0 makes x = 1, so m10
// stays s.m10 and m01 becomes e*e*s.m01.
ScatteringMatrix star_product(const ScatteringMatrix& s, const ScatteringMatrix& r) {
    const Complex x = real(1.0) - r.m10 * s.m01;
    return {(s.m00 * r.m00) / x, r.m01 + (r.m11 * (r.m00 * s.m01)) / x,
            s.m10 + (s.m00 * (r.m10 * s.m11)) / x, (r.m11 * s.m11) / x};
}

}  // namespace scattering

ScatteringMatrix calculate_s_matrix(const MultiLayer& stack, Polarization polarization,
                                    double omega, double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 2) fail_out_of_range(count, count);
    ScatteringMatrix s =
        scattering::matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta);
    // The outer layers add no propagation; two layers leave just the first interface.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        s = scattering::star_product(
            s, scattering::matrix_layer(layers[i].n, layers[i].d, omega, beta));
        s = scattering::star_product(
            s, scattering::matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega,
                                            beta));
    }
    return s;
}

}  // namespace varnel
