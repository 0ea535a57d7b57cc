#include "mode/mode_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "physics/complex_walk.hpp"
#include "physics/pruefer_walk.hpp"
#include "roots/complex_modes.hpp"
#include "roots/real_roots.hpp"

namespace varnel {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

/// (F, G) = (F, p dF/dx) at a point, F = Ey (TE) or Hy (TM), both
/// continuous, times e^{log_scale}: the true state of a walk. G is measured
/// towards +x whichever way the walk went.
struct FieldState {
    Complex f, g;
    double log_scale = 0.0;
};

/// The principal component P (Ey for TE, Ez for TM) and its derivative in a
/// layer at a point with state (F, G): TE P = F, P' = G; TM Ez is
/// proportional to G = dHy/dx / eps_z (i / omega times it), and
/// P' = G' = -(kx^2 / eps_z) F. The common factor i / omega is left out: the
/// amplitudes are scaled afterwards.
struct Principal {
    Complex value, slope;
};

Principal principal(bool tm, const FieldState& s, const LayerAt& layer) {
    if (!tm) return {s.f, s.g};
    return {s.g, -((layer.k_squared / layer.eps_z) * s.f)};
}

/// The pair of a layer from P and P' at local coordinate 0 or d:
/// P(t) = A e^{i k t} + B e^{-i k t} with A + B = P and i k (A - B) = P' at
/// that point (A e^{ikd}, B e^{-ikd} at the far end).
AmplitudePair one_sided(const Principal& p, Complex k, double t0) {
    const Complex i_slope_over_k = Complex{-p.slope.im, p.slope.re} / k;  // i P' / k
    const Complex a = scale(p.value - i_slope_over_k, 0.5);
    const Complex b = scale(p.value + i_slope_over_k, 0.5);
    if (t0 == 0.0) return {a, b};
    return {a * complex_exp(minus_i_k_d(k, t0)), b * complex_exp(i_k_d(k, t0))};
}

/// A thick evanescent layer (|e^{ikd}| < 1/e) from P at both ends: with
/// E = e^{ikd}, P(t) = a e^{ikt} + b e^{ik(d - t)}, a = (P_l - P_r E) / q and
/// b = (P_r - P_l E) / q, q = 1 - E^2. Nothing is amplified: |E| < 1/e.
struct TwoEnded {
    Complex a, b, e;
};

TwoEnded two_ended(Complex left, Complex right, Complex k, double d) {
    const Complex e = complex_exp(i_k_d(k, d));
    const Complex q = real(1.0) - e * e;
    return {(left - right * e) / q, (right - left * e) / q, e};
}

bool thick(const LayerAt& layer, double d) { return layer.k.im * d > 1.0; }

/// Where the two walks meet and how the backward one is scaled to the
/// forward one there.
struct Join {
    /// The two walks' states at the meeting point (an interface, or the
    /// centre of a mirror image's central layer).
    FieldState left, right;
    /// The first interface whose state is taken from the backward walk.
    std::size_t split;
    /// |p kx| at the meeting point: what weighs F against G there.
    double weight;
    /// Scale by the continuity of F (true) or of G (false); empty for the
    /// larger of the two there (at a node of F, the centre of an odd
    /// supermode, only G carries the scale).
    std::optional<bool> by_f;
};

/// The pairs of every layer from the states of the two walks at every
/// interface, joined as `join` says, scaled so that the principal component
/// peaks at magnitude 1 over the interfaces and is real and positive at
/// x = 0. Every interface takes its state from the walk that has not crossed
/// a barrier behind which the mode is small; a thick evanescent layer is
/// drawn from the principal component at its two ends, which never
/// amplifies an error, any other layer from the state at the end its walk
/// reached first. `ends` receives the principal component at both ends of
/// every layer's thick part (for merged layers split again), `starts` every
/// layer's state at its first interface. With Resolved,
/// TM's claddings take their wave from F (Hy) at their interface (see
/// cladding_principal).
std::optional<std::vector<AmplitudePair>> joined_pairs(const std::vector<LossyLayer>& layers,
                                                       const std::vector<LayerAt>& at,
                                                       const std::vector<FieldState>& forward,
                                                       const std::vector<FieldState>& backward, const Join& join,
                                                       bool tm, std::vector<FieldState>* states_out,
                                                       std::vector<LayerStart>* starts_out, RootRules rules) {
    const std::size_t count = layers.size();
    const std::size_t interfaces = count - 1;
    const bool by_f = join.by_f.value_or(magnitude(join.left.f) * join.weight >= magnitude(join.left.g));
    const Complex match = by_f ? join.left.f / join.right.f : join.left.g / join.right.g;

    // True states at every interface, relative to the join.
    std::vector<FieldState> states(interfaces);
    for (std::size_t i = 0; i < interfaces; ++i) {
        if (i < join.split) {
            const double grow = std::exp(forward[i].log_scale - join.left.log_scale);
            states[i] = {scale(forward[i].f, grow), scale(forward[i].g, grow)};
        } else {
            const double grow = std::exp(backward[i].log_scale - join.right.log_scale);
            states[i] = {scale(match * backward[i].f, grow), scale(match * backward[i].g, grow)};
        }
    }

    // The principal component peaks at 1 over the interfaces and is real
    // and positive at x = 0 (at the peak where it vanishes at x = 0).
    double peak = 0.0;
    Complex at_peak{};
    for (std::size_t i = 0; i < interfaces; ++i) {
        const Complex p = principal(tm, states[i], at[i]).value;
        if (magnitude(p) > peak) {
            peak = magnitude(p);
            at_peak = p;
        }
    }
    if (!(peak > 0.0 && std::isfinite(peak))) return std::nullopt;
    const Complex first = principal(tm, states[0], at[0]).value;
    const Complex phase_of = magnitude(first) > 0.0 ? first : at_peak;
    const Complex factor = scale(conj(phase_of), 1.0 / (magnitude(phase_of) * peak));
    for (FieldState& s : states) s = {s.f * factor, s.g * factor};

    // A cladding's one wave from the state at its interface. TM's principal
    // component there is G = p dF/dx, and Hy in the cladding is formed from
    // it over p i kx: where the state at the last interface comes from the
    // forward walk, G misses -p w F (w the decay rate) by the rounding of the
    // root and of the walk, and near a cut-off, w small, Hy in the cladding
    // missed F by that over w (a relative 4e-2 within 1e-8 of a cut-off).
    // The wave is taken from F instead, G = -+ p i kx F, continuous in Hy;
    // G then misses the state's by that rounding alone.
    const auto cladding_principal = [&](std::size_t j, const FieldState& s, double sign) {
        if (!(tm && rules == RootRules::Resolved)) return principal(tm, s, at[j]).value;
        const Complex i_k = {-at[j].k.im, at[j].k.re};
        return scale(at[j].p * i_k * s.f, sign);
    };
    std::vector<AmplitudePair> pairs(count);
    pairs[0] = {Complex{}, cladding_principal(0, states[0], -1.0)};
    for (std::size_t j = 1; j + 1 < count; ++j) {
        const double d = layers[j].d;
        const Complex k = at[j].k;
        if (k.re == 0.0 && k.im == 0.0) return std::nullopt;  // on its light line
        if (thick(at[j], d)) {
            const TwoEnded t =
                two_ended(principal(tm, states[j - 1], at[j]).value, principal(tm, states[j], at[j]).value, k, d);
            pairs[j] = {t.a, t.b * t.e};
        } else if (j <= join.split) {
            pairs[j] = one_sided(principal(tm, states[j - 1], at[j]), k, 0.0);
        } else {
            pairs[j] = one_sided(principal(tm, states[j], at[j]), k, d);
        }
    }
    pairs[count - 1] = {cladding_principal(count - 1, states[count - 2], 1.0), Complex{}};
    for (const AmplitudePair& p : pairs) {
        if (!finite(p.a) || !finite(p.b)) return std::nullopt;
    }
    if (starts_out != nullptr) {
        // Every layer's state at its first interface, as the walks give it.
        starts_out->resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            const Principal p = principal(tm, states[j == 0 ? 0 : j - 1], at[j]);
            (*starts_out)[j] = {p.value, p.slope};
        }
    }
    if (states_out != nullptr) *states_out = std::move(states);
    return pairs;
}

