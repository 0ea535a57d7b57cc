#include "physics/pruefer_walk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "physics/layer_terms.hpp"
#include "polled_sort.hpp"

namespace varnel {

namespace {

constexpr double pi = std::numbers::pi;

/// A walk through a stack of hundreds of thousands of layers polls its
/// cancellation check every 65,536 layers.
constexpr std::size_t poll_mask = 0xffff;

/// k^2 of the layer at beta (carried_squared_wavenumber). A TM layer with
/// nz != n multiplies it by eps_z / eps_x (every other layer by 1, which
/// changes no bit).
double squared_wavenumber(const WalkLayer& layer, double beta) {
    return layer.ratio * carried_squared_wavenumber(layer.n_omega, layer.n_omega_low, beta);
}

WalkLayer walk_layer(const Layer& layer, double omega, bool tm) {
    const double n_omega = layer.n * omega;
    const double ratio = tm && layer.anisotropic() ? anisotropy_ratio(layer) : 1.0;
    return WalkLayer{n_omega, std::fma(layer.n, omega, -n_omega), continuity_weight(tm, layer), layer.d, ratio,
                     layer.n};
}

/// pi in three parts for the reduction of a phase by whole half-turns
/// (Cody and Waite): the first two have few enough bits that their products
/// with a turn count below 2^28 are exact.
constexpr double pi_a = 0x1.921fb5p+1;
constexpr double pi_b = 0x1.110b46p-25;
constexpr double pi_c = 0x1.1a62633145c07p-53;

/// log2 of a positive normal double to within 0.09: exponent plus the
/// mantissa's linear part. Enough to tell where a mode lives.
double rough_log2(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto exponent = static_cast<std::int64_t>((bits >> 52) & 0x7ff) - 1023;
    const double mantissa = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    return static_cast<double>(exponent) + (mantissa - 1.0);
}

/// Divides the state (and its derivative) by the power of two of its size,
/// exactly, adding that power to log2_scale, once the size leaves 2^+-64.
/// False where the state is zero, subnormal or not finite.
template <bool Derivative>
[[gnu::always_inline]] inline bool renormalise(WalkState& s) {
    const double size = std::fabs(s.u) > std::fabs(s.v) ? std::fabs(s.u) : std::fabs(s.v);
    const auto bits = std::bit_cast<std::uint64_t>(size);
    const auto field = static_cast<std::int64_t>((bits >> 52) & 0x7ff);
    if (field == 0 || field == 0x7ff) return false;
    const std::int64_t exponent = field - 1023;
    // Within 2^+-64 the state is left as it is: the scaling is exact, so
    // doing it less often changes no bit of the angle, and it keeps two
    // multiplications off the walk's chain of dependent operations.
    if (exponent >= -64 && exponent <= 64) return true;
    const double factor = std::bit_cast<double>(static_cast<std::uint64_t>(1023 - exponent) << 52);
    s.u *= factor;
    s.v *= factor;
    if constexpr (Derivative) {
        s.du *= factor;
        s.dv *= factor;
    }
    s.log2_scale += static_cast<double>(exponent);
    return true;
}

/// The crossing of a layer at beta, where its k^2 is `k2`; false where the
/// phase has no count. With `scaled` a short evanescent crossing also keeps
/// log2 cosh(kappa d), the factor it drops, for a walk whose states must
/// keep their true scale.
bool form_crossing(LayerCrossing& t, const WalkLayer& layer, double k2, double beta, bool scaled) {
    const double p = layer.p;
    const double d = layer.d;
    if (k2 > 0.0) {
        const double k = std::sqrt(k2);
        const double kd = k * d;
        double turns = std::floor(kd / pi);
        if (!(turns >= 0.0 && turns < 0x1p62)) return false;
        // The rest of the phase with the rounding of k d (exact, by a fused
        // multiply-add) and of turns * pi taken back where the count allows.
        double r;
        if (turns < 0x1p28) {
            r = ((kd - turns * pi_a) - turns * pi_b) - turns * pi_c + std::fma(k, d, -kd);
        } else {
            r = kd - turns * pi;
        }
        r = std::fmax(r, 0.0);
        if (r >= pi) {
            r -= pi;
            turns += 1.0;
        }
        const double dk = -(layer.ratio * beta) / k;
        t = {LayerCrossing::Kind::Oscillating, static_cast<std::uint64_t>(turns), std::cos(r), std::sin(r), p * k,
             1.0 / (p * k), p * dk, dk * d, 0.0, 0.0};
    } else if (k2 < 0.0) {
        const double kappa = std::sqrt(-k2);
        const double kd = kappa * d;
        const double dkappa = (layer.ratio * beta) / kappa;
        const double pk = p * kappa;
        if (kd <= 1.0) {
            const double dropped = scaled ? std::log(std::cosh(kd)) * std::numbers::log2e : 0.0;
            t = {LayerCrossing::Kind::Short, 0, std::tanh(kd), 0.0, pk, 1.0 / pk, p * dkappa, dkappa * d, dropped, 0.0};
        } else {
            t = {LayerCrossing::Kind::Long, 0, std::exp(-2.0 * kd), 0.0, pk, 1.0 / pk, p * dkappa, dkappa * d,
                 kd * std::numbers::log2e, 0.0};
        }
    } else if (k2 == 0.0) {
        t = {LayerCrossing::Kind::Line, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, d / p};
    } else {
        return false;  // n omega overflowed: no phase
    }
    return true;
}

/// d(v / pk)/dbeta.
double dq_of(const WalkState& s, double q, const LayerCrossing& t) { return (s.dv - q * t.dpk) * t.inv_pk; }

/// Moves the state across one layer with its transfer. False when the
/// count of zeros overflows or the state leaves the normal doubles. Scaled
/// keeps the factor a short evanescent crossing drops in log2_scale (the
/// angle needs no such factor; the field of a mode does).
template <bool Derivative, bool Scaled = false>
[[gnu::always_inline]] inline bool step(WalkState& s, const LayerCrossing& t) {
    double u = s.u;
    double v = s.v;
    double du = 0.0;
    double dv = 0.0;
    switch (t.kind) {
        case LayerCrossing::Kind::Oscillating: {
            if (s.zeros >= (std::uint64_t{1} << 62) - t.turns) return false;
            s.zeros += t.turns;
            const double q = v * t.inv_pk;
            const double w = u * t.c + q * t.s;
            const double z = v * t.c - t.pk * u * t.s;
            if constexpr (Derivative) {
                const double dq = dq_of(s, q, t);
                du = s.du * t.c + dq * t.s + (z * t.inv_pk) * t.dphase;
                dv = s.dv * t.c - (t.dpk * u + t.pk * s.du) * t.s - t.pk * w * t.dphase;
            }
            u = w;
            v = z;
            break;
        }
        case LayerCrossing::Kind::Short: {
            const double q = v * t.inv_pk;
            const double th = t.c;
            const double u1 = u + q * th;
            const double v1 = t.pk * u * th + v;
            if constexpr (Derivative) {
                const double dq = dq_of(s, q, t);
                const double dt = (1.0 - th * th) * t.dphase;
                du = s.du + dq * th + q * dt;
                dv = t.dpk * u * th + t.pk * (s.du * th + u * dt) + s.dv;
            }
            u = u1;
            v = v1;
            if constexpr (Scaled) s.log2_scale += t.log2_factor;
            break;
        }
        case LayerCrossing::Kind::Long: {
            const double q = v * t.inv_pk;
            const double e = t.c;
            const double g = 0.5 * (u + q);
            const double h = 0.5 * (u - q) * e;
            if constexpr (Derivative) {
                const double dq = dq_of(s, q, t);
                const double dg = 0.5 * (s.du + dq);
                const double dh = 0.5 * (s.du - dq) * e - h * 2.0 * t.dphase;
                du = dg + dh;
                dv = t.dpk * (g - h) + t.pk * (dg - dh);
            }
            if (g == 0.0) {
                // The growing part cancels exactly: the state is the decaying
                // part alone, divided by e^{-kappa d} instead.
                const double rest = 0.5 * (u - q);
                if constexpr (Derivative) {
                    du = 0.5 * (s.du - dq_of(s, q, t));
                    dv = -(t.dpk * rest + t.pk * du);
                }
                u = rest;
                v = -t.pk * rest;
                s.log2_scale -= t.log2_factor;
                break;
            }
            u = g + h;
            v = t.pk * (g - h);
            s.log2_scale += t.log2_factor;
            break;
        }
        case LayerCrossing::Kind::Line:
            u = u + v * t.d_over_p;
            if constexpr (Derivative) {
                du = s.du + s.dv * t.d_over_p;
                dv = s.dv;
            }
            break;
    }
    // u passed a zero (the angle a multiple of pi): the state is turned
    // back to u >= 0 and the zero counted. Without a branch: where the
    // field oscillates the sign is as good as random, and a multiplication
    // by -1 is exact (the bits of the negation).
    const bool passed = (u < 0.0) | ((u == 0.0) & (v < 0.0));
    const double sign = passed ? -1.0 : 1.0;
    s.zeros += passed ? 1 : 0;
    u *= sign;
    v *= sign;
    if constexpr (Derivative) {
        du *= sign;
        dv *= sign;
    }
    s.u = u;
    s.v = v;
    if constexpr (Derivative) {
        s.du = du;
        s.dv = dv;
    }
    return renormalise<Derivative>(s);
}

/// Copies a state field by field. A copy of the whole record is made in
/// wider moves than the walk wrote the fields with, and a load that spans
/// several smaller stores still in flight cannot be forwarded from them:
/// it waits until they reach the cache, once at every interface.
[[gnu::always_inline]] inline void store(WalkState& to, const WalkState& from) {
    to.u = from.u;
    to.v = from.v;
    to.du = from.du;
    to.dv = from.dv;
    to.zeros = from.zeros;
    to.log2_scale = from.log2_scale;
}

/// The start of a walk in a cladding, e^{kappa x} towards the stack.
WalkState start(const WalkLayer& cladding, double beta) {
    const double kappa = std::sqrt(-squared_wavenumber(cladding, beta));
    WalkState s{1.0, cladding.p * kappa, 0.0, cladding.p * (cladding.ratio * beta) / kappa, 0, 0.0};
    renormalise<true>(s);
    return s;
}

}  // namespace

AngleSum angle_sum(const WalkState& forward, const WalkState& backward, RootRules rules) {
    const auto slope = [](const WalkState& s) { return (s.v * s.du - s.u * s.dv) / (s.u * s.u + s.v * s.v); };
    AngleSum a{forward.zeros + backward.zeros,
               0.0,
               slope(forward) + slope(backward),
               forward.u * backward.v + forward.v * backward.u,
               forward.v * backward.v - forward.u * backward.u};
    if (rules == RootRules::Pinned) {
        a.reduced = std::atan2(forward.u, forward.v) + std::atan2(backward.u, backward.v);
        return a;
    }
    // Each angle lies in [0, pi) (a walk keeps u >= 0, and v > 0 where u is
    // 0), so the sum lies in [0, 2 pi): near pi where its cosine is
    // negative, else near 0 or 2 pi as its sine is positive or negative.
    // Near a root sine is a difference of two products that nearly cancel,
    // each to half an ulp: the rest, the angle of (sine, cosine) turned by
    // pi where half_turns is odd, keeps the precision of the states, where
    // the rounded sum near pi or 2 pi keeps only that of pi.
    a.half_turns = a.cosine < 0.0 ? 1 : (a.sine < 0.0 ? 2 : 0);
    a.rest = a.half_turns == 1 ? std::atan2(-a.sine, -a.cosine) : std::atan2(a.sine, a.cosine);
    a.reduced = static_cast<double>(a.half_turns) * pi + a.rest;
    return a;
}

PrueferWalk::PrueferWalk(const std::vector<Layer>& layers, double omega, Polarization polarization, bool scaled,
                         const CancelCheck& cancel) {
    assign(layers, omega, polarization, scaled, cancel);
}

void PrueferWalk::assign(const std::vector<Layer>& layers, double omega, Polarization polarization, bool scaled,
                         const CancelCheck& cancel) {
    scaled_ = scaled;
    cancel_ = cancel;
    omega_ = omega;
    const bool tm = is_tm(polarization);
    first_ = walk_layer(layers.front(), omega, tm);
    last_ = walk_layer(layers.back(), omega, tm);
    // Distinct inner layers, by the bits of n and d.
    order_.clear();
    for (std::size_t j = 1; j + 1 < layers.size(); ++j) order_.push_back(j);
    const auto key = [&](std::size_t j) {
        return std::tuple{std::bit_cast<std::uint64_t>(layers[j].n), std::bit_cast<std::uint64_t>(layers[j].d),
                          std::bit_cast<std::uint64_t>(layers[j].nz)};
    };
    polled_sort(
        order_, [&](std::size_t a, std::size_t b) { return key(a) < key(b); }, cancel_);
    unique_.clear();
    unique_of_.assign(layers.size(), 0);
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (i == 0 || key(order_[i]) != key(order_[i - 1])) unique_.push_back(walk_layer(layers[order_[i]], omega, tm));
        unique_of_[order_[i]] = unique_.size() - 1;
    }
    crossings_.resize(unique_.size());
}

