// Mode search: scans beta between omega*n_min and omega*n_max, samples log10 of
// the stack's characteristic function (1/m11 of the transfer matrix, or the
// determinant of the scattering matrix), keeps the peaks above each level's
// threshold and refines them with steps 1e-2, 1e-3, ..., 1e-(precision-1).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "failure.hpp"
#include "stack.hpp"

namespace varnel {

/// The effective index of the requested mode, or the mode-not-found message.
using NeffResult = std::variant<double, std::string>;

/// Effective indices of all modes found, in decreasing order (stable sort, no
/// de-duplication). Throws InternalFailure for an empty stack or a window
/// whose samples cannot be formed, and Cancelled when `cancel` asks to stop.
std::vector<double> find_effective_indices(const MultiLayer& stack, double omega,
                                           Polarization polarization,
                                           const CancelCheck& cancel = {});

/// Mode number `mode`, counted from the largest effective index.
NeffResult neff(const MultiLayer& stack, double omega, Polarization polarization,
                std::uint64_t mode, const CancelCheck& cancel = {});

/// "Mode {mode} not found. Only {count} modes (0->{count-1}) available.", or,
/// with no mode at all, "Mode {mode} not found. Only 0 modes available."
std::string mode_not_found_message(std::uint64_t mode, std::uint64_t count);

}  // namespace varnel