/// The pairs of the original layers from the mode on the merged stack, whose
/// normalised states at the merged interfaces are `states`. Each part of a
/// merged layer of index n starts at s from the merged layer's start: a
/// thick evanescent merged layer, P(t) = a e^{ikt} + b e^{ik(D - t)}, gives
/// the part (a e^{iks}, b e^{ik(D - s)}), exponentials no larger than 1;
/// any other, with its pair (A, B), gives (A e^{iks}, B e^{-iks}), a phase
/// or a factor within e^{+-1}.
std::vector<AmplitudePair> expanded_pairs(const std::vector<LossyLayer>& original,
                                          const MergedLayers<Complex>& merged, const std::vector<LayerAt>& at,
                                          const std::vector<AmplitudePair>& pairs,
                                          const std::vector<FieldState>& states, bool tm) {
    std::vector<AmplitudePair> result(original.size());
    const std::size_t count = merged.layers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = merged.first[j];
        const std::size_t end = j + 1 < count ? merged.first[j + 1] : original.size();
        if (end - begin == 1) {
            result[begin] = pairs[j];
            continue;
        }
        const Complex k = at[j].k;
        const double total = merged.layers[j].d;
        double s = 0.0;
        if (thick(at[j], total)) {
            const TwoEnded t =
                two_ended(principal(tm, states[j - 1], at[j]).value, principal(tm, states[j], at[j]).value, k, total);
            for (std::size_t i = begin; i < end; ++i) {
                result[i] = {t.a * complex_exp(i_k_d(k, s)), t.b * complex_exp(i_k_d(k, total - s))};
                s += original[i].d;
            }
            continue;
        }
        for (std::size_t i = begin; i < end; ++i) {
            result[i] = {pairs[j].a * complex_exp(i_k_d(k, s)), pairs[j].b * complex_exp(minus_i_k_d(k, s))};
            s += original[i].d;
        }
    }
    return result;
}