bool PrueferWalk::prepare(double beta) {
    for (std::size_t i = 0; i < unique_.size(); ++i) {
        if (!form_crossing(crossings_[i], unique_[i], varnel::squared_wavenumber(unique_[i], beta), beta, scaled_)) {
            return false;
        }
    }
    return true;
}

const WalkLayer& PrueferWalk::layer(std::size_t j) const {
    if (j == 0) return first_;
    if (j + 1 == unique_of_.size()) return last_;
    return unique_[unique_of_[j]];
}

double PrueferWalk::weight(std::size_t j) const { return layer(j).p; }

double PrueferWalk::squared_wavenumber(std::size_t j, double beta) const {
    return varnel::squared_wavenumber(layer(j), beta);
}

template <bool Derivative>
bool PrueferWalk::walk_all(double beta, std::vector<WalkState>& forward, std::vector<WalkState>& backward) {
    if (!prepare(beta)) return false;
    return scaled_ ? walk_states<Derivative, true>(beta, forward, backward)
                   : walk_states<Derivative, false>(beta, forward, backward);
}

template <bool Derivative, bool Scaled>
bool PrueferWalk::walk_states(double beta, std::vector<WalkState>& forward, std::vector<WalkState>& backward) {
    const std::size_t n = unique_of_.size();
    const std::size_t base = forward.size();
    forward.resize(base + n - 1);
    backward.resize(base + n - 1);
    WalkState* const ahead = forward.data() + base;
    WalkState* const behind = backward.data() + base;
    WalkState s = start(first_, beta);
    store(ahead[0], s);
    for (std::size_t j = 1; j + 1 < n; ++j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<Derivative, Scaled>(s, crossings_[unique_of_[j]])) return false;
        store(ahead[j], s);
    }
    s = start(last_, beta);
    store(behind[n - 2], s);
    for (std::size_t j = n - 2; j >= 1; --j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<Derivative, Scaled>(s, crossings_[unique_of_[j]])) return false;
        store(behind[j - 1], s);
    }
    return true;
}

