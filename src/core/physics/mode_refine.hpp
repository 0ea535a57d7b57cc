// Guided modes of a lossless stack to machine precision.
//
// The principal field u (TE: Ey; TM: the Hy-like solution) obeys the
// Sturm-Liouville equation (p u')' + p k^2 u = 0, p = 1 (TE) or 1/n^2 (TM),
// with u and v = p u' continuous at every interface. Two Pruefer walks carry
// the state (u, v) in closed form, layer by layer: one from the first
// cladding forwards (the solution decaying towards -x), one from the last
// cladding backwards (the solution decaying towards +x). Each walk keeps its
// state normalised, with the logarithm of the scale and the number of zeros
// passed, so nothing overflows.
//
// A walk that crosses a thick evanescent layer in the direction in which the
// mode decays there loses the mode (tanh(kappa d) rounds to 1 once kappa d
// exceeds some 19: only the growing solution is left). The two walks are
// therefore matched at an interface where the mode lives, and neither ever
// crosses a barrier behind which the mode is small.
#pragma once

#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "physics/stack.hpp"

namespace varnel {

/// The state of a walk at an interface, normalised: u >= 0 (v > 0 where
/// u = 0) and hypot(u, v) = 1. The walk's true state is
/// (-1)^zeros (u, v) exp(log_scale); for the backward walk v is measured
/// towards -x (the walk's own direction), so its true v is the negative.
struct WalkState {
    double u = 1.0;
    double v = 0.0;
    std::uint64_t zeros = 0;
    double log_scale = 0.0;
};

/// Both walks of one stack at one beta: forward[i] and backward[i] are the
/// states at interface i (between layers i and i + 1), i = 0 .. N-2.
struct ModeWalks {
    std::vector<WalkState> forward;
    std::vector<WalkState> backward;
};

/// Moves a walk's state across the distance d of a layer of index n (in the
/// walk's own direction). False when the phase has no count.
bool advance_walk(WalkState& state, Polarization polarization, double n, double omega, double beta,
                  double d);

/// Modes above beta from the sum of the unreduced Pruefer angles of the two
/// walks at a join, given as whole half-turns `zeros` and the rest `reduced`
/// in [0, 2 pi): the number of j >= 1 with j pi below the sum.
inline std::uint64_t modes_below_angle_sum(std::uint64_t zeros, double reduced) {
    const std::uint64_t extra = (reduced > 0.0 ? 1 : 0) + (reduced > std::numbers::pi ? 1 : 0);
    return zeros + extra == 0 ? 0 : zeros + extra - 1;
}

/// The same angle sum less (g + 1) pi: continuous in beta, positive below
/// mode g and negative above it.
inline double angle_sum_mismatch(std::uint64_t zeros, double reduced, std::uint64_t g) {
    const double turns =
        zeros >= g + 1 ? static_cast<double>(zeros - (g + 1)) : -static_cast<double>((g + 1) - zeros);
    return turns * std::numbers::pi + reduced;
}

/// Both walks at beta, or empty where the exact mode count cannot be formed
/// (see count_modes_above) or beta is not above both claddings' lines.
std::optional<ModeWalks> walk_mode(const MultiLayer& stack, double omega, Polarization polarization,
                                   double beta);

/// The interface where the product of |u| of the two walks, each relative to
/// its own largest value, is the largest: where the mode lives, seen from
/// both sides.
std::size_t join_interface(const ModeWalks& walks);

/// Number of guided modes above beta from the two walks matched at interface
/// `join`: the same count as count_modes_above in exact arithmetic, and right
/// in floating point also for modes that live before a thick barrier.
std::optional<std::uint64_t> count_modes_above_at(const MultiLayer& stack, double omega,
                                                  Polarization polarization, double beta,
                                                  std::size_t join);

/// Propagation constant of guided mode g (counted among the guided modes,
/// from the largest beta) to machine precision, searched from `estimate`:
/// bracketed by the two-sided count (at least g + 1 modes above the lower
/// end, at most g above the upper end), then converged by an Illinois
/// iteration (with bisection steps whenever it stalls) on the unreduced
/// Pruefer phase mismatch at the join, a continuous function that falls
/// through zero at the mode, until the bracket ends are adjacent doubles.
/// Close modes stay apart: each mode number has its own zero. Empty where
/// the count cannot be formed or the stack has no mode g.
std::optional<double> refine_guided_mode(const MultiLayer& stack, double omega,
                                         Polarization polarization, std::uint64_t g,
                                         double estimate);

/// count_modes_above_at from both walks already done at beta (walk_mode):
/// the same count, without walking again.
std::uint64_t count_modes_above_in(const ModeWalks& walks, std::size_t join);

/// refine_guided_mode from a bracket [lo, hi] that the count says holds mode
/// g alone (g + 1 modes above lo, g above hi): no search for the bracket. The
/// walks are matched where the mode lives at the middle of the bracket.
std::optional<double> refine_guided_mode_between(const MultiLayer& stack, double omega,
                                                 Polarization polarization, std::uint64_t g,
                                                 double lo, double hi);

/// refine_guided_mode_between with both walks (walk_mode) at lo and at hi
/// already done, either may be null: the angles at the ends are read off
/// them instead of walked again, which gives the same states bit for bit.
std::optional<double> refine_guided_mode_between(const MultiLayer& stack, double omega,
                                                 Polarization polarization, std::uint64_t g,
                                                 double lo, const ModeWalks* walks_lo, double hi,
                                                 const ModeWalks* walks_hi);

/// A guided mode identified from a sampled propagation constant.
struct GuidedMode {
    std::uint64_t number = 0;  ///< g, counted among the guided modes
    double beta = 0.0;         ///< refined to machine precision
};

/// The guided mode nearest to a sampled propagation constant `beta` (one of
/// the two modes the count places on either side of it), refined. Empty
/// where the count cannot be formed, beta is not above both claddings'
/// lines, or the nearest mode lies further from beta than `tolerance`.
std::optional<GuidedMode> nearest_guided_mode(const MultiLayer& stack, double omega,
                                              Polarization polarization, double beta,
                                              double tolerance);

}  // namespace varnel
