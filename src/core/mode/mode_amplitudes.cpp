#include "mode/mode_amplitudes.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "physics/layer_terms.hpp"
#include "physics/mode_refine.hpp"

namespace varnel {

namespace {

/// A stack that is its own mirror image: the same indices read from either
/// end, and the same thicknesses of the inner layers.
bool mirror_symmetric(const std::vector<Layer>& layers) {
    const std::size_t n = layers.size();
    for (std::size_t j = 0; j < n / 2; ++j) {
        const Layer& a = layers[j];
        const Layer& b = layers[n - 1 - j];
        if (a.n != b.n) return false;
        if (j > 0 && a.d != b.d) return false;
    }
    return true;
}

/// A walk's true state, relative to a reference log scale.
struct State {
    double u, v;
};

State true_state(const WalkState& s, double reference, bool backward) {
    const double sign = (s.zeros & 1u) != 0 ? -1.0 : 1.0;
    const double scale = sign * std::exp(s.log_scale - reference);
    return {s.u * scale, (backward ? -s.v : s.v) * scale};
}

/// The principal component F and its derivative in layer (n, k2) at a point
/// with state (u, v): TE F = u, F' = u' = v; TM F = v (Ez is proportional to
/// the continuous Hy'/n^2), F' = v' = -(k^2 / n^2) u.
struct Principal {
    double f, slope;
};

Principal principal(bool tm, const State& s, double n, double k2) {
    if (!tm) return {s.u, s.v};
    return {s.v, -(k2 / (n * n)) * s.u};
}

/// The pair of a layer from F and F' at local coordinate t0 (0 or d):
/// F(t) = F0 cos(k (t - t0)) + (F0' / k) sin(k (t - t0)), or with cosh and
/// sinh where the layer is evanescent (k = i kappa, so that e^{ikt} is
/// e^{-kappa t}).
AmplitudePair one_sided(const Principal& p, double k2, double t0) {
    if (k2 > 0.0) {
        const double k = std::sqrt(k2);
        const Complex a = {0.5 * p.f, -0.5 * (p.slope / k)};
        const Complex b = {0.5 * p.f, 0.5 * (p.slope / k)};
        if (t0 == 0.0) return {a, b};
        const double c = std::cos(k * t0);
        const double s = std::sin(k * t0);
        return {a * Complex{c, -s}, b * Complex{c, s}};
    }
    const double kappa = std::sqrt(-k2);
    const double grow = std::exp(kappa * t0);
    return {real(0.5 * (p.f - p.slope / kappa) * grow), real(0.5 * (p.f + p.slope / kappa) / grow)};
}

/// The pair of an evanescent layer from F at both ends:
/// F(t) = (F_l sinh(kappa (d - t)) + F_r sinh(kappa t)) / sinh(kappa d),
/// written with e = e^{-kappa d} <= 1 so that nothing overflows.
AmplitudePair two_ended(double f_left, double f_right, double kappa_d) {
    const double e = std::exp(-kappa_d);
    const double q = -std::expm1(-2.0 * kappa_d);
    return {real((f_left - f_right * e) / q), real(((f_right - f_left * e) * e) / q)};
}

bool all_finite(const std::vector<AmplitudePair>& pairs) {
    for (const AmplitudePair& p : pairs) {
        if (!(std::isfinite(p.a.re) && std::isfinite(p.a.im) && std::isfinite(p.b.re) && std::isfinite(p.b.im))) {
            return false;
        }
    }
    return true;
}

/// The stack with every run of adjacent inner layers of one index merged
/// into one layer: the same medium, so the same mode. A barrier split in two
/// is then one barrier again, and a stack that is a mirror image of itself
/// (as a medium) is one as a list of layers too. `first[j]` is the first
/// original layer of merged layer j. The claddings stay as they are.
struct Merged {
    std::vector<Layer> layers;
    std::vector<std::size_t> first;
};

Merged merge_equal_neighbours(const std::vector<Layer>& layers) {
    Merged merged;
    const std::size_t count = layers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const bool inner = j > 0 && j + 1 < count;
        if (inner && merged.layers.size() > 1 && merged.layers.back().n == layers[j].n) {
            merged.layers.back().d += layers[j].d;
            continue;
        }
        merged.layers.push_back(layers[j]);
        merged.first.push_back(j);
    }
    return merged;
}

std::optional<ModeAmplitudes> amplitudes_of(const MultiLayer& stack, double omega, Polarization polarization,
                                            double beta, double tolerance, std::optional<std::uint64_t> mode_number,
                                            std::vector<State>* states_out);

/// The pairs of the original layers from the mode on the merged stack, whose
/// normalised states at the merged interfaces are `states`. A merged layer
/// drawn from its two ends (a thick evanescent one) gives the principal
/// component and its slope at every inner interface by the same sinh
/// interpolation, in exponentials no larger than 1; any other merged layer
/// has its pair moved to each part's first interface, a phase (or a factor
/// within e^{+-1}).
std::vector<AmplitudePair> expanded_pairs(const std::vector<Layer>& original, const Merged& merged, bool tm,
                                          double omega, const ModeAmplitudes& mode, const std::vector<State>& states) {
    std::vector<AmplitudePair> pairs(original.size());
    const std::size_t count = merged.layers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = merged.first[j];
        const std::size_t end = j + 1 < count ? merged.first[j + 1] : original.size();
        if (end - begin == 1) {
            pairs[begin] = mode.pairs[j];
            continue;
        }
        const double n = merged.layers[j].n;
        const double k2 = k_squared(n, omega, mode.beta);
        const double total = merged.layers[j].d;
        const double kappa = k2 < 0.0 ? std::sqrt(-k2) : 0.0;
        double s = 0.0;  // the part's first interface, from the merged layer's
        if (kappa * total > 1.0) {
            const double f_left = principal(tm, states[j - 1], n, k2).f;
            const double f_right = principal(tm, states[j], n, k2).f;
            const double q = -std::expm1(-2.0 * kappa * total);
            for (std::size_t i = begin; i < end; ++i) {
                const double d = original[i].d;
                // F(t) = (F_l sinh(kappa (D - t)) + F_r sinh(kappa t)) / sinh(kappa D)
                // and F'(t), in exponentials of non-positive exponents.
                const double near_left = std::exp(-kappa * s), far_left = std::exp(-kappa * (2.0 * total - s));
                const double near_right = std::exp(-kappa * (total - s)), far_right = std::exp(-kappa * (total + s));
                const double f = (f_left * (near_left - far_left) + f_right * (near_right - far_right)) / q;
                if (kappa * d > 1.0) {
                    const double t = s + d;
                    const double g = (f_left * (std::exp(-kappa * t) - std::exp(-kappa * (2.0 * total - t))) +
                                      f_right * (std::exp(-kappa * (total - t)) - std::exp(-kappa * (total + t)))) /
                                     q;
                    pairs[i] = two_ended(f, g, kappa * d);
                } else {
                    const double slope =
                        kappa * (f_right * (near_right + far_right) - f_left * (near_left + far_left)) / q;
                    pairs[i] = one_sided({f, slope}, k2, 0.0);
                }
                s += d;
            }
            continue;
        }
        const AmplitudePair& pair = mode.pairs[j];
        for (std::size_t i = begin; i < end; ++i) {
            if (k2 > 0.0) {
                const double phase = std::sqrt(k2) * s;
                const double c = std::cos(phase), sn = std::sin(phase);
                pairs[i] = {pair.a * Complex{c, sn}, pair.b * Complex{c, -sn}};
            } else {
                pairs[i] = {scale(pair.a, std::exp(-kappa * s)), scale(pair.b, std::exp(kappa * s))};
            }
            s += original[i].d;
        }
    }
    return pairs;
}

}  // namespace