template bool PrueferWalk::walk_all<false>(double, std::vector<WalkState>&, std::vector<WalkState>&);
template bool PrueferWalk::walk_all<true>(double, std::vector<WalkState>&, std::vector<WalkState>&);

std::optional<AngleSum> PrueferWalk::at_join(double beta, std::size_t join, RootRules rules) {
    if (!prepare(beta)) return std::nullopt;
    const std::size_t n = unique_of_.size();
    WalkState left = start(first_, beta);
    for (std::size_t j = 1; j <= join; ++j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<true>(left, crossings_[unique_of_[j]])) return std::nullopt;
    }
    WalkState right = start(last_, beta);
    for (std::size_t j = n - 2; j > join; --j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<true>(right, crossings_[unique_of_[j]])) return std::nullopt;
    }
    return angle_sum(left, right, rules);
}

std::optional<WalkState> PrueferWalk::forward_to_end(double beta) {
    if (!prepare(beta)) return std::nullopt;
    const std::size_t n = unique_of_.size();
    // The cladding's decay rate from k^2 held at or below 0: at its own line
    // (the count at the cutoff) the rounding of n omega may leave k^2 a
    // hair above it.
    WalkLayer first = first_;
    const double k2 = varnel::squared_wavenumber(first, beta);
    WalkState s{1.0, first.p * std::sqrt(std::fmax(-k2, 0.0)), 0.0, 0.0, 0, 0.0};
    if (!renormalise<false>(s)) return std::nullopt;
    for (std::size_t j = 1; j + 1 < n; ++j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<false>(s, crossings_[unique_of_[j]])) return std::nullopt;
    }
    return s;
}

