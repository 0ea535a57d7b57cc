#include "roots/real_roots.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "physics/layer_terms.hpp"
#include "physics/pruefer_walk.hpp"
#include "polled_sort.hpp"

namespace varnel {

namespace {

/// One point of the bisection: beta, where its walks are kept (`offset` in
/// the shared pools, or not_kept), the join where the solution lives and the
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
constexpr std::size_t not_kept = static_cast<std::size_t>(-1);

/// The buffers of one search. Fresh buffers of a few hundred kilobytes on
/// every call cost more than the walks that fill them: the allocator hands
/// such blocks back to the system when they are freed, and every page is
/// faulted in again on the next call (a sweep makes thousands). Each thread
/// keeps one set instead; a call made while the thread's set is in use
/// (from a cancellation callback) uses buffers of its own.
struct Scratch {
    std::vector<WalkState> forward, backward, whole_forward, whole_backward;
    std::vector<double> scores, whole_scores;
    std::vector<Probe> probes;
    std::vector<Bracket> pending, singles;
    std::vector<std::size_t> order, rank;
    PrueferWalk walker;
    bool busy = false;

    void clear() {
        forward.clear();
        backward.clear();
        whole_forward.clear();
        whole_backward.clear();
        scores.clear();
        whole_scores.clear();
        probes.clear();
        pending.clear();
        singles.clear();
        order.clear();
        rank.clear();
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
        const Scratch& s = scratch_;
        const std::size_t bytes =
            (s.forward.capacity() + s.backward.capacity() + s.whole_forward.capacity() + s.whole_backward.capacity()) *
                sizeof(WalkState) +
            (s.scores.capacity() + s.whole_scores.capacity()) * sizeof(double) + s.probes.capacity() * sizeof(Probe) +
            (s.pending.capacity() + s.singles.capacity()) * sizeof(Bracket) +
            (s.order.capacity() + s.rank.capacity()) * sizeof(std::size_t);
        if (bytes > kept) scratch_ = Scratch{};
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& get() { return scratch_; }

private:
    static thread_local Scratch thread_scratch;
    Scratch& scratch_;
};

thread_local Scratch ScratchLease::thread_scratch;

/// The states and join scores of one probe at every interface.
struct ProbeView {
    const WalkState* forward;
    const WalkState* backward;
    const double* scores;
};

/// The probes' walks: in the pools while the budget lasts, otherwise walked
/// again into a few slots. A refinement reads at most four probes (its
/// bracket's ends and their neighbours), so a slot is reused only for a
/// probe that the refinement in progress has not read.
class ProbeWalks {
public:
    /// The walks are kept up to `kept_bytes`; a stack of thousands of
    /// layers with thousands of modes would otherwise hold gigabytes of
    /// states for an output of kilobytes.
    ProbeWalks(PrueferWalk& walker, Scratch& scratch, std::vector<Probe>& probes, std::size_t kept_bytes)
        : walker_(walker),
          scratch_(scratch),
          probes_(probes),
          interfaces_(walker.interfaces()),
          kept_bytes_(kept_bytes) {}

    /// Walks beta as a new probe; its index, or empty where a phase has no
    /// count.
    std::optional<std::size_t> add(double beta) {
        std::vector<WalkState>& forward = scratch_.forward;
        std::vector<WalkState>& backward = scratch_.backward;
        std::vector<double>& scores = scratch_.scores;
        const std::size_t offset = forward.size();
        if (!walker_.walk_all<false>(beta, forward, backward)) {
            forward.resize(offset);
            backward.resize(offset);
            return std::nullopt;
        }
        join_scores(&forward[offset], &backward[offset], interfaces_, scores);
        const std::size_t join = best_join(&scores[offset], nullptr, interfaces_);
        // Counted from the rounded sum under both rules: the brackets stay
        // those varnel's roots were drawn from.
        const std::uint64_t above =
            modes_above(angle_sum(forward[offset + join], backward[offset + join], RootRules::Pinned));
        const bool keep = (offset + interfaces_) * (2 * sizeof(WalkState) + sizeof(double)) <= kept_bytes_;
        if (!keep) {
            forward.resize(offset);
            backward.resize(offset);
            scores.resize(offset);
        }
        probes_.push_back({beta, keep ? offset : not_kept, join, above});
        return probes_.size() - 1;
    }

