// Modes of stacks with complex (lossy, metallic, gain) indices: every zero of
// the characteristic function inside a rectangle of the complex neff plane,
// counted by the argument principle and then located one by one.
//
// Convention: fields exp(i(beta z - omega t)), beta = omega neff. An index
// n + ik with k > 0 absorbs, and a mode that loses power along z has
// Im(neff) > 0.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "cancel.hpp"
#include "physics/complex.hpp"
#include "physics/layer_terms.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A closed rectangle of the complex neff plane.
struct NeffRectangle {
    double re_min = 0.0;
    double re_max = 0.0;
    double im_min = 0.0;
    double im_max = 0.0;
};

/// The search could not certify its answer (a zero it cannot separate from
/// another or from the contour, a region that crosses a branch cut, a stack
/// whose function overflows): never an incomplete list.
class ComplexModeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The characteristic function of a stack at a complex neff: with the field
/// e^{w0 x} in the first cladding (x < 0) carried through the inner layers as
/// (F, G) = (F, p dF/dx), p = 1 for TE and 1/eps for TM (F = Ey or Hy), it is
/// G + p_last w_last F at the last interface, zero exactly when the field is
/// e^{-w_last (x - L)} in the last cladding too. The w are the claddings'
/// decay rates on the given sheets (cladding_decay_rate). Inner layers enter
/// through cos(kx d), sin(kx d)/kx and kx sin(kx d), which are even in kx: the
/// function has no branch of its own in them, no division by kx and no pole,
/// and is analytic in neff off the two claddings' cuts.
Complex characteristic_function(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                Complex neff, CladdingSheets sheets);

/// What carries (F, G) = (F, p dF/dx) across a homogeneous layer of
/// thickness d with kx^2 = k_squared: F(d) = cos F + (sinc / p) G,
/// G(d) = -p k_sin F + cos G, with cos = cos(kx d), sinc = sin(kx d) / kx
/// and k_sin = kx sin(kx d), all three even in kx (no branch to choose).
struct LayerTransfer {
    Complex cos, sinc, k_sin;
};

LayerTransfer layer_transfer(Complex k_squared, double d);

/// A mode lies on the boundary of the region, or closer to it than the
/// contour can resolve (about 1e-14 of the region's largest coordinate).
class ModeOnBoundary : public ComplexModeFailure {
public:
    using ComplexModeFailure::ComplexModeFailure;
};

/// The default rectangle of a search (see complex_modes.cpp for the bounds
/// and why).
NeffRectangle default_rectangle(const std::vector<LossyLayer>& layers, CladdingSheets sheets);

/// complex_modes in the default rectangle and, with a leaky sheet of a
/// lossless cladding, in the part of the band below its index straddling
/// the real axis (see default_boxes in complex_modes.cpp); should a mode lie
/// on a boundary, the edges are moved (outwards, the lower edge of a leaky
/// band towards the real axis, an edge at a cladding's branch point inwards)
/// and the search repeated, at most three times. `used` receives the
/// smallest rectangle holding the rectangles searched. `cancel` is polled every few hundred evaluations of
/// the characteristic function, as in complex_modes.
std::vector<Complex> default_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization,
                                           double omega, CladdingSheets sheets, NeffRectangle& used,
                                           const CancelCheck& cancel = {});

/// Every zero of characteristic_function inside `region`, each refined to
/// machine precision, ordered by real part descending. The number of zeros
/// is the winding number of the function along the rectangle's boundary; the
/// list is complete and every zero in it a mode (the fields walked in from
/// both claddings meet there), or ComplexModeFailure is thrown. `cancel` is polled
/// every few hundred evaluations of the characteristic function (a few tens
/// of microseconds on a thin stack); it throws Cancelled to stop the search.
std::vector<Complex> complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                   NeffRectangle region, CladdingSheets sheets,
                                   const CancelCheck& cancel = {});

/// The winding number of characteristic_function along the boundary of
/// `region`, counter-clockwise: the number of modes inside. ComplexModeFailure
/// when a zero lies on (or too close to) the boundary.
std::int64_t count_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                 NeffRectangle region, CladdingSheets sheets);

}  // namespace varnel