std::optional<double> PrueferWalk::light_line_mismatch(double line) {
    const auto walked = walk_on_line(line);
    if (!walked) return std::nullopt;
    const auto& [s, target] = *walked;
    return static_cast<double>(s.zeros) * pi + std::atan2(s.u, s.v) - target;
}

std::optional<std::uint64_t> PrueferWalk::modes_above_line(double line) {
    const auto walked = walk_on_line(line);
    if (!walked) return std::nullopt;
    const auto& [s, target] = *walked;
    // A mode is guided where the angle passes that of the decaying
    // solution, as in count_modes_above, here on the line itself.
    return s.zeros + (std::atan2(s.u, s.v) > target ? 1 : 0);
}

std::optional<std::pair<WalkState, double>> PrueferWalk::walk_on_line(double line) {
    // Every k^2 on the line's own terms: ratio omega^2 (n - line)(n + line),
    // each difference exact where n and the line are close.
    const double omega = omega_;
    const auto on_line = [&](const WalkLayer& layer) {
        return layer.ratio * ((omega * omega) * ((layer.n - line) * (layer.n + line)));
    };
    const double beta = omega * line;
    for (std::size_t i = 0; i < unique_.size(); ++i) {
        if (!form_crossing(crossings_[i], unique_[i], on_line(unique_[i]), beta, false)) return std::nullopt;
    }
    WalkState s{1.0, first_.p * std::sqrt(std::fmax(-on_line(first_), 0.0)), 0.0, 0.0, 0, 0.0};
    if (!renormalise<false>(s)) return std::nullopt;
    const std::size_t n = unique_of_.size();
    for (std::size_t j = 1; j + 1 < n; ++j) {
        if ((j & poll_mask) == 0) cancel_();
        if (!step<false>(s, crossings_[unique_of_[j]])) return std::nullopt;
    }
    const double target = std::atan2(1.0, -last_.p * std::sqrt(std::fmax(-on_line(last_), 0.0)));
    return std::pair{s, target};
}

