/*
 * Builds a stack's scattering matrix for one beta by folding elements, left to right, into a
 * running product. The builders compute single interfaces and layers, while calculate_s_matrix
 * fixes their order and star_product joins each one to the accumulated left part.
 */
#include "varnel/scattering_matrix.hpp"

#include "failure.hpp"
#include "physics/layer_terms.hpp"

namespace varnel {

namespace scattering {

ScatteringMatrix matrix_interface(Polarization polarization, RefractiveIndex n_a, RefractiveIndex n_b, double omega,
                                  PropagationConstant beta) {
    // Both sides use the Interface branch; matrix_layer takes the Propagation branch instead.
    const Wavenumber k_a = transverse_wavenumber(n_a, omega, beta, BranchRule::Interface);
    const Wavenumber k_b = transverse_wavenumber(n_b, omega, beta, BranchRule::Interface);
    const ScatteringInterface m =
        scattering_interface(interface_weights(polarization, index_squared(n_a), index_squared(n_b), k_a, k_b));
    return {m.m00, m.m01, m.m10, m.m11};
}

ScatteringMatrix matrix_layer(RefractiveIndex n, double d, double omega, PropagationConstant beta) {
    const Complex e = forward_factor(transverse_wavenumber(n, omega, beta, BranchRule::Propagation), d);
    return {e, Complex{}, Complex{}, e};
}

ScatteringMatrix star_product(const ScatteringMatrix& s, const ScatteringMatrix& r) {
    // All four entries divide by x, so they grow as it nears zero, which is how a pole arises
    // here.
    const Complex x = real(1.0) - r.m10 * s.m01;
    return {(s.m00 * r.m00) / x, r.m01 + (r.m11 * (r.m00 * s.m01)) / x,
            s.m10 + (s.m00 * (r.m10 * s.m11)) / x, (r.m11 * s.m11) / x};
}

}  // namespace scattering

ScatteringMatrix calculate_s_matrix(const MultiLayer& stack, Polarization polarization,
                                    double omega, double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    // Must come first, because the initial interface reads layers[1].
    if (count < 2) fail_too_few_layers(count);
    ScatteringMatrix s =
        scattering::matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta);
    // Four layers give i = 1, 2; two layers skip the loop, leaving the single interface.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        // The product is not commutative: s stays the left operand.
        s = scattering::star_product(
            s, scattering::matrix_layer(layers[i].n, layers[i].d, omega, beta));
        s = scattering::star_product(
            s, scattering::matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega,
                                            beta));
    }
    return s;
}

}  // namespace varnel