    /// A new refinement begins: the slots it has not read may be reused.
    void next_refinement() { ++generation_; }

    /// The walks of probe `index`, walked again if they were not kept.
    ProbeView view(std::size_t index) {
        const Probe& probe = probes_[index];
        if (probe.offset != not_kept) {
            return {&scratch_.forward[probe.offset], &scratch_.backward[probe.offset], &scratch_.scores[probe.offset]};
        }
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            if (s.probe == index) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) {
            for (Slot& s : slots_) {
                if (s.generation != generation_ && (slot == nullptr || s.generation < slot->generation)) slot = &s;
            }
            slot->probe = index;
            slot->forward.clear();
            slot->backward.clear();
            slot->scores.clear();
            // The walk of a probe was finite once and is the same walk again.
            walker_.walk_all<false>(probe.beta, slot->forward, slot->backward);
            join_scores(slot->forward.data(), slot->backward.data(), interfaces_, slot->scores);
        }
        slot->generation = generation_;
        return {slot->forward.data(), slot->backward.data(), slot->scores.data()};
    }

private:
    struct Slot {
        std::size_t probe = no_probe;
        std::uint64_t generation = 0;
        std::vector<WalkState> forward, backward;
        std::vector<double> scores;
    };

    PrueferWalk& walker_;
    Scratch& scratch_;
    std::vector<Probe>& probes_;
    std::size_t interfaces_;
    std::size_t kept_bytes_;
    std::uint64_t generation_ = 1;
    std::array<Slot, 8> slots_;
};

/// Mode g from a bracket [lo, hi] whose count at the join chosen by the
/// bisection's probes does not agree with it (the join did not see past a
/// thick barrier): the join where the solution lives at the middle of the
/// bracket, the bracket widened where the count at that join asks for it
/// (towards floor_beta and top), then Illinois steps on the phase mismatch
/// there, with bisection whenever two steps fail to halve the bracket, until
/// the bracket's ends are adjacent doubles.
std::optional<double> refine_in_bracket(PrueferWalk& walker, std::uint64_t g, double lo, double hi,
                                        double floor_beta, double top, const CancelCheck& cancel,
                                        RootRules rules) {
    if (!(lo <= hi)) return std::nullopt;
    std::vector<WalkState> forward, backward;
    std::vector<double> scores;
    const double middle = lo + (hi - lo) * 0.5;
    if (!walker.walk_all<false>(middle, forward, backward)) return std::nullopt;
    join_scores(forward.data(), backward.data(), walker.interfaces(), scores);
    const std::size_t join = best_join(scores.data(), nullptr, walker.interfaces());
    const auto sum_at = [&](double beta) {
        cancel();
        return walker.at_join(beta, join, rules);
    };

    // At least g + 1 modes above lo, at most g above hi at this join; the
    // steps start near the resolution of a sampled search and double.
    const double first_step = std::fmax(std::fabs(middle) * 0x1p-33, std::numeric_limits<double>::min());
    lo = std::clamp(lo, floor_beta, top);
    hi = std::clamp(hi, floor_beta, top);
    auto s_lo = sum_at(lo);
    if (!s_lo) return std::nullopt;
    auto s_hi = sum_at(hi);
    if (!s_hi) return std::nullopt;
    // A mode the count puts above the floor (the next double above the
    // cladding's line) that the join puts below it lies within the rounding
    // of the floor: a mode at its cut-off, whose effective index differs
    // from the cladding's by the square of the distance to the cut-off
    // wavelength. The floor is its root to double precision, as the top is
    // for a mode counted above the top.
    double step = first_step;
    while (modes_above(*s_lo, rules) < g + 1) {
        if (lo == floor_beta) return floor_beta;
        lo = std::fmax(lo - step, floor_beta);
        step *= 2.0;
        if (!(s_lo = sum_at(lo))) return std::nullopt;
    }
    step = first_step;
    while (modes_above(*s_hi, rules) > g) {
        if (hi == top) return top;
        hi = std::fmin(hi + step, top);
        step *= 2.0;
        if (!(s_hi = sum_at(hi))) return std::nullopt;
    }

    // Illinois on the mismatch, positive at lo and not positive at hi. Each
    // trial point keeps one or two units in the last place from both ends,
    // so that a secant step landing on the zero from one side is followed by
    // one landing just beyond it and the bracket closes to adjacent doubles
    // in a step or two.
    double f_lo = mismatch(*s_lo, g, rules);
    double f_hi = mismatch(*s_hi, g, rules);
    if (f_hi == 0.0) return hi;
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
        const double f = mismatch(*s, g, rules);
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
    return std::fabs(true_lo) <= std::fabs(true_hi) ? lo : hi;
}

}  // namespace

std::optional<GuidedModes> refined_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization, std::uint64_t first,
                                                std::uint64_t count, const CancelCheck& cancel, RootRules rules,
                                                std::optional<std::uint64_t> counted) {
    return refined_guided_modes_keeping(stack, omega, polarization, first, count, kept_walks_budget, cancel, rules,
                                        counted);
}

