// Transfer-matrix method: one 2x2 matrix per stack, polarization, omega and
// trial propagation constant beta. A guided mode is a zero of its entry m11.
#pragma once

#include <vector>

#include "physics/complex.hpp"
#include "physics/layer_terms.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// Propagation across a layer of index n and thickness d:
/// diag(e^{ikd}, e^{-ikd}), k in the propagation form (propagation_factors).
TransferMatrix matrix_propagation(RefractiveIndex n, double d, double omega, PropagationConstant beta);

/// Interface from a layer of index n_a to the next one, of index n_b: carries the
/// amplitude pair of the n_a layer at the interface to that of the n_b layer.
/// TE keeps F and dF/dx continuous, TM keeps F and (n^2/k^2) dF/dx continuous
/// (transfer_interface).
TransferMatrix matrix_interface(Polarization polarization, RefractiveIndex n_a, RefractiveIndex n_b, double omega,
                                PropagationConstant beta);

/// Entry m11 of the transfer matrix T = I(0,1) P(1) I(1,2) ... P(N-2) I(N-2,N-1)
/// (the product of matrix_interface and matrix_propagation, multiplied from
/// the left) for one stack, polarization and omega at any number of beta,
/// with the bits of that product, built once per mode search.
///
/// m11 needs only the second row of T, and the second row of a product needs
/// only the second row of its left factor, so one row is carried through the
/// stack. What does not depend on beta is formed once here ((n omega)^2, the
/// complex n^2, the sign rules of the two wavenumber forms). Per beta, in a
/// stack of more than three layers, work that depends only on a layer's index
/// is done once for each distinct index, and likewise once for each distinct
/// (index, thickness) of an inner layer (its two exponentials) and each
/// distinct pair of neighbouring indices (the interface matrix): equal inputs
/// give equal bits, and a periodic stack such as a Bragg mirror repeats a few
/// layers many times. Each wavenumber costs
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

    /// m11 of T at beta; InternalFailure for a stack of fewer than two layers.
    Complex operator()(double beta) const;

private:
    /// What a distinct index contributes, independent of beta.
    struct IndexTerms {
        double n_omega_squared;  // (n * omega) * (n * omega)
        Complex n_squared;       // (n, 0) * (n, 0)
        bool n_negative;         // sign bit of n set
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

    /// Stacks whose layers are all distinct, and stacks of three layers, are
    /// evaluated in one pass, each layer as it comes, without the tables.
    Complex direct(double beta) const;
    /// Both wavenumber forms of a distinct index at beta (given as beta^2 and
    /// its sign bit).
    WavenumberPair layer_wavenumbers(const IndexTerms& terms, double beta_squared, bool beta_negative) const;
    /// The interface matrix from index a to index b.
    TransferInterface crossing(const IndexTerms& a, const IndexTerms& b, Wavenumber k_a, Wavenumber k_b) const;

    std::vector<IndexTerms> indices_;
    bool shared_ = false;  // some index, inner layer or interface repeats
    std::vector<Segment> segments_;
    std::vector<Interface> interfaces_;
    std::size_t first_interface_ = 0;  // between layers 0 and 1
    std::vector<Step> steps_;          // one per inner layer
    std::size_t layer_count_ = 0;
    Polarization polarization_;
    bool omega_negative_;

    // Per-beta values of the distinct indices, segments and interfaces.
    mutable std::vector<Complex> interface_k_;
    mutable std::vector<Complex> propagation_k_;
    mutable std::vector<ExpPair> propagations_;  // diag(e^{ikd}, e^{-ikd})
    mutable std::vector<TransferInterface> interface_values_;
};

/// Amplitude pair of every layer, starting from (a0, b0) in layer 0 and carried
/// through the stack by the factors of the transfer matrix, in reverse
/// order. Pair j refers to the local origin of layer j.
std::vector<AmplitudePair> get_propagation_coefficients_transfer(const MultiLayer& stack,
                                                                 Polarization polarization,
                                                                 double omega, double beta,
                                                                 Complex a0, Complex b0);

}  // namespace varnel
