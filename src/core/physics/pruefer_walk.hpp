// The Pruefer walk of a lossless stack: the one walk of the layer physics
// that counts the guided modes, refines their propagation constants and
// carries their fields from the claddings inwards.
//
// The principal field u (TE: Ey; TM: the Hy-like solution) obeys the
// Sturm-Liouville equation (p u')' + p k^2 u = 0, p = 1 (TE) or 1/eps_z (TM),
// k^2 = (n omega)^2 - beta^2 (times eps_z / eps_x for TM in a layer whose
// nz differs from n, its light-line index nx), with u and v = p u' continuous at every
// interface. A walk starts in a cladding with the solution that decays away
// from the stack and carries (u, v) across each inner layer in closed form,
// counting the zeros of u it passes (the half-turns of the Pruefer angle
// atan2(u, v)) and, where asked, the derivative of the state with respect to
// beta. By the oscillation theorem the number of guided modes above beta is
// the number of half-turns by which the walk from one cladding misses the
// solution that decays into the other.
//
// A walk that crosses a thick evanescent layer in the direction in which the
// mode decays there loses the mode (only the growing solution is left). Two
// walks, one from each cladding, are therefore matched at an interface where
// the mode lives (join_scores, best_join), and neither is read behind a
// barrier across which the mode is small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A walk's state at an interface: (u, v) and, where the walk carries it,
/// its derivative (du, dv) with respect to beta. The state is kept with
/// u >= 0 (v > 0 where u = 0); the walk's true state is
/// (-1)^zeros (u, v) 2^log2_scale times the factors a walk for the angle
/// alone drops (see PrueferWalk), where `zeros` counts the zeros of u
/// passed. Scaling a state and its derivative by a positive factor leaves the
/// angle atan2(u, v) and its derivative as they are. A backward walk (from
/// the last cladding towards the first) measures v in its own direction, so
/// its true v is the negative.
struct WalkState {
    double u, v;
    double du, dv;
    std::uint64_t zeros;
    double log2_scale;
};

/// The sum of the unreduced Pruefer angles of the two walks at a join, as
/// whole half-turns and the rest in [0, 2 pi), and its derivative with
/// respect to beta. The forward solution matches the backward one when the
/// sum is a multiple of pi; it is (m + 1) pi at the mode with m modes above
/// it, and it falls as beta rises. `sine` and `cosine` are sin and cos of
/// the rest times the product of the states' sizes, from the angle-addition
/// formula (the rest beside a multiple of pi to its own precision).
///
/// As RootRules::Pinned forms it, `reduced` is the rounded sum of the two
/// angles. As Resolved forms it, the sum is `half_turns` pi (the multiple of
/// pi nearest it, told from the signs of `sine` and `cosine`) plus `rest`,
/// the angle of (sine, cosine) within pi / 2 of it: one arctangent where
/// the rounded sum takes two, and `reduced` is half_turns pi + rest.
struct AngleSum {
    std::uint64_t zeros;
    double reduced;
    double slope;
    double sine, cosine;
    std::uint64_t half_turns = 0;
    double rest = 0.0;
};

AngleSum angle_sum(const WalkState& forward, const WalkState& backward, RootRules rules);

/// Modes above beta from an angle sum: the number of j >= 1 with j pi below
/// the sum.
inline std::uint64_t modes_above(std::uint64_t zeros, double reduced) {
    const std::uint64_t extra = (reduced > 0.0 ? 1 : 0) + (reduced > std::numbers::pi ? 1 : 0);
    return zeros + extra == 0 ? 0 : zeros + extra - 1;
}

inline std::uint64_t modes_above(const AngleSum& a) { return modes_above(a.zeros, a.reduced); }

/// Modes above beta from a sum formed by `rules`: for Resolved, from its
/// nearest multiple of pi and the sign of the rest.
inline std::uint64_t modes_above(const AngleSum& a, RootRules rules) {
    if (rules == RootRules::Pinned) return modes_above(a);
    const std::uint64_t passed = a.zeros + a.half_turns + (a.rest > 0.0 ? 1 : 0);
    return passed == 0 ? 0 : passed - 1;
}

/// The angle sum less (g + 1) pi: continuous in beta, positive below mode g
/// and negative above it.
inline double mismatch(std::uint64_t zeros, double reduced, std::uint64_t g) {
    const double turns =
        zeros >= g + 1 ? static_cast<double>(zeros - (g + 1)) : -static_cast<double>((g + 1) - zeros);
    return turns * std::numbers::pi + reduced;
}

