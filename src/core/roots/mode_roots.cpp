#include "roots/mode_roots.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "physics/layer_terms.hpp"
#include "physics/mode_count.hpp"
#include "physics/mode_refine.hpp"

namespace varnel {

namespace {

constexpr double pi = std::numbers::pi;

/// What a walk reads of a layer: n omega, the weight p and the thickness;
/// none of it depends on beta, so it is formed once per call.
struct LayerTerms {
    double n_omega;
    double n_omega_low;  // n omega - n_omega, exactly: the rounding of the product
    double p;
    double d;
};

/// k^2 = (n omega - beta)(n omega + beta) with n omega carried to twice the
/// precision: near the root the rounding of n omega would otherwise move
/// every phase k d by the same amount, a bias no iteration removes.
double squared_wavenumber(const LayerTerms& layer, double beta) {
    return ((layer.n_omega - beta) + layer.n_omega_low) * ((layer.n_omega + beta) + layer.n_omega_low);
}

/// pi in three parts for the reduction of a phase by whole half-turns
/// (Cody and Waite): the first two have few enough bits that their products
/// with a turn count below 2^28 are exact.
constexpr double pi_a = 0x1.921fb5p+1;
constexpr double pi_b = 0x1.110b46p-25;
constexpr double pi_c = 0x1.1a62633145c07p-53;

/// A walk's state (u, v) and, where asked for, its derivative with respect to
/// beta. The state is kept with u >= 0 (v > 0 where u = 0), its true value
/// (-1)^zeros (u, v) times a positive factor the angle does not see; scaling
/// both the state and its derivative by such a factor leaves the angle and
/// the angle's derivative as they are (v du - u dv scales with the square),
/// so the factors the walk drops (1/cosh, e^{-kappa d}, powers of two) need
/// no derivative of their own.
struct State {
    double u, v;
    double du, dv;
    std::uint64_t zeros;
    double log2_scale;  // log2 of the dropped factor, where the walk keeps it
};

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
[[gnu::always_inline]] inline bool renormalise(State& s) {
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

/// A layer's transfer at one beta, formed once for every layer of the
/// stack with the same index and thickness (a Bragg mirror repeats two).
/// Oscillating: the phase k d split into whole half-turns (each a zero of
/// u, and a sign the normalised state does not carry) and the rest r in
/// [0, pi), applied as a rotation by cos r and sin r. Evanescent: the
/// transfer divided by cosh(kappa d), through t = tanh(kappa d), where
/// kappa d <= 1; beyond, the growing and the decaying part apart, divided
/// by e^{kappa d}, with e = e^{-2 kappa d} (tanh would round to 1 beyond
/// some 19 and drop the decaying part). At the layer's light line u is
/// linear in x.
struct Transfer {
    enum class Kind : std::uint8_t { Oscillating,
                                     Short,
                                     Long,
                                     Line } kind;
    std::uint64_t turns;
    double c, s;         // cos r, sin r; t (Short) or e (Long) in c
    double pk, inv_pk;   // p k or p kappa, and its inverse
    double dpk, dphase;  // d(pk)/dbeta, and d(k d)/dbeta (or d(kappa d)/dbeta)
    double log2_factor;  // Long: kappa d log2 e, the factor dropped
    double d_over_p;     // Line
};

/// The transfer of a layer at beta; false where the phase has no count.
bool form_transfer(Transfer& t, const LayerTerms& layer, double beta) {
    const double k2 = squared_wavenumber(layer, beta);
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
        const double dk = -beta / k;
        t = {Transfer::Kind::Oscillating, static_cast<std::uint64_t>(turns), std::cos(r), std::sin(r), p * k,
             1.0 / (p * k), p * dk, dk * d, 0.0, 0.0};
    } else if (k2 < 0.0) {
        const double kappa = std::sqrt(-k2);
        const double kd = kappa * d;
        const double dkappa = beta / kappa;
        const double pk = p * kappa;
        if (kd <= 1.0) {
            t = {Transfer::Kind::Short, 0, std::tanh(kd), 0.0, pk, 1.0 / pk, p * dkappa, dkappa * d, 0.0, 0.0};
        } else {
            t = {Transfer::Kind::Long, 0, std::exp(-2.0 * kd), 0.0, pk, 1.0 / pk, p * dkappa, dkappa * d,
                 kd * std::numbers::log2e, 0.0};
        }
    } else {
        t = {Transfer::Kind::Line, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, d / p};
    }
    return true;
}

/// d(v / pk)/dbeta.
double dq_of(const State& s, double q, const Transfer& t) { return (s.dv - q * t.dpk) * t.inv_pk; }

/// Moves the state across one layer with its transfer. False when the
/// count of zeros overflows or the state leaves the normal doubles.
template <bool Derivative>
[[gnu::always_inline]] inline bool step(State& s, const Transfer& t) {
    double u = s.u;
    double v = s.v;
    double du = 0.0;
    double dv = 0.0;
    switch (t.kind) {
        case Transfer::Kind::Oscillating: {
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
        case Transfer::Kind::Short: {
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
            break;
        }
        case Transfer::Kind::Long: {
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
        case Transfer::Kind::Line:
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
[[gnu::always_inline]] inline void store(State& to, const State& from) {
    to.u = from.u;
    to.v = from.v;
    to.du = from.du;
    to.dv = from.dv;
    to.zeros = from.zeros;
    to.log2_scale = from.log2_scale;
}

/// The start of a walk in a cladding, e^{kappa x} towards the stack.
State start(const LayerTerms& cladding, double beta) {
    const double kappa = std::sqrt(-squared_wavenumber(cladding, beta));
    State s{1.0, cladding.p * kappa, 0.0, cladding.p * beta / kappa, 0, 0.0};
    renormalise<true>(s);
    return s;
}

/// The sum of the unreduced Pruefer angles of the two walks at a join, as
/// whole half-turns and the rest in [0, 2 pi), and its derivative.
struct AngleSum {
    std::uint64_t zeros;
    double reduced;
    double slope;
};

AngleSum angle_sum(const State& left, const State& right) {
    const auto slope = [](const State& s) { return (s.v * s.du - s.u * s.dv) / (s.u * s.u + s.v * s.v); };
    return {left.zeros + right.zeros, std::atan2(left.u, left.v) + std::atan2(right.u, right.v),
            slope(left) + slope(right)};
}

/// Modes above beta: the number of j >= 1 with j pi below the angle sum.
std::uint64_t modes_above(const AngleSum& a) { return modes_below_angle_sum(a.zeros, a.reduced); }

/// The angle sum less (g + 1) pi: continuous in beta, positive below mode g
/// and negative above it.
double mismatch(const AngleSum& a, std::uint64_t g) { return angle_sum_mismatch(a.zeros, a.reduced, g); }

/// Both walks of one stack, at one beta at a time. The inner layers are
/// reduced to the distinct (index, thickness) pairs, whose transfers are
/// formed once per beta and shared by both walks.
class Walker {
public:
    Walker(const MultiLayer& stack, double omega, Polarization polarization) {
        const bool tm = is_tm(polarization);
        const auto& layers = stack.layers;
        const auto terms = [&](const Layer& layer) {
            const double n_omega = layer.n * omega;
            return LayerTerms{n_omega, std::fma(layer.n, omega, -n_omega), continuity_weight(tm, layer.n), layer.d};
        };
        first_ = terms(layers.front());
        last_ = terms(layers.back());
        // Distinct inner layers, by the bits of n and d.
        std::vector<std::size_t> order;
        for (std::size_t j = 1; j + 1 < layers.size(); ++j) order.push_back(j);
        const auto key = [&](std::size_t j) {
            return std::pair{std::bit_cast<std::uint64_t>(layers[j].n), std::bit_cast<std::uint64_t>(layers[j].d)};
        };
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
        unique_of_.assign(layers.size(), 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i == 0 || key(order[i]) != key(order[i - 1])) unique_.push_back(terms(layers[order[i]]));
            unique_of_[order[i]] = unique_.size() - 1;
        }
        transfers_.resize(unique_.size());
    }

    /// Number of interfaces.
    std::size_t interfaces() const { return unique_of_.size() - 1; }

    /// Both walks through the whole stack without derivatives: the states
    /// at every interface, appended to `forward` and `backward` in
    /// interface order. False where a phase has no count.
    template <bool Derivative>
    bool walk_all(double beta, std::vector<State>& forward, std::vector<State>& backward) {
        if (!prepare(beta)) return false;
        const std::size_t n = unique_of_.size();
        const std::size_t base = forward.size();
        forward.resize(base + n - 1);
        backward.resize(base + n - 1);
        State* const ahead = forward.data() + base;
        State* const behind = backward.data() + base;
        State s = start(first_, beta);
        store(ahead[0], s);
        for (std::size_t j = 1; j + 1 < n; ++j) {
            if (!step<Derivative>(s, transfers_[unique_of_[j]])) return false;
            store(ahead[j], s);
        }
        s = start(last_, beta);
        store(behind[n - 2], s);
        for (std::size_t j = n - 2; j >= 1; --j) {
            if (!step<Derivative>(s, transfers_[unique_of_[j]])) return false;
            store(behind[j - 1], s);
        }
        return true;
    }

    /// The angle sum and its derivative at interface `join`, each walk going
    /// only as far as the join.
    std::optional<AngleSum> at_join(double beta, std::size_t join) {
        if (!prepare(beta)) return std::nullopt;
        const std::size_t n = unique_of_.size();
        State left = start(first_, beta);
        for (std::size_t j = 1; j <= join; ++j) {
            if (!step<true>(left, transfers_[unique_of_[j]])) return std::nullopt;
        }
        State right = start(last_, beta);
        for (std::size_t j = n - 2; j > join; --j) {
            if (!step<true>(right, transfers_[unique_of_[j]])) return std::nullopt;
        }
        return angle_sum(left, right);
    }

private:
    bool prepare(double beta) {
        for (std::size_t i = 0; i < unique_.size(); ++i) {
            if (!form_transfer(transfers_[i], unique_[i], beta)) return false;
        }
        return true;
    }

    LayerTerms first_{}, last_{};
    std::vector<LayerTerms> unique_;
    std::vector<std::size_t> unique_of_;
    std::vector<Transfer> transfers_;
};

/// Where the mode lives seen from both walks: each interface's score is the
/// sum of log2 |u| of the two walks there, each relative to its own largest
/// value; the join is where the score (summed over the probes asked) is the
/// largest. The scores of one probe are appended to `scores`.
void join_scores(const State* forward, const State* backward, std::size_t count, std::vector<double>& scores) {
    const auto log_u = [](const State& s) {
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

/// The interface with the largest score, of one probe's scores or of the
/// sum of two probes' (`other` may be null).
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

/// One point of the bisection: beta, both walks at every interface (from
/// `offset` in the shared pools), the join where the solution lives and the
/// modes above beta counted there.
struct Probe {
    double beta;
    std::size_t offset;
    std::size_t join;
    std::uint64_t above;
};

struct Bracket {
    double lo, hi;
    std::uint64_t above_lo, above_hi;
    std::size_t probe_lo, probe_hi;
};

constexpr std::size_t no_probe = static_cast<std::size_t>(-1);

/// The buffers of one search. Fresh buffers of a few hundred kilobytes on
/// every call cost more than the walks that fill them: the allocator hands
/// such blocks back to the system when they are freed, and every page is
/// faulted in again on the next call (a sweep makes thousands). Each thread
/// keeps one set instead; a call made while the thread's set is in use
/// (from a cancellation callback) uses buffers of its own.
struct Scratch {
    std::vector<State> forward, backward, whole_forward, whole_backward;
    std::vector<double> scores, whole_scores;
    bool busy = false;

    void clear() {
        forward.clear();
        backward.clear();
        whole_forward.clear();
        whole_backward.clear();
        scores.clear();
        whole_scores.clear();
    }
};

/// The thread's buffers for the length of one call, or `own` where they are
/// taken; emptied on the way in, and given back to the system when a
/// large stack has grown them beyond a few megabytes.
class ScratchLease {
public:
    explicit ScratchLease(Scratch& own) : scratch_(thread_scratch.busy ? own : thread_scratch) {
        scratch_.busy = true;
        scratch_.clear();
    }
    ~ScratchLease() {
        scratch_.busy = false;
        constexpr std::size_t kept = std::size_t{4} << 20;
        if ((scratch_.forward.capacity() + scratch_.backward.capacity()) * sizeof(State) > kept) {
            scratch_ = Scratch{};
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& get() { return scratch_; }

private:
    static thread_local Scratch thread_scratch;
    Scratch& scratch_;
};

thread_local Scratch ScratchLease::thread_scratch;

}  // namespace

std::optional<std::vector<double>> refined_guided_modes(const MultiLayer& stack, double omega,
                                                        Polarization polarization,
                                                        const CancelCheck& cancel) {
    const auto total = count_guided_modes(stack, omega, polarization);
    if (!total) return std::nullopt;
    std::vector<double> betas;
    if (*total == 0) return betas;
    const auto& layers = stack.layers;
    const double cutoff = omega * std::fmax(layers.front().n, layers.back().n);
    double top = cutoff;
    for (const Layer& layer : layers) top = std::fmax(top, omega * layer.n);
    const double floor_beta = std::nextafter(cutoff, std::numeric_limits<double>::infinity());
    if (!(top > floor_beta)) return std::nullopt;

    Walker walker(stack, omega, polarization);
    const std::size_t interfaces = walker.interfaces();
    // The walks' states at every interface of every probe, in buffers kept
    // by the thread from call to call (see Scratch).
    Scratch own;
    ScratchLease lease(own);
    Scratch& scratch = lease.get();
    std::vector<State>& forward = scratch.forward;
    std::vector<State>& backward = scratch.backward;
    std::vector<double>& scores = scratch.scores;
    std::vector<Probe> probes;
    // Some two probes per mode: room for them up front.
    const std::uint64_t expected = 2 * std::min<std::uint64_t>(*total, 1 << 16) + 8;
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(interfaces * expected, 1 << 16));
    forward.reserve(room);
    backward.reserve(room);
    scores.reserve(room);
    const auto probe = [&](double beta) -> std::optional<std::size_t> {
        cancel();
        const std::size_t offset = forward.size();
        if (!walker.walk_all<false>(beta, forward, backward)) {
            forward.resize(offset);
            backward.resize(offset);
            return std::nullopt;
        }
        join_scores(&forward[offset], &backward[offset], interfaces, scores);
        const std::size_t join = best_join(&scores[offset], nullptr, interfaces);
        const std::uint64_t above = modes_above(angle_sum(forward[offset + join], backward[offset + join]));
        probes.push_back({beta, offset, join, above});
        return probes.size() - 1;
    };

    const auto at_floor = probe(floor_beta);
    if (!at_floor) return std::nullopt;
    // The single-walk total and the matched count agree but in the last
    // doubles above the cutoff; the larger keeps a mode that is there.
    const std::uint64_t modes = std::max(*total, probes[*at_floor].above);

    // Mode g from a bracket that holds it: Newton's method on the phase
    // mismatch at one join, kept inside the bracket.
    std::vector<std::size_t> order, rank;
    std::vector<State>& whole_forward = scratch.whole_forward;
    std::vector<State>& whole_backward = scratch.whole_backward;
    std::vector<double>& whole_scores = scratch.whole_scores;
    const auto refine = [&](std::uint64_t g, const Bracket& b) -> std::optional<double> {
        cancel();
        // b.probe_lo is always walked (the floor at least).
        std::size_t join =
            best_join(&scores[probes[b.probe_lo].offset],
                      b.probe_hi == no_probe ? nullptr : &scores[probes[b.probe_hi].offset], interfaces);
        double lo = b.lo;
        double hi = b.hi;
        const auto end_value = [&](std::size_t index) -> std::optional<double> {
            if (index == no_probe) return std::nullopt;
            const Probe& at = probes[index];
            return mismatch(angle_sum(forward[at.offset + join], backward[at.offset + join]), g);
        };
        const auto f_lo = end_value(b.probe_lo);
        const auto f_hi = end_value(b.probe_hi);
        // The count at this join must agree with the bracket (it may not
        // before a thick barrier the join does not see past): otherwise
        // the slower refiner searches its own bracket.
        if (!f_lo || !(*f_lo > 0.0) || (f_hi && !(*f_hi <= 0.0))) {
            return refine_guided_mode_between(stack, omega, polarization, g, lo, hi);
        }
        // The start: beta as a polynomial in the mismatch through the
        // bracket's ends and their neighbours among the probes (the mismatch
        // at this join is smooth and falls through every probe), evaluated
        // at zero; the secant where that leaves the bracket.
        double x = lo + (hi - lo) * 0.5;
        if (f_hi) {
            const double secant = lo + (hi - lo) * (*f_lo / (*f_lo - *f_hi));
            if (secant > lo && secant < hi) x = secant;
            double xs[4], ys[4];
            std::size_t points = 0;
            const std::size_t first = rank[b.probe_lo] > 0 ? rank[b.probe_lo] - 1 : rank[b.probe_lo];
            const std::size_t last = std::min(rank[b.probe_hi] + 1, order.size() - 1);
            for (std::size_t r = first; r <= last && points < 4; ++r) {
                const Probe& at = probes[order[r]];
                const double y = mismatch(angle_sum(forward[at.offset + join], backward[at.offset + join]), g);
                // Only points on a falling curve (far points behind a
                // barrier may not be).
                if (points > 0 && !(y < ys[points - 1] && at.beta > xs[points - 1])) continue;
                xs[points] = at.beta;
                ys[points] = y;
                ++points;
            }
            if (points >= 3) {
                // Neville's scheme at y = 0.
                double table[4];
                for (std::size_t i = 0; i < points; ++i) table[i] = xs[i];
                for (std::size_t level = 1; level < points; ++level) {
                    for (std::size_t i = 0; i + level < points; ++i) {
                        table[i] = (ys[i + level] * table[i] - ys[i] * table[i + 1]) / (ys[i + level] - ys[i]);
                    }
                }
                if (table[0] > lo && table[0] < hi) x = table[0];
            }
        }
        // The join comes from the probes at the ends, where the solutions
        // need not look like the mode yet: at the first point both walks go
        // through the whole stack, with derivatives, and the join is taken
        // where the solution lives there; if that point was not yet close
        // to the mode, once more when the iteration is (or bisecting). The
        // mismatch at a join behind a thick barrier is steep and rounds
        // badly at the mode.
        bool placed = false;
        int placements = 0;
        int bisections = 0;
        double last_f = std::numeric_limits<double>::infinity();
        bool have_last = false;
        double last_x = 0.0;
        double last_slope = 0.0;
        for (int iteration = 0; iteration < 200; ++iteration) {
            std::optional<AngleSum> sum;
            const bool whole = placements == 0 || (!placed && placements == 1 && (std::fabs(last_f) < 0.25 || bisections >= 2));
            if (whole) {
                ++placements;
                whole_forward.clear();
                whole_backward.clear();
                whole_scores.clear();
                if (!walker.walk_all<true>(x, whole_forward, whole_backward)) return std::nullopt;
                join_scores(whole_forward.data(), whole_backward.data(), interfaces, whole_scores);
                const std::size_t moved = best_join(whole_scores.data(), nullptr, interfaces);
                if (moved != join) {
                    // The bracket again from the count at the new join.
                    join = moved;
                    have_last = false;
                    lo = b.lo;
                    hi = b.hi;
                    const auto new_lo = end_value(b.probe_lo);
                    const auto new_hi = end_value(b.probe_hi);
                    if (!new_lo || !(*new_lo > 0.0) || (new_hi && !(*new_hi <= 0.0))) {
                        return refine_guided_mode_between(stack, omega, polarization, g, b.lo, b.hi);
                    }
                }
                sum = angle_sum(whole_forward[join], whole_backward[join]);
            } else {
                sum = walker.at_join(x, join);
                if (!sum) return std::nullopt;
            }
            const double at = x;
            const double f = mismatch(*sum, g);
            if (f == 0.0) return x;
            // The join is settled where it was chosen close to the mode
            // (or chosen twice).
            if (whole) placed = std::fabs(f) < 0.25 || placements == 2;
            (f > 0.0 ? lo : hi) = x;
            const double mid = lo + (hi - lo) * 0.5;
            if (!(mid > lo && mid < hi)) return x;
            const double slope = sum->slope;
            const double delta = -f / slope;
            const double next = x + delta;
            const double ulp = std::fabs(x) * 0x1p-52;
            if (placed && slope < 0.0 && std::isfinite(next)) {
                // Converged: the step is within a few units in the last
                // place, or what it leaves (from the change of the slope
                // since the last point, (f''/2f') delta^2) is below one.
                if (std::fabs(delta) <= 4.0 * ulp) return std::clamp(next, lo, hi);
                // The curvature from two slopes is trusted only where they
                // agree closely (not beside the claddings' lines, where the
                // mismatch bends like a square root).
                if (have_last && at != last_x && std::fabs(delta) <= 0x1p-20 * std::fabs(at) &&
                    std::fabs(slope - last_slope) <= 0x1p-7 * std::fabs(slope)) {
                    const double curvature = std::fabs((slope - last_slope) / (at - last_x) / (2.0 * slope));
                    if (curvature * delta * delta <= 0.125 * ulp) return std::clamp(next, lo, hi);
                }
            }
            // With the last point at the same join, beta as a cubic in the
            // mismatch through both points with their slopes (Hermite), at
            // zero: the curvature Newton's step leaves out, so one or two
            // steps fewer where the mismatch bends over the bracket.
            double step_to = next;
            if (have_last && last_f != f && slope < 0.0 && last_slope < 0.0) {
                const double h = f - last_f;
                const double t = -last_f / h;
                const double t2 = t * t;
                const double t3 = t2 * t;
                const double hermite = (2.0 * t3 - 3.0 * t2 + 1.0) * last_x + (t3 - 2.0 * t2 + t) * h / last_slope +
                                       (3.0 * t2 - 2.0 * t3) * at + (t3 - t2) * h / slope;
                if (std::isfinite(hermite) && hermite > lo && hermite < hi) step_to = hermite;
            }
            if (slope < 0.0 && std::isfinite(step_to) && step_to > lo && step_to < hi) {
                bisections = 0;
                x = step_to;
            } else {
                ++bisections;
                x = mid;
            }
            have_last = true;
            last_x = at;
            last_f = f;
            last_slope = slope;
        }
        return refine_guided_mode_between(stack, omega, polarization, g, b.lo, b.hi);
    };

    betas.assign(modes, std::numeric_limits<double>::quiet_NaN());
    // The top of the guided range is walked too: its angles end the
    // interpolation of the top mode's bracket.
    std::size_t at_top = no_probe;
    if (const auto walked = probe(top)) at_top = *walked;
    std::vector<Bracket> pending{{floor_beta, top, modes, 0, *at_floor, at_top}};
    std::vector<Bracket> singles;
    while (!pending.empty()) {
        const Bracket b = pending.back();
        pending.pop_back();
        if (b.above_lo <= b.above_hi) continue;
        const double mid = b.lo + (b.hi - b.lo) * 0.5;
        if (b.above_lo - b.above_hi == 1 || !(mid > b.lo && mid < b.hi)) {
            // One mode (or modes the doubles cannot separate).
            singles.push_back(b);
            continue;
        }
        const auto at_mid = probe(mid);
        if (!at_mid) return std::nullopt;
        // The count falls as beta rises; a count out of order (rounding at a
        // mode) is held inside the bracket's own.
        const std::uint64_t above_mid = std::clamp(probes[*at_mid].above, b.above_hi, b.above_lo);
        // The upper half first: the stack is worked depth-first.
        pending.push_back({b.lo, mid, b.above_lo, above_mid, b.probe_lo, *at_mid});
        pending.push_back({mid, b.hi, above_mid, b.above_hi, *at_mid, b.probe_hi});
    }
    // The probes in the order of beta, for the neighbours of each bracket.
    order.resize(probes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return probes[a].beta < probes[b].beta; });
    rank.resize(probes.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    for (const Bracket& b : singles) {
        // Each mode of the bracket (one but where the doubles cannot
        // separate them).
        for (std::uint64_t g = b.above_hi; g < b.above_lo; ++g) {
            const auto beta = refine(g, b);
            if (!beta) return std::nullopt;
            betas[g] = std::clamp(*beta, b.lo, b.hi);
        }
    }
    // Descending, as mode numbers run; two refinements of nearly degenerate
    // modes that landed out of order are put back in order.
    std::sort(betas.begin(), betas.end(), [](double a, double b) { return a > b; });
    return betas;
}

}  // namespace varnel
