// The guided modes of a lossless stack to machine precision, without a
// sampled scan.
//
// The exact count of the modes above beta is a step function of beta that
// rises by one at each mode (the oscillation theorem, see pruefer_walk.hpp).
// Bisecting it from the guided range [omega max(n_first, n_last),
// omega max n] until every bracket holds a single mode isolates them in a
// few walks each. Each mode is then converged by Newton's method on the
// continuous Pruefer phase mismatch at the interface where the mode lives,
// with the derivative of both walks with respect to beta carried through
// every layer in closed form, and steps through a cubic in the mismatch once
// two points are known, kept inside the bracket. Modes closer than the
// bisection can separate (adjacent doubles) are converged each from the last
// bracket that still holds them.
//
// Only the brackets that hold the modes asked for are bisected, so one mode
// costs its own chain of brackets, not the whole spectrum; and the walks of
// a search are kept only up to a fixed budget of memory, beyond which they
// are walked again when a refinement needs them (the same bits either way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cancel.hpp"
#include "physics/pruefer_walk.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// Guided modes first, first + 1, ..., of a stack, counted from the largest
/// propagation constant.
struct GuidedModes {
    /// The number of guided modes of the stack.
    std::uint64_t total = 0;
    /// The number of the first mode in `betas`.
    std::uint64_t first = 0;
    /// The propagation constants of the modes asked for that exist,
    /// descending, each refined to machine precision.
    std::vector<double> betas;
};

/// Guided modes first .. first + count - 1 (those of them that exist).
/// Empty optional where the exact count cannot be formed (see countable in
/// pruefer_walk.hpp) or a mode cannot be refined. `cancel` is polled before
/// every walk of the bisection and at every step of a refinement; it throws
/// Cancelled to stop the work. `rules` (pruefer_walk.hpp): Pinned keeps the
/// roots the varnel module's results were drawn from, bit for bit;
/// Resolved refines each to the rounding of the walks. `counted`: the
/// stack's modes as count_guided_modes gave them for the same omega,
/// polarization and rules, where the caller has counted them already (the
/// count is then not formed again).
std::optional<GuidedModes> refined_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization, std::uint64_t first,
                                                std::uint64_t count, const CancelCheck& cancel = {},
                                                RootRules rules = RootRules::Pinned,
                                                std::optional<std::uint64_t> counted = std::nullopt);

/// The walks of a search's probes are kept up to this many bytes (see
/// refined_guided_modes_keeping).
inline constexpr std::size_t kept_walks_budget = std::size_t{64} << 20;

/// refined_guided_modes keeping the walks of its probes up to `kept_bytes`:
/// beyond, a probe keeps only its count and is walked again when a
/// refinement reads it, which gives the same states, so the same roots bit
/// for bit, in memory that grows with the layers and the modes, not with
/// their product.
std::optional<GuidedModes> refined_guided_modes_keeping(const MultiLayer& stack, double omega,
                                                        Polarization polarization, std::uint64_t first,
                                                        std::uint64_t count, std::size_t kept_bytes,
                                                        const CancelCheck& cancel = {},
                                                        RootRules rules = RootRules::Pinned,
                                                        std::optional<std::uint64_t> counted = std::nullopt);

/// Every guided mode's propagation constant, the largest (mode 0) first.
std::optional<std::vector<double>> refined_guided_modes(const MultiLayer& stack, double omega,
                                                        Polarization polarization,
                                                        const CancelCheck& cancel = {},
                                                        RootRules rules = RootRules::Pinned);

/// A guided mode identified from a propagation constant near it.
struct NearestMode {
    std::uint64_t number = 0;  ///< g, counted among the guided modes
    double beta = 0.0;         ///< refined to machine precision
};

/// The guided mode nearest to `beta` (of the two that the two-sided count
/// at beta places on either side of it), refined. Empty where the count
/// cannot be formed, beta is not above both claddings' lines, or the nearest
/// mode lies further from beta than `tolerance`.
std::optional<NearestMode> nearest_guided_mode(const MultiLayer& stack, double omega, Polarization polarization,
                                               double beta, double tolerance, const CancelCheck& cancel = {});

}  // namespace varnel