std::optional<ModeAmplitudes> stable_mode_amplitudes(const MultiLayer& stack, double omega,
                                                     Polarization polarization, double beta, double tolerance,
                                                     std::optional<std::uint64_t> mode_number) {
    const Merged merged = merge_equal_neighbours(stack.layers);
    if (merged.layers.size() == stack.layers.size()) {
        return amplitudes_of(stack, omega, polarization, beta, tolerance, mode_number, nullptr);
    }
    MultiLayer plain = stack;
    plain.layers = merged.layers;
    std::vector<State> states;
    auto result = amplitudes_of(plain, omega, polarization, beta, tolerance, mode_number, &states);
    if (!result) return std::nullopt;
    result->pairs = expanded_pairs(stack.layers, merged, is_tm(polarization), omega, *result, states);
    if (!all_finite(result->pairs)) return std::nullopt;
    return result;
}

bool is_mirror_image(const std::vector<Layer>& layers) { return mirror_symmetric(merge_equal_neighbours(layers).layers); }

namespace {

std::optional<ModeAmplitudes> amplitudes_of(const MultiLayer& stack, double omega, Polarization polarization,
                                            double beta, double tolerance, std::optional<std::uint64_t> mode_number,
                                            std::vector<State>* states_out) {
    const auto mode = nearest_guided_mode(stack, omega, polarization, beta, tolerance);
    if (!mode) return std::nullopt;
    beta = mode->beta;
    const auto walks = walk_mode(stack, omega, polarization, beta);
    if (!walks) return std::nullopt;

    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    const bool tm = is_tm(polarization);
    std::vector<double> k2(count);
    for (std::size_t j = 0; j < count; ++j) {
        k2[j] = k_squared(layers[j].n, omega, beta);
        // A layer on its light line has no pair of exponentials.
        if (k2[j] == 0.0) return std::nullopt;
    }
    const auto wavenumber_weight = [&](std::size_t j) { return continuity_weight(tm, layers[j].n) * std::sqrt(std::fabs(k2[j])); };

    // The join: the states of the two walks at one point, and `split`, the
    // first interface taken from the backward walk. A mirror-symmetric stack
    // is joined at its centre: the middle of its central layer (odd count)
    // or its central interface (even count).
    WalkState left, right;
    std::size_t split;
    double scale_weight;
    const bool mirror = mirror_symmetric(layers);
    if (mirror && count % 2 == 1) {
        const std::size_t c = (count - 1) / 2;
        left = walks->forward[c - 1];
        right = walks->backward[c];
        const double half = layers[c].d * 0.5;
        if (!advance_walk(left, polarization, layers[c].n, omega, beta, half) ||
            !advance_walk(right, polarization, layers[c].n, omega, beta, half)) {
            return std::nullopt;
        }
        split = c;
        scale_weight = wavenumber_weight(c);
    } else {
        const std::size_t join = mirror ? (count - 2) / 2 : join_interface(*walks);
        left = walks->forward[join];
        right = walks->backward[join];
        split = join + 1;
        scale_weight = std::fmax(wavenumber_weight(join), wavenumber_weight(join + 1));
    }
    const State join_left = true_state(left, left.log_scale, false);
    const State join_right = true_state(right, right.log_scale, true);
    // Continuity of u or of v at the join, whichever is the larger there: at
    // a node of u (the centre of an odd supermode) only v carries the scale.
    // At the centre of a mirror image the mode's number decides instead: u
    // of mode g has g zeros and the parity (-1)^g, so an even mode has v = 0
    // there and an odd one u = 0. Two supermodes whose propagation constants
    // agree to the last bits give walks that cannot tell them apart; only
    // their numbers can.
    bool by_u = std::fabs(join_left.u) * scale_weight >= std::fabs(join_left.v);
    if (mirror && mode_number) by_u = *mode_number % 2 == 0;
    const double match = by_u ? join_left.u / join_right.u : join_left.v / join_right.v;

    // True states at every interface, relative to the join.
    std::vector<State> states(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (i < split) {
            states[i] = true_state(walks->forward[i], left.log_scale, false);
        } else {
            const State s = true_state(walks->backward[i], right.log_scale, true);
            states[i] = {s.u * match, s.v * match};
        }
    }

    // The principal component at each interface, scaled to a largest value
    // of 1 and a positive value at the first interface.
    double peak = 0.0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        peak = std::fmax(peak, std::fabs(principal(tm, states[i], layers[i].n, k2[i]).f));
    }
    if (!(peak > 0.0 && std::isfinite(peak))) return std::nullopt;
    const double first = principal(tm, states[0], layers[0].n, k2[0]).f;
    const double norm = (first < 0.0 ? -1.0 : 1.0) / peak;
    for (State& s : states) s = {s.u * norm, s.v * norm};