std::optional<GuidedModes> refined_guided_modes_keeping(const MultiLayer& stack, double omega,
                                                        Polarization polarization, std::uint64_t first,
                                                        std::uint64_t count, std::size_t kept_bytes,
                                                        const CancelCheck& cancel, RootRules rules,
                                                        std::optional<std::uint64_t> counted) {
    const auto& layers = stack.layers;
    if (layers.size() < 3) return std::nullopt;
    const double cutoff = omega * std::fmax(layers.front().n, layers.back().n);
    if (!countable(stack, omega, cutoff)) return std::nullopt;
    // The walks' states at every interface of every probe, in buffers kept
    // by the thread from call to call (see Scratch), and the walk itself.
    Scratch own;
    ScratchLease lease(own);
    Scratch& scratch = lease.get();
    PrueferWalk& walker = scratch.walker;
    walker.assign(layers, omega, polarization, false, cancel);
    const auto total = counted ? counted : count_guided_modes(stack, omega, walker, rules);
    if (!total) return std::nullopt;
    GuidedModes result;
    result.total = *total;
    result.first = first;
    if (*total == 0) return result;
    double top = cutoff;
    for (const Layer& layer : layers) top = std::fmax(top, omega * layer.n);
    const double floor_beta = std::nextafter(cutoff, std::numeric_limits<double>::infinity());
    if (!(top > floor_beta)) return std::nullopt;

    const std::size_t interfaces = walker.interfaces();
    std::vector<Probe>& probes = scratch.probes;
    ProbeWalks walks(walker, scratch, probes, kept_bytes);
    // Some two probes per mode: room for them up front.
    const std::uint64_t wanted = std::min(*total, count);
    const std::uint64_t expected = 2 * std::min<std::uint64_t>(wanted, 1 << 16) + 8;
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(interfaces * expected, 1 << 16));
    scratch.forward.reserve(room);
    scratch.backward.reserve(room);
    scratch.scores.reserve(room);
    const auto probe = [&](double beta) {
        cancel();
        return walks.add(beta);
    };

    const auto at_floor = probe(floor_beta);
    if (!at_floor) return std::nullopt;
    // The single-walk total and the matched count agree but in the last
    // doubles above the cutoff; the larger keeps a mode that is there.
    const std::uint64_t modes = std::max(*total, probes[*at_floor].above);
    result.total = modes;
    // The modes asked for: [begin, end).
    const std::uint64_t begin = std::min(first, modes);
    const std::uint64_t end = count > modes - begin ? modes : begin + count;
    if (begin == end) return result;

    // Mode g from a bracket that holds it: Newton's method on the phase
    // mismatch at one join, kept inside the bracket.
    std::vector<std::size_t>& order = scratch.order;
    std::vector<std::size_t>& rank = scratch.rank;
    std::vector<WalkState>& whole_forward = scratch.whole_forward;
    std::vector<WalkState>& whole_backward = scratch.whole_backward;
    std::vector<double>& whole_scores = scratch.whole_scores;
    const auto refine = [&](std::uint64_t g, const Bracket& b) -> std::optional<double> {
        cancel();
        walks.next_refinement();
        // b.probe_lo is always walked (the floor at least).
        std::size_t join = best_join(walks.view(b.probe_lo).scores,
                                     b.probe_hi == no_probe ? nullptr : walks.view(b.probe_hi).scores, interfaces);
        double lo = b.lo;
        double hi = b.hi;
        const auto end_value = [&](std::size_t index) -> std::optional<double> {
            if (index == no_probe) return std::nullopt;
            const ProbeView at = walks.view(index);
            return mismatch(angle_sum(at.forward[join], at.backward[join], rules), g, rules);
        };
        const auto f_lo = end_value(b.probe_lo);
        const auto f_hi = end_value(b.probe_hi);
        // The count at this join must agree with the bracket (it may not
        // before a thick barrier the join does not see past): otherwise
        // the slower refiner searches its own bracket.
        if (!f_lo || !(*f_lo > 0.0) || (f_hi && !(*f_hi <= 0.0))) {
            return refine_in_bracket(walker, g, lo, hi, floor_beta, top, cancel, rules);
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
                const ProbeView walked = walks.view(order[r]);
                const double y = mismatch(angle_sum(walked.forward[join], walked.backward[join], rules), g, rules);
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
            if (iteration > 0) cancel();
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
                        return refine_in_bracket(walker, g, b.lo, b.hi, floor_beta, top, cancel, rules);
                    }
                }
                sum = angle_sum(whole_forward[join], whole_backward[join], rules);
            } else {
                sum = walker.at_join(x, join, rules);
                if (!sum) return std::nullopt;
            }
            const double at = x;
            const double f = mismatch(*sum, g, rules);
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
            if (placed && slope < 0.0 && std::isfinite(next) && rules == RootRules::Pinned) {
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
            if (placed && slope < 0.0 && std::isfinite(next) && rules == RootRules::Resolved) {
                // Converged where what Newton's step leaves, (f''/2f') delta^2
                // with the curvature from the change of the slope since the
                // last point, is below an ulp: a small step alone proves
                // nothing. Between two supermodes the walk from the far
                // cladding, carried across the barrier, loses its growing
                // part at the lone guide's own mode, and its angle turns by
                // pi within an ulp or two of beta: there the mismatch bends
                // like 1/(beta - pole) for a hundred ulp and more, and
                // Newton's first step from beside the pole is an ulp or two
                // long with the root still far off. The curvature from two
                // slopes is trusted for larger steps only where they agree
                // closely (not beside the claddings' lines, where the
                // mismatch bends like a square root).
                if (have_last && at != last_x &&
                    (std::fabs(delta) <= 4.0 * ulp || (std::fabs(delta) <= 0x1p-20 * std::fabs(at) &&
                                                       std::fabs(slope - last_slope) <= 0x1p-7 * std::fabs(slope)))) {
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
            // A step that rounds to nothing moves an ulp, so that the next
            // point tells the curvature.
            if (rules == RootRules::Resolved && step_to == at) step_to = std::nextafter(at, delta > 0.0 ? hi : lo);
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
        return refine_in_bracket(walker, g, b.lo, b.hi, floor_beta, top, cancel, rules);
    };

    // Room for the roots (only reserved: the modes are refined in order, and
    // a film with hundreds of millions of modes is stopped by its polls
    // long before its roots would fill the room).
    std::vector<double>& betas = result.betas;
    betas.reserve(end - begin);
    // The top of the guided range is walked too: its angles end the
    // interpolation of the top mode's bracket.
    std::size_t at_top = no_probe;
    if (const auto walked = probe(top)) at_top = *walked;
    // Modes counted above the top of the range lie between the rounded
    // omega n_max and the true one, within an ulp of the top (the first
    // modes of a film some 1e8 wavelengths thick): the top is their root to
    // double precision, and keeps their effective index at n_max.
    const std::uint64_t above_top = at_top == no_probe ? 0 : std::min(probes[at_top].above, modes);
    for (std::uint64_t g = begin; g < std::min(end, above_top); ++g) betas.push_back(top);
    std::vector<Bracket>& pending = scratch.pending;
    pending.push_back({floor_beta, top, modes, above_top, *at_floor, at_top});
    std::vector<Bracket>& singles = scratch.singles;
    while (!pending.empty()) {
        const Bracket b = pending.back();
        pending.pop_back();
        // A bracket holds modes above_hi .. above_lo - 1: none, or none of
        // those asked for.
        if (b.above_lo <= b.above_hi || b.above_lo <= begin || b.above_hi >= end) continue;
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
    polled_sort(
        order, [&](std::size_t a, std::size_t b) { return probes[a].beta < probes[b].beta; }, cancel);
    rank.resize(probes.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    for (const Bracket& b : singles) {
        // Each mode of the bracket asked for (one but where the doubles
        // cannot separate them).
        for (std::uint64_t g = std::max(b.above_hi, begin); g < std::min(b.above_lo, end); ++g) {
            const auto beta = refine(g, b);
            if (!beta) return std::nullopt;
            // The brackets were worked from the top down, so the modes come
            // in their order.
            if (g - begin != betas.size()) throw InternalFailure("the refined modes came out of order");
            betas.push_back(std::clamp(*beta, b.lo, b.hi));
        }
    }
    // Descending, as mode numbers run; two refinements of nearly degenerate
    // modes that landed out of order are put back in order.
    polled_sort(
        betas, [](double a, double b) { return a > b; }, cancel);
    result.first = begin;
    return result;
}

std::optional<std::vector<double>> refined_guided_modes(const MultiLayer& stack, double omega,
                                                        Polarization polarization, const CancelCheck& cancel,
                                                        RootRules rules) {
    auto modes = refined_guided_modes(stack, omega, polarization, 0, std::numeric_limits<std::uint64_t>::max(),
                                      cancel, rules);
    if (!modes) return std::nullopt;
    return std::move(modes->betas);
}

std::optional<NearestMode> nearest_guided_mode(const MultiLayer& stack, double omega, Polarization polarization,
                                               double beta, double tolerance, const CancelCheck& cancel) {
    const auto& layers = stack.layers;
    if (!countable(stack, omega, beta)) return std::nullopt;
    if (!(k_squared(layers.front().n, omega, beta) < 0.0 && k_squared(layers.back().n, omega, beta) < 0.0)) {
        return std::nullopt;
    }
    // The modes above beta counted where the solution lives at beta: the
    // forward count alone loses a mode that lives before a thick barrier
    // within some 1e-9 of it.
    PrueferWalk walker(layers, omega, polarization, false, cancel);
    std::vector<WalkState> forward, backward;
    std::vector<double> scores;
    if (!walker.walk_all<false>(beta, forward, backward)) return std::nullopt;
    join_scores(forward.data(), backward.data(), walker.interfaces(), scores);
    const std::size_t join = best_join(scores.data(), nullptr, walker.interfaces());
    const std::uint64_t above = modes_above(angle_sum(forward[join], backward[join], RootRules::Pinned));
    // The mode just above beta (number above - 1) and the one just below
    // (number above).
    const std::uint64_t first = above > 0 ? above - 1 : 0;
    const auto modes = refined_guided_modes(stack, omega, polarization, first, above + 1 - first, cancel);
    if (!modes) return std::nullopt;
    std::optional<NearestMode> nearest;
    for (std::size_t i = 0; i < modes->betas.size(); ++i) {
        const double found = modes->betas[i];
        if (!(std::fabs(found - beta) <= tolerance)) continue;
        if (!nearest || std::fabs(found - beta) < std::fabs(nearest->beta - beta)) {
            nearest = NearestMode{modes->first + i, found};
        }
    }
    return nearest;
}

}  // namespace varnel
