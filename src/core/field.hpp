// Field profile of one guided mode: the six Cartesian components on the
// sampling grid, normalised to unit power. Magnetic components are divided by
// the impedance of free space.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "complex.hpp"
#include "failure.hpp"
#include "grid.hpp"
#include "matrix.hpp"
#include "mode_search.hpp"
#include "stack.hpp"

namespace varnel {

/// Impedance of free space, mu0 * c, in ohms.
inline constexpr double Z0 = 376.73031346177066;

struct FieldData {
    std::vector<double> x;
    std::vector<Complex> Ex, Ey, Ez, Hx, Hy, Hz;
};

using FieldResult = std::variant<FieldData, std::string>;

/// The normalised field of mode `mode`, or the mode search's message.
/// Throws InternalFailure (for instance a grid of fewer than two points, or a
/// Scattering backend: "Not implemented yet") and Cancelled.
FieldResult field(const MultiLayer& stack, double omega, Polarization polarization,
                  std::uint64_t mode, const CancelCheck& cancel = {});

/// The steps of `field` after the mode search, for `found`, the result of
/// neff(stack, omega, polarization, mode): its message passed on, or the
/// normalised field at beta = omega * neff. Where the exact mode count can be
/// formed (a lossless stack of three or more layers) and the one-sided
/// amplitudes of field_profile disagree with the stable amplitudes of the
/// guided mode nearest to that beta (amplitudes_agree), the field is drawn
/// from the stable amplitudes at the mode's refined propagation constant;
/// otherwise it is field_profile's, bit for bit.
FieldResult field_of_mode(const MultiLayer& stack, double omega, Polarization polarization,
                          NeffResult found);

/// The normalised field for the propagation constant beta = omega * neff: the
/// steps of `field` after the mode search, always with the transfer-matrix
/// amplitudes. The backward wave of the last layer is dropped. Throws
/// InternalFailure when the grid cannot be built or has fewer than two points.
FieldData field_profile(const MultiLayer& stack, double omega, Polarization polarization, double beta);

/// The normalised field drawn from one amplitude pair per layer (the
/// principal component A e^{ik(x-o)} + B e^{-ik(x-o)}) at propagation
/// constant beta on `grid`: the derived components, the evaluation on the
/// grid and the power normalisation that field_profile applies.
FieldData mode_field(const MultiLayer& stack, double omega, Polarization polarization, double beta,
                     const std::vector<AmplitudePair>& pairs, GridData grid);

/// One component on the grid: in layer j, P_j e^{+} + Q_j e^{-} with
/// e^{+-} = exp(+-i kx_j (x - o_j)), kx_j in the interface form.
std::vector<Complex> get_field_componet(const std::vector<Layer>& layers,
                                        const std::vector<AmplitudePair>& pairs,
                                        const GridData& grid, double omega, double beta);

/// Trapezoidal rule on an evenly spaced grid: (x[1] - x[0]) (S - (y[0] + y[L-1]) 0.5)
/// with S = y[0] + ... + y[L-1] summed in order from 0 + 0i. Throws InternalFailure
/// "The length of the input vectors must be the same" when y and x differ in
/// length, and InternalFailure for fewer than two samples.
Complex trapezoidal_integral(const std::vector<Complex>& y, const std::vector<double>& x);

}  // namespace varnel
