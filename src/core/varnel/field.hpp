// Field profile of one guided mode: the six Cartesian components on the
// sampling grid, normalised to unit power. Magnetic components are divided by
// the impedance of free space.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstddef>
#include <vector>

#include "physics/complex.hpp"
#include "failure.hpp"
#include "mode/mode_profile.hpp"
#include "varnel/grid.hpp"
#include "physics/layer_terms.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel {

struct FieldData {
    std::vector<double> x;
    std::vector<Complex> Ex, Ey, Ez, Hx, Hy, Hz;
};

/// The normalised field of the mode whose effective index a search gave as
/// `neff`, drawn at beta = omega * neff (the rounded product). Where the
/// exact mode count can be formed (a lossless stack of three or more layers)
/// and the one-sided amplitudes of field_profile disagree with those of the
/// profile (mode_profile.hpp) of the guided mode nearest to that beta,
/// the field is drawn from the stable amplitudes at the mode's refined
/// propagation constant; otherwise it is field_profile's, bit for bit.
/// Throws InternalFailure for the scattering backend (it has no layer
/// amplitudes) and where the grid cannot be built.
FieldData field_of_mode(const MultiLayer& stack, double omega, Polarization polarization, double neff);

/// Relative difference the agreement test allows, against the mode's peak.
/// The one-sided amplitudes of an ordinary mode differ from the stable ones
/// by up to some 3e-8 (the sampled beta is 1e-9 off the root, and the growing
/// wave it leaves is dropped only in the last cladding); where the test lets
/// them through, their field is within about twice this bound of the mode's,
/// so 1e-7 keeps every component within 1e-6 of the true mode with room to
/// spare.
inline constexpr double amplitude_agreement = 1e-7;

/// Whether the one-sided `pairs` (from the transfer matrices at the sampled
/// beta, last backward wave dropped) describe the same field as `stable`.
/// `pairs` is first scaled by the one complex factor that makes its largest
/// amplitude equal the stable one. Then in every layer the difference of the
/// forward amplitudes, plus that of the backward amplitudes times the growth
/// of that wave across the layer (e^{kappa d} in an inner evanescent layer,
/// 1 elsewhere), bounds the difference of the principal component in that
/// layer; times |k| / omega (TE) or n^2 omega / |k| (TM) it bounds the
/// difference of the other tangential component. Both must stay within
/// amplitude_agreement of the same bound taken over the stable amplitudes
/// (an upper bound of the mode's peak). A value that is not finite fails.
bool amplitudes_agree(const MultiLayer& stack, double omega, Polarization polarization, const ModeProfile& stable,
                      const std::vector<AmplitudePair>& pairs);

/// The normalised field for the propagation constant beta = omega * neff: the
/// steps of `field` after the mode search, always with the transfer-matrix
/// amplitudes. The backward wave of the last layer is dropped. Throws
/// InternalFailure when the grid cannot be built or has fewer than two points.
FieldData field_profile(const MultiLayer& stack, double omega, Polarization polarization, PropagationConstant beta);

/// The normalised field drawn from one amplitude pair per layer (the
/// principal component A e^{ik(x-o)} + B e^{-ik(x-o)}) at propagation
/// constant beta on `grid`: the derived components, the evaluation on the
/// grid and the power normalisation that field_profile applies.
FieldData field_from_pairs(const MultiLayer& stack, double omega, Polarization polarization, double beta,
                           const std::vector<AmplitudePair>& pairs, GridData grid);

/// The run [begin, end) of grid points that layer j owns. Throws
/// InternalFailure where j is not an index of the grid's origins, of
/// `pair_count` amplitude pairs or of `layer_count` layers, or where the
/// bounds do not describe a run of the grid.
struct LayerPoints {
    std::size_t begin, end;
};

LayerPoints layer_points(const GridData& grid, std::size_t j, std::size_t pair_count, std::size_t layer_count);

/// Trapezoidal rule on an evenly spaced grid: (x[1] - x[0]) (S - (y[0] + y[L-1]) 0.5)
/// with S = y[0] + ... + y[L-1] summed in order from 0 + 0i. Throws InternalFailure
/// "The length of the input vectors must be the same" when y and x differ in
/// length, and InternalFailure for fewer than two samples.
Complex trapezoidal_integral(const std::vector<Complex>& y, const std::vector<double>& x);

}  // namespace varnel