inline double mismatch(const AngleSum& a, std::uint64_t g) { return mismatch(a.zeros, a.reduced, g); }

/// The mismatch of a sum formed by `rules`: for Resolved, (turns - (g + 1))
/// pi plus the rest beside the multiple of pi nearest the sum, so that at
/// the root of mode g it is that rest alone, with no multiple of pi rounded
/// into it.
inline double mismatch(const AngleSum& a, std::uint64_t g, RootRules rules) {
    if (rules == RootRules::Pinned) return mismatch(a, g);
    return mismatch(a.zeros + a.half_turns, a.rest, g);
}

/// What a walk reads of a layer: n omega carried to twice the precision, the
/// weight p, the thickness and the factor of k^2 (eps_z / eps_x for TM in a
/// layer with nz != n, else 1); none of it depends on beta.
struct WalkLayer {
    double n_omega;
    double n_omega_low;  // n omega - n_omega, exactly: the rounding of the product
    double p;
    double d;
    double ratio;
    double n;  // the index itself, for k^2 on a light line's own terms
};

/// What carries a walk's state across one layer at one beta. Oscillating:
/// the phase k d split into whole half-turns (each a zero of u, and a sign
/// the state does not carry) and the rest r in [0, pi), applied as a
/// rotation by cos r and sin r. Evanescent: the transfer divided by
/// cosh(kappa d), through t = tanh(kappa d), where kappa d <= 1; beyond, the
/// growing and the decaying part apart, divided by e^{kappa d}, with
/// e = e^{-2 kappa d} (tanh would round to 1 beyond some 19 and drop the
/// decaying part, which carries the coupling of guides on either side of
/// the layer and the mode of a guide before it). At the layer's light line u
/// is linear in x.
struct LayerCrossing {
    enum class Kind : std::uint8_t { Oscillating,
                                     Short,
                                     Long,
                                     Line } kind;
    std::uint64_t turns;
    double c, s;         // cos r, sin r; t (Short) or e (Long) in c
    double pk, inv_pk;   // p k or p kappa, and its inverse
    double dpk, dphase;  // d(pk)/dbeta, and d(k d)/dbeta (or d(kappa d)/dbeta)
    double log2_factor;  // Long: kappa d log2 e; Short, where kept: log2 cosh(kappa d)
    double d_over_p;     // Line
};

/// The walks of one stack at one omega and polarization, at one beta at a
/// time. The inner layers are reduced to the distinct (index, thickness)
/// pairs, whose crossings are formed once per beta and shared by both walks
/// (a Bragg mirror repeats two).
class PrueferWalk {
public:
    /// The stack needs two layers at least; whether its modes can be counted
    /// is `countable`'s question, not the walk's. A walk for the angle alone
    /// (counting, refining) drops positive factors its states do not need;
    /// a `scaled` one keeps every factor in log2_scale, so that its states
    /// at different interfaces compare (the field of a mode).
    /// `cancel` is polled while the layers are sorted out and every 65,536
    /// layers of a walk: a stack of millions of layers takes a second or
    /// more per walk.
    PrueferWalk(const std::vector<Layer>& layers, double omega, Polarization polarization, bool scaled = false,
                const CancelCheck& cancel = {});
    /// A walk of no stack yet: assign one before walking.
    PrueferWalk() = default;

    /// The walk of another stack, reusing the storage of this one (a search
    /// that runs thousands of times keeps one walk per thread).
    void assign(const std::vector<Layer>& layers, double omega, Polarization polarization, bool scaled = false,
                const CancelCheck& cancel = {});

    /// Number of layers, the claddings included.
    std::size_t layers() const { return unique_of_.size(); }
    /// Number of interfaces.
    std::size_t interfaces() const { return unique_of_.size() - 1; }

    /// Both walks through the whole stack at beta: the states at every
    /// interface, appended to `forward` and `backward` in interface order
    /// (with their derivatives when Derivative). False where a phase has no
    /// count or a state leaves the normal doubles.
    template <bool Derivative>
    bool walk_all(double beta, std::vector<WalkState>& forward, std::vector<WalkState>& backward);