template <bool Derivative>
bool PrueferWalk::cross(WalkState& state, std::size_t j, double thickness, double beta) const {
    WalkLayer part = layer(j);
    part.d = thickness;
    LayerCrossing crossing;
    if (!form_crossing(crossing, part, varnel::squared_wavenumber(part, beta), beta, scaled_)) return false;
    return scaled_ ? step<Derivative, true>(state, crossing) : step<Derivative, false>(state, crossing);
}

template bool PrueferWalk::cross<false>(WalkState&, std::size_t, double, double) const;
template bool PrueferWalk::cross<true>(WalkState&, std::size_t, double, double) const;

void join_scores(const WalkState* forward, const WalkState* backward, std::size_t count,
                 std::vector<double>& scores) {
    const auto log_u = [](const WalkState& s) {
        return s.u > 0.0 ? rough_log2(s.u) + s.log2_scale : -std::numeric_limits<double>::infinity();
    };
    const std::size_t base = scores.size();
    scores.resize(base + count);
    double* out = scores.data() + base;
    double top_left = -std::numeric_limits<double>::infinity();
    double top_right = top_left;
    for (std::size_t i = 0; i < count; ++i) {
        const double left = log_u(forward[i]);
        const double right = log_u(backward[i]);
        top_left = left > top_left ? left : top_left;
        top_right = right > top_right ? right : top_right;
        out[i] = left + right;
    }
    const double top = top_left + top_right;
    for (std::size_t i = 0; i < count; ++i) out[i] -= top;
}