/// The start states of the original layers from those of the merged stack
/// and the expanded pairs. A part of a merged layer close to its light line
/// (|kx| D < start_series_reach over the whole merged layer) takes the
/// merged layer's start state moved on by the series; a part of any other
/// takes P = A + B and P' = i kx (A - B) from its pair, whose waves are
/// then no larger than the field over |kx| D.
std::vector<LayerStart> expanded_starts(const std::vector<LossyLayer>& original,
                                        const MergedLayers<Complex>& merged, const std::vector<LayerAt>& at,
                                        const std::vector<LayerStart>& starts,
                                        const std::vector<AmplitudePair>& pairs) {
    std::vector<LayerStart> result(original.size());
    const std::size_t count = merged.layers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = merged.first[j];
        const std::size_t end = j + 1 < count ? merged.first[j + 1] : original.size();
        const Complex k = at[j].k;
        const bool series = magnitude(k) * merged.layers[j].d < start_series_reach;
        double s = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            if (i == begin) {
                result[i] = starts[j];
            } else if (series) {
                result[i] = advance(starts[j], at[j].k_squared, s);
            } else {
                const Complex i_k = {-k.im, k.re};
                result[i] = {pairs[i].a + pairs[i].b, i_k * (pairs[i].a - pairs[i].b)};
            }
            s += original[i].d;
        }
    }
    return result;
}

/// The join of two walks: at the centre of a mirror image (the middle of
/// its central layer for an odd number of layers, its central interface for
/// an even one), or else where the product of the two walks' |F|, each
/// relative to its own peak, is largest. `half_way` moves a walk's state
/// (forward or backward) across half of layer c.
template <typename HalfWay>
Join join_of(const std::vector<FieldState>& forward, const std::vector<FieldState>& backward,
             const std::vector<LayerAt>& at, bool mirror, HalfWay&& half_way) {
    const std::size_t interfaces = forward.size();
    const std::size_t count = interfaces + 1;
    const auto weight = [&](std::size_t j) { return magnitude(at[j].p * at[j].k); };
    if (mirror && count % 2 == 1) {
        const std::size_t c = (count - 1) / 2;
        return {half_way(forward[c - 1], true), half_way(backward[c], false), c, weight(c), std::nullopt};
    }
    std::size_t join;
    if (mirror) {
        join = (count - 2) / 2;
    } else {
        std::vector<double> log_forward(interfaces), log_backward(interfaces);
        for (std::size_t i = 0; i < interfaces; ++i) {
            log_forward[i] = std::log(magnitude(forward[i].f)) + forward[i].log_scale;
            log_backward[i] = std::log(magnitude(backward[i].f)) + backward[i].log_scale;
        }
        join = where_mode_lives(log_forward, log_backward);
    }
    return {forward[join], backward[join], join + 1, std::fmax(weight(join), weight(join + 1)), std::nullopt};
}

