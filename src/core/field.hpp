// Field profile of one guided mode: the six Cartesian components on the
// sampling grid, normalised to unit power. Magnetic components are divided by
// the impedance of free space.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "complex.hpp"
#include "failure.hpp"
#include "grid.hpp"
#include "matrix.hpp"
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

/// One component on the grid: in layer j, P_j e^{+} + Q_j e^{-} with
/// e^{+-} = exp(+-i kx_j (x - o_j)), kx_j in the interface form.
std::vector<Complex> get_field_componet(const std::vector<Layer>& layers,
                                        const std::vector<AmplitudePair>& pairs,
                                        const GridData& grid, double omega, double beta);

/// Trapezoidal rule on an evenly spaced grid (the step is x[1] - x[0]).
Complex trapezoidal_integral(const std::vector<Complex>& y, const std::vector<double>& x);

}  // namespace varnel
