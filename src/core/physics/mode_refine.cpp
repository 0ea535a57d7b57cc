#include "physics/mode_refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "physics/layer_terms.hpp"
#include "physics/mode_count.hpp"

namespace varnel {

namespace {

constexpr double pi = std::numbers::pi;

/// log cosh x for x >= 0 without overflow.
double log_cosh(double x) { return x + std::log1p(std::exp(-2.0 * x)) - std::numbers::ln2; }

/// Moves a normalised state across `d` of a layer with weight p and k^2.
/// Returns false when the phase has no count (not finite, or 2^63 turns).
/// The logarithm of the scale is kept only where `scaled` asks for it: the
/// count and the phase mismatch need the angle alone.
bool advance(WalkState& s, double p, double k2, double d, bool scaled = true) {
    double u = s.u;
    double v = s.v;
    if (k2 > 0.0) {
        // u = A sin(phi), v = p k A cos(phi); phi grows by k d and every
        // multiple of pi it passes is a zero of u.
        const double k = std::sqrt(k2);
        const double pk = p * k;
        // The amplitude only feeds the scale: a walk for the angle alone
        // skips it.
        const double amplitude = scaled ? std::hypot(u, v / pk) : 1.0;
        const double phase = std::atan2(pk * u, v) + k * d;
        const double turns = std::floor(phase / pi);
        if (!(turns >= 0.0 && turns < 0x1p63)) return false;
        const auto whole = static_cast<std::uint64_t>(turns);
        if (s.zeros >= (std::uint64_t{1} << 63) - whole) return false;
        s.zeros += whole;
        const double rest = phase - turns * pi;
        u = std::sin(rest);
        v = pk * std::cos(rest);
        if (scaled) s.log_scale += std::log(amplitude);
    } else if (k2 < 0.0) {
        // u0 cosh(kappa x) + v0 / (p kappa) sinh(kappa x); u has at most one
        // zero here.
        const double kappa = std::sqrt(-k2);
        const double pk = p * kappa;
        const double kd = kappa * d;
        if (kd <= 1.0) {
            // Divided by cosh(kappa d).
            const double t = std::tanh(kd);
            const double u1 = u + (v / pk) * t;
            v = pk * u * t + v;
            u = u1;
            if (scaled) s.log_scale += log_cosh(kd);
        } else {
            // The growing and decaying parts g e^{kappa x} and h e^{-kappa x}
            // moved apart and divided by e^{kappa d}. Not with tanh: once
            // kappa d exceeds some 19, tanh(kappa d) rounds to 1 and drops the
            // decaying part, which carries the coupling of guides on either
            // side of the layer (the splitting of their supermodes) and the
            // mode of a guide before it.
            const double g = 0.5 * (u + v / pk);
            const double h = 0.5 * (u - v / pk) * std::exp(-2.0 * kd);
            u = g + h;
            v = pk * (g - h);
            s.log_scale += kd;
        }
    } else {
        u = u + v * d / p;
    }
    if (u < 0.0 || (u == 0.0 && v < 0.0)) {
        ++s.zeros;
        u = -u;
        v = -v;
    }
    const double r = std::hypot(u, v);
    if (!(r > 0.0 && std::isfinite(r))) return false;
    s.u = u / r;
    s.v = v / r;
    if (scaled) s.log_scale += std::log(r);
    return true;
}

/// Start of a walk in a cladding: e^{kappa x} towards the stack, u = 1.
WalkState start(double p, double k2) {
    WalkState s;
    const double v = p * std::sqrt(-k2);
    const double r = std::hypot(1.0, v);
    s.u = 1.0 / r;
    s.v = v / r;
    s.log_scale = std::log(r);
    return s;
}

/// The walk over the layers in the order `order` gives (first and last are
/// the claddings) up to interface `stop`: the state there, and in `states`
/// (when given) the states after the first cladding and after each inner
/// layer; nothing when a phase has no count.
template <typename Order>
std::optional<WalkState> walk_to_interface(const std::vector<Layer>& layers, Order order, bool tm,
                                           double omega, double beta, std::size_t stop, bool scaled,
                                           std::vector<WalkState>* states) {
    const std::size_t count = layers.size();
    const Layer& first = layers[order(0)];
    WalkState s = start(continuity_weight(tm, first.n), k_squared(first.n, omega, beta));
    if (states) states->push_back(s);
    for (std::size_t j = 1; j <= stop && j + 1 < count; ++j) {
        const Layer& layer = layers[order(j)];
        if (!advance(s, continuity_weight(tm, layer.n), k_squared(layer.n, omega, beta), layer.d, scaled)) {
            return std::nullopt;
        }
        if (states) states->push_back(s);
    }
    return s;
}

/// walk_to_interface with every state kept.
template <typename Order>
std::optional<std::vector<WalkState>> walk(const std::vector<Layer>& layers, Order order, bool tm,
                                           double omega, double beta, std::size_t stop,
                                           bool scaled = true) {
    std::vector<WalkState> states;
    states.reserve(std::min(stop, layers.size()) + 1);
    if (!walk_to_interface(layers, order, tm, omega, beta, stop, scaled, &states)) return std::nullopt;
    return states;
}

bool guided(const MultiLayer& stack, double omega, double beta) {
    const auto& layers = stack.layers;
    return k_squared(layers.front().n, omega, beta) < 0.0 && k_squared(layers.back().n, omega, beta) < 0.0;
}

/// Forward walk up to interface `join` and backward walk down to it.
struct HalfWalks {
    WalkState left, right;
};

std::optional<HalfWalks> walk_to(const MultiLayer& stack, double omega, bool tm, double beta,
                                 std::size_t join) {
    // Only the angles at the join: neither walk keeps its states nor its scale.
    const auto& layers = stack.layers;
    const std::size_t n = layers.size();
    const auto left = walk_to_interface(
        layers, [](std::size_t j) { return j; }, tm, omega, beta, join, false, nullptr);
    const auto right = walk_to_interface(
        layers, [n](std::size_t j) { return n - 1 - j; }, tm, omega, beta, n - 2 - join, false, nullptr);
    if (!left || !right) return std::nullopt;
    return HalfWalks{*left, *right};
}

/// The unreduced Pruefer angles of the two walks at the join: theta_L of the
/// forward walk and theta~_R of the backward one (both measured in their own
/// direction). The forward solution matches the backward one when
/// theta_L + theta~_R is a multiple of pi; it is (m + 1) pi at the mode with
/// m modes above it, and the sum falls as beta rises.
struct AngleSum {
    std::uint64_t zeros;
    double reduced;  // in [0, 2 pi)
};

AngleSum angle_sum(const HalfWalks& h) {
    return {h.left.zeros + h.right.zeros, std::atan2(h.left.u, h.left.v) + std::atan2(h.right.u, h.right.v)};
}

/// Modes above beta: the number of j >= 1 with j pi below the angle sum.
std::uint64_t modes_above(const AngleSum& a) { return modes_below_angle_sum(a.zeros, a.reduced); }

/// theta_L + theta~_R - (g + 1) pi: continuous in beta, positive below mode g
/// and negative above it.
double mismatch(const AngleSum& a, std::uint64_t g) { return angle_sum_mismatch(a.zeros, a.reduced, g); }

}  // namespace

bool advance_walk(WalkState& state, Polarization polarization, double n, double omega, double beta,
                  double d) {
    return advance(state, continuity_weight(is_tm(polarization), n), k_squared(n, omega, beta), d);
}

std::optional<ModeWalks> walk_mode(const MultiLayer& stack, double omega, Polarization polarization,
                                   double beta) {
    if (!countable(stack, omega, beta) || !guided(stack, omega, beta)) return std::nullopt;
    const auto& layers = stack.layers;
    const std::size_t n = layers.size();
    const bool tm = is_tm(polarization);
    auto forward = walk(
        layers, [](std::size_t j) { return j; }, tm, omega, beta, n);
    auto backward = walk(
        layers, [n](std::size_t j) { return n - 1 - j; }, tm, omega, beta, n);
    if (!forward || !backward) return std::nullopt;
    // The backward walk reached interface N-2 first: put it in interface order.
    std::reverse(backward->begin(), backward->end());
    return ModeWalks{std::move(*forward), std::move(*backward)};
}

std::size_t join_interface(const ModeWalks& walks) {
    const auto log_u = [](const WalkState& s) { return std::log(s.u) + s.log_scale; };
    const std::size_t count = walks.forward.size();
    double top_left = -std::numeric_limits<double>::infinity();
    double top_right = top_left;
    for (std::size_t i = 0; i < count; ++i) {
        top_left = std::fmax(top_left, log_u(walks.forward[i]));
        top_right = std::fmax(top_right, log_u(walks.backward[i]));
    }
    std::size_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const double score = (log_u(walks.forward[i]) - top_left) + (log_u(walks.backward[i]) - top_right);
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

std::uint64_t count_modes_above_in(const ModeWalks& walks, std::size_t join) {
    return modes_above(angle_sum(HalfWalks{walks.forward[join], walks.backward[join]}));
}

std::optional<std::uint64_t> count_modes_above_at(const MultiLayer& stack, double omega,
                                                  Polarization polarization, double beta,
                                                  std::size_t join) {
    if (!countable(stack, omega, beta) || !guided(stack, omega, beta)) return std::nullopt;
    if (join + 2 >= stack.layers.size()) join = stack.layers.size() - 2;
    const auto h = walk_to(stack, omega, is_tm(polarization), beta, join);
    if (!h) return std::nullopt;
    return modes_above(angle_sum(*h));
}

namespace {

/// refine_guided_mode, with the bracket allowed to grow at most `reach` away
/// from the estimate on either side.
std::optional<double> refine_within(const MultiLayer& stack, double omega, Polarization polarization,
                                    std::uint64_t g, double estimate, double reach,
                                    std::optional<std::size_t> known_join = std::nullopt,
                                    std::optional<std::pair<double, double>> bracket = std::nullopt,
                                    const ModeWalks* walks_lo = nullptr, const ModeWalks* walks_hi = nullptr) {
    const auto& layers = stack.layers;
    if (!countable(stack, omega, estimate)) return std::nullopt;
    const double cutoff = omega * std::fmax(layers.front().n, layers.back().n);
    double top = cutoff;
    for (const Layer& layer : layers) top = std::fmax(top, omega * layer.n);
    const double floor_beta = std::nextafter(cutoff, std::numeric_limits<double>::infinity());
    if (!(top > floor_beta)) return std::nullopt;
    estimate = std::clamp(estimate, floor_beta, top);

    std::size_t join;
    if (known_join) {
        join = *known_join;
    } else {
        const auto walks = walk_mode(stack, omega, polarization, estimate);
        if (!walks) return std::nullopt;
        join = join_interface(*walks);
    }
    const bool tm = is_tm(polarization);
    const auto sum_at = [&](double beta) -> std::optional<AngleSum> {
        const auto h = walk_to(stack, omega, tm, beta, join);
        if (!h) return std::nullopt;
        return angle_sum(*h);
    };

    // Bracket: at least g + 1 modes above lo, at most g above hi. The steps
    // start near the resolution of the sampled search and double.
    const double first_step = std::fmax(std::fabs(estimate) * 0x1p-33, std::numeric_limits<double>::min());
    // A bracket from the caller (from the count) is taken as the start; the
    // loops below widen it only should the count at the join disagree.
    double lo = bracket ? std::clamp(bracket->first, floor_beta, top) : estimate;
    double hi = bracket ? std::clamp(bracket->second, floor_beta, top) : estimate;
    // Both walks at an end already done (by the bisection of the count) give
    // the angles at the join as they are: the same states as walked again.
    const auto sum_from = [&](const ModeWalks* walks, double beta) -> std::optional<AngleSum> {
        if (walks && join < walks->forward.size()) {
            return angle_sum(HalfWalks{walks->forward[join], walks->backward[join]});
        }
        return sum_at(beta);
    };
    std::optional<AngleSum> s_lo = sum_from(bracket && lo == bracket->first ? walks_lo : nullptr, lo);
    if (!s_lo) return std::nullopt;
    std::optional<AngleSum> s_hi = bracket ? sum_from(hi == bracket->second ? walks_hi : nullptr, hi) : s_lo;
    if (!s_hi) return std::nullopt;
    double step = first_step;
    while (modes_above(*s_lo) < g + 1) {
        if (lo == floor_beta || estimate - lo > reach) return std::nullopt;  // no mode g (near)
        lo = std::fmax(lo - step, floor_beta);
        step *= 2.0;
        if (!(s_lo = sum_at(lo))) return std::nullopt;
    }
    step = first_step;
    while (modes_above(*s_hi) > g) {
        if (hi == top || hi - estimate > reach) return std::nullopt;
        hi = std::fmin(hi + step, top);
        step *= 2.0;
        if (!(s_hi = sum_at(hi))) return std::nullopt;
    }

    // Illinois on the phase mismatch, which is positive at lo and not
    // positive at hi. Each trial point keeps one or two units in the last
    // place from both ends, so that a secant step landing on the zero from
    // one side is followed by one that lands just beyond it (as in Brent's
    // method) and, once the secant has found the zero, the bracket closes to
    // adjacent doubles in a step or two instead of crawling there;
    // whenever two steps fail to halve the bracket, the next one bisects.
    // The bracket shrinks to adjacent doubles.
    double f_lo = mismatch(*s_lo, g);
    double f_hi = mismatch(*s_hi, g);
    if (f_hi == 0.0) return hi;
    // The function's own values at the ends (f_lo and f_hi are halved by
    // the Illinois step).
    double true_lo = f_lo;
    double true_hi = f_hi;
    int side = 0;
    double checkpoint = hi - lo;
    for (int iteration = 1; iteration <= 400; ++iteration) {
        const double width = hi - lo;
        double x = lo + width * 0.5;
        const bool bisect = iteration % 2 == 0 && !(width <= 0.5 * checkpoint);
        if (iteration % 2 == 0) checkpoint = width;
        if (!bisect && f_lo > 0.0 && f_hi < 0.0) {
            const double secant = lo + width * (f_lo / (f_lo - f_hi));
            const double margin = std::fabs(hi) * 0x1p-52;  // [1, 2) ulp of hi
            if (std::isfinite(secant) && width > 4.0 * margin) x = std::clamp(secant, lo + margin, hi - margin);
        }
        if (!(x > lo && x < hi)) break;
        const auto s = sum_at(x);
        if (!s) return std::nullopt;
        const double f = mismatch(*s, g);
        if (f == 0.0) return x;
        if (f > 0.0) {
            lo = x;
            f_lo = f;
            true_lo = f;
            if (side == -1) f_hi *= 0.5;
            side = -1;
        } else {
            hi = x;
            f_hi = f;
            true_hi = f;
            if (side == 1) f_lo *= 0.5;
            side = 1;
        }
    }
    // The end nearer the zero.
    return std::fabs(true_lo) <= std::fabs(true_hi) ? lo : hi;
}

}  // namespace

std::optional<double> refine_guided_mode(const MultiLayer& stack, double omega,
                                         Polarization polarization, std::uint64_t g,
                                         double estimate) {
    return refine_within(stack, omega, polarization, g, estimate, std::numeric_limits<double>::infinity());
}

std::optional<double> refine_guided_mode_between(const MultiLayer& stack, double omega,
                                                 Polarization polarization, std::uint64_t g,
                                                 double lo, double hi) {
    return refine_guided_mode_between(stack, omega, polarization, g, lo, nullptr, hi, nullptr);
}

std::optional<double> refine_guided_mode_between(const MultiLayer& stack, double omega,
                                                 Polarization polarization, std::uint64_t g,
                                                 double lo, const ModeWalks* walks_lo, double hi,
                                                 const ModeWalks* walks_hi) {
    if (!(lo <= hi)) return std::nullopt;
    return refine_within(stack, omega, polarization, g, lo + (hi - lo) * 0.5,
                         std::numeric_limits<double>::infinity(), std::nullopt, std::pair{lo, hi}, walks_lo,
                         walks_hi);
}

std::optional<GuidedMode> nearest_guided_mode(const MultiLayer& stack, double omega,
                                              Polarization polarization, double beta,
                                              double tolerance) {
    const auto walks = walk_mode(stack, omega, polarization, beta);
    if (!walks) return std::nullopt;
    const auto total = count_guided_modes(stack, omega, polarization);
    if (!total || *total == 0) return std::nullopt;
    const std::size_t join = join_interface(*walks);
    const auto h = walk_to(stack, omega, is_tm(polarization), beta, join);
    if (!h) return std::nullopt;
    const AngleSum sum = angle_sum(*h);
    const std::uint64_t above = modes_above(sum);

    // The candidates are the mode just above beta (number above - 1) and the
    // one just below (number above), where they exist; the one whose phase
    // mismatch at beta is the smaller is tried first, the other only if the
    // first is not within the tolerance.
    std::uint64_t candidates[2];
    std::size_t count = 0;
    if (above > 0 && above - 1 < *total) candidates[count++] = above - 1;
    if (above < *total) candidates[count++] = above;
    if (count == 2 && std::fabs(mismatch(sum, candidates[1])) < std::fabs(mismatch(sum, candidates[0]))) {
        std::swap(candidates[0], candidates[1]);
    }
    std::optional<GuidedMode> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t g = candidates[i];
        const auto refined = refine_within(stack, omega, polarization, g, beta, 2.0 * tolerance, join);
        if (!refined || !(std::fabs(*refined - beta) <= tolerance)) continue;
        if (!best || std::fabs(*refined - beta) < std::fabs(best->beta - beta)) best = GuidedMode{g, *refined};
        if (i == 0) break;
    }
    return best;
}

}  // namespace varnel