/// A Pruefer walk's state as a field state: the sign of its passed zeros
/// and its scale put back, v turned to +x for the backward walk.
FieldState field_state(const WalkState& s, bool backward) {
    const double sign = (s.zeros & 1u) != 0 ? -1.0 : 1.0;
    return {real(sign * s.u), real(backward ? -sign * s.v : sign * s.v), s.log2_scale * std::numbers::ln2};
}

/// A complex walk's state as a field state, its power-of-two scale as a
/// natural logarithm.
FieldState field_state(const ComplexState& s) { return {s.f, s.g, s.exponent * std::numbers::ln2}; }

}  // namespace

std::vector<LayerAt> layers_at(const std::vector<LossyLayer>& layers, double omega, Complex beta,
                               Polarization polarization, CladdingSheets sheets, RootRules rules) {
    const std::size_t count = layers.size();
    const bool tm = is_tm(polarization);
    std::vector<LayerAt> result(count);
    for (std::size_t j = 0; j < count; ++j) {
        const LossyLayer& layer = layers[j];
        const Complex n = layer.n;
        const bool anisotropic = tm && layer.anisotropic();
        LayerAt& at = result[j];
        at.eps = n * n;
        at.eps_z = anisotropic ? layer.nz * layer.nz : at.eps;
        at.p = tm ? real(1.0) / at.eps_z : real(1.0);
        // (n omega)^2 - beta^2, factored to stay accurate near the layer's
        // light line (times eps_z / eps_x where TM sees two indices).
        const Complex n_omega = scale(n, omega);
        const bool carried = rules == RootRules::Resolved && n.im == 0.0 && beta.im == 0.0;
        const Complex light_line =
            carried ? real(carried_squared_wavenumber(n_omega.re, std::fma(n.re, omega, -n_omega.re), beta.re))
                    : (n_omega - beta) * (n_omega + beta);
        const Complex k_squared = anisotropic ? anisotropy_ratio(layer) * light_line : light_line;
        if (j == 0 || j + 1 == count) {
            // The cladding's one wave, e^{w x} or e^{-w (x - L)}, is
            // e^{-i kx (x - o)} or e^{i kx (x - o)} with kx = i w.
            const CladdingSheet sheet = j == 0 ? sheets.first : sheets.last;
            const Complex w = cladding_decay_rate_of(k_squared, at.eps, sheet);
            at.k = {-w.im, w.re};
            at.k_squared = at.k * at.k;
        } else {
            at.k_squared = k_squared;
            at.k = inner_wavenumber(k_squared, layers[j].d);
        }
    }
    return result;
}

