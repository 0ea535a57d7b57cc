// Exact count of the guided modes of a lossless stack, without sampling.
//
// The transverse field obeys a Sturm-Liouville equation,
//   TE: Ey'' + (omega^2 n^2 - beta^2) Ey = 0,
//   TM: (n^-2 Hy')' + (omega^2 - beta^2 n^-2) Hy = 0,
// so by the oscillation theorem the number of guided modes with a propagation
// constant above beta equals the number of half-turns of the Pruefer angle of
// the solution that decays into the first cladding, walked layer by layer in
// closed form and compared at the far end with the angle of the solution that
// decays into the last cladding.
#pragma once

#include <cstdint>
#include <optional>

#include "stack.hpp"

namespace varnel {

/// Number of guided modes whose propagation constant exceeds `beta`, for
/// beta >= omega * max(n_first, n_last). Empty when the count cannot be
/// formed: fewer than three layers, an index that is not finite and
/// positive, an inner thickness that is not finite and non-negative, an omega
/// that is not finite and positive, a beta below either cladding's line, or
/// 2^63 or more half-turns (a film whose k d reaches about 2.9e19).
std::optional<std::uint64_t> count_modes_above(const MultiLayer& stack, double omega,
                                               Polarization polarization, double beta);

/// Number of guided modes: those with beta above omega times the larger
/// cladding index. Empty where count_modes_above is.
std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization);

}  // namespace varnel
