// Transfer-matrix method: one 2x2 matrix per stack, polarization, omega and
// trial propagation constant beta. A guided mode is a zero of its entry m11.
#pragma once

#include <vector>

#include "complex.hpp"
#include "matrix.hpp"
#include "stack.hpp"

namespace varnel {

/// The two ways the sign of the (zero) imaginary part of kz^2 is formed; the
/// sign picks the branch of the square root when the layer is evanescent.
enum class WavenumberForm {
    /// -0 when n or omega has its sign bit set and beta has not.
    Interface,
    /// -0 when omega has its sign bit set and beta has not.
    Propagation,
};

/// Transverse wavenumber k = sqrt((n omega)^2 - beta^2). The real part of the
/// radicand is ((n*omega)*(n*omega)) - beta*beta, each step rounded. For
/// positive n and omega an evanescent layer gets k = +i kappa, so that
/// e^{ikx} decays towards +x.
inline Complex transverse_wavenumber(double n, double omega, double beta, WavenumberForm form) {
    const double n_omega = n * omega;
    const bool negative = form == WavenumberForm::Interface ? (std::signbit(n) || std::signbit(omega))
                                                            : std::signbit(omega);
    const bool minus_zero = negative && !std::signbit(beta);
    return complex_sqrt({n_omega * n_omega - beta * beta, minus_zero ? -0.0 : 0.0});
}

/// Propagation across a layer of index n and thickness d:
/// diag(e^{ikd}, e^{-ikd}), k in the propagation form.
TransferMatrix matrix_propagation(double n, double d, double omega, double beta);

/// Interface from a layer of index n_a to the next one, of index n_b: carries the
/// amplitude pair of the n_a layer at the interface to that of the n_b layer.
/// TE keeps F and dF/dx continuous, TM keeps F and (n^2/k^2) dF/dx continuous.
TransferMatrix matrix_interface(Polarization polarization, double n_a, double n_b, double omega,
                                double beta);

/// T = I(0,1) P(1) I(1,2) ... P(N-2) I(N-2,N-1), multiplied from the left.
/// Needs at least two layers (InternalFailure otherwise); the outer
/// thicknesses are never read.
TransferMatrix calculate_t_matrix(const MultiLayer& stack, Polarization polarization, double omega,
                                  double beta);

/// Entry m11 of calculate_t_matrix for one stack, polarization and omega at
/// any number of beta, with the same bits, built once per mode search.
///
/// m11 needs only the second row of T, and the second row of a product needs
/// only the second row of its left factor, so one row is carried through the
/// stack. What does not depend on beta is formed once here ((n omega)^2, the
/// complex n^2, the sign rules of the two wavenumber forms). Per beta, work
/// that depends only on a layer's index is done once for each distinct index,
/// and likewise once for each distinct (index, thickness) of an inner layer
/// (its two exponentials) and each distinct pair of neighbouring indices (the
/// interface matrix): equal inputs give equal bits, and a periodic stack such
/// as a Bragg mirror repeats a few layers many times. Each wavenumber costs
/// one square root for both forms, and an exponential whose exponent has a
/// zero real part (a propagating layer) or a zero imaginary part (an
/// evanescent one) skips the factor that is exactly 1; the two opposite
/// exponentials of a propagating layer share one cosine and sine.
///
/// Nothing is allocated per call: the per-beta values of a stack with
/// repeated layers live in scratch space owned by the evaluator, so one
/// evaluator must not be called from two threads at once.
class TransferM11 {
public:
    TransferM11(const MultiLayer& stack, Polarization polarization, double omega);

    /// calculate_t_matrix(stack, polarization, omega, beta).m11; InternalFailure
    /// for a stack of fewer than two layers, as there.
    Complex operator()(double beta) const;

private:
    /// What a distinct index contributes, independent of beta.
    struct IndexTerms {
        double n_omega_squared;   // (n * omega) * (n * omega)
        Complex n_squared;        // (n, 0) * (n, 0)
        bool interface_negative;  // sign bit of n or of omega set
    };
    /// A distinct inner layer: its index (into indices_) and thickness.
    struct Segment {
        std::size_t index;
        double d;
    };
    /// A distinct interface: the indices (into indices_) on its two sides.
    struct Interface {
        std::size_t left;
        std::size_t right;
    };
    /// The second row of the transfer matrix is carried through these steps:
    /// layer i > 0 propagates through segment `segment` (inner layers only)
    /// and then crosses interface `interface` to layer i + 1.
    struct Step {
        std::size_t segment;
        std::size_t interface;
    };

    /// Stacks whose layers are all distinct are evaluated in one pass, each
    /// layer as it comes, without the tables.
    Complex direct(double beta) const;

    std::vector<IndexTerms> indices_;
    bool shared_ = false;  // some index, inner layer or interface repeats
    std::vector<Segment> segments_;
    std::vector<Interface> interfaces_;
    std::size_t first_interface_ = 0;  // between layers 0 and 1
    std::vector<Step> steps_;          // one per inner layer
    std::size_t layer_count_ = 0;
    bool tm_;
    bool omega_negative_;

    // Per-beta values of the distinct indices, segments and interfaces.
    struct InterfaceValues {
        Complex diagonal;
        Complex off;
    };
    mutable std::vector<Complex> interface_k_;
    mutable std::vector<Complex> propagation_k_;
    mutable std::vector<ExpPair> propagations_;  // diag(e^{ikd}, e^{-ikd})
    mutable std::vector<InterfaceValues> interface_values_;
};

/// Amplitude pair of every layer, starting from (a0, b0) in layer 0 and carried
/// through the stack by the same factors as calculate_t_matrix, in reverse
/// order. Pair j refers to the local origin of layer j.
std::vector<AmplitudePair> get_propagation_coefficients_transfer(const MultiLayer& stack,
                                                                 Polarization polarization,
                                                                 double omega, double beta,
                                                                 Complex a0, Complex b0);

}  // namespace varnel