std::optional<ModeProfile> guided_mode_profile(const MultiLayer& stack, double omega, Polarization polarization,
                                               double beta, std::optional<std::uint64_t> mode_number,
                                               RootRules rules) {
    if (!countable(stack, omega, beta)) return std::nullopt;
    const MergedLayers<double> merged = merge_equal_neighbours(stack.layers);
    const std::vector<Layer>& layers = merged.layers;
    const std::size_t count = layers.size();
    const bool tm = is_tm(polarization);
    for (const Layer& layer : layers) {
        // A layer on its light line has no pair of exponentials.
        if (k_squared(layer.n, omega, beta) == 0.0) return std::nullopt;
    }

    PrueferWalk walk(layers, omega, polarization, true);
    std::vector<WalkState> ahead, behind;
    if (!walk.walk_all<false>(beta, ahead, behind)) return std::nullopt;
    std::vector<FieldState> forward(count - 1), backward(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        forward[i] = field_state(ahead[i], false);
        backward[i] = field_state(behind[i], true);
    }

    const std::vector<LossyLayer> lossy = as_lossy(layers);
    const std::vector<LayerAt> at = layers_at(lossy, omega, real(beta), polarization, CladdingSheets{}, rules);
    const bool mirror = mirror_symmetric(layers);
    bool crossed = true;
    Join join = join_of(forward, backward, at, mirror, [&](const FieldState&, bool forwards) {
        // Half of the central layer, walked by the Pruefer walk itself.
        const std::size_t c = (count - 1) / 2;
        WalkState s = forwards ? ahead[c - 1] : behind[c];
        crossed = crossed && walk.cross<false>(s, c, layers[c].d * 0.5, beta);
        return field_state(s, !forwards);
    });
    if (!crossed) return std::nullopt;
    // At the centre of a mirror image the mode's number decides: u of mode g
    // has g zeros and the parity (-1)^g, so an even mode has G = 0 there and
    // an odd one F = 0. Two supermodes whose propagation constants agree to
    // the last bits give walks that cannot tell them apart; only their
    // numbers can.
    if (mirror && mode_number) join.by_f = *mode_number % 2 == 0;

    std::vector<FieldState> states;
    std::vector<LayerStart> starts;
    auto pairs = joined_pairs(lossy, at, forward, backward, join, tm, &states, &starts, rules);
    if (!pairs) return std::nullopt;
    ModeProfile mode{as_lossy(stack.layers), omega, real(beta), polarization, CladdingSheets{}, {}, {}};
    if (merged.layers.size() == stack.layers.size()) {
        mode.pairs = std::move(*pairs);
        mode.starts = std::move(starts);
    } else {
        const MergedLayers<Complex> merged_lossy{lossy, merged.first};
        mode.pairs = expanded_pairs(mode.layers, merged_lossy, at, *pairs, states, tm);
        mode.starts = expanded_starts(mode.layers, merged_lossy, at, starts, mode.pairs);
    }
    for (const AmplitudePair& p : mode.pairs) {
        if (!finite(p.a) || !finite(p.b)) return std::nullopt;
    }
    for (const LayerStart& s : mode.starts) {
        if (!finite(s.value) || !finite(s.slope)) return std::nullopt;
    }
    return mode;
}

std::optional<ModeProfile> mode_profile(const std::vector<LossyLayer>& original, Polarization polarization,
                                        double omega, Complex neff, CladdingSheets sheets,
                                        std::optional<Parity> parity) {
    // Two layers are a single interface (a surface plasmon's); two of one
    // index are one medium, which guides nothing.
    if (original.size() < 2 || (original.size() == 2 && original[0].n == original[1].n)) return std::nullopt;
    const MergedLayers<Complex> merged = merge_equal_neighbours(original);
    const std::vector<LossyLayer>& layers = merged.layers;
    const std::size_t count = layers.size();
    const bool tm = is_tm(polarization);
    const Complex beta = scale(neff, omega);
    const std::vector<LayerAt> at = layers_at(layers, omega, beta, polarization, sheets, RootRules::Resolved);

    // The forward walk from the first cladding's wave e^{w x} and the
    // backward walk from the last one's e^{-w (x - L)}, each to every
    // interface; they must meet in one state where the mode lives (the test
    // that neff is a mode). In a mirror image the amplitudes are then joined
    // at its centre, where the field of a supermode may be small and the test
    // would weigh the root's rounding by the inverse of the splitting.
    const ComplexWalk walk(layers, polarization, omega);
    const Complex u = neff * neff;
    const ComplexWalks walks = walk_from_both_claddings(walk, u, sheets);
    if (!(meeting_residual(walk, walks, u) <= walks_meet_within)) return std::nullopt;
    std::vector<FieldState> forward, backward;
    for (const ComplexState& s : walks.forward) forward.push_back(field_state(s));
    for (const ComplexState& s : walks.backward) backward.push_back(field_state(s));
    const auto half_way = [&](const FieldState&, bool forwards) {
        // Half of the central layer, walked from the state before it.
        const std::size_t c = (count - 1) / 2;
        const ComplexState& s = forwards ? walks.forward[c - 1] : walks.backward[c];
        return field_state(walk.across(s, c, u, 0.5 * layers[c].d, forwards ? 1.0 : -1.0));
    };
    const bool mirror = mirror_symmetric(layers);
    Join join = join_of(forward, backward, at, mirror, half_way);
    // An even mode has G = 0 at the centre, an odd one F = 0.
    if (mirror && parity) join.by_f = *parity == Parity::Even;

    std::vector<FieldState> states;
    std::vector<LayerStart> starts;
    auto pairs = joined_pairs(layers, at, forward, backward, join, tm, &states, &starts, RootRules::Resolved);
    if (!pairs) return std::nullopt;
    ModeProfile mode{original, omega, beta, polarization, sheets, {}, {}};
    if (count == original.size()) {
        mode.pairs = std::move(*pairs);
        mode.starts = std::move(starts);
    } else {
        mode.pairs = expanded_pairs(original, merged, at, *pairs, states, tm);
        mode.starts = expanded_starts(original, merged, at, starts, mode.pairs);
    }
    for (const AmplitudePair& p : mode.pairs) {
        if (!finite(p.a) || !finite(p.b)) return std::nullopt;
    }
    for (const LayerStart& s : mode.starts) {
        if (!finite(s.value) || !finite(s.slope)) return std::nullopt;
    }
    return mode;
}

