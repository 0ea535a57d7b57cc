// Scattering-matrix method: the stack as one element with a left side (towards
// layer 0) and a right side (towards the last layer), assembled from interfaces
// and layers with the Redheffer star product. For positive omega only decaying
// exponentials e^{-kappa d} <= 1 appear, so thick evanescent layers stay finite
// where the transfer matrix overflows. A guided mode (outgoing waves only) is a
// pole of the matrix: the mode search samples its determinant.
//
// Entry roles, with A the forward and B the backward amplitude at the element's
// boundaries:
//   B(left, out)  = m10 A(left, in) + m00 B(right, in)
//   A(right, out) = m11 A(left, in) + m01 B(right, in)
// so m11 and m00 are the transmissions from the left and from the right, m10
// and m01 the reflections of the waves arriving from the left and the right.
#pragma once

#include "physics/layer_terms.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel {

namespace scattering {

/// Interface from a layer of index n_a (left) to the next one, of index n_b
/// (right): scattering_interface of the interface_weights u, w, with s = u + w:
/// m00 = 2w/s, m01 = (w - u)/s, m10 = (u - w)/s, m11 = 2u/s.
ScatteringMatrix matrix_interface(Polarization polarization, RefractiveIndex n_a, RefractiveIndex n_b, double omega,
                                  PropagationConstant beta);

/// A layer of index n and thickness d: both transmissions are E = e^{ikd}
/// (k in the propagation form, forward_factor), both reflections +0.
ScatteringMatrix matrix_layer(RefractiveIndex n, double d, double omega, PropagationConstant beta);

/// Redheffer star product S * R of the element S followed, on its right, by
/// R. With X = 1 - R.m10 S.m01 (multiple reflections between the two):
/// m00 = S.m00 R.m00 / X, m01 = R.m01 + R.m11 (R.m00 S.m01) / X,
/// m10 = S.m10 + S.m00 (R.m10 S.m11) / X, m11 = R.m11 S.m11 / X.
/// Every product is formed, also those with zero entries.
ScatteringMatrix star_product(const ScatteringMatrix& s, const ScatteringMatrix& r);

}  // namespace scattering

/// S = I(0,1) * L(1) * I(1,2) * ... * L(N-2) * I(N-2,N-1), star products
/// combined from the left end. Needs at least two layers (InternalFailure
/// otherwise); the outer thicknesses are never read.
ScatteringMatrix calculate_s_matrix(const MultiLayer& stack, Polarization polarization,
                                    double omega, double beta);

}  // namespace varnel