std::size_t best_join(const double* score, const double* other, std::size_t count) {
    std::size_t best = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const double value = other ? score[i] + other[i] : score[i];
        if (value > best_score) {
            best_score = value;
            best = i;
        }
    }
    return best;
}

namespace {

bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

bool countable(const MultiLayer& stack, double omega, double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 3 || !finite_positive(omega) || !std::isfinite(beta)) return false;
    for (std::size_t j = 0; j < count; ++j) {
        if (!finite_positive(layers[j].n) || !finite_positive(layers[j].nz)) return false;
        const bool inner = j > 0 && j + 1 < count;
        if (inner && !(std::isfinite(layers[j].d) && layers[j].d >= 0.0)) return false;
    }
    return true;
}

namespace {

std::optional<std::uint64_t> count_above(const MultiLayer& stack, double omega, double beta, PrueferWalk& walk,
                                         std::optional<double> line = std::nullopt) {
    if (!countable(stack, omega, beta)) return std::nullopt;
    const auto& layers = stack.layers;
    // Below either cladding's line the count has no meaning: there the
    // cladding radiates.
    if (k_squared(layers.front().n, omega, beta) > 0.0 || k_squared(layers.back().n, omega, beta) > 0.0) {
        return std::nullopt;
    }
    // No layer above beta's line: no mode above beta, whatever the walk's
    // rounding of a phase at an omega too large to walk would say.
    bool any_above = false;
    for (const Layer& layer : layers) any_above = any_above || layer.n * omega > beta;
    if (!any_above) return 0;
    // On the light line itself where asked: within some 1e-8 of a cut-off
    // the mode's beta lies within the rounding of the line's, and the walk
    // at the rounded beta counts it or not as the rounding falls.
    if (line) {
        if (const auto above = walk.modes_above_line(*line)) return above;
    }
    const auto end = walk.forward_to_end(beta);
    if (!end) return std::nullopt;
    // A mode is reached when the angle equals that of e^{-kappa x}, the
    // solution decaying into the last cladding, plus a multiple of pi.
    const std::size_t last = layers.size() - 1;
    const double kappa = std::sqrt(std::fmax(-walk.squared_wavenumber(last, beta), 0.0));
    const double target = std::atan2(1.0, -walk.weight(last) * kappa);
    return end->zeros + (std::atan2(end->u, end->v) > target ? 1 : 0);
}

}  // namespace

std::optional<std::uint64_t> count_modes_above(const MultiLayer& stack, double omega,
                                               Polarization polarization, double beta, const CancelCheck& cancel) {
    if (!countable(stack, omega, beta)) return std::nullopt;
    PrueferWalk walk(stack.layers, omega, polarization, false, cancel);
    return count_above(stack, omega, beta, walk);
}

std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega, PrueferWalk& walk,
                                                RootRules rules) {
    if (stack.layers.size() < 3) return std::nullopt;
    const double cladding = std::fmax(stack.layers.front().n, stack.layers.back().n);
    return count_above(stack, omega, omega * cladding, walk,
                       rules == RootRules::Resolved ? std::optional<double>(cladding) : std::nullopt);
}

std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization, const CancelCheck& cancel,
                                                RootRules rules) {
    if (stack.layers.size() < 3) return std::nullopt;
    const double cladding = std::fmax(stack.layers.front().n, stack.layers.back().n);
    if (!countable(stack, omega, omega * cladding)) return std::nullopt;
    PrueferWalk walk(stack.layers, omega, polarization, false, cancel);
    return count_guided_modes(stack, omega, walk, rules);
}

}  // namespace varnel

namespace varnel {

std::optional<double> light_line_mismatch(const MultiLayer& stack, double omega, Polarization polarization,
                                          const CancelCheck& cancel) {
    if (stack.layers.size() < 3) return std::nullopt;
    const double line = std::fmax(stack.layers.front().n, stack.layers.back().n);
    if (!countable(stack, omega, omega * line)) return std::nullopt;
    PrueferWalk walk(stack.layers, omega, polarization, false, cancel);
    return walk.light_line_mismatch(line);
}

}  // namespace varnel
