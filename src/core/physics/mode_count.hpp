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

#include "physics/stack.hpp"

namespace varnel {

/// Whether the exact count can be formed at all: three layers or more, every
/// index finite and positive, every inner thickness finite and non-negative,
/// omega finite and positive, beta finite.
bool countable(const MultiLayer& stack, double omega, double beta);

/// Number of guided modes whose propagation constant exceeds `beta`, for
/// beta >= omega * max(n_first, n_last). Empty when the count cannot be
/// formed: fewer than three layers, an index that is not finite and
/// positive, an inner thickness that is not finite and non-negative, an omega
/// that is not finite and positive, a beta below either cladding's line, or
/// a layer whose phase is not finite or reaches 2^63 half-turns.
std::optional<std::uint64_t> count_modes_above(const MultiLayer& stack, double omega,
                                               Polarization polarization, double beta);

/// Number of guided modes: those with beta above omega times the larger
/// cladding index. Empty where count_modes_above is.
std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization);

}  // namespace varnel
