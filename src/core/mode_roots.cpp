#include "mode_roots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>

#include "mode_count.hpp"
#include "mode_refine.hpp"

namespace varnel {

namespace {

/// Both walks at a point of the bisection and the modes above it, counted
/// from the walks matched where a mode at that beta would live
/// (join_interface): the count that stays right in floating point before
/// thick barriers. The walks are kept: the refinement of a mode reads the
/// phases at its bracket's ends off them instead of walking again.
struct Probe {
    ModeWalks walks;
    std::uint64_t above;
};

std::optional<Probe> probe(const MultiLayer& stack, double omega, Polarization polarization, double beta) {
    auto walks = walk_mode(stack, omega, polarization, beta);
    if (!walks) return std::nullopt;
    const std::uint64_t above = count_modes_above_in(*walks, join_interface(*walks));
    return Probe{std::move(*walks), above};
}

/// A bracket of the bisection: `above_lo` modes above lo, `above_hi` above
/// hi; the walks at its ends by index into the probes (none at the top of the
/// guided range, where nothing was walked).
struct Bracket {
    double lo, hi;
    std::uint64_t above_lo, above_hi;
    std::size_t probe_lo, probe_hi;
};

constexpr std::size_t no_probe = static_cast<std::size_t>(-1);

}  // namespace

std::optional<std::vector<double>> refined_guided_modes(const MultiLayer& stack, double omega,
                                                        Polarization polarization,
                                                        const std::function<void()>& poll) {
    const auto total = count_guided_modes(stack, omega, polarization);
    if (!total) return std::nullopt;
    std::vector<double> betas;
    if (*total == 0) return betas;
    const auto& layers = stack.layers;
    const double cutoff = omega * std::fmax(layers.front().n, layers.back().n);
    double top = cutoff;
    for (const Layer& layer : layers) top = std::fmax(top, omega * layer.n);
    // Guided modes lie strictly between the claddings' line and the largest
    // index's line; no mode lies above `top` (k^2 < 0 everywhere there).
    const double floor_beta = std::nextafter(cutoff, std::numeric_limits<double>::infinity());
    if (!(top > floor_beta)) return std::nullopt;
    if (poll) poll();
    // Each probe's walks are kept until the end (a deque: no moves, so the
    // brackets' references stay valid).
    std::deque<Probe> probes;
    const auto at_floor = probe(stack, omega, polarization, floor_beta);
    if (!at_floor) return std::nullopt;
    // The single-walk total and the matched count agree but in the last
    // doubles above the cutoff; the larger keeps a mode that is there.
    const std::uint64_t modes = std::max(*total, at_floor->above);
    probes.push_back(std::move(*at_floor));

    const auto walks_of = [&probes](std::size_t index) -> const ModeWalks* {
        return index == no_probe ? nullptr : &probes[index].walks;
    };
    betas.assign(modes, std::numeric_limits<double>::quiet_NaN());
    std::vector<Bracket> pending{{floor_beta, top, modes, 0, 0, no_probe}};
    while (!pending.empty()) {
        const Bracket b = pending.back();
        pending.pop_back();
        if (b.above_lo <= b.above_hi) continue;
        const double mid = b.lo + (b.hi - b.lo) * 0.5;
        if (b.above_lo - b.above_hi == 1 || !(mid > b.lo && mid < b.hi)) {
            // One mode (or modes the doubles cannot separate): refine each.
            for (std::uint64_t g = b.above_hi; g < b.above_lo; ++g) {
                if (poll) poll();
                const auto beta = refine_guided_mode_between(stack, omega, polarization, g, b.lo,
                                                             walks_of(b.probe_lo), b.hi, walks_of(b.probe_hi));
                if (!beta) return std::nullopt;
                betas[g] = *beta;
            }
            continue;
        }
        if (poll) poll();
        auto counted = probe(stack, omega, polarization, mid);
        if (!counted) return std::nullopt;
        // The count falls as beta rises; a count out of order (rounding at a
        // mode) is held inside the bracket's own.
        const std::uint64_t above_mid = std::clamp(counted->above, b.above_hi, b.above_lo);
        probes.push_back(std::move(*counted));
        const std::size_t at_mid = probes.size() - 1;
        // The upper half first: the stack is worked depth-first.
        pending.push_back({b.lo, mid, b.above_lo, above_mid, b.probe_lo, at_mid});
        pending.push_back({mid, b.hi, above_mid, b.above_hi, at_mid, b.probe_hi});
    }
    // Descending, as mode numbers run; two refinements of nearly degenerate
    // modes that landed out of order are put back in order.
    std::sort(betas.begin(), betas.end(), [](double a, double b) { return a > b; });
    return betas;
}

}  // namespace varnel