ModeLookup guided_mode(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t m,
                       const CancelCheck& cancel) {
    ModeLookup lookup;
    // Mode m and its neighbours, for the distance to the nearest.
    const std::uint64_t first = m > 0 ? m - 1 : 0;
    const auto roots =
        refined_guided_modes(stack, omega, polarization, first, m - first + 2, cancel, RootRules::Resolved);
    if (!roots) {
        lookup.missing = ModeLookup::Missing::NotComputable;
        return lookup;
    }
    lookup.available = roots->total;
    if (m >= roots->total) {
        lookup.missing = ModeLookup::Missing::NotFound;
        return lookup;
    }
    const std::vector<double>& betas = roots->betas;
    const std::size_t at = static_cast<std::size_t>(m - roots->first);
    const double beta = betas[at];
    double delta = infinity;
    std::uint64_t neighbour = m;
    if (at > 0 && betas[at - 1] - beta < delta) {
        delta = betas[at - 1] - beta;
        neighbour = m - 1;
    }
    if (at + 1 < betas.size() && beta - betas[at + 1] < delta) {
        delta = beta - betas[at + 1];
        neighbour = m + 1;
    }
    const double mixture = 0x1p-52 * std::fabs(beta) / delta;
    if (mixture > unresolved_mixture && !is_mirror_image(stack.layers)) {
        lookup.missing = ModeLookup::Missing::Unresolved;
        lookup.splitting = delta / std::fabs(beta);
        lookup.neighbour = neighbour;
        return lookup;
    }
    lookup.mode = guided_mode_profile(stack, omega, polarization, beta, m, RootRules::Resolved);
    if (!lookup.mode) lookup.missing = ModeLookup::Missing::NotComputable;
    return lookup;
}

ModeLookup listed_mode(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                       CladdingSheets sheets, std::span<const Complex> neffs, std::uint64_t m) {
    ModeLookup lookup;
    lookup.available = neffs.size();
    if (m >= neffs.size()) {
        lookup.missing = ModeLookup::Missing::NotFound;
        return lookup;
    }
    const Complex neff = neffs[m];
    const std::optional<Parity> parity = listed_parity(layers, polarization, omega, sheets, neffs, m);
    lookup.parity = parity;
    if (!parity) {
        double splitting = infinity;
        for (std::size_t i = 0; i < neffs.size(); ++i) {
            const double apart = magnitude(neffs[i] - neff) / magnitude(neff);
            if (i != m && apart < splitting) {
                splitting = apart;
                lookup.neighbour = i;
            }
        }
        if (complex_root_ulps * 0x1p-52 / splitting > unresolved_mixture) {
            lookup.missing = ModeLookup::Missing::Unresolved;
            lookup.splitting = splitting;
            return lookup;
        }
    }
    lookup.mode = mode_profile(layers, polarization, omega, neff, sheets, parity);
    if (!lookup.mode) lookup.missing = ModeLookup::Missing::NotComputable;
    return lookup;
}

}  // namespace varnel