    ModeAmplitudes result;
    result.beta = beta;
    result.pairs.resize(count);
    result.pairs[0] = {real(0.0), real(principal(tm, states[0], layers[0].n, k2[0]).f)};
    for (std::size_t j = 1; j + 1 < count; ++j) {
        const double d = layers[j].d;
        const double kappa_d = k2[j] < 0.0 ? std::sqrt(-k2[j]) * d : 0.0;
        if (kappa_d > 1.0) {
            const double f_left = principal(tm, states[j - 1], layers[j].n, k2[j]).f;
            const double f_right = principal(tm, states[j], layers[j].n, k2[j]).f;
            result.pairs[j] = two_ended(f_left, f_right, kappa_d);
        } else if (j <= split) {
            result.pairs[j] = one_sided(principal(tm, states[j - 1], layers[j].n, k2[j]), k2[j], 0.0);
        } else {
            result.pairs[j] = one_sided(principal(tm, states[j], layers[j].n, k2[j]), k2[j], d);
        }
    }
    result.pairs[count - 1] = {real(principal(tm, states[count - 2], layers[count - 1].n, k2[count - 1]).f),
                               real(0.0)};
    if (!all_finite(result.pairs)) return std::nullopt;
    if (states_out != nullptr) *states_out = std::move(states);
    return result;
}

}  // namespace