    /// The angle sum and its derivative at interface `join`, each walk going
    /// only as far as the join.
    std::optional<AngleSum> at_join(double beta, std::size_t join, RootRules rules);

    /// The forward walk alone, through every inner layer: its state at the
    /// last interface (no derivative).
    std::optional<WalkState> forward_to_end(double beta);

    /// The Pruefer angle by which the forward walk misses the solution that
    /// decays into the last cladding, less pi, at beta on the light line of
    /// index `line` exactly: every k^2 formed as ratio omega^2 (n - line)
    /// (n + line), not from a rounded beta = omega line (near a cut-off
    /// neff - line falls as the square of the distance to it, below the
    /// rounding of beta). On the larger cladding's line it exceeds m pi
    /// exactly where mode m is guided, and it is continuous in omega: its
    /// root is mode m's cut-off. Empty where a phase has no count.
    std::optional<double> light_line_mismatch(double line);

    /// The number of guided modes above the light line of index `line`
    /// (the larger cladding's), from the walk of light_line_mismatch: the
    /// number of m >= 0 with m pi below the mismatch plus pi.
    std::optional<std::uint64_t> modes_above_line(double line);

    /// Moves `state` across `thickness` of layer j (an inner layer) at beta,
    /// in either direction (the layer is homogeneous), with the derivative
    /// when Derivative. False as for walk_all.
    template <bool Derivative>
    bool cross(WalkState& state, std::size_t j, double thickness, double beta) const;

    /// The weight p and k^2 of layer j at beta (k^2 from n omega carried to
    /// twice the precision).
    double weight(std::size_t j) const;
    double squared_wavenumber(std::size_t j, double beta) const;

private:
    /// The forward walk on the light line of `line` (see
    /// light_line_mismatch): its state at the last interface, and the angle
    /// of the solution that decays into the last cladding there.
    std::optional<std::pair<WalkState, double>> walk_on_line(double line);
    bool prepare(double beta);
    template <bool Derivative, bool Scaled>
    bool walk_states(double beta, std::vector<WalkState>& forward, std::vector<WalkState>& backward);
    const WalkLayer& layer(std::size_t j) const;

    WalkLayer first_{}, last_{};
    std::vector<WalkLayer> unique_;
    std::vector<std::size_t> unique_of_;
    std::vector<LayerCrossing> crossings_;
    std::vector<std::size_t> order_;  // the inner layers by their bits, while they are sorted out
    bool scaled_ = false;
    double omega_ = 0.0;
    CancelCheck cancel_;
};

/// Where the mode lives seen from both walks: each interface's score is the
/// sum of log2 |u| of the two walks there, each relative to its own largest
/// value. The scores of one beta's walks are appended to `scores`.
void join_scores(const WalkState* forward, const WalkState* backward, std::size_t count,
                 std::vector<double>& scores);

/// The interface with the largest score, of one walk's scores or of the sum
/// of two (`other` may be null): where the mode lives.
std::size_t best_join(const double* score, const double* other, std::size_t count);

/// Whether the exact count can be formed at all: three layers or more, every
/// index finite and positive, every inner thickness finite and non-negative,
/// omega finite and positive, beta finite.
bool countable(const MultiLayer& stack, double omega, double beta);

/// Number of guided modes whose propagation constant exceeds `beta`, for
/// beta >= omega * max(n_first, n_last), from the forward walk compared at
/// the last interface with the solution that decays into the last cladding.
/// Empty when the count cannot be formed (see countable), beta lies below
/// either cladding's line, or a layer's phase is not finite or reaches 2^62
/// half-turns.
std::optional<std::uint64_t> count_modes_above(const MultiLayer& stack, double omega,
                                               Polarization polarization, double beta, const CancelCheck& cancel = {});

/// Number of guided modes: those with beta above omega times the larger
/// cladding index (with Resolved, above the light line itself). Empty where
/// count_modes_above is.
std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization, const CancelCheck& cancel = {},
                                                RootRules rules = RootRules::Pinned);

/// PrueferWalk::light_line_mismatch on the larger cladding's line; empty
/// where the modes cannot be counted there.
std::optional<double> light_line_mismatch(const MultiLayer& stack, double omega, Polarization polarization,
                                          const CancelCheck& cancel = {});

/// count_guided_modes with a walk already built for the stack.
std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega, PrueferWalk& walk,
                                                RootRules rules = RootRules::Pinned);

}  // namespace varnel
