#include "mode_amplitudes.hpp"

#include <cmath>
#include <cstddef>

#include "layer_terms.hpp"
#include "mode_refine.hpp"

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

}  // namespace

std::optional<ModeAmplitudes> stable_mode_amplitudes(const MultiLayer& stack, double omega,
                                                     Polarization polarization, double beta,
                                                     double tolerance) {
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
    if (mirror_symmetric(layers) && count % 2 == 1) {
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
        const std::size_t join = mirror_symmetric(layers) ? (count - 2) / 2 : join_interface(*walks);
        left = walks->forward[join];
        right = walks->backward[join];
        split = join + 1;
        scale_weight = std::fmax(wavenumber_weight(join), wavenumber_weight(join + 1));
    }
    const State join_left = true_state(left, left.log_scale, false);
    const State join_right = true_state(right, right.log_scale, true);
    // Continuity of u or of v at the join, whichever is the larger there: at
    // a node of u (the centre of an odd supermode) only v carries the scale.
    const double match = std::fabs(join_left.u) * scale_weight >= std::fabs(join_left.v)
                             ? join_left.u / join_right.u
                             : join_left.v / join_right.v;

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
    for (const AmplitudePair& p : result.pairs) {
        if (!(std::isfinite(p.a.re) && std::isfinite(p.a.im) && std::isfinite(p.b.re) && std::isfinite(p.b.im))) {
            return std::nullopt;
        }
    }
    return result;
}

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