bool amplitudes_agree(const MultiLayer& stack, double omega, Polarization polarization,
                      const ModeAmplitudes& stable, const std::vector<AmplitudePair>& pairs) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (pairs.size() != count || stable.pairs.size() != count) return false;
    const bool tm = is_tm(polarization);
    const auto magnitude = [](Complex z) { return std::hypot(z.re, z.im); };

    // Scale the one-sided pairs by the factor that matches their largest
    // stable amplitude.
    std::size_t at = 0;
    bool backward = false;
    double largest = -1.0;
    for (std::size_t j = 0; j < count; ++j) {
        if (magnitude(stable.pairs[j].a) > largest) {
            largest = magnitude(stable.pairs[j].a);
            at = j;
            backward = false;
        }
        if (magnitude(stable.pairs[j].b) > largest) {
            largest = magnitude(stable.pairs[j].b);
            at = j;
            backward = true;
        }
    }
    const Complex factor = backward ? stable.pairs[at].b / pairs[at].b : stable.pairs[at].a / pairs[at].a;

    double peak_principal = 0.0, peak_other = 0.0, diff_principal = 0.0, diff_other = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const double k2 = k_squared(layers[j].n, omega, stable.beta);
        const double k = std::sqrt(std::fabs(k2));
        // Growth of the backward wave e^{kappa t} across an inner evanescent
        // layer; the claddings carry only their decaying wave.
        const bool inner = j > 0 && j + 1 < count;
        const double grow = inner && k2 < 0.0 ? std::exp(k * layers[j].d) : 1.0;
        const double other = tm ? layers[j].n * layers[j].n * omega / k : k / omega;
        const AmplitudePair& s = stable.pairs[j];
        const Complex da = factor * pairs[j].a - s.a;
        const Complex db = factor * pairs[j].b - s.b;
        const double bound = magnitude(s.a) + magnitude(s.b) * grow;
        const double db_grown = magnitude(db) == 0.0 ? 0.0 : magnitude(db) * grow;
        const double diff = magnitude(da) + db_grown;
        peak_principal = std::fmax(peak_principal, bound);
        peak_other = std::fmax(peak_other, bound * other);
        if (!(diff >= 0.0 && std::isfinite(diff))) return false;  // NaN or infinite
        diff_principal = std::fmax(diff_principal, diff);
        diff_other = std::fmax(diff_other, diff * other);
    }
    return diff_principal <= amplitude_agreement * peak_principal &&
           diff_other <= amplitude_agreement * peak_other;
}

}  // namespace varnel
